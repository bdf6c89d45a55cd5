// program_bench [--image DIR] [--music-mib N] [--no-scroll]
//
// The whole program's figures on the large image (20,000 tracks, 10,000
// camera-roll pictures; built here unless DIR names one that
// make-large-image wrote) over an emulated USB 2.0 link (300 us per request,
// 40 MB/s). Run under Xvfb (xvfb-run -a -s "-screen 0 1280x1024x24").
//  1. detection through the program's own detection run (RunDeviceDetection);
//  2. a full scroll of the camera roll in the picture grid, screen by
//     screen, with the real thumbnail worker fetching every picture;
//  3. an export of N MiB of music (default 1024: 256 tracks of the music
//     list, 4 MiB each, real data) through the export engine, beside the
//     same files read with a raw AFC loop of 1 MiB requests on one
//     connection (goal: engine >= 0.9 of the raw loop);
//  4. the process's peak resident memory over all of it (VmHWM and
//     getrusage's maxrss; goal <= 300 MB).
// Each figure is also printed as "FIGURE name|value|goal|met" for
// scripts/bench.
#include "app_events.h"
#include "bench_device.h"
#include "bench_support.h"
#include "bench_views.h"
#include "detect_thread.h"
#include "device_slots.h"
#include "export_engine.h"
#include "ferrule.h"
#include "job_control.h"
#include "picture_grid.h"
#include "picture_loader.h"
#include "sample_media.h"
#include "sim_harness.h"
#include "theme_images.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Forwarder;
using bench::PumpOnce;
using bench::PumpUntil;
using bench::StatusMb;
using bench::VisibleLoaded;
namespace fs = std::filesystem;

const uint64_t kTrackBytes = 4u * 1024 * 1024;

void Figure(const char* name, double value, const char* unit, const char* goal, bool met)
{
    std::printf("FIGURE %s|%.3f %s|%s|%s\n", name, value, unit, goal, met ? "yes" : "no");
}

std::string DictString(plist_t dict, const char* key)
{
    plist_t node = dict != nullptr ? plist_dict_get_item(dict, key) : nullptr;
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::string();
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string value = text != nullptr ? text : "";
    PodFreePlistString(text);
    return value;
}

// Device paths of the first `count` items of a media list that have one.
std::vector<std::string> ListPaths(plist_t list, size_t count)
{
    std::vector<std::string> paths;
    plist_t items = list != nullptr ? plist_dict_get_item(list, "item") : nullptr;
    if (items == nullptr || plist_get_node_type(items) != PLIST_ARRAY)
        return paths;
    for (uint32_t i = 0; i < plist_array_get_size(items) && paths.size() < count; ++i) {
        std::string path = DictString(plist_array_get_item(items, i), "path");
        if (!path.empty() && path[0] == '/' && path.find("..") == std::string::npos)
            paths.push_back(path);
    }
    return paths;
}

