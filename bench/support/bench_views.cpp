/*
 * Runs the GUI toolkit without its main loop, so the benchmark decides when events are handled.
 * GuiToolkit makes an event loop active but never runs it; PumpOnce and PumpUntil drive it by
 * hand. Forwarder passes worker events to the loader during that pumping, which lets VisibleLoaded
 * become true.
 */
#include "bench_views.h"

#include "picture_grid.h"
#include "picture_loader.h"
#include "theme_images.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace bench {

GuiToolkit::GuiToolkit() = default;

GuiToolkit::~GuiToolkit() { Stop(); }

bool GuiToolkit::Start(const char* program, char* argv0)
{
    wxApp::SetInstance(new wxApp());
    int toolkit_argc = 1;
    char* toolkit_argv[] = {argv0, nullptr};
    // Recorded before CallOnInit, so Stop still cleans up when only that call fails.
    started_ = wxEntryStart(toolkit_argc, toolkit_argv);
    if (!started_ || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "%s: the GUI toolkit could not start (run under xvfb-run)\n", program);
        return false;
    }
    wxLog::SetLogLevel(wxLOG_FatalError);
    RegisterThemeHandlers();
    loop_ = std::make_unique<wxGUIEventLoop>();
    // Pending and Dispatch in PumpOnce work through the active loop.
    wxEventLoopBase::SetActive(loop_.get());
    return true;
}

void GuiToolkit::Stop()
{
    if (loop_) {
        // Cleared first, so no pointer to the destroyed loop remains.
        wxEventLoopBase::SetActive(nullptr);
        loop_.reset();
    }
    if (started_)
        wxEntryCleanup();
    started_ = false;
}

void PumpOnce()
{
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        PumpOnce();
        // Tested before the deadline, so a condition met by the last pump still counts.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool VisibleLoaded(const PictureGrid& grid)
{
    for (int i = grid.GetFirstVisibleIndex(); i < grid.GetVisibleEndIndex(); ++i) {
        const auto state = grid.GetThumbnailState(static_cast<size_t>(i));
        // A failed thumbnail counts as settled; otherwise one would hold PumpUntil to its timeout.
        if (state != PictureGrid::kCached && state != PictureGrid::kFailed)
            return false;
    }
    return true;
}

Forwarder::Forwarder(PictureLoader* loader) : loader_(loader)
{
    Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
        if (!loader_->HandleThreadEvent(event))
            event.Skip();
    });
}

}  // namespace bench
