// PictureGrid: the icon page of the camera roll or of the synced photos. One
// cell per picture, each showing a 100x100 thumbnail, laid out row by row in
// as many columns as the width holds, and scrolled one row of cells at a
// time. Only the rows in view are drawn, so a roll of tens of thousands of
// pictures repaints and scrolls in the time of one screenful.
//
// Thumbnails: every cell starts with one shared placeholder picture. The
// thumbnail loader (PictureLoader) asks ChooseNextPicture() which picture to
// fetch and hands the result to SetThumbnail(). Thumbnails are kept as images
// in a bounded cache; when it is full, the thumbnail shown least recently
// (and not in view) is dropped, and fetched again when its cell comes back
// into view. Only the cells in view and a screen either side hold a bitmap
// made from their image: a drawn bitmap costs more than twice its image
// (the toolkit keeps a drawing surface beside the pixels).
// A cell goes through these states:
//
//   waiting --SetThumbnail(valid)--> cached --dropped--> evicted
//      |                               ^                    |
//      |                               +--SetThumbnail------+
//      +--SetThumbnail(invalid)--> failed  (placeholder for good; never
//                                           asked for again)
//
// `loaded` of a cell's PictureIconViewData is true once the loader has
// reported the picture, whatever came of it.
//
// Choice of the next picture (visible first): when the grid is on screen,
// the first cell from the first visible row onwards that is waiting, or
// evicted and in view; then waiting cells after the view, then waiting
// cells from the top. When the grid is not on screen: the first waiting cell
// from the top. Pictures outside the view are fetched ahead only while the
// cache has room, so fetching never drops what was fetched before.
//
// Selection: a click selects one cell, Ctrl+click toggles, Shift+click
// selects the range from the anchor; arrows, Page Up/Down, Home and End move
// the current cell (Shift extends, Ctrl moves without selecting, Ctrl+Space
// toggles), Ctrl+A selects all. Every change the person makes is reported
// once through the selection callback; programmatic changes are not.
//
// GUI thread only.
#pragma once

#include "picture_items.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/vscroll.h>

#include <cstdint>
#include <functional>
#include <vector>

// What a cell knows of its picture.
struct PictureIconViewData {
    bool loaded = false;  // the loader has reported this picture
    uint64_t size = 0;    // bytes
    wxString name;        // file name without folder and extension
    wxString path;        // path on the device
};

class PictureGrid : public wxVScrolledWindow {
public:
    enum ThumbnailState {
        kWaiting = 0,  // never reported
        kCached,       // thumbnail in the cache
        kEvicted,      // had a thumbnail; dropped from the cache
        kFailed,       // reported without a thumbnail
    };
    enum NextPicture {
        kNextIndex,     // *index names the picture to fetch
        kNextNone,      // nothing to fetch now; more may be needed later
        kNextFinished,  // every picture is reported and every thumbnail cached
    };

    static constexpr int kThumbnailSize = 100;
    static constexpr int kCellWidth = 120;
    static constexpr int kCellHeight = 120;
    static constexpr int kMargin = 6;  // left of the first column
    // Thumbnails kept: 30 KB each as an image, so some 24 MB.
    static constexpr size_t kDefaultCacheCapacity = 800;

    PictureGrid(wxWindow* parent, wxWindowID id, const wxString& name);

    // Replaces the pictures: every cell waiting with the placeholder, no
    // selection, scrolled to the top, cache emptied.
    void Fill(const std::vector<PictureItem>& items);
    void Clear();

    size_t GetCount() const { return cells_.size(); }
    const PictureIconViewData& GetData(size_t index) const { return cells_[index].data; }
    ThumbnailState GetThumbnailState(size_t index) const { return cells_[index].state; }

