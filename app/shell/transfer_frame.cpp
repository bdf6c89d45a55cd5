/*
 * Builds the borderless main window as a grid of six rows and three columns: border pieces around
 * the edge, and the title bar, tool bar, client and status bar stacked in the middle column. The
 * constructor applies the stored language before it creates children and then enters the
 * components in the application's registry. The first idle event after the window is shown starts
 * a detection through the left pane. Later the frame passes status and command state on to its
 * bars, relabels its parts after a language change, and stops the workers before it closes.
 */
#include "transfer_frame.h"

#include <cstdio>

#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/srchctrl.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>
#include <wx/combobox.h>
#include <wx/button.h>
#include <wx/settings.h>

#include "app_events.h"
#include "client.h"
#include "detect_thread.h"
#include "device_content_view.h"
#include "device_info_view.h"
#include "export_command.h"
#include "filter_list.h"
#include "content_list.h"
#include "job_control.h"
#include "left_pane.h"
#include "no_device_view.h"
#include "right_pane.h"
#include "paths.h"
#include "product.h"
#include "status_bar.h"
#include "theme_images.h"
#include "tool_bar.h"
#include "transfer_app.h"
#include "update_result.h"
#include "zl_border.h"
#include "zl_title_bar.h"

namespace {

// One border piece and its grid cell. The table fills columns 0 and 2 of each row, and column 1
// just in rows 0 and 5, which leaves column 1 of rows 1 to 4 free for the four bands.
struct BorderCell {
    int kind;
    int row;
    int column;
    // A -1 leaves that dimension to the grid. The row 3 pieces use wxDefaultSize and get no
    // minimum: their height follows the client, and their width of 5 comes from the other pieces
    // in the column.
    wxSize size;
    const char* picture;
};

// The fourteen borders, in creation order (row by row, left to right).
const BorderCell kBorders[] = {
    {ZLBorder::kTopLeft, 0, 0, wxSize(5, 5), "image/border/top_border_bg.png"},
    {ZLBorder::kTop, 0, 1, wxSize(-1, 5), "image/border/top_border_bg.png"},
    {ZLBorder::kTopRight, 0, 2, wxSize(5, 5), "image/border/top_border_bg.png"},
    {ZLBorder::kLeft, 1, 0, wxSize(5, 20), "image/border/title_border_bg.png"},
    {ZLBorder::kRight, 1, 2, wxSize(5, 20), "image/border/title_border_bg.png"},
    {ZLBorder::kLeft, 2, 0, wxSize(5, 42), "image/border/tool_border_bg.png"},
    {ZLBorder::kRight, 2, 2, wxSize(5, 42), "image/border/tool_border_bg.png"},
    {ZLBorder::kLeft, 3, 0, wxDefaultSize, "image/border/border_bg.png"},
    {ZLBorder::kRight, 3, 2, wxDefaultSize, "image/border/border_bg.png"},
    {ZLBorder::kLeft, 4, 0, wxSize(5, 30), "image/border/border_bg.png"},
    {ZLBorder::kRight, 4, 2, wxSize(5, 30), "image/border/border_bg.png"},
    {ZLBorder::kBottomLeft, 5, 0, wxSize(5, 5), "image/border/border_bg.png"},
    {ZLBorder::kBottom, 5, 1, wxSize(-1, 5), "image/border/border_bg.png"},
    {ZLBorder::kBottomRight, 5, 2, wxSize(5, 5), "image/border/border_bg.png"},
};

} // namespace

