// thumbnails_bench [--image DIR] [--pictures N] [--original-pictures M]
//
// Run under Xvfb (xvfb-run -a -s "-screen 0 1280x1024x24"). Builds the
// sample device with the modern camera roll of a current phone (N HEIC
// pictures of 256 KiB, default 10,000, each with the phone's own 5005.JPG
// thumbnail of about 24 KiB) unless DIR names an image that
// `make-large-image --modern` wrote, serves it over the emulated USB 2.0 link
// (300 us per request, 40 MB/s), detects it, fills a camera-roll grid of
// 8 x 5 cells (40 whole thumbnails; the grid's margins leave part of a sixth
// row in view, and those count too) and lets the real thumbnail worker
// fetch what is in view. Then prints, first with the device thumbnails and
// then with them taken away (originals downloaded and decoded):
//   - first screen: time from the worker's start until the thumbnails in
//     view are in (goal <= 1 s);
//   - whole roll: time to scroll through the roll screen by screen, waiting
//     at each screen until its thumbnails are in. The originals pass stops
//     after M pictures (default: all) and the whole roll is projected from
//     its rate; the ratio of the two whole-roll times is printed (goal >= 10).
#include "bench_device.h"
#include "bench_support.h"
#include "bench_views.h"
#include "device_slots.h"
#include "detect_thread.h"
#include "job_control.h"
#include "picture_grid.h"
#include "picture_loader.h"
#include "sample_media.h"
#include "sample_modern_photos.h"
#include "sim_harness.h"
#include "theme_images.h"

#include "app_events.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using bench::Clock;
using bench::Forwarder;
using bench::PumpOnce;
using bench::PumpUntil;
using bench::Seconds;
using bench::VisibleLoaded;

// The sample device with a modern camera roll of `pictures` HEIC pictures,
// written in a child process.
bool BuildImage(const std::string& image, int pictures)
{
    return bench::RunInChild([&] {
        devicesim::LargeMediaOptions options;
        options.tracks = 200;  // music is not what this measures
        options.playlists = 2;
        options.pictures = 0;
        return simtest::make_sample_image(image) && devicesim::write_large_media(image, options) &&
               devicesim::WriteLargeModernPhotos(image + "/root", pictures);
    });
}

struct Pass {
    double first_screen_s = 0;
    int first_screen_cells = 0;
    double roll_s = 0;
    int pictures = 0;      // pictures the roll pass brought in
    int thumbnails = 0;    // of which with a thumbnail
    bool complete = true;  // every screen came in
};

