// The picture grid: cells, the bounded thumbnail cache, painting of the rows
// in view, selection, keyboard and mouse.
#include "picture_grid.h"

#include "text_util.h"
#include "theme_images.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

const char kPlaceholderImage[] = "image/client/picture-view/unload_picture.png";

}  // namespace

PictureGrid::PictureGrid(wxWindow* parent, wxWindowID id, const wxString& name)
    : wxVScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE, name)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
    placeholder_ = ThemeBitmap(kPlaceholderImage);
    Bind(wxEVT_PAINT, &PictureGrid::OnPaint, this);
    Bind(wxEVT_SIZE, &PictureGrid::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &PictureGrid::OnLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &PictureGrid::OnLeftDown, this);
    Bind(wxEVT_MOTION, &PictureGrid::OnMotion, this);
    Bind(wxEVT_KEY_DOWN, &PictureGrid::OnKeyDown, this);
    Bind(wxEVT_MOUSEWHEEL, &PictureGrid::OnMouseWheel, this);
    Bind(wxEVT_SET_FOCUS, &PictureGrid::OnFocusChange, this);
    Bind(wxEVT_KILL_FOCUS, &PictureGrid::OnFocusChange, this);
    SetRowCount(0);
}

// --- Contents ----------------------------------------------------------------

void PictureGrid::Fill(const std::vector<PictureItem>& items)
{
    cells_.clear();
    cells_.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        PictureIconViewData& data = cells_[i].data;
        data.size = items[i].size;
        data.name = items[i].name;
        data.path = items[i].path;
    }
    selected_.assign(items.size(), 0);
    selected_count_ = 0;
    selected_size_ = 0;
    current_ = items.empty() ? -1 : 0;
    anchor_ = current_;
    hover_ = -1;
    newest_ = oldest_ = -1;
    cached_count_ = 0;
    drawn_.clear();
    layout_anchor_ = -1;
    UpdateLayout();
    ScrollToRow(0);
    Refresh();
}

void PictureGrid::Clear()
{
    Fill({});
}

wxCoord PictureGrid::OnGetRowHeight(size_t) const
{
    return kCellHeight;
}

void PictureGrid::UpdateLayout()
{
    const int width = GetClientSize().GetWidth();
    const int columns = std::max(1, (width - kMargin) / kCellWidth);
    // The picture at the top stays in view across widths. While the person
    // has not scrolled since the last change of width, the picture kept is
    // the one of before that change, so a resize through several widths
    // does not drift upwards row by row.
    int anchor = GetFirstVisibleIndex();
    if (layout_anchor_ >= 0 && GetVisibleRowsBegin() == layout_row_)
        anchor = layout_anchor_;
    columns_ = columns;
    const size_t rows = (cells_.size() + static_cast<size_t>(columns_) - 1) / static_cast<size_t>(columns_);
    if (rows != GetRowCount())
        SetRowCount(rows);
    if (anchor > 0 && anchor < static_cast<int>(cells_.size())) {
        ScrollToRow(static_cast<size_t>(RowOfIndex(anchor)));
        layout_anchor_ = anchor;
        layout_row_ = GetVisibleRowsBegin();
    }
}

void PictureGrid::OnSize(wxSizeEvent& event)
{
    const int old_columns = columns_;
    const size_t old_rows = GetRowCount();
    UpdateLayout();
    if (columns_ != old_columns || GetRowCount() != old_rows)
        Refresh();
    event.Skip();
}

// --- Geometry ----------------------------------------------------------------

int PictureGrid::GetFirstVisibleIndex() const
{
    if (cells_.empty())
        return 0;
    const int index = static_cast<int>(GetVisibleRowsBegin()) * columns_;
    return std::min(index, static_cast<int>(cells_.size()));
}

int PictureGrid::GetVisibleEndIndex() const
{
    if (cells_.empty())
        return 0;
    // GetVisibleRowsEnd() counts a row that is only partly shown.
    const int index = static_cast<int>(GetVisibleRowsEnd()) * columns_;
    return std::min(index, static_cast<int>(cells_.size()));
}

bool PictureGrid::IsIndexVisible(int index) const
{
    return index >= GetFirstVisibleIndex() && index < GetVisibleEndIndex();
}

