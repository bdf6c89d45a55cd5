// pictures_bench [--image DIR] [--tracks N] [--playlists N] [--pictures N] [--messages N]
//                [--width W --height H]
//
// Run under Xvfb (xvfb-run -a -s "-screen 0 1280x1024x24"). Detects the
// large image (built here unless DIR names one that make-large-image wrote)
// over an emulated USB 2.0 link (300 us per request, 40 MB/s), fills a
// camera-roll grid of W x H pixels (default 1000 x 700) and lets the real
// thumbnail worker fetch what is in view. Then prints:
//   - repaint: a whole repaint of the grid with every cell in view holding
//     its thumbnail (time inside the paint handler, and Refresh + Update);
//   - scroll step: one row down and its repaint;
//   - the time to scroll through the whole roll screen by screen, waiting at
//     each screen until its thumbnails are in, and the process's peak
//     resident memory afterwards (every thumbnail of the roll was fetched
//     and drawn once; the cache keeps at most its capacity);
//   - the message window with one conversation of N messages (default 5000):
//     time to lay it out and draw it (open), and one scroll step.
// Goals: repaint <= 16 ms, scroll step <= 16 ms, peak memory <= 300 MB.
#include "bench_device.h"
#include "bench_support.h"
#include "bench_views.h"
#include "device_slots.h"
#include "detect_thread.h"
#include "job_control.h"
#include "message_view.h"
#include "ferrule.h"
#include "picture_grid.h"
#include "picture_loader.h"
#include "sample_media.h"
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

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::Forwarder;
using bench::Ms;
using bench::PumpOnce;
using bench::PumpUntil;
using bench::StatusMb;
using bench::VisibleLoaded;

// Pushed onto a window: times each paint the window handles.
class PaintTimer : public wxEvtHandler {
public:
    bool ProcessEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_PAINT)
            return wxEvtHandler::ProcessEvent(event);
        const auto start = Clock::now();
        const bool handled = wxEvtHandler::ProcessEvent(event);
        last_ms = Ms(Clock::now() - start);
        ++paints;
        return handled;
    }
    double last_ms = 0;
    int paints = 0;
};

struct Timing {
    double paint_ms = 0;  // inside the paint handler
    double wall_ms = 0;   // the call and the paint it caused
};

// Runs `step` then Update(), `rounds` times; mean and worst of both figures.
void Measure(wxWindow* window, PaintTimer& timer, int rounds, const std::function<void(int)>& step, Timing* mean,
             Timing* worst)
{
    *mean = Timing();
    *worst = Timing();
    int counted = 0;
    for (int i = 0; i < rounds; ++i) {
        const int paints = timer.paints;
        const auto start = Clock::now();
        step(i);
        window->Update();
        const double wall = Ms(Clock::now() - start);
        if (timer.paints == paints)
            continue;  // nothing to draw (the end was reached)
        mean->paint_ms += timer.last_ms;
        mean->wall_ms += wall;
        worst->paint_ms = std::max(worst->paint_ms, timer.last_ms);
        worst->wall_ms = std::max(worst->wall_ms, wall);
        ++counted;
        PumpOnce();
    }
    if (counted > 0) {
        mean->paint_ms /= counted;
        mean->wall_ms /= counted;
    }
}


const char* const kWords[] = {"the", "harbour", "ferry", "leaves", "at", "eight", "tomorrow", "morning", "and",
                              "we", "should", "bring", "coffee", "because", "the", "kiosk", "is", "closed",
                              "until", "spring", "see", "you", "there", "ok", "thanks", "great", "news"};

