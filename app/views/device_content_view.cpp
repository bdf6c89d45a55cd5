// The content page: its inner pages, the media page's fills, filters and
// search, the picture and personal-data pages, and the view-mode commands.
#include "device_content_view.h"

#include "content_list.h"
#include "export_records.h"
#include "filter_list.h"
#include "message_view.h"
#include "personal_rows.h"
#include "picture_grid.h"
#include "picture_loader.h"
#include "theme_images.h"
#include "view_host.h"

#include <wx/sizer.h>
#include <wx/splitter.h>

#include <cstdio>

namespace {

// Builds a stack of inner pages in one panel, shows one at a time and fills them from a device
// slot or a media node. The fills load lists and grids; filters, search and view-mode commands
// then change what the shown page displays, and the status text is taken from that page. Filter
// handlers are detached while the media page is refilled, so that its own changes do not count as
// a choice by the user. Rows of personal data point into the device slot, which records_device_
// keeps alive while they are listed.
const std::vector<ContentColumn>& MediaColumns()
{
    // The order must match MediaTextColumn, because AppendItemRow places each text by that index.
    // wxTRANSLATE only marks a title for the catalog and leaves it untranslated, so Relabel can
    // translate it again after a change of language.
    static const std::vector<ContentColumn> columns = {
        // Wider than the classic 150/60/55/80/100/150 so that sizes such as
        // "123.45MB" and common titles and genres show without clipping.
        {wxTRANSLATE("Title"), 220, wxALIGN_LEFT}, {wxTRANSLATE("Time"), 70, wxALIGN_CENTER},
        {wxTRANSLATE("Size"), 80, wxALIGN_CENTER}, {wxTRANSLATE("Genres"), 110, wxALIGN_LEFT},
        {wxTRANSLATE("Artists"), 140, wxALIGN_LEFT}, {wxTRANSLATE("Albums"), 160, wxALIGN_LEFT},
    };
    return columns;
}

// Widths wider than the classic ones where names, postal addresses and web
// addresses would otherwise be cut after a few characters.
const std::vector<ContentColumn>& PictureColumns()
{
    static const std::vector<ContentColumn> columns = {
        {wxTRANSLATE("Title"), 160, wxALIGN_CENTER},
        {wxTRANSLATE("Time"), 150, wxALIGN_CENTER},
        {wxTRANSLATE("Size"), 80, wxALIGN_CENTER},
    };
    return columns;
}

const std::vector<ContentColumn>& ContactColumns()
{
    static const std::vector<ContentColumn> columns = {
        {wxTRANSLATE("Name"), 160, wxALIGN_LEFT},
        {wxTRANSLATE("Phone"), 150, wxALIGN_CENTER},
        {wxTRANSLATE("Email"), 200, wxALIGN_CENTER},
        {wxTRANSLATE("Address"), 240, wxALIGN_CENTER},
    };
    return columns;
}

const std::vector<ContentColumn>& ConversationColumns()
{
    static const std::vector<ContentColumn> columns = {
        {wxTRANSLATE("Name"), 200, wxALIGN_LEFT},
        {wxTRANSLATE("Phone"), 200, wxALIGN_CENTER},
    };
    return columns;
}

const std::vector<ContentColumn>& NoteColumns()
{
    static const std::vector<ContentColumn> columns = {
        {wxTRANSLATE("Title"), 160, wxALIGN_LEFT},
        {wxTRANSLATE("Content"), 360, wxALIGN_CENTER},
        {wxTRANSLATE("ContentType"), 100, wxALIGN_CENTER},
    };
    return columns;
}

const std::vector<ContentColumn>& BookmarkColumns()
{
    static const std::vector<ContentColumn> columns = {
        {wxTRANSLATE("Title"), 180, wxALIGN_LEFT},
        {wxTRANSLATE("Folder"), 140, wxALIGN_CENTER},
        {wxTRANSLATE("Url"), 320, wxALIGN_CENTER},
    };
    return columns;
}

// The upper pane's share of the height: 500 pixels put the filter sash at 200. As sash gravity it
// also gives the upper pane 40% of any height gained or lost when the window is resized, on the
// message page too.
constexpr double kFilterSashShare = 0.4;
// The bubbles get the larger part of the message page when it first shows.
constexpr double kMessageSashShare = 0.6;

}  // namespace

