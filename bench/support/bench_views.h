// The GUI side of the window benchmarks (run under Xvfb): the toolkit with
// the theme's image handlers and an active event loop, pumping events until
// a condition holds, and a picture grid's thumbnail worker wired to its
// loader. GUI thread only.
#pragma once

#include <wx/event.h>

#include <functional>
#include <memory>

class PictureGrid;
class PictureLoader;
class wxGUIEventLoop;

namespace bench {

// wxEntryStart with a plain wxApp (the toolkit sees none of the benchmark's
// options), log level fatal errors only, the theme's image handlers, and an
// active GUI event loop.
class GuiToolkit {
public:
    GuiToolkit();
    ~GuiToolkit();  // calls Stop()
    GuiToolkit(const GuiToolkit&) = delete;
    GuiToolkit& operator=(const GuiToolkit&) = delete;

    // argv0 is the program's own name. On failure says so on stderr,
    // prefixed "program: ", and returns false.
    bool Start(const char* program, char* argv0);
    // Deactivates the loop and cleans the toolkit up; safe to call twice.
    void Stop();

private:
    std::unique_ptr<wxGUIEventLoop> loop_;
    bool started_ = false;
};

// Handles the pending events, then the idle ones.
void PumpOnce();

// Pumps (every 200 us) until done() holds; false when timeout_ms passed first.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms);

// True when every picture in the grid's view has its thumbnail or failed.
bool VisibleLoaded(const PictureGrid& grid);

// Takes the thumbnail worker's events (set it with SetWorkerEventTarget) to
// the loader of the grid under test.
class Forwarder : public wxEvtHandler {
public:
    explicit Forwarder(PictureLoader* loader);

private:
    PictureLoader* loader_;
};

}  // namespace bench
