// Shared pieces of the view suites: the toolkit's event loop made active so
// that paints and queued events can be pumped, the staged theme, a printing
// assert handler, and a top-level frame of a known client size per test.
#pragma once

#include <wx/frame.h>

#include <functional>

namespace viewtest {

// Handles pending, queued and idle events (paints included) until `done`
// holds or `timeout_ms` passes; true when `done` held.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 30000);
// Handles events for about `ms` milliseconds.
void PumpFor(int ms);

// A shown frame whose client area is `width` x `height`; the test owns it
// and destroys it with Destroy().
wxFrame* MakeFrame(int width, int height);

// Number of assertion failures reported by the toolkit so far.
int AssertCount();

}  // namespace viewtest