DeviceContentView::DeviceContentView(wxWindow* parent, const wxBitmap& background, ViewHost* host)
    : host_(host), background_(background)
{
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    if (background_.IsOk())
        SetBackgroundBitmap(background_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    filter_splitter_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D,
                                            "splitter");
    filter_splitter_->SetSashGravity(kFilterSashShare);
    // A minimum above zero stops the user from removing a pane by dragging the sash to the edge;
    // the panes are split and unsplit in code only.
    filter_splitter_->SetMinimumPaneSize(1);
    auto* filter_panel = new wxPanel(filter_splitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxBORDER_NONE);
    filter_panel_ = filter_panel;
    auto* filter_grid = new wxGridSizer(1, 3, 0, 0);
    genre_filter_ = new FilterListCtrl(filter_panel, kGenreFilterId, wxTRANSLATE("Genres"));
    artist_filter_ = new FilterListCtrl(filter_panel, kArtistFilterId, wxTRANSLATE("Artists"));
    album_filter_ = new FilterListCtrl(filter_panel, kAlbumFilterId, wxTRANSLATE("Albums"));
    filter_grid->Add(genre_filter_, 1, wxEXPAND);
    filter_grid->Add(artist_filter_, 1, wxEXPAND);
    filter_grid->Add(album_filter_, 1, wxEXPAND);
    filter_panel->SetSizer(filter_grid);
    media_list_ = new ContentListCtrl(filter_splitter_, kMediaListId, MediaColumns(), true);
    media_list_->SetChecksChangedCallback([this] { UpdateSelectionSummary(); });
    // Position 0 splits in the middle for now. The real height is unknown until the page is laid
    // out, so ShowInnerPage places the sash later.
    filter_splitter_->SplitHorizontally(filter_panel_, media_list_, 0);
    pages_[kMediaPage] = filter_splitter_;

    CreatePicturePages();
    CreatePersonalPages();
    // Each entry of pages_ must be set by now, as the loop and ShowInnerPage use them unchecked.
    // The pages share one sizer, where hidden windows take no room, so the shown page gets the
    // whole area.
    for (wxWindow* page : pages_) {
        sizer->Add(page, 1, wxEXPAND);
        page->Hide();
    }
    SetSizer(sizer);
    AttachFilterHandlers();
    Relabel();
}

DeviceContentView::~DeviceContentView()
{
    // The loaders go while their grids still exist (children are destroyed
    // after this body and the members).
    camera_roll_loader_.reset();
    photo_loader_.reset();
}

// Creates an icon grid and a check list for each of the two picture sets. ShowListView and
// ShowFilterView step between them with page + 1 and page - 1, so each list's page number must
// directly follow that of its grid.
void DeviceContentView::CreatePicturePages()
{
    camera_roll_icons_ = new PictureGrid(this, kCameraRollIconsId, "cameraRollIcons");
    camera_roll_list_ = new ContentListCtrl(this, kCameraRollListId, PictureColumns(), true);
    camera_roll_list_->SetName("cameraRollList");
    photo_icons_ = new PictureGrid(this, kPhotoIconsId, "photoIcons");
    photo_list_ = new ContentListCtrl(this, kPhotoListId, PictureColumns(), true);
    photo_list_->SetName("photoList");
    for (PictureGrid* grid : {camera_roll_icons_, photo_icons_})
        grid->SetSelectionChangedCallback([this] { UpdateSelectionSummary(); });
    for (ContentListCtrl* list : {camera_roll_list_, photo_list_})
        list->SetChecksChangedCallback([this] { UpdateSelectionSummary(); });
    // The loaders are given their grids here, so the grids have to be created first.
    camera_roll_loader_ = std::make_unique<PictureLoader>(PICTURE_CAMERA_ROLL, camera_roll_icons_);
    photo_loader_ = std::make_unique<PictureLoader>(PICTURE_PHOTO, photo_icons_);
    pages_[kCameraRollIconsPage] = camera_roll_icons_;
    pages_[kCameraRollListPage] = camera_roll_list_;
    pages_[kPhotoIconsPage] = photo_icons_;
    pages_[kPhotoListPage] = photo_list_;
}