int PictureGrid::HitTest(const wxPoint& point) const
{
    if (point.x < kMargin || point.y < 0)
        return -1;
    const int column = (point.x - kMargin) / kCellWidth;
    if (column >= columns_)
        return -1;
    const int row = static_cast<int>(GetVisibleRowsBegin()) + point.y / kCellHeight;
    const long index = static_cast<long>(row) * columns_ + column;
    return index < static_cast<long>(cells_.size()) ? static_cast<int>(index) : -1;
}

wxRect PictureGrid::GetCellRect(int index) const
{
    if (index < 0 || index >= static_cast<int>(cells_.size()))
        return wxRect();
    const int row = RowOfIndex(index);
    const int column = index % columns_;
    const int y = (row - static_cast<int>(GetVisibleRowsBegin())) * kCellHeight;
    return wxRect(kMargin + column * kCellWidth, y, kCellWidth, kCellHeight);
}

void PictureGrid::ScrollToIndex(int index)
{
    if (index >= 0 && index < static_cast<int>(cells_.size()))
        ScrollToRow(static_cast<size_t>(RowOfIndex(index)));
}

void PictureGrid::EnsureVisible(int index)
{
    if (index < 0 || index >= static_cast<int>(cells_.size()))
        return;
    const size_t row = static_cast<size_t>(RowOfIndex(index));
    const size_t first = GetVisibleRowsBegin();
    // Rows wholly in view: a partly shown last row does not count.
    const size_t whole = std::max<size_t>(1, static_cast<size_t>(GetClientSize().GetHeight() / kCellHeight));
    if (row < first)
        ScrollToRow(row);
    else if (row >= first + whole)
        ScrollToRow(row + 1 - whole);
}

void PictureGrid::RefreshCell(int index)
{
    if (IsIndexVisible(index))
        RefreshRect(GetCellRect(index), false);
}

// --- Thumbnail cache ---------------------------------------------------------

void PictureGrid::CacheUnlink(int index)
{
    Cell& cell = cells_[static_cast<size_t>(index)];
    if (cell.newer >= 0)
        cells_[static_cast<size_t>(cell.newer)].older = cell.older;
    else
        newest_ = cell.older;
    if (cell.older >= 0)
        cells_[static_cast<size_t>(cell.older)].newer = cell.newer;
    else
        oldest_ = cell.newer;
    cell.newer = cell.older = -1;
}

void PictureGrid::CachePushNewest(int index)
{
    Cell& cell = cells_[static_cast<size_t>(index)];
    cell.newer = -1;
    cell.older = newest_;
    if (newest_ >= 0)
        cells_[static_cast<size_t>(newest_)].newer = index;
    newest_ = index;
    if (oldest_ < 0)
        oldest_ = index;
}

void PictureGrid::CacheTouch(int index)
{
    if (newest_ == index)
        return;
    CacheUnlink(index);
    CachePushNewest(index);
}

size_t PictureGrid::GetCacheCapacity() const
{
    // Room for what is in view and a screen either side, so that drawing one
    // screen never drops a thumbnail of that same screen.
    const size_t per_screen = static_cast<size_t>(columns_) *
                              static_cast<size_t>(GetClientSize().GetHeight() / kCellHeight + 2);
    return std::max(capacity_, 3 * per_screen);
}

void PictureGrid::SetCacheCapacity(size_t capacity)
{
    capacity_ = capacity;
    EvictOverCapacity();
}

void PictureGrid::EvictOverCapacity()
{
    const size_t capacity = GetCacheCapacity();
    int index = oldest_;
    while (cached_count_ > capacity && index >= 0) {
        const int newer = cells_[static_cast<size_t>(index)].newer;
        if (!IsIndexVisible(index)) {
            Cell& cell = cells_[static_cast<size_t>(index)];
            CacheUnlink(index);
            DropBitmap(index);
            cell.thumbnail = wxImage();
            cell.state = kEvicted;
            --cached_count_;
        }
        index = newer;
    }
}

