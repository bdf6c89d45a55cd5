/*
 * Creates the menus, buttons and search box of the band under the title bar and turns their events
 * into commands. The handlers are bound to the tool bar itself, so BuildMenus can replace the
 * menus without binding again. Export, view and search commands are called directly, while a
 * language choice is queued to the top window, which answers by calling SetLanguage, BuildMenus
 * and SetLabels. BuildMenus and EnableCommands share commands_enabled_, so a rebuilt menu keeps
 * the state of its Export item.
 */
#include "tool_bar.h"

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>

#include "about_dialog.h"
#include "app_events.h"
#include "device_content_view.h"
#include "dh_word_button.h"
#include "export_command.h"
#include "links.h"
#include "right_pane.h"
#include "face_table.h"
#include "language.h"
#include "paths.h"
#include "theme_images.h"
#include "transfer_app.h"
#include "update_check.h"
#include "zl_button.h"
#include "zl_menu_bar.h"

ToolBar::ToolBar(wxWindow* parent, const wxBitmap& background, int language)
    : background_(background), options_(GetOptionFilePath()), language_(language)
{
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    if (background_.IsOk()) {
        SetBackgroundBitmap(background_);
        SetMinSize(wxSize(-1, background_.GetHeight()));
    }
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    const int centred = wxALIGN_CENTER_VERTICAL;

    sizer->AddSpacer(20);
    menu_bar_ = new ZLMenuBar(LoadThemeBitmap("image/tool/menu_bar_bg.png"), this);
    sizer->Add(menu_bar_, 0, centred, 0);
    sizer->AddSpacer(70);
    // BuildMenus needs no control but menu_bar_, so it can run before the buttons exist. SetLabels
    // uses the export button, both view buttons and the search box, and so has to wait for them.
    BuildMenus();

    export_button_ = new DhWordButton(this);
    const FaceRecord crop = LookupFace("/face/base-button/export-button-crop").value_or(FaceRecord{36, 7, 60, 0});
    const wxBitmap normal = ThemeBitmap("image/tool/export-normal.png");
    if (normal.IsOk()) {
        export_button_->SetPictures(normal, crop.x, crop.width, ThemeBitmap("image/tool/export-current.png"),
                                    ThemeBitmap("image/tool/export-pressed.png"));
    }
    export_button_->SetBackgroundMode(DhWordButton::kTiled);
    export_button_->SetBackgroundBitmap(background_);
    export_button_->SetLabelY(crop.y);
    export_button_->SetForegroundColour(
        FaceColour("/face/base-button/export-button-crop/textcolour", *wxWHITE));
    sizer->Add(export_button_, 0, centred, 0);
    sizer->AddStretchSpacer(1);

    list_view_ = new ZLButton(background_, ThemeBitmap("image/tool/list_view_normal.png"),
                              ThemeBitmap("image/tool/list_view_hover.png"),
                              ThemeBitmap("image/tool/list_view_pressed.png"), this, kListView);
    filter_view_ = new ZLButton(background_, ThemeBitmap("image/tool/filter_view_normal.png"),
                                ThemeBitmap("image/tool/filter_view_hover.png"),
                                ThemeBitmap("image/tool/filter_view_pressed.png"), this, kFilterView);
    sizer->Add(list_view_, 0, centred, 0);
    sizer->Add(filter_view_, 0, centred, 0);
    sizer->AddSpacer(30);
    sizer->AddSpacer(30);

    // GTK gives a search control almost no width by default.
    search_ = new wxSearchCtrl(this, kSearch, wxEmptyString, wxDefaultPosition, wxSize(220, -1),
                               wxTE_PROCESS_ENTER);
    search_->ShowSearchButton(true);
    search_->ShowCancelButton(true);
    sizer->Add(search_, 0, centred, 0);
    sizer->AddSpacer(10);

    SetLabels();
    SetSizer(sizer);
    Bind(wxEVT_MENU, &ToolBar::OnQuit, this, wxID_EXIT);
    Bind(wxEVT_BUTTON, &ToolBar::OnExport, this, kExport);
    Bind(wxEVT_MENU, &ToolBar::OnExport, this, kExportItem);
    Bind(wxEVT_BUTTON, &ToolBar::OnListView, this, kListView);
    Bind(wxEVT_BUTTON, &ToolBar::OnFilterView, this, kFilterView);
    Bind(wxEVT_SEARCH, &ToolBar::OnSearch, this, kSearch);
    Bind(wxEVT_TEXT, &ToolBar::OnSearch, this, kSearch);
    Bind(wxEVT_TEXT_ENTER, &ToolBar::OnSearch, this, kSearch);
    Bind(wxEVT_SEARCH_CANCEL, &ToolBar::OnSearchCancel, this, kSearch);
    for (int id : {kHelpItem, kSupportItem, kSocial1, kSocial2, kSocial3})
        Bind(wxEVT_MENU, &ToolBar::OnLink, this, id);
    Bind(wxEVT_MENU, &ToolBar::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &ToolBar::OnUpdateCheck, this, kUpdateItem);
    // The command id is the language id itself, so it must differ from the other menu ids bound
    // here, such as kHelpItem (240), or one item would reach the other's handler.
    for (const OfferedLanguage& language : kOfferedLanguages)
        Bind(wxEVT_MENU, &ToolBar::OnLanguage, this, language.id);
}

