// ToolBar: the 42-pixel band under the title bar. From left to right: the
// skinned menu bar (File, Edit, Advanced, Help), the export button, the two
// view-mode buttons and the search box, over a tiled background picture.
//
// The tool bar owns the program's commands: Export (button and menu), the
// list and filter view modes and the search of the content page, the link
// commands of the Help menu, About, Check for Update (whose result reaches
// the main frame as EVT_UPDATE_CHECK_RESULT), the language items (which
// queue EVT_LANGUAGE_CHANGED to the main frame) and Quit (which closes the
// main frame).
// The view commands act only while the right pane shows the content page.
// GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

#include "domain_option.h"

class DhWordButton;
class ZLButton;
class ZLMenuBar;
class wxMenu;
class wxSearchCtrl;

class ToolBar : public wxCustomBackgroundWindow<wxPanel> {
public:
    enum Id {
        kExport = 102,
        kListView = 103,
        kFilterView = 104,
        kSearch = 105,
        kFileMenu = 235,
        kEditMenu = 236,
        kExportItem = 237,
        kAdvancedMenu = 238,
        kHelpMenu = 239,
        kHelpItem = 240,
        kSupportItem = 243,
        kUpdateItem = 244,
        kSocial1 = 245,
        kSocial2 = 246,
        kSocial3 = 247,
    };

    ToolBar(wxWindow* parent, const wxBitmap& background, int language);

    // Fills the menu bar (also after a language change); the language
    // submenu checks the language whose texts show (ShownLanguage()).
    void BuildMenus();
    // The stored language identifier the tool bar treats as current.
    void SetLanguage(int language) { language_ = language; }
    int GetLanguage() const { return language_; }
    // The language submenu of the Advanced menu (rebuilt with the menus).
    wxMenu* GetLanguageMenu() const { return language_menu_; }
    // Labels and tooltips in the current language.
    void SetLabels();
    // Replaces the link configuration (normally option.cfg of the
    // installation) and rebuilds the menus.
    void SetLinkOptions(const DomainOption& options);
    const DomainOption& GetLinkOptions() const { return options_; }
    // Enables or disables the export button, the view-mode buttons, the
    // search box and the Export menu item (off while a detection runs).
    void EnableCommands(bool enable);
    bool CommandsEnabled() const { return commands_enabled_; }

    ZLMenuBar* GetMenuBar() const { return menu_bar_; }
    DhWordButton* GetExportButton() const { return export_button_; }
    ZLButton* GetListViewButton() const { return list_view_; }
    ZLButton* GetFilterViewButton() const { return filter_view_; }
    wxSearchCtrl* GetSearchBox() const { return search_; }

private:
    void OnQuit(wxCommandEvent& event);
    void OnExport(wxCommandEvent& event);
    void OnListView(wxCommandEvent& event);
    void OnFilterView(wxCommandEvent& event);
    void OnSearch(wxCommandEvent& event);
    void OnSearchCancel(wxCommandEvent& event);
    void OnLink(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnUpdateCheck(wxCommandEvent& event);
    void OnLanguage(wxCommandEvent& event);

    wxBitmap background_;
    DomainOption options_;
    ZLMenuBar* menu_bar_ = nullptr;
    DhWordButton* export_button_ = nullptr;
    ZLButton* list_view_ = nullptr;
    ZLButton* filter_view_ = nullptr;
    wxSearchCtrl* search_ = nullptr;
    wxMenu* edit_menu_ = nullptr;
    wxMenu* language_menu_ = nullptr;
    int language_ = 0;
    bool commands_enabled_ = true;
};
