/*
 * Paints a picture button in two layers, a background and then the picture for the current state.
 * The inherited mouse handlers change state_ and force a repaint, and OnPaint picks the picture
 * from it. The bitmap setters only store their values, so a new picture shows at the next paint.
 */
#include "dh_bitmap_button.h"

#include <wx/dcbuffer.h>

DhBitmapButton::DhBitmapButton(wxWindow* parent, wxWindowID id, const wxPoint& position,
                               const wxSize& size, const wxValidator& validator)
{
    // OnPaint's auto-buffered DC requires this style, so it is set before Create().
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, position, size, wxBORDER_NONE, validator);
    Bind(wxEVT_PAINT, &DhBitmapButton::OnPaint, this);
    BindMouse();
}

bool DhBitmapButton::SetBackgroundColour(const wxColour& colour)
{
    use_background_ = false;
    return DhButtonBase::SetBackgroundColour(colour);
}

void DhBitmapButton::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    if (use_background_ && background_.IsOk()) {
        dc.DrawBitmap(background_, 0, 0, false);
    } else {
        dc.SetPen(wxPen(GetBackgroundColour()));
        dc.SetBrush(wxBrush(GetBackgroundColour()));
        dc.DrawRectangle(0, 0, size.x, size.y);
    }
    const wxBitmap* picture = normal_.get();
    switch (state_) {
    case kHover:
        // Hover does not fall back to the normal picture as pressed and disabled do: without a
        // hover picture only a red outline goes over the background.
        if (!hover_) {
            dc.SetPen(*wxRED_PEN);
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.DrawRectangle(0, 0, size.x, size.y);
            return;
        }
        picture = hover_.get();
        break;
    case kPressed:
    case kPressedAgain:
        if (pressed_)
            picture = pressed_.get();
        break;
    case kDisabled:
        if (disabled_)
            picture = disabled_.get();
        break;
    default:
        break;
    }
    if (picture != nullptr && picture->IsOk())
        dc.DrawBitmap(*picture, 0, 0, true);
}