// The item's id travels as the event's integer. TransferFrame::OnLanguageChanged stores it,
// switches the locale and then has the tool bar rebuild its menus and labels.
void ToolBar::OnLanguage(wxCommandEvent& event)
{
    // The radio group has already moved the check to the chosen item. The
    // change is queued: the menus are rebuilt only after the menu that sent
    // this command has finished.
    language_ = event.GetId();
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    if (top == nullptr)
        return;
    // QueueEvent takes ownership of the event, so it must be on the heap and is not deleted here.
    auto* change = new wxCommandEvent(EVT_LANGUAGE_CHANGED, 0);
    change->SetInt(language_);
    top->GetEventHandler()->QueueEvent(change);
}

// Builds the menus from scratch, because _() translates at the moment of the call and finished
// items would keep their old texts. Call it after the locale is switched, and fetch
// GetLanguageMenu() again afterwards.
void ToolBar::BuildMenus()
{
    const wxColour normal = FaceColour("/face/menu/text-normal-colour", wxColour(184, 194, 208));
    const wxColour current = FaceColour("/face/menu/text-current-colour", *wxWHITE);
    menu_bar_->RemoveAllMenus();

    auto* file = new wxMenu;
    file->Append(wxID_EXIT, _("Quit"));
    auto* edit = new wxMenu;
    edit->Append(kExportItem, _("Export"));
    auto* advanced = new wxMenu;
    // The language names stay in their own language, untranslated; each
    // item's command identifier is the stored language identifier.
    language_menu_ = new wxMenu;
    for (const OfferedLanguage& language : kOfferedLanguages)
        language_menu_->AppendRadioItem(language.id, wxString::FromUTF8(language.menu_label));
    // Check() needs an item with this id, so ShownLanguage() has to return one of the ids in
    // kOfferedLanguages.
    language_menu_->Check(ShownLanguage(), true);
    advanced->AppendSubMenu(language_menu_, _("Language"));
    auto* help = new wxMenu;
    help->Append(kHelpItem, _("Help"));
    help->AppendSeparator();
    help->Append(kSupportItem, _("Support Center"));
    help->AppendSeparator();
    help->Append(kUpdateItem, _("Check for Update"));
    help->AppendSeparator();
    help->Append(wxID_ABOUT, _("About"));
    help->AppendSeparator();
    // A link item is added when its address is not empty, so a changed address needs another
    // BuildMenus to show or hide its item.
    if (!options_.GetFacebookUrl().empty())
        help->Append(kSocial1, _("Visit us on Facebook"));
    if (!options_.GetTwitterUrl().empty())
        help->Append(kSocial2, _("Follow us on Twitter"));
    if (!options_.GetGooglePlusUrl().empty())
        help->Append(kSocial3, _("Follow us on Google+"));

    menu_bar_->AddMenu(kFileMenu, file, _("File"), normal, current);
    menu_bar_->AddMenu(kEditMenu, edit, _("Edit"), normal, current);
    menu_bar_->AddMenu(kAdvancedMenu, advanced, _("Advanced"), normal, current);
    menu_bar_->AddMenu(kHelpMenu, help, _("Help"), normal, current);
    edit_menu_ = edit;
    // New menu items start enabled, so a rebuild during a detection has to switch Export off again
    // here.
    edit->Enable(kExportItem, commands_enabled_);
    // The registry has to follow the rebuild, or its slot would still name the previous Edit menu.
    if (TransferApp* app = GetTransferApp())
        app->SetEditMenu(edit);
    menu_bar_->Refresh();
}