void PictureGrid::SetThumbnail(int index, const wxImage& image)
{
    if (index < 0 || index >= static_cast<int>(cells_.size()))
        return;
    Cell& cell = cells_[static_cast<size_t>(index)];
    cell.data.loaded = true;
    DropBitmap(index);
    if (image.IsOk() && image.GetWidth() > 0 && image.GetHeight() > 0) {
        if (cell.state != kCached)
            ++cached_count_;
        else
            CacheUnlink(index);
        if (image.GetWidth() == kThumbnailSize && image.GetHeight() == kThumbnailSize)
            cell.thumbnail = image;
        else
            cell.thumbnail = image.Scale(kThumbnailSize, kThumbnailSize, wxIMAGE_QUALITY_NORMAL);
        cell.state = kCached;
        CachePushNewest(index);
        EvictOverCapacity();
        RefreshCell(index);
        return;
    }
    // No thumbnail: the placeholder stays for good. A thumbnail dropped
    // earlier that now fails to come back stays failed as well.
    if (cell.state == kCached) {
        CacheUnlink(index);
        --cached_count_;
    }
    cell.thumbnail = wxImage();
    cell.state = kFailed;
    RefreshCell(index);
}

void PictureGrid::DropBitmap(int index)
{
    Cell& cell = cells_[static_cast<size_t>(index)];
    if (!cell.bitmap.IsOk())
        return;
    cell.bitmap = wxBitmap();
    const auto found = std::find(drawn_.begin(), drawn_.end(), index);
    if (found != drawn_.end()) {
        *found = drawn_.back();
        drawn_.pop_back();
    }
}

void PictureGrid::DropBitmapsOutOfView()
{
    // What is in view, and a screen above and below, keeps its bitmap; a
    // cell further away keeps only its image.
    const int span = GetVisibleEndIndex() - GetFirstVisibleIndex();
    const int from = GetFirstVisibleIndex() - span;
    const int to = GetVisibleEndIndex() + span;
    for (size_t i = 0; i < drawn_.size();) {
        const int index = drawn_[i];
        if (index < from || index >= to) {
            cells_[static_cast<size_t>(index)].bitmap = wxBitmap();
            drawn_[i] = drawn_.back();
            drawn_.pop_back();
        } else {
            ++i;
        }
    }
}

PictureGrid::NextPicture PictureGrid::ChooseNextPicture(int* index) const
{
    const int count = static_cast<int>(cells_.size());
    const bool room = cached_count_ < GetCacheCapacity();
    int first = 0;
    int end = 0;
    if (IsShownOnScreen()) {
        first = GetFirstVisibleIndex();
        end = GetVisibleEndIndex();
    }
    for (int i = first; i < end; ++i) {
        const ThumbnailState state = cells_[static_cast<size_t>(i)].state;
        if (state == kWaiting || state == kEvicted) {
            *index = i;
            return kNextIndex;
        }
    }
    bool waiting = false;
    bool evicted = false;
    for (int step = 0; step < count; ++step) {
        // From the end of the view to the last cell, then from the top.
        const int i = (end + step) % count;
        const ThumbnailState state = cells_[static_cast<size_t>(i)].state;
        if (state == kWaiting) {
            if (room) {
                *index = i;
                return kNextIndex;
            }
            waiting = true;
        } else if (state == kEvicted) {
            evicted = true;
        }
    }
    return waiting || evicted ? kNextNone : kNextFinished;
}

// --- Painting ----------------------------------------------------------------