// Creates the four lists of personal data. The message page differs: its page is the splitter
// holding the conversation window above the list, so pages_ has the splitter while GetPersonalList
// returns the list inside it.
void DeviceContentView::CreatePersonalPages()
{
    contact_list_ = new ContentListCtrl(this, kContactListId, ContactColumns(), false);
    contact_list_->SetName("contactList");

    message_splitter_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D,
                                             "splitter");
    message_splitter_->SetSashGravity(kFilterSashShare);
    message_splitter_->SetMinimumPaneSize(1);
    message_window_ = new DhKindMessageWindow(message_splitter_, kMessageWindowId);
    message_list_ = new ContentListCtrl(message_splitter_, kMessageListId, ConversationColumns(), false);
    message_list_->SetName("messageList");
    message_splitter_->SplitHorizontally(message_window_, message_list_, 0);
    message_list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &DeviceContentView::OnMessageSelectionChanged, this);

    note_list_ = new ContentListCtrl(this, kNoteListId, NoteColumns(), false);
    note_list_->SetName("noteList");
    bookmark_list_ = new ContentListCtrl(this, kBookmarkListId, BookmarkColumns(), false);
    bookmark_list_->SetName("bookmarkList");
    for (ContentListCtrl* list : {contact_list_, message_list_, note_list_, bookmark_list_})
        list->SetChecksChangedCallback([this] { UpdateSelectionSummary(); });
    pages_[kContactsPage] = contact_list_;
    pages_[kMessagesPage] = message_splitter_;
    pages_[kNotesPage] = note_list_;
    pages_[kBookmarksPage] = bookmark_list_;
}

// Null for the media page, the picture pages and -1. Search and UpdateSelectionSummary rely on
// that to leave such pages alone.
ContentListCtrl* DeviceContentView::GetPersonalList(int page) const
{
    switch (page) {
    case kContactsPage:
        return contact_list_;
    case kMessagesPage:
        return message_list_;
    case kNotesPage:
        return note_list_;
    case kBookmarksPage:
        return bookmark_list_;
    default:
        return nullptr;
    }
}

// The list and the grid of a picture set are filled from the same items, and its loader starts
// once the grid holds them. A null device takes the same path: no items are read, both views end
// up empty and the loaders are restarted without a device.
void DeviceContentView::FillPictures(const DeviceSlotRef& device)
{
    const std::vector<PictureItem> camera_roll =
        ReadPictureItems(device ? device->camera_roll : nullptr);
    const std::vector<PictureItem> photos = ReadPictureItems(device ? device->photos : nullptr);
    camera_roll_list_->Fill(PictureRows(camera_roll, kCameraRollExportCategory),
                            ThemeBitmap("image/client/navigation/camera_roll.png"));
    camera_roll_icons_->Fill(camera_roll);
    std::printf("......camera roll image list count: %zu\n", camera_roll_icons_->GetCount());
    camera_roll_loader_->Start(device);
    photo_list_->Fill(PictureRows(photos, kPhotoExportCategory), ThemeBitmap("image/client/navigation/photo.png"));
    photo_icons_->Fill(photos);
    std::printf("......photo image list count: %zu\n", photo_icons_->GetCount());
    std::fflush(stdout);
    photo_loader_->Start(device);
}

// The second loader is asked only if the first one did not take the event. False means that
// neither did, so the caller can pass the event on.
bool DeviceContentView::HandlePictureEvent(wxThreadEvent& event)
{
    return camera_roll_loader_->HandleThreadEvent(event) || photo_loader_->HandleThreadEvent(event);
}

void DeviceContentView::FillContacts(const DeviceSlotRef& device)
{
    // Keeps the slot alive for the records that the rows' row_data points to. The four personal
    // fills share this one reference, and the slot set last is the one held.
    records_device_ = device;
    contact_list_->Fill(device ? ContactRows(device->contact_index) : std::vector<ContentRow>(),
                        ThemeBitmap("image/client/navigation/contacts.png"));
}

