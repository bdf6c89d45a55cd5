// Painting of the storage bar: parts tiled off screen, then one rounded
// rectangle filled with the result.
#include "zl_histogram_ctrl.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>
#include <cmath>

#include "theme_images.h"

ZLHistogramCtrl::ZLHistogramCtrl(wxWindow* parent, const wxBitmap& background, double corner_radius,
                                 wxWindowID id, const wxPoint& position, const wxSize& size)
    : background_(background), corner_radius_(corner_radius)
{
    Create(parent, id, position, size, wxBORDER_NONE);
    // The erase handler paints the parent's picture first and the paint handler lays the bar over
    // it, which is what leaves the corners outside the rounded outline showing the background.
    SetBackgroundStyle(wxBG_STYLE_ERASE);
    SetInitialSize(size);
    Bind(wxEVT_PAINT, &ZLHistogramCtrl::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &ZLHistogramCtrl::OnEraseBackground, this);
    Bind(wxEVT_SIZE, &ZLHistogramCtrl::OnSize, this);
}

// The newest part becomes the ground that fills the rest; the part that was last until now is
// measured by its own fraction from then on. Null is ignored.
void ZLHistogramCtrl::AddPart(ZlHistogramPart* part)
{
    if (part != nullptr)
        parts_.emplace_back(part);
}

void ZLHistogramCtrl::SetPartFraction(size_t index, double fraction)
{
    if (index >= parts_.size())
        return;
    parts_[index]->SetFraction(fraction);
    Refresh();
    Update();
}

// For width 200 and fractions 0.25 and 0.5 before the last part, the spans are (0, 50), (50, 100)
// and (150, 50). With 0.8 and 0.5 they are (0, 160), (160, 40) and (200, 0): the second is cut and
// the last gets nothing.
std::vector<std::pair<int, int>> ZLHistogramCtrl::PartSpans(int width) const
{
    std::vector<std::pair<int, int>> spans;
    int x = 0;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const int left = std::min(x, width);
        if (i + 1 == parts_.size()) {
            spans.emplace_back(left, width - left);
            break;
        }
        double fraction = parts_[i]->GetFraction();
        if (!(fraction > 0))  // also NaN
            fraction = 0;
        const double wanted = std::floor(fraction * width);
        // The cap is applied while the value is still a double, so a huge fraction cannot overflow
        // the conversion to int.
        const int part_width = static_cast<int>(std::min<double>(wanted, width - left));
        spans.emplace_back(left, part_width);
        x = left + part_width;
    }
    return spans;
}

wxBitmap ZLHistogramCtrl::RenderBar(const wxSize& size) const
{
    if (parts_.empty() || size.x <= 0 || size.y <= 0)
        return wxNullBitmap;
    wxBitmap bar(size);
    wxMemoryDC dc(bar);
    // Without a pen the rectangles are pure fill, so no outline shows between neighbouring parts.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(*wxLIGHT_GREY_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
    // The last part is the ground; the others are laid over it from the left.
    const wxBitmap* ground = parts_.back()->GetPattern();
    if (ground != nullptr && ground->IsOk()) {
        dc.SetBrush(wxBrush(*ground));
        dc.DrawRectangle(0, 0, size.x, size.y);
    }
    const std::vector<std::pair<int, int>> spans = PartSpans(size.x);
    for (size_t i = 0; i + 1 < parts_.size(); ++i) {
        const wxBitmap* pattern = parts_[i]->GetPattern();
        if (spans[i].second <= 0 || pattern == nullptr || !pattern->IsOk())
            continue;
        dc.SetBrush(wxBrush(*pattern));
        dc.DrawRectangle(spans[i].first, 0, spans[i].second, size.y);
    }
    dc.SelectObject(wxNullBitmap);
    return bar;
}

void ZLHistogramCtrl::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    const wxBitmap bar = RenderBar(size);
    if (!bar.IsOk())
        return;
    dc.SetPen(*wxLIGHT_GREY_PEN);
    // The bar is exactly as large as the client area, so as a brush it appears once, and the
    // rounded rectangle trims its corners.
    dc.SetBrush(wxBrush(bar));
    dc.DrawRoundedRectangle(0, 0, size.x, size.y, corner_radius_);
}

void ZLHistogramCtrl::OnEraseBackground(wxEraseEvent& event)
{
    wxWindow* parent = GetParent();
    if (!background_.IsOk() || parent == nullptr) {
        event.Skip();
        return;
    }
    // The parent's tiled picture under this control's rectangle: tiles are
    // laid from the parent's origin, so only those crossing the rectangle
    // are drawn.
    const wxSize parent_size = parent->GetClientSize();
    // Clipping to the parent also keeps x and y at 0 or more, which the remainders below rely on.
    const wxRect rect = GetRect().Intersect(wxRect(parent_size));
    if (rect.IsEmpty())
        return;
    const int tile_w = background_.GetWidth();
    const int tile_h = background_.GetHeight();
    wxBitmap piece(rect.GetSize());
    {
        wxMemoryDC memory(piece);
        // Starts at or before the piece's edge to keep the tiles in phase with the parent: with x
        // = 130 and 50-pixel tiles the first is drawn at -30, the next at 20.
        for (int y = -(rect.y % tile_h); y < rect.height; y += tile_h)
            for (int x = -(rect.x % tile_w); x < rect.width; x += tile_w)
                memory.DrawBitmap(background_, x, y, true);
    }
    if (wxDC* dc = event.GetDC()) {
        dc->DrawBitmap(piece, 0, 0, false);
    } else {
        wxClientDC client(this);
        client.DrawBitmap(piece, 0, 0, false);
    }
}

void ZLHistogramCtrl::OnSize(wxSizeEvent& event)
{
    // Every span depends on the full width, so a resize repaints the whole bar and not just the
    // newly exposed strip.
    Refresh();
    Update();
    event.Skip();
}
