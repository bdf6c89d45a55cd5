// views_bench [--tracks N] [--playlists N] [--pictures N] [--image DIR]   (run under xvfb-run)
//
// Builds the large benchmark image (20,000 tracks by default; or serves DIR,
// an image made earlier by make-large-image) in a child process, serves it
// through devicesim, opens the real main window, lets it detect the device,
// and times on the GUI thread, each with the repaint that follows:
//   fill       choosing Music: rows built, list filled, filter lists rebuilt
//   keystroke  one more character in the search box (the list refiltered);
//              the first keystroke also builds the lower-case copies
//   filter     choosing a genre in the genre filter list, then "(All)"
//   check-all  a click on the check column's header
// each with the time before the repaint (the command itself) and the bare
// repaint of the list for scale, and prints the peak resident memory.
#include "bench_support.h"
#include "content_list.h"
#include "detect_thread.h"
#include "device_content_view.h"
#include "face_table.h"
#include "ferrule.h"
#include "filter_list.h"
#include "left_pane.h"
#include "podlink.h"
#include "right_pane.h"
#include "sample_media.h"
#include "sim_harness.h"
#include "theme_images.h"
#include "tool_bar.h"
#include "transfer_app.h"
#include "transfer_frame.h"

#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/srchctrl.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

class BenchApp : public TransferApp {
public:
    bool OnInit() override
    {
        RegisterThemeHandlers();
        SetThemeArchivePath(QFF_THEME_ARCHIVE);
        LoadFaceFile(QFF_FACE_FILE);
        return true;
    }
};

void Pump()
{
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        Pump();
        wxTheApp->ProcessIdle();
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Timing {
    double handler = 0;  // the command itself (rows rebuilt, model reset)
    double total = 0;    // with the repaint that follows
};

// Runs `step`, then the repaint of `window`.
Timing Timed(wxWindow* window, const std::function<void()>& step)
{
    Pump();
    const auto t0 = std::chrono::steady_clock::now();
    step();
    const auto t1 = std::chrono::steady_clock::now();
    window->Update();
    Pump();
    const auto t2 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
            std::chrono::duration<double, std::milli>(t2 - t0).count()};
}

void Print(const char* what, unsigned int rows, const Timing& timing)
{
    std::printf("%-34s %6u rows %8.1f ms (%.1f ms before the repaint)\n", what, rows, timing.total, timing.handler);
}

}  // namespace

