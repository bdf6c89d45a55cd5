// DeviceContentView: the right pane's page for one category. It owns every
// list of the content pages and shows exactly one of its nine inner pages:
// the media page (a splitter with the genre, artist and album filter lists
// above the media list), the camera-roll icons and list, the photo icons and
// list, the contacts list, the message page, the notes list and the
// bookmarks list. Here the media page is complete; the other eight are
// empty pages until their lists exist.
//
// Media page behaviour: a fill replaces the list's snapshot and rebuilds the
// three filter lists; choosing a filter row refills the list from the
// snapshot with the rows whose genre, artist or album (one column, not
// combined, compared without letter case) equals it, "(All)" with every
// row; search refills it with the rows whose title, genre, artist or album
// contains the query. Check changes are summarised in the status line.
// GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

#include <plist/plist.h>

class ContentListCtrl;
class FilterListCtrl;
class ViewHost;
class wxDataViewEvent;
class wxSplitterWindow;

class DeviceContentView : public wxCustomBackgroundWindow<wxPanel> {
public:
    enum InnerPage {
        kMediaPage = 0,
        kCameraRollIconsPage = 1,
        kCameraRollListPage = 2,
        kPhotoIconsPage = 3,
        kPhotoListPage = 4,
        kContactsPage = 5,
        kMessagesPage = 6,
        kNotesPage = 7,
        kBookmarksPage = 8,
        kInnerPageCount = 9,
    };
    enum Id {
        kGenreFilterId = 301,
        kArtistFilterId = 302,
        kAlbumFilterId = 303,
        kMediaListId = 304,
    };

    // `host` is not owned and must outlive the view (may be null in tests).
    DeviceContentView(wxWindow* parent, const wxBitmap& background, ViewHost* host);

    // Hides every inner page, shows `page` (none for other values) and lays
    // the view out; the media page's sash goes to 40 % of its height.
    void ShowInnerPage(int page);
    // The inner page shown, or -1.
    int GetShownInnerPage() const;
    // Column titles in the current language.
    void Relabel();

    // Fills the media list from a node of the device for media kind `kind`
    // (1-11, see content_rows.h), replaces the snapshot and rebuilds the
    // filter lists. The node is only read during the call.
    void FillMedia(int kind, plist_t node);
    // Empties every list (a new detection started).
    void ClearLists();

    // Tool bar commands. List view: the media page without its filter
    // lists. Filter view: with them, the sash at 40 % of the height. Both
    // act only when the media page is shown; filter view does nothing when
    // the filter lists already show.
    void ShowListView();
    void ShowFilterView();
    // Refills the shown page's list with the rows matching `query`; pages
    // without a list ignore it.
    void Search(const wxString& query);

    // Puts the shown list's check summary into the status line.
    void UpdateSelectionSummary();

    wxSplitterWindow* GetFilterSplitter() const { return filter_splitter_; }
    wxWindow* GetFilterPanel() const { return filter_panel_; }
    FilterListCtrl* GetGenreFilterList() const { return genre_filter_; }
    FilterListCtrl* GetArtistFilterList() const { return artist_filter_; }
    FilterListCtrl* GetAlbumFilterList() const { return album_filter_; }
    ContentListCtrl* GetMediaList() const { return media_list_; }
    wxWindow* GetInnerPage(int page) const;

private:
    void OnFilterSelectionChanged(wxDataViewEvent& event);
    void AttachFilterHandlers();
    void DetachFilterHandlers();
    void PlaceFilterSash();

    ViewHost* host_;
    wxBitmap background_;
    wxSplitterWindow* filter_splitter_ = nullptr;
    wxWindow* filter_panel_ = nullptr;
    FilterListCtrl* genre_filter_ = nullptr;
    FilterListCtrl* artist_filter_ = nullptr;
    FilterListCtrl* album_filter_ = nullptr;
    ContentListCtrl* media_list_ = nullptr;
    wxWindow* pages_[kInnerPageCount] = {};
    bool filter_handlers_attached_ = false;
};
