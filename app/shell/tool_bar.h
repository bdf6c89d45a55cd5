// ToolBar: the 42-pixel band under the title bar. From left to right: the
// skinned menu bar (File, Edit, Advanced, Help), the export button, the two
// view-mode buttons and the search box, over a tiled background picture.
//
// This class lays the band out and builds its menus; the commands behind the
// menu items and buttons are bound by the owners of those commands. "Quit"
// closes the main frame. GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

#include "domain_option.h"

class DhWordButton;
class ZLButton;
class ZLMenuBar;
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

    // Fills the menu bar (also after a language change).
    void BuildMenus();
    // Labels and tooltips in the current language.
    void SetLabels();

    ZLMenuBar* GetMenuBar() const { return menu_bar_; }
    DhWordButton* GetExportButton() const { return export_button_; }
    ZLButton* GetListViewButton() const { return list_view_; }
    ZLButton* GetFilterViewButton() const { return filter_view_; }
    wxSearchCtrl* GetSearchBox() const { return search_; }

private:
    void OnQuit(wxCommandEvent& event);

    wxBitmap background_;
    DomainOption options_;
    ZLMenuBar* menu_bar_ = nullptr;
    DhWordButton* export_button_ = nullptr;
    ZLButton* list_view_ = nullptr;
    ZLButton* filter_view_ = nullptr;
    wxSearchCtrl* search_ = nullptr;
    int language_ = 0;
};
