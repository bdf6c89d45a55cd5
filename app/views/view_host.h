// ViewHost: what the navigation pane and the content pages ask of the window
// around them — the status line and its gauge, the tool bar's commands and
// its search box. The main frame implements it; tests may supply their own.
// The views never reach the shell's classes directly, so they build and test
// without them. GUI thread only.
#pragma once

#include <wx/event.h>
#include <wx/string.h>

class ViewHost {
public:
    virtual ~ViewHost() = default;

    // Status line text (replaces the text and lays the line out again).
    virtual void SetStatusText(const wxString& text) = 0;
    // Shows or hides the progress gauge and sets its value (0-100).
    virtual void ShowProgressGauge(bool show, int value) = 0;
    // Receiver of the detection worker's queued EVT_STATUS_UPDATE events;
    // it must outlive every detection run (the status bar does).
    virtual wxEvtHandler* GetStatusEventHandler() = 0;
    // Enables or disables the export button, the view-mode buttons and the
    // search box (and the menu's Export).
    virtual void EnableCommands(bool enable) = 0;
    // Empties the search box without running a search.
    virtual void ClearSearch() = 0;
};
