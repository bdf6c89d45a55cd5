// The content page: its inner pages, the media page's fills, filters and
// search, and the view-mode commands.
#include "device_content_view.h"

#include "content_list.h"
#include "filter_list.h"
#include "theme_images.h"
#include "view_host.h"

#include <wx/sizer.h>
#include <wx/splitter.h>

#include <cstdio>

namespace {

const std::vector<ContentColumn>& MediaColumns()
{
    static const std::vector<ContentColumn> columns = {
        // Wider than the classic 150/60/55/80/100/150 so that sizes such as
        // "123.45MB" and common titles and genres show without clipping.
        {"Title", 220, wxALIGN_LEFT},   {"Time", 70, wxALIGN_CENTER},   {"Size", 80, wxALIGN_CENTER},
        {"Genres", 110, wxALIGN_LEFT},  {"Artists", 140, wxALIGN_LEFT}, {"Albums", 160, wxALIGN_LEFT},
    };
    return columns;
}

constexpr double kFilterSashShare = 0.4;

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
    filter_splitter_->SetMinimumPaneSize(1);
    auto* filter_panel = new wxPanel(filter_splitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxBORDER_NONE);
    filter_panel_ = filter_panel;
    auto* filter_grid = new wxGridSizer(1, 3, 0, 0);
    genre_filter_ = new FilterListCtrl(filter_panel, kGenreFilterId, "Genres");
    artist_filter_ = new FilterListCtrl(filter_panel, kArtistFilterId, "Artists");
    album_filter_ = new FilterListCtrl(filter_panel, kAlbumFilterId, "Albums");
    filter_grid->Add(genre_filter_, 1, wxEXPAND);
    filter_grid->Add(artist_filter_, 1, wxEXPAND);
    filter_grid->Add(album_filter_, 1, wxEXPAND);
    filter_panel->SetSizer(filter_grid);
    media_list_ = new ContentListCtrl(filter_splitter_, kMediaListId, MediaColumns(), true);
    media_list_->SetChecksChangedCallback([this] { UpdateSelectionSummary(); });
    filter_splitter_->SplitHorizontally(filter_panel_, media_list_, 0);
    pages_[kMediaPage] = filter_splitter_;

    // The pages whose lists come later: empty, on the pane's background.
    for (int page = kCameraRollIconsPage; page < kInnerPageCount; ++page) {
        auto* placeholder = new wxCustomBackgroundWindow<wxPanel>();
        placeholder->Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
        if (background_.IsOk())
            placeholder->SetBackgroundBitmap(background_);
        pages_[page] = placeholder;
    }
    for (wxWindow* page : pages_) {
        sizer->Add(page, 1, wxEXPAND);
        page->Hide();
    }
    SetSizer(sizer);
    AttachFilterHandlers();
    Relabel();
}

wxWindow* DeviceContentView::GetInnerPage(int page) const
{
    return page >= 0 && page < kInnerPageCount ? pages_[page] : nullptr;
}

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
}

int DeviceContentView::GetShownInnerPage() const
{
    for (int page = 0; page < kInnerPageCount; ++page) {
        if (pages_[page]->IsShown())
            return page;
    }
    return -1;
}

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
}

void DeviceContentView::FillMedia(int kind, plist_t node)
{
    DetachFilterHandlers();
    std::vector<ContentRow> rows;
    AppendMediaRows(kind, node, rows);
    media_list_->Fill(std::move(rows), ThemeBitmap(MediaTypeImageName(kind)));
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
}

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
    if (list != nullptr && list->GetSelectedValue(&value)) {
        int column = kMediaGenre;
        if (list == artist_filter_)
            column = kMediaArtist;
        else if (list == album_filter_)
            column = kMediaAlbum;
        media_list_->ShowFilter(column, value);
        // Rebuilt rows carry the marks of fill time: the summary follows.
        UpdateSelectionSummary();
    }
    std::printf("Leave DeviceContentView::OnFilterSelectionChanged\n");
    std::fflush(stdout);
}

void DeviceContentView::ShowListView()
{
    if (!filter_splitter_->IsShown())
        return;
    if (filter_splitter_->IsSplit())
        filter_splitter_->Unsplit(filter_panel_);
}

void DeviceContentView::ShowFilterView()
{
    if (!filter_splitter_->IsShown() || filter_splitter_->IsSplit())
        return;
    const int height = filter_splitter_->GetClientSize().GetHeight();
    filter_splitter_->SplitHorizontally(filter_panel_, media_list_, static_cast<int>(height * kFilterSashShare));
    filter_splitter_->SetSashGravity(kFilterSashShare);
    filter_splitter_->SetMinimumPaneSize(1);
}

void DeviceContentView::Search(const wxString& query)
{
    if (GetShownInnerPage() == kMediaPage) {
        media_list_->ShowSearch(query);
        UpdateSelectionSummary();
    }
}

void DeviceContentView::UpdateSelectionSummary()
{
    if (host_ == nullptr)
        return;
    if (GetShownInnerPage() == kMediaPage)
        host_->SetStatusText(ListSelectionText(*media_list_));
}