int main(int argc, char** argv)
{
    devicesim::LargeMediaOptions options;
    std::string image;
    for (int i = 1; i + 1 < argc; i += 2)
        bench::TakeImageOption(argv[i], argv[i + 1], &image, &options);
    simtest::TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    std::filesystem::create_directories(dir.path() + "/Documents");
    if (image.empty()) {
        image = dir.path() + "/large";
        const auto t0 = std::chrono::steady_clock::now();
        if (!bench::BuildLargeImage(image, options)) {
            std::fprintf(stderr, "cannot build the large image\n");
            return 1;
        }
        std::printf("image: %d tracks, built in %.1f s\n", options.tracks,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    simtest::Simulator sim;
    if (!sim.start({image})) {
        std::fprintf(stderr, "devicesim did not start\n");
        return 1;
    }
    PodDeviceService* pod = CreatePodDeviceService();
    FerruleService* ferrule = CreateFerruleService();
    InstallDeviceServices(pod, ferrule);

    wxApp::SetInstance(new BenchApp());
    int wx_argc = 1;
    char* wx_argv[] = {argv[0], nullptr};
    if (!wxEntryStart(wx_argc, wx_argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    wxLog::SetLogLevel(wxLOG_FatalError);
    auto* loop = new wxGUIEventLoop;
    wxEventLoopBase::SetActive(loop);

    // The program's trace lines would drown the figures.
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    FILE* quiet = std::fopen("/dev/null", "w");
    dup2(fileno(quiet), 1);

    auto* frame = new TransferFrame(wxDefaultPosition, "Quillon Ferrule Free", wxDefaultSize);
    frame->Maximize(true);
    frame->Show();
    auto* left = dynamic_cast<LeftPane*>(GetTransferApp()->GetLeftPane());
    auto* right = dynamic_cast<RightPane*>(GetTransferApp()->GetRightPane());
    const auto detect0 = std::chrono::steady_clock::now();
    const bool detected =
        PumpUntil([&] { return left->GetDetectionCount() >= 1 && !left->IsDetecting(); }, 600000);
    const double detect_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - detect0).count();

    // The parts of a fill without the window, for comparison.
    double rows_ms = 0, filters_ms = 0, lower_ms = 0, search_ms = 0;
    {
        const DeviceSlotRef slot = left->GetShownDevice();
        auto t0 = std::chrono::steady_clock::now();
        std::vector<ContentRow> built;
        AppendMediaRows(kRowMusic, slot->music, built);
        auto t1 = std::chrono::steady_clock::now();
        BuildFilterValues(built, kMediaGenre);
        BuildFilterValues(built, kMediaArtist);
        BuildFilterValues(built, kMediaAlbum);
        auto t2 = std::chrono::steady_clock::now();
        ContentSnapshot snapshot;
        snapshot.Assign(std::move(built), kMaxTextColumns, true);
        snapshot.Search("r");
        auto t3 = std::chrono::steady_clock::now();
        snapshot.Search("ro");
        auto t4 = std::chrono::steady_clock::now();
        rows_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        filters_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
        lower_ms = std::chrono::duration<double, std::milli>(t3 - t2).count();
        search_ms = std::chrono::duration<double, std::milli>(t4 - t3).count();
    }

    DeviceContentView* content = right->GetContentView();
    ContentListCtrl* list = content->GetMediaList();
    wxSearchCtrl* search = frame->GetSkinToolBar()->GetSearchBox();

    const Timing fill = Timed(frame, [&] { left->SelectCategory(kNavMusic); });
    const unsigned int rows = list->RowCount();
    // Again, once the page's windows exist (another category first).
    left->SelectCategory(kNavMovies);
    Pump();
    const Timing refill = Timed(frame, [&] { left->SelectCategory(kNavMusic); });
    const Timing key1 = Timed(frame, [&] { search->SetValue("r"); });
    const unsigned int after_key1 = list->RowCount();
    const Timing key2 = Timed(frame, [&] { search->SetValue("ro"); });
    const unsigned int after_key2 = list->RowCount();
    const Timing key3 = Timed(frame, [&] { search->SetValue("r"); });
    const Timing clear = Timed(frame, [&] { search->SetValue(""); });
    FilterListCtrl* genres = content->GetGenreFilterList();
    const Timing filter = Timed(frame, [&] { genres->SelectRowAndNotify(1); });
    const unsigned int after_filter = list->RowCount();
    const Timing filter_all = Timed(frame, [&] { genres->SelectRowAndNotify(0); });
    wxDataViewEvent header(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, list, list->GetColumn(0));
    const Timing check_all = Timed(frame, [&] { list->ProcessWindowEvent(header); });
    const int checked = list->GetContentModel()->CheckedCount();
    const Timing uncheck_all = Timed(frame, [&] { list->ProcessWindowEvent(header); });
    // What a repaint of the unchanged list costs on this display, for scale.
    const Timing repaint = Timed(frame, [&] { list->Refresh(); });

    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    std::fclose(quiet);

    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("detection %s in %.1f s\n", detected ? "finished" : "DID NOT FINISH", detect_s);
    Print("fill of the music list (first)", rows, fill);
    Print("fill of the music list (again)", rows, refill);
    Print("search keystroke \"r\" (first)", after_key1, key1);
    Print("search keystroke \"ro\"", after_key2, key2);
    Print("search keystroke back to \"r\"", after_key1, key3);
    Print("search cleared", rows, clear);
    Print("genre filter", after_filter, filter);
    Print("filter \"(All)\"", rows, filter_all);
    Print("check-all", static_cast<unsigned int>(checked), check_all);
    Print("uncheck-all", rows, uncheck_all);
    Print("repaint of the list alone", rows, repaint);
    std::printf("  without the window: rows %.1f ms, filter lists %.1f ms, first search %.1f ms, next %.1f ms\n",
                rows_ms, filters_ms, lower_ms, search_ms);
    std::printf("peak resident memory:                     %8.1f MiB\n", usage.ru_maxrss / 1024.0);

    RequestDetectionStop();
    StopAllWorkers(10000);
    frame->Destroy();
    Pump();
    wxEventLoopBase::SetActive(nullptr);
    delete loop;
    wxTheApp->OnExit();
    wxEntryCleanup();
    ReleaseAllSlots();
    InstallDeviceServices(nullptr, nullptr);
    FreePodDeviceService(pod);
    FreeFerruleService(ferrule);
    return detected && rows > 0 ? 0 : 1;
}
