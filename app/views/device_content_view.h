// DeviceContentView: the right pane's page for one category. It owns every
// list of the content pages and shows exactly one of its nine inner pages:
// the media page (a splitter with the genre, artist and album filter lists
// above the media list), the camera-roll icons and list, the photo icons and
// list, the contacts list, the message page (the conversation's bubbles
// above the list of conversations), the notes list and the bookmarks list.
//
// Picture pages: both views of both categories are filled when a device is
// chosen (FillPictures), and one thumbnail loader per category starts then;
// the navigation pane hands the loaders' thread events to
// HandlePictureEvent. List view and filter view switch a shown picture
// category between its list and its icons. Selecting icons or checking rows
// is summarised in the status line. Search leaves picture pages alone.
//
// Personal-data pages: filled when their category is chosen; their rows
// point to records of the device given to the fill, which the view keeps
// (DeviceSlotRef) until the next fill or ClearLists. Search refilters the
// shown list over all its texts.
//
// Media page behaviour: a fill replaces the list's snapshot and rebuilds the
// three filter lists; choosing a filter row refills the list from the
// snapshot with the rows whose genre, artist or album (one column, not
// combined, compared without letter case) equals it, "(All)" with every
// row; search refills it with the rows whose title, genre, artist or album
// contains the query. Check changes are summarised in the status line.
// GUI thread only.
#pragma once

#include "device_slots.h"

#include <wx/custombgwin.h>
#include <wx/panel.h>

#include <plist/plist.h>

#include <memory>
#include <vector>

class ContentListCtrl;
class DhKindMessageWindow;
class FilterListCtrl;
class PictureGrid;
class PictureLoader;
class ViewHost;
class wxDataViewEvent;
class wxSplitterWindow;
class wxThreadEvent;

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
        kCameraRollIconsId = 305,
        kCameraRollListId = 306,
        kPhotoIconsId = 307,
        kPhotoListId = 308,
        kContactListId = 309,
        kMessageListId = 310,
        kMessageWindowId = 311,
        kNoteListId = 312,
        kBookmarkListId = 313,
    };

    // `host` is not owned and must outlive the view (may be null in tests).
    DeviceContentView(wxWindow* parent, const wxBitmap& background, ViewHost* host);
    ~DeviceContentView() override;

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
    // Fills the icon and list views of the camera roll and the photos from
    // `device` and starts their thumbnail loaders (earlier loading becomes
    // stale). A null device, or one without a list, gives empty views.
    void FillPictures(const DeviceSlotRef& device);
    // Handles a thumbnail thread event (ids 205-208); false for others.
    bool HandlePictureEvent(wxThreadEvent& event);

    // Personal-data fills from `device`'s records: the contacts in the order
    // of its contact_index, the conversations (then the first one is
    // selected and shown, or an empty conversation when there is none), the
    // notes, every bookmark of the tree.
    void FillContacts(const DeviceSlotRef& device);
    void FillMessages(const DeviceSlotRef& device);
    void FillNotes(const DeviceSlotRef& device);
    void FillBookmarks(const DeviceSlotRef& device);
    // The device whose records the personal-data rows point to, or null.
    const DeviceSlotRef& GetRecordsDevice() const { return records_device_; }

    // Empties every list and picture view (a new detection started); the
    // loaders' workers end.
    void ClearLists();

    // Tool bar commands. List view: the media page without its filter
    // lists, or a picture category's list instead of its icons. Filter
    // view: the media page with its filter lists, the sash at 40 % of the
    // height (nothing when they already show), or a picture category's
    // icons instead of its list. Other pages ignore both.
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
    PictureGrid* GetCameraRollIcons() const { return camera_roll_icons_; }
    ContentListCtrl* GetCameraRollList() const { return camera_roll_list_; }
    PictureGrid* GetPhotoIcons() const { return photo_icons_; }
    ContentListCtrl* GetPhotoList() const { return photo_list_; }
    ContentListCtrl* GetContactList() const { return contact_list_; }
    wxSplitterWindow* GetMessageSplitter() const { return message_splitter_; }
    DhKindMessageWindow* GetMessageWindow() const { return message_window_; }
    ContentListCtrl* GetMessageList() const { return message_list_; }
    ContentListCtrl* GetNoteList() const { return note_list_; }
    ContentListCtrl* GetBookmarkList() const { return bookmark_list_; }
    PictureLoader* GetCameraRollLoader() const { return camera_roll_loader_.get(); }
    PictureLoader* GetPhotoLoader() const { return photo_loader_.get(); }
    wxWindow* GetInnerPage(int page) const;
    // The list of a page with check boxes (null for icon and media pages).
    ContentListCtrl* GetPersonalList(int page) const;

private:
    void CreatePicturePages();
    void CreatePersonalPages();
    void OnMessageSelectionChanged(wxDataViewEvent& event);
    void ShowSelectedConversation();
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
    PictureGrid* camera_roll_icons_ = nullptr;
    ContentListCtrl* camera_roll_list_ = nullptr;
    PictureGrid* photo_icons_ = nullptr;
    ContentListCtrl* photo_list_ = nullptr;
    ContentListCtrl* contact_list_ = nullptr;
    wxSplitterWindow* message_splitter_ = nullptr;
    DhKindMessageWindow* message_window_ = nullptr;
    ContentListCtrl* message_list_ = nullptr;
    ContentListCtrl* note_list_ = nullptr;
    ContentListCtrl* bookmark_list_ = nullptr;
    std::unique_ptr<PictureLoader> camera_roll_loader_;
    std::unique_ptr<PictureLoader> photo_loader_;
    DeviceSlotRef records_device_;
    bool message_sash_placed_ = false;
    wxWindow* pages_[kInnerPageCount] = {};
    bool filter_handlers_attached_ = false;
};