// One pass: refill the grid, start a worker, time the first screen, then
// scroll through at most `limit` pictures screen by screen.
Pass RunPass(PictureGrid* grid, PictureLoader& loader, const DeviceSlotRef& device, size_t limit)
{
    Pass pass;
    grid->Fill(ReadPictureItems(device->camera_roll));
    grid->ScrollToRow(0);
    grid->Update();
    PumpOnce();
    const auto start = Clock::now();
    loader.Start(device);
    pass.complete = PumpUntil([&] { return VisibleLoaded(*grid); }, 120000);
    pass.first_screen_s = Seconds(Clock::now() - start);
    pass.first_screen_cells = grid->GetVisibleEndIndex() - grid->GetFirstVisibleIndex();

    const size_t columns = std::max<size_t>(1, grid->GetColumnCount());
    const size_t rows_per_screen = std::max<size_t>(1, size_t(grid->GetClientSize().GetHeight() / PictureGrid::kCellHeight));
    const size_t last_row = limit >= grid->GetCount() ? grid->GetRowCount() : (limit + columns - 1) / columns;
    const auto walk = Clock::now();
    for (size_t row = 0; row < last_row && pass.complete; row += rows_per_screen) {
        grid->ScrollToRow(row);
        grid->Update();
        pass.complete = PumpUntil([&] { return VisibleLoaded(*grid); }, 120000);
    }
    pass.roll_s = Seconds(Clock::now() - walk) + pass.first_screen_s;
    for (size_t i = 0; i < grid->GetCount(); ++i)
        pass.pictures += grid->GetData(i).loaded ? 1 : 0;
    pass.thumbnails = loader.GetThumbnailCount();
    return pass;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string image;
    int pictures = 10000;
    int original_pictures = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--image"))
            image = argv[i + 1];
        else if (!std::strcmp(argv[i], "--pictures"))
            pictures = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--original-pictures"))
            original_pictures = std::atoi(argv[i + 1]);
    }

    simtest::TempDir dir;
    bench::UsePrivateHome(dir.path(), true);
    if (image.empty()) {
        image = dir.path() + "/modern";
        const auto t0 = Clock::now();
        if (!BuildImage(image, pictures)) {
            std::fprintf(stderr, "cannot build the modern image\n");
            return 1;
        }
        std::printf("image              %d HEIC pictures of 256 KiB with device thumbnails, built in %.1f s\n",
                    pictures, Seconds(Clock::now() - t0));
    }
    if (!bench::EmulateLink("thumbnails_bench", image))
        return 1;

    bench::GuiToolkit toolkit;
    if (!toolkit.Start("thumbnails_bench", argv[0]))
        return 1;
    bench::ServedDevice served;
    if (!served.Start("thumbnails_bench", image))
        return 1;
    const auto detect_start = Clock::now();
    RunDeviceDetection(nullptr);
    const DeviceSlotRef device = GetDeviceSlot(0);
    if (!device || device->camera_roll == nullptr) {
        std::fprintf(stderr, "the modern device was not read\n");
        return 1;
    }
    std::printf("detection          %8.2f s\n", Seconds(Clock::now() - detect_start));

    // 8 x 5 whole cells; every cell at least partly in view is waited for.
    const int width = 8 * PictureGrid::kCellWidth + 20;
    const int height = 5 * PictureGrid::kCellHeight;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "thumbnails bench");
    frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    auto* grid = new PictureGrid(frame, 305, "cameraRollIcons");
    frame->GetSizer()->Add(grid, 1, wxEXPAND);
    frame->SetClientSize(width, height);
    frame->Show();
    PumpUntil([&] { return grid->GetClientSize().GetHeight() == height; }, 3000);

    auto loader = std::make_unique<PictureLoader>(PICTURE_CAMERA_ROLL, grid);
    Forwarder forwarder(loader.get());
    SetWorkerEventTarget(&forwarder);

    const size_t all = size_t(-1);
    const Pass device_pass = RunPass(grid, *loader, device, all);
    std::printf("grid               %zu pictures, %d columns, %d cells in view\n", grid->GetCount(),
                grid->GetColumnCount(), device_pass.first_screen_cells);
    std::printf("device thumbnails  first screen %6.3f s (goal <= 1 s); whole roll %7.2f s, %d pictures, %d "
                "thumbnails%s\n",
                device_pass.first_screen_s, device_pass.roll_s, device_pass.pictures, device_pass.thumbnails,
                device_pass.complete ? "" : " (gave up waiting)");

    // The same roll without the phone's thumbnails: originals only.
    std::error_code ec;
    const std::string thumbnails = image + "/root/PhotoData/Thumbnails";
    std::filesystem::rename(thumbnails, thumbnails + ".away", ec);
    if (ec) {
        std::fprintf(stderr, "cannot take the device thumbnails away: %s\n", ec.message().c_str());
        return 1;
    }
    const size_t limit = original_pictures < 0 ? all : size_t(original_pictures);
    const Pass original_pass = RunPass(grid, *loader, device, limit);
    std::filesystem::rename(thumbnails + ".away", thumbnails, ec);
    const double per_original = original_pass.pictures > 0 ? original_pass.roll_s / original_pass.pictures : 0;
    const double projected = per_original * double(grid->GetCount());
    std::printf("originals          first screen %6.3f s; %d pictures in %7.2f s (%.2f ms each), %d thumbnails%s\n",
                original_pass.first_screen_s, original_pass.pictures, original_pass.roll_s, per_original * 1000,
                original_pass.thumbnails, original_pass.complete ? "" : " (gave up waiting)");
    std::printf("whole roll         originals %.2f s%s vs device thumbnails %.2f s: %.1fx faster (goal >= 10x)\n",
                projected, original_pass.pictures < int(grid->GetCount()) ? " (projected from the rate)" : "",
                device_pass.roll_s, device_pass.roll_s > 0 ? projected / device_pass.roll_s : 0.0);

    StopPictureWorkers();
    PumpUntil([] { return RunningWorkerCount() == 0; }, 5000);
    SetWorkerEventTarget(nullptr);
    loader.reset();
    frame->Destroy();
    PumpOnce();
    served.Stop();
    toolkit.Stop();
    return 0;
}