ChatRecord* MakeConversation(int count)
{
    auto* chat = static_cast<ChatRecord*>(std::calloc(1, sizeof(ChatRecord)));
    chat->title = strdup("+15550100");
    chat->contact_name = strdup("Ada Lovelace");
    MessageRecord* previous = nullptr;
    unsigned seed = 12345;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int words = 2 + static_cast<int>((seed >> 16) % 40);
        std::string text;
        for (int w = 0; w < words; ++w) {
            seed = seed * 1103515245u + 12345u;
            if (w > 0)
                text += ' ';
            text += kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
        }
        auto* message = static_cast<MessageRecord*>(std::calloc(1, sizeof(MessageRecord)));
        message->text = strdup(text.c_str());
        char date[32];
        std::snprintf(date, sizeof date, "2015-%02d-%02d %02d:%02d:00", 1 + i / 600 % 12, 1 + i / 20 % 28, i / 60 % 24,
                      i % 60);
        message->date = strdup(date);
        message->is_from_me = (seed >> 20) % 2;
        message->prev = previous;
        if (previous != nullptr)
            previous->next = message;
        else
            chat->first_message = message;
        chat->last_message = message;
        previous = message;
    }
    chat->message_count = count;
    return chat;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    devicesim::LargeMediaOptions options;
    std::string image;
    int messages = 5000;
    int width = 1000;
    int height = 700;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (bench::TakeImageOption(argv[i], argv[i + 1], &image, &options))
            continue;
        if (!std::strcmp(argv[i], "--messages"))
            messages = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--width"))
            width = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--height"))
            height = std::atoi(argv[i + 1]);
    }

    simtest::TempDir dir;
    bench::UsePrivateHome(dir.path(), true);
    if (!bench::PrepareLargeImage("pictures_bench", dir.path(), options, &image))
        return 1;

    bench::GuiToolkit toolkit;
    if (!toolkit.Start("pictures_bench", argv[0]))
        return 1;
    bench::ServedDevice served;
    if (!served.Start("pictures_bench", image))
        return 1;
    const auto detect_start = Clock::now();
    const double before_detection_mb = StatusMb("VmRSS:");
    RunDeviceDetection(nullptr);
    const DeviceSlotRef device = GetDeviceSlot(0);
    if (!device || device->camera_roll == nullptr) {
        std::fprintf(stderr, "the large device was not read\n");
        return 1;
    }
    std::printf("detection          %8.2f s\n", std::chrono::duration<double>(Clock::now() - detect_start).count());
    const struct mallinfo2 heap = mallinfo2();
    std::printf("memory             %.1f MB resident before detection, %.1f MB after (peak so far %.1f MB);\n"
                "                   heap %.1f MB in use, %.1f MB free but kept\n",
                before_detection_mb, StatusMb("VmRSS:"), StatusMb("VmHWM:"), heap.uordblks / 1048576.0,
                heap.fordblks / 1048576.0);

    auto* frame = new wxFrame(nullptr, wxID_ANY, "pictures bench");
    frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    auto* grid = new PictureGrid(frame, 305, "cameraRollIcons");
    frame->GetSizer()->Add(grid, 1, wxEXPAND);
    frame->SetClientSize(width, height);
    frame->Show();
    PumpUntil([&] { return grid->GetClientSize() == wxSize(width, height); }, 3000);
    PaintTimer grid_timer;
    grid->PushEventHandler(&grid_timer);

    const auto fill_start = Clock::now();
    grid->Fill(ReadPictureItems(device->camera_roll));
    const double fill_ms = Ms(Clock::now() - fill_start);
    auto owned_loader = std::make_unique<PictureLoader>(PICTURE_CAMERA_ROLL, grid);
    PictureLoader& loader = *owned_loader;
    Forwarder forwarder(&loader);
    SetWorkerEventTarget(&forwarder);
    const auto first_screen_start = Clock::now();
    loader.Start(device);
    PumpUntil([&] { return VisibleLoaded(*grid); }, 120000);
    const double first_screen_s = std::chrono::duration<double>(Clock::now() - first_screen_start).count();
    const int in_view = grid->GetVisibleEndIndex() - grid->GetFirstVisibleIndex();
    std::printf("grid               %zu pictures, %d columns, %d cells in view, filled in %.1f ms\n", grid->GetCount(),
                grid->GetColumnCount(), in_view, fill_ms);
    std::printf("first screen       %8.2f s until its thumbnails were in\n", first_screen_s);

    Timing mean;
    Timing worst;
    Measure(grid, grid_timer, 50, [&](int) { grid->Refresh(); }, &mean, &worst);
    std::printf("repaint            %8.2f ms in paint, %.2f ms with Refresh+Update (worst %.2f / %.2f; goal <= 16 ms)\n",
                mean.paint_ms, mean.wall_ms, worst.paint_ms, worst.wall_ms);

    Measure(grid, grid_timer, 50, [&](int) { grid->ScrollRows(1); }, &mean, &worst);
    std::printf("scroll step        %8.2f ms in paint, %.2f ms with ScrollRows+Update (worst %.2f / %.2f; goal <= 16 ms)\n",
                mean.paint_ms, mean.wall_ms, worst.paint_ms, worst.wall_ms);

    // Through the whole roll, one screen at a time.
    grid->ScrollToRow(0);
    const auto walk_start = Clock::now();
    const size_t rows = grid->GetRowCount();
    const size_t rows_per_screen = std::max<size_t>(1, static_cast<size_t>(height / PictureGrid::kCellHeight));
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
    int reported = 0;
    for (size_t i = 0; i < grid->GetCount(); ++i)
        reported += grid->GetData(i).loaded ? 1 : 0;
    std::printf("whole roll         %8.2f s to scroll through%s; %d of %zu pictures fetched and shown, %d without thumbnail\n",
                walk_s, complete ? "" : " (gave up waiting)", reported, grid->GetCount(), loader.GetFailureCount());
    std::printf("thumbnail cache    %zu kept (capacity %zu)\n", grid->GetCachedCount(), grid->GetCacheCapacity());
    std::printf("peak memory        %8.1f MB (VmHWM; goal <= 300 MB), now %.1f MB resident\n", StatusMb("VmHWM:"),
                StatusMb("VmRSS:"));

    StopPictureWorkers();
    PumpUntil([] { return RunningWorkerCount() == 0; }, 5000);
    SetWorkerEventTarget(nullptr);
    grid->PopEventHandler();
    owned_loader.reset();  // before its grid goes

    // The message window with one long conversation.
    frame->GetSizer()->Clear(true);
    auto* messages_window = new DhKindMessageWindow(frame);
    frame->GetSizer()->Add(messages_window, 1, wxEXPAND);
    frame->Layout();
    PumpOnce();
    PaintTimer message_timer;
    messages_window->PushEventHandler(&message_timer);
    ChatRecord* chat = MakeConversation(messages);
    const auto open_start = Clock::now();
    messages_window->ShowConversation(chat);
    const double layout_ms = Ms(Clock::now() - open_start);
    messages_window->Update();
    const double open_ms = Ms(Clock::now() - open_start);
    std::printf("messages           %d in one conversation, %d pixels high\n", messages,
                messages_window->GetContentHeight());
    std::printf("open conversation  %8.2f ms (layout %.2f ms, first paint %.2f ms)\n", open_ms, layout_ms,
                message_timer.last_ms);
    const int step = 3 * (messages_window->GetCharHeight() + 6);
    Measure(messages_window, message_timer, 100,
            [&](int i) {
                int x = 0;
                int y = 0;
                messages_window->GetViewStart(&x, &y);
                messages_window->Scroll(0, y + step + (i == 0 ? messages_window->GetContentHeight() / 2 : 0));
            },
            &mean, &worst);
    std::printf("message scroll     %8.2f ms in paint, %.2f ms with Scroll+Update (worst %.2f / %.2f), %zu bubbles drawn\n",
                mean.paint_ms, mean.wall_ms, worst.paint_ms, worst.wall_ms, messages_window->GetLastPaintedCount());
    Measure(messages_window, message_timer, 30, [&](int) { messages_window->Refresh(); }, &mean, &worst);
    std::printf("message repaint    %8.2f ms in paint, %.2f ms with Refresh+Update (worst %.2f / %.2f)\n", mean.paint_ms,
                mean.wall_ms, worst.paint_ms, worst.wall_ms);
    messages_window->PopEventHandler();

    frame->Destroy();
    PumpOnce();
    FerruleFreeChatList(chat);
    served.Stop();
    toolkit.Stop();
    return 0;
}