void PictureGrid::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxRect update = GetUpdateRegion().GetBox();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(update);

    DropBitmapsOutOfView();
    const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    const bool focused = HasFocus();
    bool needs_load = false;
    const size_t first_row = GetVisibleRowsBegin();
    const size_t end_row = GetVisibleRowsEnd();
    const int inset = (kCellWidth - kThumbnailSize) / 2;
    for (size_t row = first_row; row < end_row; ++row) {
        const int y = static_cast<int>(row - first_row) * kCellHeight;
        if (y >= update.GetBottom() + 1 || y + kCellHeight <= update.GetTop())
            continue;
        for (int column = 0; column < columns_; ++column) {
            const size_t index = row * static_cast<size_t>(columns_) + static_cast<size_t>(column);
            if (index >= cells_.size())
                break;
            const wxRect cell_rect(kMargin + column * kCellWidth, y, kCellWidth, kCellHeight);
            if (!cell_rect.Intersects(update))
                continue;
            Cell& cell = cells_[index];
            if (selected_[index]) {
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(highlight));
                dc.DrawRoundedRectangle(wxRect(cell_rect).Deflate(inset - 6), 6);
            }
            const int x = cell_rect.x + inset;
            const int top = cell_rect.y + (kCellHeight - kThumbnailSize) / 2;
            if (cell.state == kCached) {
                CacheTouch(static_cast<int>(index));
                if (!cell.bitmap.IsOk()) {
                    cell.bitmap = wxBitmap(cell.thumbnail);
                    drawn_.push_back(static_cast<int>(index));
                }
                dc.DrawBitmap(cell.bitmap, x, top, false);
            } else {
                if (cell.state == kWaiting || cell.state == kEvicted)
                    needs_load = true;
                if (placeholder_.IsOk()) {
                    dc.DrawBitmap(placeholder_, x, top, true);
                } else {
                    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
                    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
                    dc.DrawRectangle(x, top, kThumbnailSize, kThumbnailSize);
                }
            }
            if (focused && static_cast<int>(index) == current_) {
                dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT), 1, wxPENSTYLE_DOT));
                dc.SetBrush(*wxTRANSPARENT_BRUSH);
                dc.DrawRectangle(wxRect(cell_rect).Deflate(2));
            }
        }
    }
    if (needs_load && on_load_needed_)
        on_load_needed_();
}

// --- Selection ---------------------------------------------------------------

bool PictureGrid::IsSelected(int index) const
{
    return index >= 0 && index < static_cast<int>(selected_.size()) && selected_[static_cast<size_t>(index)] != 0;
}

std::vector<int> PictureGrid::GetSelectedIndices() const
{
    std::vector<int> indices;
    indices.reserve(static_cast<size_t>(selected_count_));
    for (size_t i = 0; i < selected_.size(); ++i) {
        if (selected_[i])
            indices.push_back(static_cast<int>(i));
    }
    return indices;
}

std::vector<int> PictureGrid::IndicesToExport() const
{
    if (selected_count_ > 0)
        return GetSelectedIndices();
    std::vector<int> all(cells_.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<int>(i);
    return all;
}

void PictureGrid::SetSelected(int index, bool select)
{
    char& mark = selected_[static_cast<size_t>(index)];
    if ((mark != 0) == select)
        return;
    mark = select ? 1 : 0;
    ++selection_changes_;
    const uint64_t size = cells_[static_cast<size_t>(index)].data.size;
    if (select) {
        ++selected_count_;
        selected_size_ += size;
    } else {
        --selected_count_;
        selected_size_ -= size;
    }
    RefreshCell(index);
}

void PictureGrid::Select(int index, bool select)
{
    if (index >= 0 && index < static_cast<int>(cells_.size()))
        SetSelected(index, select);
}

void PictureGrid::SelectAll()
{
    for (size_t i = 0; i < cells_.size(); ++i)
        SetSelected(static_cast<int>(i), true);
}

void PictureGrid::ClearSelection()
{
    if (selected_count_ == 0)
        return;
    for (size_t i = 0; i < selected_.size(); ++i) {
        if (selected_[i])
            SetSelected(static_cast<int>(i), false);
    }
}

void PictureGrid::SetCurrent(int index)
{
    if (index < -1 || index >= static_cast<int>(cells_.size()))
        return;
    const int old = current_;
    current_ = index;
    anchor_ = index;
    RefreshCell(old);
    RefreshCell(index);
}

void PictureGrid::SelectRange(int from, int to)
{
    if (from > to)
        std::swap(from, to);
    for (int i = from; i <= to; ++i)
        SetSelected(i, true);
}

void PictureGrid::NotifySelectionChanged()
{
    if (on_selection_changed_)
        on_selection_changed_();
}

void PictureGrid::OnLeftDown(wxMouseEvent& event)
{
    SetFocus();
    const int index = HitTest(event.GetPosition());
    const unsigned changes = selection_changes_;
    if (index < 0) {
        if (!event.ControlDown())
            ClearSelection();
    } else if (event.ControlDown()) {
        SetSelected(index, !IsSelected(index));
        SetCurrent(index);
    } else if (event.ShiftDown() && anchor_ >= 0) {
        const int anchor = anchor_;
        ClearSelection();
        SelectRange(anchor, index);
        const int old = current_;
        current_ = index;
        RefreshCell(old);
        RefreshCell(index);
    } else {
        // Selected alone, without dropping and re-adding it.
        for (size_t i = 0; i < selected_.size(); ++i) {
            if (selected_[i] && static_cast<int>(i) != index)
                SetSelected(static_cast<int>(i), false);
        }
        SetSelected(index, true);
        SetCurrent(index);
    }
    if (selection_changes_ != changes)
        NotifySelectionChanged();
}

void PictureGrid::OnMotion(wxMouseEvent& event)
{
    const int index = HitTest(event.GetPosition());
    if (index == hover_)
        return;
    hover_ = index;
    if (index < 0) {
        UnsetToolTip();
        return;
    }
    const PictureIconViewData& data = cells_[static_cast<size_t>(index)].data;
    SetToolTip(wxString::Format("%s (%s)", data.name, SizeText(data.size)));
}

void PictureGrid::OnMouseWheel(wxMouseEvent& event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) {
        event.Skip();
        return;
    }
    // One row of pictures per notch; fine-grained wheels add up to notches.
    wheel_rotation_ += event.GetWheelRotation();
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    const int notches = wheel_rotation_ / delta;
    wheel_rotation_ -= notches * delta;
    if (notches != 0)
        ScrollRows(-notches);
}