void DeviceContentView::FillMessages(const DeviceSlotRef& device)
{
    records_device_ = device;
    message_list_->Fill(device ? ConversationRows(device->messages) : std::vector<ContentRow>(),
                        ThemeBitmap("image/client/navigation/messages.png"));
    // The first conversation shows at once; a device without any shows an
    // empty window rather than the conversation of the device shown before.
    if (message_list_->RowCount() > 0) {
        message_list_->Select(message_list_->GetContentModel()->GetItem(0));
        message_list_->SetFocus();
    }
    // Called directly rather than left to a selection event, so that it also runs when the list is
    // empty and the window has to be cleared.
    ShowSelectedConversation();
}

void DeviceContentView::FillNotes(const DeviceSlotRef& device)
{
    records_device_ = device;
    note_list_->Fill(device ? NoteRows(device->notes) : std::vector<ContentRow>(),
                     ThemeBitmap("image/client/navigation/notes.png"));
}

void DeviceContentView::FillBookmarks(const DeviceSlotRef& device)
{
    records_device_ = device;
    bookmark_list_->Fill(device ? BookmarkRows(device->bookmarks) : std::vector<ContentRow>(),
                         ThemeBitmap("image/client/navigation/safari.png"));
}

void DeviceContentView::OnMessageSelectionChanged(wxDataViewEvent& event)
{
    // Skip lets the event go on to other handlers after this one.
    event.Skip();
    ShowSelectedConversation();
}

// The current item can be one that is not selected, for instance after it was deselected, so it
// counts only while selected. The conversation is read from the visible row, which means that a
// search that reorders or hides rows needs no extra mapping here.
void DeviceContentView::ShowSelectedConversation()
{
    // With several rows selected, the current one, else the first selected.
    wxDataViewItem item = message_list_->GetCurrentItem();
    if (!item.IsOk() || !message_list_->IsSelected(item)) {
        wxDataViewItemArray selected;
        message_list_->GetSelections(selected);
        item = selected.empty() ? wxDataViewItem() : selected.front();
    }
    const ContentListModel* model = message_list_->GetContentModel();
    // Without a selection the window is emptied only if the list shows no rows at all. Otherwise
    // the conversation already on display stays.
    if (!item.IsOk()) {
        if (model->RowCount() == 0)
            message_window_->ShowConversation(nullptr);
        return;
    }
    // RowAt does not check its index, hence the comparison. The cast requires that row_data of
    // this list's rows is a ChatRecord.
    const unsigned int row = model->GetRow(item);
    if (row < model->RowCount())
        message_window_->ShowConversation(static_cast<const ChatRecord*>(model->RowAt(row).row_data));
}

wxWindow* DeviceContentView::GetInnerPage(int page) const
{
    return page >= 0 && page < kInnerPageCount ? pages_[page] : nullptr;
}

// A number out of range, such as -1, hides every page. Layout has to come before the sashes are
// placed, because their positions are computed from the splitter's height on the laid-out page.
void DeviceContentView::ShowInnerPage(int page)
{
    // Hides only the pages that must go (see RightPane::ShowPage).
    for (int other = 0; other < kInnerPageCount; ++other) {
        if (other != page)
            pages_[other]->Hide();
    }
    if (page >= 0 && page < kInnerPageCount)
        pages_[page]->Show();
    Layout();
    if (page == kMediaPage)
        PlaceFilterSash();
    if (page == kMessagesPage && !message_sash_placed_ && message_splitter_->IsSplit()) {
        const int height = message_splitter_->GetClientSize().GetHeight();
        // Without a height yet, the flag stays false and the next show tries again. Once placed,
        // at 300 of 500 pixels for example, the sash keeps the user's later changes, whereas the
        // filter sash is reset each time the media page is shown.
        if (height > 0) {
            message_splitter_->SetSashPosition(static_cast<int>(height * kMessageSashShare));
            message_sash_placed_ = true;
        }
    }
}

