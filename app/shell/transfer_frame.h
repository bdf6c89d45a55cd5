// TransferFrame: the program's only top-level window. Caption-less and
// shaped (rounded top corners), laid out as a six-row grid: fourteen resize
// borders around the title bar, the tool bar, the client splitter (the
// navigation pane and the content pages) and the status bar, all drawn from
// theme pictures. It is the views' host (status line, tool bar commands),
// asks the navigation pane for the first device detection on its first idle
// event, and when closed stops every worker with a bounded wait and ends the
// process with exit code 0. GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

#include "language.h"
#include "view_host.h"
#include "zl_frame.h"

class Client;
class StatusBar;
class ToolBar;
class ZLBorder;
class ZLTitleBar;
class wxGridBagSizer;

class TransferFrame : public ZLResizableFrameBase, public ViewHost {
public:
    // Identifier of the navigation pane's Refresh command, which the first
    // idle event sends to the registered navigation pane.
    static constexpr int kRefreshCommandId = 202;
    // Smallest client area of the frame's client row.
    static constexpr int kClientMinWidth = 800;
    static constexpr int kClientMinHeight = 450;
    // Longest wait for the workers when the window closes.
    static constexpr int kCloseWaitMs = 3000;

    TransferFrame(const wxPoint& position, const wxString& title, const wxSize& size);

    // The client row: the client splitter.
    wxWindow* GetClientArea() const;
    Client* GetClient() const { return client_; }
    ZLTitleBar* GetTitleBar() const { return title_bar_; }
    ToolBar* GetSkinToolBar() const { return tool_bar_; }
    StatusBar* GetSkinStatusBar() const { return status_bar_; }
    bool DetectionStarted() const { return detection_started_; }

    // ViewHost.
    void SetStatusText(const wxString& text) override;
    void ShowProgressGauge(bool show, int value) override;
    wxEvtHandler* GetStatusEventHandler() override;
    void EnableCommands(bool enable) override;
    void ClearSearch() override;

private:
    void OnIdle(wxIdleEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnUpdateCheckResult(wxCommandEvent& event);
    void OnLanguageChanged(wxCommandEvent& event);

    wxGridBagSizer* grid_ = nullptr;
    ZLTitleBar* title_bar_ = nullptr;
    ToolBar* tool_bar_ = nullptr;
    Client* client_ = nullptr;
    StatusBar* status_bar_ = nullptr;
    bool detection_started_ = false;
    // The program's one locale, replaced on each language change.
    LanguageLocale locale_;
    int language_ = 0;
};