TransferFrame::TransferFrame(const wxPoint& position, const wxString& title, const wxSize& size)
{
    Create(nullptr, wxID_ANY, title, position, size, wxBORDER_NONE | wxFRAME_SHAPED, wxFrameNameStr);
    SetCornerRadius(8.0);
    SetRoundAllCorners(false);
    BindShape();
    ApplyShape();

    // Every child window below is created in the stored language.
    language_ = ReadStoredLanguage();
    locale_.Apply(language_);

    const wxBitmap application_icon = ThemeBitmap("application/application.png");
    if (application_icon.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(application_icon);
        SetIcon(icon);
    }
    // Plain toolkit colours show wherever a theme picture is missing.
    SetBackgroundColour(wxColour(29, 35, 44));

    grid_ = new wxGridBagSizer(0, 0);
    SetSizer(grid_);

    for (const BorderCell& cell : kBorders) {
        auto* border = new ZLBorder(cell.kind, this, this, wxDefaultPosition, cell.size);
        const wxBitmap picture = ThemeBitmap(cell.picture);
        if (picture.IsOk())
            border->SetBackgroundBitmap(picture);
        border->SetLinked(true);
        if (cell.size != wxDefaultSize)
            border->SetMinSize(wxSize(cell.size.x, cell.size.y));
        grid_->Add(border, wxGBPosition(cell.row, cell.column), wxGBSpan(1, 1), wxEXPAND);
    }

    title_bar_ = new ZLTitleBar(
        ThemeBitmap("image/title/title_bg.png"), ThemeBitmap("image/title/icon.png"),
        ThemeBitmap("image/title/minimize_normal.png"), ThemeBitmap("image/title/minimize_hover.png"),
        ThemeBitmap("image/title/minimize_pressed.png"), ThemeBitmap("image/title/maximize_normal.png"),
        ThemeBitmap("image/title/maximize_hover.png"), ThemeBitmap("image/title/maximize_pressed.png"),
        ThemeBitmap("image/title/restore_normal.png"), ThemeBitmap("image/title/restore_hover.png"),
        ThemeBitmap("image/title/restore_pressed.png"), ThemeBitmap("image/title/close_normal.png"),
        ThemeBitmap("image/title/close_hover.png"), ThemeBitmap("image/title/close_pressed.png"), this,
        title, wxDefaultPosition, wxSize(-1, 20), wxPoint(5, 5), wxPoint(5, 5));
    title_bar_->SetMinSize(wxSize(-1, 20));
    wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    bold.MakeBold();
    title_bar_->SetTitleFont(bold);
    title_bar_->SetTitleText(title);
    title_bar_->SetFrame(this);
    title_bar_->SetLinked(true);
    grid_->Add(title_bar_, wxGBPosition(1, 1), wxGBSpan(1, 1), wxEXPAND);

    tool_bar_ = new ToolBar(this, ThemeBitmap("image/tool/tool_bg.png"), language_);
    // Replaces the minimum height the tool bar took from its picture, so that the band matches the
    // 42-pixel borders beside it.
    tool_bar_->SetMinSize(wxSize(-1, 42));
    grid_->Add(tool_bar_, wxGBPosition(2, 1), wxGBSpan(1, 1), wxEXPAND);

    // SetStatusText, ShowProgressGauge and GetStatusEventHandler use status_bar_ without a null
    // check. It is therefore created before the client, which receives this frame, although its
    // place in the grid is below.
    status_bar_ = new StatusBar(this);
    client_ = new Client(this, this);
    client_->SetMinSize(wxSize(kClientMinWidth, kClientMinHeight));
    grid_->Add(client_, wxGBPosition(3, 1), wxGBSpan(1, 1), wxEXPAND);

    status_bar_->SetBackgroundPicture(ThemeBitmap("image/status/status_bg.png"));
    status_bar_->SetMinSize(wxSize(-1, 30));
    grid_->Add(status_bar_, wxGBPosition(4, 1), wxGBSpan(1, 1), wxEXPAND);

    // Under another application class there is no registry and this block is skipped. The main
    // frame slot is still null here, because OnInit sets it after this constructor returns. The
    // slots are filled before the hotplug watch starts, so a detection it triggers can find the
    // components.
    if (TransferApp* app = GetTransferApp()) {
        app->SetTitleBar(title_bar_);
        app->SetToolBar(tool_bar_);
        app->SetStatusBar(status_bar_);
        LeftPane* left = client_->GetLeftPane();
        RightPane* right = client_->GetRightPane();
        DeviceContentView* content = right->GetContentView();
        app->SetLeftPane(left);
        app->SetDeviceChoice(left->GetDeviceChoice());
        app->SetRefreshButton(left->GetRefreshButton());
        app->SetNavigationTree(left->GetNavigationTree());
        app->SetRightPane(right);
        app->SetNoDeviceView(right->GetNoDeviceView());
        app->SetDeviceInfoView(right->GetDeviceInfoView());
        app->SetContentView(content);
        app->SetFilterSplitter(content->GetFilterSplitter());
        app->SetFilterPanel(content->GetFilterPanel());
        app->SetGenreFilterList(content->GetGenreFilterList());
        app->SetArtistFilterList(content->GetArtistFilterList());
        app->SetAlbumFilterList(content->GetAlbumFilterList());
        app->SetMediaList(content->GetMediaList());
    }
    // Plugging a handset in or out starts a detection by itself; without
    // usbmuxd events the Refresh button still works.
    client_->GetLeftPane()->StartHotplugWatch();

    // Extra space goes to the client's cell alone: a window made 100 pixels wider gives all 100 to
    // column 1, and the side borders stay 5 wide.
    grid_->AddGrowableCol(1);
    grid_->AddGrowableRow(3);
    // Fit() shrinks the frame to the minimum of its cells, and the next line makes that size the
    // lower limit, so the order matters. In height this is 5 + 20 + 42 + 30 + 5 = 102 pixels plus
    // kClientMinHeight.
    grid_->Fit(this);
    SetMinSize(GetSize());
    Centre(wxBOTH);
    detection_started_ = false;
    Bind(wxEVT_CLOSE_WINDOW, &TransferFrame::OnClose, this);
    Bind(EVT_UPDATE_CHECK_RESULT, &TransferFrame::OnUpdateCheckResult, this);
    Bind(EVT_LANGUAGE_CHANGED, &TransferFrame::OnLanguageChanged, this);
    Bind(wxEVT_IDLE, &TransferFrame::OnIdle, this);
}