// IsShown reports a page's own flag, not whether it is on screen, so the answer holds even while
// the whole view is hidden. It is -1 until ShowInnerPage has shown a page.
int DeviceContentView::GetShownInnerPage() const
{
    for (int page = 0; page < kInnerPageCount; ++page) {
        if (pages_[page]->IsShown())
            return page;
    }
    return -1;
}

// Does nothing in list view, where the splitter is unsplit and has no sash to place.
void DeviceContentView::PlaceFilterSash()
{
    if (filter_splitter_->IsSplit()) {
        const int height = filter_splitter_->GetClientSize().GetHeight();
        filter_splitter_->SetSashPosition(static_cast<int>(height * kFilterSashShare));
    }
}

void DeviceContentView::Relabel()
{
    genre_filter_->Relabel();
    artist_filter_->Relabel();
    album_filter_->Relabel();
    media_list_->Relabel();
    for (ContentListCtrl* list :
         {camera_roll_list_, photo_list_, contact_list_, message_list_, note_list_, bookmark_list_})
        list->Relabel();
}

// The handlers are off for the whole refill: a selection change raised by a half-replaced filter
// list would otherwise filter the new rows by an old value. The list is filled before the filters
// because their values are built from its snapshot.
void DeviceContentView::FillMedia(int kind, plist_t node)
{
    DetachFilterHandlers();
    std::vector<ContentRow> rows;
    AppendMediaRows(kind, node, rows);
    media_list_->Fill(std::move(rows), ThemeBitmap(MediaTypeImageName(kind)));
    // `rows` has been moved from, so the values are read from the snapshot. They cover all rows of
    // the fill, not just the visible ones, and picking a genre does not shorten the artist list.
    const std::vector<ContentRow>& filled = media_list_->GetContentModel()->Snapshot().Rows();
    genre_filter_->SetValues(BuildFilterValues(filled, kMediaGenre));
    artist_filter_->SetValues(BuildFilterValues(filled, kMediaArtist));
    album_filter_->SetValues(BuildFilterValues(filled, kMediaAlbum));
    AttachFilterHandlers();
}

void DeviceContentView::ClearLists()
{
    DetachFilterHandlers();
    media_list_->Clear();
    genre_filter_->SetValues({});
    artist_filter_->SetValues({});
    album_filter_->SetValues({});
    AttachFilterHandlers();
    for (ContentListCtrl* list :
         {camera_roll_list_, photo_list_, contact_list_, message_list_, note_list_, bookmark_list_})
        list->Clear();
    // Emptied grids with new loaders of a new generation: the workers of the
    // old ones end.
    camera_roll_icons_->Clear();
    photo_icons_->Clear();
    camera_roll_loader_->Start(nullptr);
    photo_loader_->Start(nullptr);
    // Released after the lists are cleared, since until then their rows point to records of this
    // slot.
    records_device_.reset();
}

// The flag prevents a second Bind, which would run the handler twice for each selection. It is not
// a counter: in nested detach and attach pairs, the inner attach would already turn the handlers
// on again.
void DeviceContentView::AttachFilterHandlers()
{
    if (filter_handlers_attached_)
        return;
    for (FilterListCtrl* list : {genre_filter_, artist_filter_, album_filter_})
        list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &DeviceContentView::OnFilterSelectionChanged, this);
    filter_handlers_attached_ = true;
}

void DeviceContentView::DetachFilterHandlers()
{
    if (!filter_handlers_attached_)
        return;
    for (FilterListCtrl* list : {genre_filter_, artist_filter_, album_filter_})
        list->Unbind(wxEVT_DATAVIEW_SELECTION_CHANGED, &DeviceContentView::OnFilterSelectionChanged, this);
    filter_handlers_attached_ = false;
}

