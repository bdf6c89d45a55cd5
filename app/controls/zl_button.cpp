// ZLButton painting and its mouse state machine: enter -> current, leave ->
// normal, press -> pressed, release while pressed -> click, then current.
// Leaving with the button held resets the state, so a release outside never
// clicks.
#include "zl_button.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include "theme_images.h"

ZLButton::ZLButton(const wxBitmap& parent_background, const wxBitmap& normal,
                   const wxBitmap& current, const wxBitmap& pressed, wxWindow* parent,
                   wxWindowID id, const wxPoint& position)
    : parent_background_(parent_background), normal_(normal), current_(current), pressed_(pressed)
{
    wxASSERT_MSG(normal_.IsOk(), "ZLButton::Create():normal != NULL failed");
    // The normal picture sets the button's size; without a valid one the button is created as a
    // single pixel.
    const wxSize size = normal_.IsOk() ? normal_.GetSize() : wxSize(1, 1);
    Create(parent, id, position, size, wxBORDER_NONE);
    SetBackgroundStyle(wxBG_STYLE_ERASE);
    SetInitialSize(size);
    Bind(wxEVT_PAINT, &ZLButton::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &ZLButton::OnEraseBackground, this);
    Bind(wxEVT_ENTER_WINDOW, &ZLButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &ZLButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &ZLButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &ZLButton::OnLeftUp, this);
    Bind(wxEVT_SET_FOCUS, &ZLButton::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &ZLButton::OnFocus, this);
}

wxSize ZLButton::DoGetBestSize() const
{
    wxASSERT_MSG(normal_.IsOk(), "ZLButton::DoGetBestSize():normal != NULL failed");
    return normal_.IsOk() ? normal_.GetSize() : wxSize(1, 1);
}

void ZLButton::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    wxASSERT_MSG(normal_.IsOk(), "ZLButton::OnPaint():normal != NULL failed");
    if (!normal_.IsOk())
        return;
    // The normal picture is the base layer, so it shows through transparent parts of an overlay
    // and stands alone when the state's picture is invalid.
    dc.DrawBitmap(normal_, 0, 0, true);
    if (IsEnabled()) {
        const wxBitmap* overlay = nullptr;
        // The focus picture appears only in the normal state; hovering or pressing takes
        // precedence over it.
        if (state_ == kNormal && HasFocus() && focus_.IsOk())
            overlay = &focus_;
        else if (state_ == kCurrent)
            overlay = &current_;
        else if (state_ == kPressed)
            overlay = &pressed_;
        if (overlay != nullptr && overlay->IsOk())
            dc.DrawBitmap(*overlay, 0, 0, true);
    } else if (disabled_.IsOk()) {
        dc.DrawBitmap(disabled_, 0, 0, true);
    }
}

void ZLButton::OnEraseBackground(wxEraseEvent& event)
{
    wxWindow* parent = GetParent();
    // Without a background picture, skipping the event leaves the erasing to the default handling.
    if (!parent_background_.IsOk() || parent == nullptr) {
        event.Skip();
        return;
    }
    const wxSize parent_size = parent->GetClientSize();
    // A bitmap needs a positive size, so nothing is painted while the parent has no client area.
    if (parent_size.x <= 0 || parent_size.y <= 0)
        return;
    // The background is first laid out over the parent's whole client area and the button's
    // rectangle is cut from that. A button at (100, 20) therefore shows what belongs at that point
    // of the parent, not the picture's top left corner.
    wxBitmap whole(parent_size);
    FillBitmap(whole, parent_background_);
    const wxRect rect = GetRect();
    const wxBitmap piece = CropBitmap(whole, rect.x, rect.y, rect.width, rect.height);
    if (!piece.IsOk())
        return;
    // An erase event may carry no DC, in which case the piece is drawn straight onto the client
    // area.
    if (wxDC* dc = event.GetDC()) {
        dc->DrawBitmap(piece, 0, 0, false);
    } else {
        wxClientDC client(this);
        client.DrawBitmap(piece, 0, 0, false);
    }
}

// Update() paints at once instead of waiting for the event loop, so on a release the new look is
// on screen before the click handler runs.
void ZLButton::SetStateAndRepaint(int state)
{
    state_ = state;
    Refresh();
    Update();
}

void ZLButton::OnEnter(wxMouseEvent& event)
{
    SetStateAndRepaint(kCurrent);
    event.Skip();
}

void ZLButton::OnLeave(wxMouseEvent& event)
{
    // Coming back with the button still held gives kCurrent, not kPressed, so that release does
    // not click either.
    SetStateAndRepaint(kNormal);
    event.Skip();
}

void ZLButton::OnLeftDown(wxMouseEvent& event)
{
    SetStateAndRepaint(kPressed);
    event.Skip();
}

void ZLButton::OnLeftUp(wxMouseEvent& event)
{
    // Read before the next call overwrites state_; testing it afterwards would never find
    // kPressed.
    const bool click = state_ == kPressed;
    SetStateAndRepaint(kCurrent);
    if (click) {
        wxCommandEvent command(wxEVT_BUTTON, GetId());
        command.SetEventObject(this);
        GetEventHandler()->ProcessEvent(command);
    }
    event.Skip();
}

// Serves both gaining and losing focus: OnPaint asks HasFocus() itself, so a repaint is enough and
// state_ stays as it is.
void ZLButton::OnFocus(wxFocusEvent& event)
{
    Refresh();
    event.Skip();
}