// Puts a file of real (non-zero) data at every path below the image's
// root: hard links of one file, so the image grows by 4 MiB only.
bool PlaceTracks(const std::string& image, const std::vector<std::string>& paths)
{
    const std::string data_file = image + "/track-data.bin";
    {
        std::ofstream out(data_file, std::ios::binary | std::ios::trunc);
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(65536 / 8);
        for (uint64_t written = 0; written < kTrackBytes; written += 65536) {
            for (uint64_t& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), 65536);
        }
        if (!out)
            return false;
    }
    for (const std::string& path : paths) {
        const fs::path target = fs::path(image + "/root" + path);
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        fs::remove(target, ec);
        fs::create_hard_link(data_file, target, ec);
        if (ec)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    devicesim::LargeMediaOptions options;
    std::string image;
    int music_mib = 1024;
    bool scroll = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-scroll"))
            scroll = false;
        else if (!std::strcmp(argv[i], "--image") && i + 1 < argc)
            image = argv[++i];
        else if (!std::strcmp(argv[i], "--music-mib") && i + 1 < argc)
            music_mib = std::max(4, std::atoi(argv[++i]));
    }

    simtest::TempDir dir;
    bench::UsePrivateHome(dir.path(), true);
    if (!bench::PrepareLargeImage("program_bench", dir.path(), options, &image))
        return 1;

    bench::GuiToolkit toolkit;
    if (!toolkit.Start("program_bench", argv[0]))
        return 1;
    bench::ServedDevice served;
    if (!served.Start("program_bench", image))
        return 1;
    std::printf("Emulated USB 2.0 link: 300 us per request, 40 MB/s\n");

    // 1. Detection.
    const auto detect_start = Clock::now();
    RunDeviceDetection(nullptr);
    const double detect_s = std::chrono::duration<double>(Clock::now() - detect_start).count();
    const DeviceSlotRef device = GetDeviceSlot(0);
    if (!device || device->camera_roll == nullptr || device->music == nullptr) {
        std::fprintf(stderr, "program_bench: the large device was not read\n");
        return 1;
    }
    std::printf("detection          %8.2f s, peak memory so far %.1f MB\n", detect_s, StatusMb("VmHWM:"));
    Figure("program detection", detect_s, "s", "<= 3 s", detect_s <= 3.0);

    // 2. A full scroll of the camera roll.
    if (scroll) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "program bench");
        frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        auto* grid = new PictureGrid(frame, 305, "cameraRollIcons");
        frame->GetSizer()->Add(grid, 1, wxEXPAND);
        frame->SetClientSize(1000, 700);
        frame->Show();
        PumpUntil([&] { return grid->GetClientSize() == wxSize(1000, 700); }, 3000);
        grid->Fill(ReadPictureItems(device->camera_roll));
        auto loader = std::make_unique<PictureLoader>(PICTURE_CAMERA_ROLL, grid);
        Forwarder forwarder(loader.get());
        SetWorkerEventTarget(&forwarder);
        loader->Start(device);
        const auto walk_start = Clock::now();
        const size_t rows = grid->GetRowCount();
        const size_t rows_per_screen = std::max<size_t>(1, static_cast<size_t>(700 / PictureGrid::kCellHeight));
        bool complete = true;
        for (size_t row = 0; row < rows; row += rows_per_screen) {
            grid->ScrollToRow(row);
            grid->Update();
            if (!PumpUntil([&] { return VisibleLoaded(*grid); }, 60000)) {
                complete = false;
                break;
            }
        }
        const double walk_s = std::chrono::duration<double>(Clock::now() - walk_start).count();
        std::printf("camera roll scroll %8.2f s through %zu pictures%s, peak memory so far %.1f MB\n", walk_s,
                    grid->GetCount(), complete ? "" : " (gave up waiting)", StatusMb("VmHWM:"));
        StopPictureWorkers();
        PumpUntil([] { return RunningWorkerCount() == 0; }, 5000);
        SetWorkerEventTarget(nullptr);
        loader.reset();
        frame->Destroy();
        PumpOnce();
    }

    // 3. Music export against the raw AFC loop.
    const size_t tracks = static_cast<size_t>(music_mib) * 1024 * 1024 / kTrackBytes;
    const std::vector<std::string> paths = ListPaths(device->music, tracks);
    if (paths.size() < tracks || !PlaceTracks(image, paths)) {
        std::fprintf(stderr, "program_bench: cannot place %zu music files on the device\n", tracks);
        return 1;
    }
    const std::string udid(device->id.utf8_str());
    // The same files read with libimobiledevice's AFC client on one
    // connection: what the link carries with nothing of ours around it.
    uint64_t raw_bytes = 0;
    const double raw_s = bench::RawAfcRead(udid.c_str(), paths, &raw_bytes);
    const double raw_rate = raw_s > 0 ? raw_bytes / raw_s : 0;
    const std::string out = dir.path() + "/export";
    fs::create_directories(out);
    ExportCatalogInfo job;
    job.target_folder = wxString::FromUTF8(out.c_str());
    job.device = device;
    job.control = std::make_shared<ExportJob>();
    job.progress_dialog = std::make_shared<ExportProgress>();
    for (size_t i = 0; i < paths.size(); ++i)
        job.items.push_back(new ExportItemInfo(wxString::FromUTF8(paths[i].c_str()), wxString(),
                                               wxString::Format("Track %zu", i)));
    const auto export_start = Clock::now();
    RunDeviceExport(&job);
    const double export_s = std::chrono::duration<double>(Clock::now() - export_start).count();
    uint64_t exported = 0;
    int exported_items = 0;
    for (ExportItemInfo* item : job.items) {
        if (item->status == EXPORT_ITEM_EXPORTED) {
            std::error_code ec;
            exported += fs::file_size(std::string(item->target_path.utf8_str()), ec);
            ++exported_items;
        }
    }
    const double export_rate = export_s > 0 ? exported / export_s : 0;
    const double ratio = raw_rate > 0 ? export_rate / raw_rate : 0;
    std::printf("music export       %8.2f s for %d of %zu files, %.1f MB/s; raw AFC loop %.1f MB/s; ratio %.3f\n",
                export_s, exported_items, paths.size(), export_rate / 1e6, raw_rate / 1e6, ratio);
    Figure("music export / raw AFC loop", ratio, "", ">= 0.9",
           ratio >= 0.9 && exported_items == static_cast<int>(paths.size()));
    std::error_code ec;
    fs::remove_all(out, ec);

    // 4. Peak memory of all of it.
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const double peak = StatusMb("VmHWM:");
    std::printf("peak memory        %8.1f MB (VmHWM), maxrss %.1f MB; goal <= 300 MB%s\n", peak,
                usage.ru_maxrss / 1024.0, scroll ? "" : " (without the scroll)");
    Figure("program peak memory", peak, "MB", "<= 300 MB", peak <= 300.0);

    served.Stop();
    toolkit.Stop();
    return 0;
}