void PictureGrid::MoveCurrent(int index, bool extend, bool move_only)
{
    const int count = static_cast<int>(cells_.size());
    if (count == 0)
        return;
    index = std::max(0, std::min(index, count - 1));
    const int old = current_;
    current_ = index;
    RefreshCell(old);
    RefreshCell(index);
    EnsureVisible(index);
    if (move_only)
        return;
    const unsigned changes = selection_changes_;
    if (extend && anchor_ >= 0) {
        ClearSelection();
        SelectRange(anchor_, index);
    } else {
        ClearSelection();
        SetSelected(index, true);
        anchor_ = index;
    }
    if (selection_changes_ != changes)
        NotifySelectionChanged();
}

void PictureGrid::OnKeyDown(wxKeyEvent& event)
{
    const int count = static_cast<int>(cells_.size());
    if (count == 0) {
        event.Skip();
        return;
    }
    const bool shift = event.ShiftDown();
    const bool ctrl = event.ControlDown();
    const int current = current_ < 0 ? 0 : current_;
    const int page = columns_ * std::max(1, GetClientSize().GetHeight() / kCellHeight);
    switch (event.GetKeyCode()) {
    case WXK_LEFT:
        MoveCurrent(current - 1, shift, ctrl);
        break;
    case WXK_RIGHT:
        MoveCurrent(current + 1, shift, ctrl);
        break;
    case WXK_UP:
        if (current >= columns_)
            MoveCurrent(current - columns_, shift, ctrl);
        break;
    case WXK_DOWN:
        // From the last full row, Down goes to the last cell.
        if (RowOfIndex(current) < RowOfIndex(count - 1))
            MoveCurrent(std::min(current + columns_, count - 1), shift, ctrl);
        break;
    case WXK_PAGEUP:
        MoveCurrent(current - page, shift, ctrl);
        break;
    case WXK_PAGEDOWN:
        MoveCurrent(current + page, shift, ctrl);
        break;
    case WXK_HOME:
        MoveCurrent(0, shift, ctrl);
        break;
    case WXK_END:
        MoveCurrent(count - 1, shift, ctrl);
        break;
    case WXK_SPACE: {
        const unsigned changes = selection_changes_;
        if (ctrl) {
            SetSelected(current, !IsSelected(current));
            anchor_ = current;
        } else {
            ClearSelection();
            SetSelected(current, true);
            anchor_ = current;
        }
        current_ = current;
        if (selection_changes_ != changes)
            NotifySelectionChanged();
        break;
    }
    case 'A':
        if (ctrl) {
            const unsigned changes = selection_changes_;
            SelectAll();
            if (selection_changes_ != changes)
                NotifySelectionChanged();
        } else {
            event.Skip();
        }
        break;
    default:
        event.Skip();
        break;
    }
}

void PictureGrid::OnFocusChange(wxFocusEvent& event)
{
    RefreshCell(current_);
    event.Skip();
}