    // --- Loading -------------------------------------------------------
    // See the file comment. `*index` is set only for kNextIndex.
    NextPicture ChooseNextPicture(int* index) const;
    // Result for the picture at `index` (ignored when out of range): a valid
    // image becomes its thumbnail (scaled to 100x100 when it is not), an
    // invalid one marks it failed. Repaints the cell when it is in view.
    void SetThumbnail(int index, const wxImage& image);
    // Called (at most once per paint) when a cell in view needs fetching.
    void SetLoadNeededCallback(std::function<void()> callback) { on_load_needed_ = std::move(callback); }
    // Thumbnails kept at most (never fewer than three screens of cells).
    void SetCacheCapacity(size_t capacity);
    size_t GetCacheCapacity() const;
    size_t GetCachedCount() const { return cached_count_; }

    // --- Geometry ------------------------------------------------------
    int GetColumnCount() const { return columns_; }
    // Cells of the rows in view: [first, end).
    int GetFirstVisibleIndex() const;
    int GetVisibleEndIndex() const;
    // The cell under a client point, or -1.
    int HitTest(const wxPoint& point) const;
    // The cell's rectangle in client coordinates (valid while in view).
    wxRect GetCellRect(int index) const;
    // Scrolls so that the cell's row is the first row in view.
    void ScrollToIndex(int index);
    // Scrolls the least needed to bring the cell's row into view.
    void EnsureVisible(int index);

    // --- Selection -----------------------------------------------------
    bool IsSelected(int index) const;
    int GetSelectedCount() const { return selected_count_; }
    uint64_t GetSelectedSize() const { return selected_size_; }
    std::vector<int> GetSelectedIndices() const;
    // The cells export takes: the selected ones, or every cell when none is.
    std::vector<int> IndicesToExport() const;
    void Select(int index, bool select);
    void SelectAll();
    void ClearSelection();
    int GetCurrent() const { return current_; }
    void SetCurrent(int index);
    void SetSelectionChangedCallback(std::function<void()> callback) { on_selection_changed_ = std::move(callback); }

protected:
    wxCoord OnGetRowHeight(size_t row) const override;

private:
    struct Cell {
        PictureIconViewData data;
        ThumbnailState state = kWaiting;
        wxImage thumbnail;  // IsOk() only while kCached
        wxBitmap bitmap;    // made from `thumbnail` when drawn; see drawn_
        // Links of the cache's recency list (cell indices, -1 at the ends).
        int newer = -1;
        int older = -1;
    };

    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnFocusChange(wxFocusEvent& event);

    void UpdateLayout();
    int RowOfIndex(int index) const { return columns_ > 0 ? index / columns_ : 0; }
    bool IsIndexVisible(int index) const;
    void RefreshCell(int index);
    void MoveCurrent(int index, bool extend, bool move_only);
    void SelectRange(int from, int to);
    void SetSelected(int index, bool select);
    void NotifySelectionChanged();

    // Recency list of cached cells: newest at head_.
    void CacheUnlink(int index);
    void CachePushNewest(int index);
    void CacheTouch(int index);
    void EvictOverCapacity();
    void DropBitmap(int index);
    void DropBitmapsOutOfView();

    std::vector<Cell> cells_;
    std::vector<char> selected_;
    int selected_count_ = 0;
    unsigned selection_changes_ = 0;  // counts every mark that changed
    uint64_t selected_size_ = 0;
    int current_ = -1;
    int anchor_ = -1;
    int columns_ = 1;
    int hover_ = -1;
    int wheel_rotation_ = 0;
    // The picture kept at the top by the last change of width, and the row
    // it was scrolled to then (see UpdateLayout).
    int layout_anchor_ = -1;
    size_t layout_row_ = 0;

    int newest_ = -1;
    int oldest_ = -1;
    size_t cached_count_ = 0;
    std::vector<int> drawn_;  // cells holding a bitmap
    size_t capacity_ = kDefaultCacheCapacity;

    wxBitmap placeholder_;
    std::function<void()> on_load_needed_;
    std::function<void()> on_selection_changed_;
};
