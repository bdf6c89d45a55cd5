// Starts the toolkit once per test program (under Xvfb) with an assert
// handler that prints instead of opening a dialog, and helpers to drive
// controls with synthesised mouse events.
#pragma once

#include <wx/app.h>
#include <wx/event.h>
#include <wx/window.h>

// Sends a mouse event of `type` at client position `where` to `window`.
void SendMouse(wxWindow* window, wxEventType type, const wxPoint& where = wxPoint(1, 1),
               bool left_down = false);

// Runs pending and idle events a few times.
void PumpEvents();

// Collects wxEVT_BUTTON ids that reach `parent`.
class ClickCounter {
public:
    explicit ClickCounter(wxWindow* parent);
    int count = 0;
    int last_id = 0;
};