// Runs the first detection once. Idle events that come before the window is shown leave the
// binding in place, so the start is put off and not lost.
void TransferFrame::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    if (detection_started_ || !IsShown())
        return;
    // Set before the refresh is processed, because ProcessEvent() runs the handler at once and an
    // idle event arriving meanwhile must not start a second detection.
    detection_started_ = true;
    Unbind(wxEVT_IDLE, &TransferFrame::OnIdle, this);
    std::printf("TransferFrame::OnIdle detect device: \n");
    std::fflush(stdout);
    TransferApp* app = GetTransferApp();
    wxWindow* navigation = app != nullptr ? app->GetLeftPane() : nullptr;
    if (navigation != nullptr) {
        // Imitates a press of the Refresh button, so the automatic start takes the same path as a
        // manual one.
        wxCommandEvent refresh(wxEVT_BUTTON, kRefreshCommandId);
        refresh.SetEventObject(navigation);
        navigation->GetEventHandler()->ProcessEvent(refresh);
    }
}

wxWindow* TransferFrame::GetClientArea() const
{
    return client_;
}

void TransferFrame::SetStatusText(const wxString& text)
{
    status_bar_->SetText(text);
}

// The value is set before the gauge appears, so an old position does not flash up. A hidden
// control takes no room in a sizer, hence the new layout.
void TransferFrame::ShowProgressGauge(bool show, int value)
{
    status_bar_->GetGauge()->SetValue(value);
    status_bar_->GetGauge()->Show(show);
    status_bar_->Layout();
}

wxEvtHandler* TransferFrame::GetStatusEventHandler()
{
    return status_bar_->GetEventHandler();
}

void TransferFrame::EnableCommands(bool enable)
{
    tool_bar_->EnableCommands(enable);
}

// ChangeValue() sends no text event, so ToolBar::OnSearch does not run and the content page is not
// searched again from here.
void TransferFrame::ClearSearch()
{
    tool_bar_->GetSearchBox()->ChangeValue(wxString());
}

// A close that cannot be vetoed skips the export step, as CanVeto() is tested first, and goes
// straight to stopping the workers.
void TransferFrame::OnClose(wxCloseEvent& event)
{
    // An export's modal dialog is a child of this window: it must be gone
    // before the window is destroyed. The export command closes the window
    // again once its dialog has ended.
    if (event.CanVeto() && EndExportCommandForClose()) {
        event.Veto();
        return;
    }
    // Workers still running would meet a process that is tearing down:
    // ask every one to stop and wait, bounded, for them to finish. The
    // window is then destroyed, and the event loop ends with the last one.
    RequestDetectionStop();
    // Blocks the GUI thread until the workers finish or kCloseWaitMs runs out. Skip() then lets
    // the default handler destroy the window.
    StopAllWorkers(kCloseWaitMs);
    event.Skip();
}

void TransferFrame::OnUpdateCheckResult(wxCommandEvent& event)
{
    ShowUpdateResult(this, event.GetString(), GetOptionFilePath());
}

// The locale has to be switched before any relabelling, since the tool bar's texts are translated
// when they are set. The tool bar's language is set here as well, so the event works whoever sends
// it.
void TransferFrame::OnLanguageChanged(wxCommandEvent& event)
{
    // The choice is stored first: a change that cannot be stored still
    // applies to the running program.
    language_ = event.GetInt();
    WriteStoredLanguage(language_);
    locale_.Apply(language_);

    tool_bar_->SetLanguage(language_);
    tool_bar_->BuildMenus();
    tool_bar_->SetLabels();
    tool_bar_->Refresh();

    // The pages of the right pane are relabelled whether or not they are showing, so one opened
    // later already has the new texts.
    LeftPane* left = client_->GetLeftPane();
    RightPane* right = client_->GetRightPane();
    left->UpdateLabels();
    left->Refresh();
    right->GetNoDeviceView()->Relabel();
    right->GetNoDeviceView()->Refresh();

    wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    bold.MakeBold();
    title_bar_->SetTitleFont(bold);
    title_bar_->SetTitleText(GetProductDisplayName());
    title_bar_->Refresh();

    right->GetDeviceInfoView()->Relabel();
    right->GetDeviceInfoView()->Refresh();
    right->GetContentView()->Relabel();
    right->GetContentView()->Refresh();
    // Labels changed length; the bands lay themselves out again.
    Layout();
    Refresh();
}