void DeviceContentView::OnFilterSelectionChanged(wxDataViewEvent& event)
{
    std::printf("Enter DeviceContentView::OnFilterSelectionChanged\n");
    auto* list = dynamic_cast<FilterListCtrl*>(event.GetEventObject());
    wxString value;
    // Nothing selected leaves the visible rows as they are. The column is found by comparing the
    // sender with the artist and album lists, and genre is what remains.
    if (list != nullptr && list->GetSelectedValue(&value)) {
        int column = kMediaGenre;
        if (list == artist_filter_)
            column = kMediaArtist;
        else if (list == album_filter_)
            column = kMediaAlbum;
        // Filters do not add up, because each one rebuilds the rows from the full snapshot: an
        // artist picked after the genre "Rock" shows all rows of that artist, whatever their
        // genre.
        media_list_->ShowFilter(column, value);
        // Rebuilt rows carry the marks of fill time: the summary follows.
        UpdateSelectionSummary();
    }
    std::printf("Leave DeviceContentView::OnFilterSelectionChanged\n");
    std::fflush(stdout);
}

// On an icon page this switches to the matching list page, and on the media page it removes the
// filter panel. Other pages ignore the command. A grid's selection and a list's check marks are
// separate, so the summary is refreshed after the switch.
void DeviceContentView::ShowListView()
{
    const int page = GetShownInnerPage();
    if (page == kCameraRollIconsPage || page == kPhotoIconsPage) {
        ShowInnerPage(page + 1);
        UpdateSelectionSummary();
        return;
    }
    if (!filter_splitter_->IsShown())
        return;
    // Unsplit hides the filter panel without destroying it, so its values and selection survive
    // until ShowFilterView puts it back.
    if (filter_splitter_->IsSplit())
        filter_splitter_->Unsplit(filter_panel_);
}

// The reverse of ShowListView: a picture list goes back to its grid, and the media page gets its
// filter panel again. A splitter that is already split is left alone, which keeps the sash where
// the user put it.
void DeviceContentView::ShowFilterView()
{
    const int page = GetShownInnerPage();
    if (page == kCameraRollListPage || page == kPhotoListPage) {
        ShowInnerPage(page - 1);
        UpdateSelectionSummary();
        return;
    }
    if (!filter_splitter_->IsShown() || filter_splitter_->IsSplit())
        return;
    const int height = filter_splitter_->GetClientSize().GetHeight();
    filter_splitter_->SplitHorizontally(filter_panel_, media_list_, static_cast<int>(height * kFilterSashShare));
    filter_splitter_->SetSashGravity(kFilterSashShare);
    filter_splitter_->SetMinimumPaneSize(1);
}

// Works on the page that is shown. An empty query brings back all rows, and since rows are rebuilt
// from the snapshot, a search on the media page replaces an active filter instead of narrowing it.
void DeviceContentView::Search(const wxString& query)
{
    const int page = GetShownInnerPage();
    ContentListCtrl* list = page == kMediaPage ? media_list_ : GetPersonalList(page);
    if (list == nullptr)
        return;  // picture pages are not searched
    list->ShowSearch(query);
    UpdateSelectionSummary();
}

// Reads the shown page only, so a change on a hidden page cannot put its counts into the status
// text. Grids report their selection, lists their check marks. Without a shown page,
// GetPersonalList gives null and the old text stays.
void DeviceContentView::UpdateSelectionSummary()
{
    if (host_ == nullptr)
        return;
    switch (GetShownInnerPage()) {
    case kMediaPage:
        host_->SetStatusText(ListSelectionText(*media_list_));
        break;
    case kCameraRollIconsPage:
        host_->SetStatusText(
            SelectionText(camera_roll_icons_->GetSelectedCount(), camera_roll_icons_->GetSelectedSize()));
        break;
    case kPhotoIconsPage:
        host_->SetStatusText(SelectionText(photo_icons_->GetSelectedCount(), photo_icons_->GetSelectedSize()));
        break;
    case kCameraRollListPage:
        host_->SetStatusText(ListSelectionText(*camera_roll_list_));
        break;
    case kPhotoListPage:
        host_->SetStatusText(ListSelectionText(*photo_list_));
        break;
    default:
        if (ContentListCtrl* list = GetPersonalList(GetShownInnerPage()))
            host_->SetStatusText(ListSelectionText(*list));
        break;
    }
}