void ToolBar::SetLabels()
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(FaceFontSize("/face/base-button/export-button-crop/font", 10));
    export_button_->SetLabelText(_("Export"), font);
    export_button_->SetToolTip(_("Export Checked"));
    list_view_->SetToolTip(_("List View"));
    filter_view_->SetToolTip(_("Filter View"));
    search_->SetDescriptiveText(_("Search"));
    Layout();
}

// Close(false) sends a close event that can be refused; TransferFrame::OnClose vetoes it while an
// export has to end first.
void ToolBar::OnQuit(wxCommandEvent&)
{
    if (wxWindow* frame = wxGetTopLevelParent(this))
        frame->Close(false);
}

void ToolBar::SetLinkOptions(const DomainOption& options)
{
    options_ = options;
    BuildMenus();
}

// The flag outlives the controls' own state: OnExport tests it, and BuildMenus applies it to the
// next Export item.
void ToolBar::EnableCommands(bool enable)
{
    commands_enabled_ = enable;
    export_button_->Enable(enable);
    list_view_->Enable(enable);
    filter_view_->Enable(enable);
    search_->Enable(enable);
    if (edit_menu_ != nullptr)
        edit_menu_->Enable(kExportItem, enable);
    Refresh();
}

namespace {

// The content page while the right pane shows it, else null.
DeviceContentView* ShownContentView()
{
    TransferApp* app = GetTransferApp();
    // The slot is a plain wxWindow, so the cast finds the real type. An empty slot or another
    // class gives null, and the handlers below then do nothing.
    auto* right = app != nullptr ? dynamic_cast<RightPane*>(app->GetRightPane()) : nullptr;
    if (right == nullptr || !right->IsContentShown())
        return nullptr;
    return right->GetContentView();
}

}  // namespace

void ToolBar::OnExport(wxCommandEvent&)
{
    if (commands_enabled_)
        RunExportCommand();
}

void ToolBar::OnListView(wxCommandEvent&)
{
    if (DeviceContentView* content = ShownContentView())
        content->ShowListView();
}

void ToolBar::OnFilterView(wxCommandEvent&)
{
    if (DeviceContentView* content = ShownContentView())
        content->ShowFilterView();
}

// Typing, Enter and the search button all lead here, so Enter after typing repeats the search with
// the same text.
void ToolBar::OnSearch(wxCommandEvent&)
{
    if (DeviceContentView* content = ShownContentView())
        content->Search(search_->GetValue());
}

// SetValue() is needed because it sends wxEVT_TEXT, which runs OnSearch with an empty text.
// ChangeValue() would clear the box but leave the list filtered.
void ToolBar::OnSearchCancel(wxCommandEvent&)
{
    // The text event of the change refills the list unfiltered.
    search_->SetValue(wxString());
}

void ToolBar::OnLink(wxCommandEvent& event)
{
    wxString url;
    switch (event.GetId()) {
    case kHelpItem:
        url = options_.GetHelpUrl();
        break;
    case kSupportItem:
        url = options_.GetSupportUrl();
        break;
    case kSocial1:
        url = options_.GetFacebookUrl();
        break;
    case kSocial2:
        url = options_.GetTwitterUrl();
        break;
    case kSocial3:
        url = options_.GetGooglePlusUrl();
        break;
    default:
        return;
    }
    OpenLinkInBrowser(url);
}

void ToolBar::OnAbout(wxCommandEvent&)
{
    ShowAboutBox();
}

// The address comes from a DomainOption built anew from the option file path, not from options_.
// With no top window to receive the result, no check starts.
void ToolBar::OnUpdateCheck(wxCommandEvent&)
{
    // The download runs on a worker; its result comes back to the main
    // frame as EVT_UPDATE_CHECK_RESULT, even when the check cannot start.
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    if (top != nullptr)
        StartUpdateCheck(top->GetEventHandler(), DomainOption(GetOptionFilePath()).GetUpdateUrl());
}
