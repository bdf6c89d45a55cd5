/*
 * Arranges an icon, a title and window buttons along a bar, and turns drags and clicks on it into
 * calls on the frame. A press stores the pointer's offset from the frame and captures the mouse,
 * each motion moves the frame by that offset, and the release ends the capture. Changes of size,
 * font, text or icon visibility all end in LayoutChildren(). When linked_ is off or there is no
 * frame, drags do nothing and button events are passed on.
 */
#include "zl_title_bar.h"

#include <algorithm>

#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "face_table.h"
#include "zl_button.h"
#include "zl_frame.h"

ZLTitleBar::ZLTitleBar(const wxBitmap& background, const wxBitmap& icon,
                       const wxBitmap& minimize_normal, const wxBitmap& minimize_hover,
                       const wxBitmap& minimize_pressed, const wxBitmap& maximize_normal,
                       const wxBitmap& maximize_hover, const wxBitmap& maximize_pressed,
                       const wxBitmap& restore_normal, const wxBitmap& restore_hover,
                       const wxBitmap& restore_pressed, const wxBitmap& close_normal,
                       const wxBitmap& close_hover, const wxBitmap& close_pressed,
                       ZLResizableFrameBase* frame, const wxString& title, const wxPoint& position,
                       const wxSize& size, const wxPoint& left_top_margin,
                       const wxPoint& right_top_margin)
    : frame_(frame), left_margin_(left_top_margin), right_margin_(right_top_margin)
{
    Create(frame, wxID_ANY, position, size, wxBORDER_NONE | wxTAB_TRAVERSAL);
    if (background.IsOk())
        SetBackgroundBitmap(background);

    // Without an icon picture the place stays empty (fully transparent).
    wxBitmap shown_icon = icon;
    if (!shown_icon.IsOk()) {
        wxImage empty(16, 16, true);
        empty.SetAlpha();
        // SetAlpha() without data only allocates the alpha channel, so it is filled here; 0 is
        // fully transparent.
        std::fill_n(empty.GetAlpha(), 16 * 16, 0);
        shown_icon = wxBitmap(empty);
    }
    icon_ = new wxStaticBitmap(this, wxID_ANY, shown_icon, wxDefaultPosition, wxSize(16, 16));
    title_ = new wxStaticText(this, wxID_ANY, title, wxDefaultPosition, wxSize(-1, 16),
                              wxST_NO_AUTORESIZE);
    title_->SetForegroundColour(FaceColour("/face/titlebar/titletext-colour", wxColour(230, 235, 241)));
    close_ = new ZLButton(background, close_normal, close_hover, close_pressed, this, kClose);
    maximize_ = new ZLButton(background, maximize_normal, maximize_hover, maximize_pressed, this, kMaximize);
    restore_ = new ZLButton(background, restore_normal, restore_hover, restore_pressed, this, kRestore);
    // The maximise and restore buttons share one place, so only one of them may be visible.
    restore_->Hide();
    minimize_ = new ZLButton(background, minimize_normal, minimize_hover, minimize_pressed, this, kMinimize);

    // Bound after the children exist, because LayoutChildren() uses them without checks.
    Bind(wxEVT_SIZE, &ZLTitleBar::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &ZLTitleBar::OnLeftDown, this);
    Bind(wxEVT_MOTION, &ZLTitleBar::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &ZLTitleBar::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ZLTitleBar::OnCaptureLost, this);
    // A press on the title text starts a drag of the bar as well.
    title_->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
        wxMouseEvent forwarded(event);
        // The position is relative to the text, but OnLeftDown() expects bar coordinates: with the
        // text at x = 30, a press at 5 becomes 35. The bar then holds the capture, so the
        // following motion events reach it directly.
        forwarded.SetPosition(ScreenToClient(title_->ClientToScreen(event.GetPosition())));
        OnLeftDown(forwarded);
    });
    Bind(wxEVT_BUTTON, &ZLTitleBar::OnButton, this);
    LayoutChildren();
}

ZLButton* ZLTitleBar::GetButton(int id) const
{
    switch (id) {
    case kClose:
        return close_;
    case kMaximize:
        return maximize_;
    case kRestore:
        return restore_;
    case kMinimize:
        return minimize_;
    default:
        return nullptr;
    }
}

void ZLTitleBar::SetTitleFont(const wxFont& font)
{
    title_->SetFont(font);
    LayoutChildren();
}

void ZLTitleBar::SetTitleText(const wxString& title)
{
    title_->SetLabel(title);
    LayoutChildren();
}

void ZLTitleBar::SetShowIcon(bool show)
{
    show_icon_ = show;
    icon_->Show(show);
    LayoutChildren();
}

// Places the icon and title from the left and the buttons from the right. With a bar 800 wide, a
// right margin of 10, buttons 20 wide and a gap of 5, close lands at 770, maximise at 745 and
// minimise at 720.
void ZLTitleBar::LayoutChildren()
{
    const wxSize bar = GetClientSize();
    auto centred_y = [&](wxWindow* child) { return (bar.y - child->GetSize().y) / 2; };

    int title_x = left_margin_.x;
    if (show_icon_) {
        icon_->Move(left_margin_.x, centre_vertically_ ? centred_y(icon_) : left_margin_.y);
        // With the icon hidden this is skipped and the title moves up to the left margin.
        title_x = left_margin_.x + icon_->GetSize().x + icon_gap_;
    }
    // The text control does not resize itself (wxST_NO_AUTORESIZE), so its width is measured anew
    // from the current label and font.
    const wxSize title_size(title_->GetTextExtent(title_->GetLabel()).x, 16);
    title_->SetSize(title_size);
    title_->Move(title_x, centre_vertically_ ? centred_y(title_) : left_margin_.y);

    const int close_x = bar.x - right_margin_.x - close_->GetSize().x;
    const int maximize_x = close_x - (maximize_->GetSize().x + button_gap_);
    const int minimize_x = maximize_x - (minimize_->GetSize().x + button_gap_);
    const auto button_y = [&](wxWindow* button) {
        return centre_vertically_ ? centred_y(button) : right_margin_.y;
    };
    close_->Move(close_x, button_y(close_));
    maximize_->Move(maximize_x, button_y(maximize_));
    // Uses the maximise button's x, so swapping the two does not shift the row.
    restore_->Move(maximize_x, button_y(restore_));
    minimize_->Move(minimize_x, button_y(minimize_));
}

wxSize ZLTitleBar::DoGetBestSize() const
{
    int width = left_margin_.x;
    if (show_icon_)
        width += icon_->GetSize().x + icon_gap_;
    width += title_->GetTextExtent(title_->GetLabel()).x;
    // Counts three buttons and two gaps, since the restore button takes the maximise button's
    // place. The height of -1 leaves that dimension open.
    width += close_->GetSize().x + maximize_->GetSize().x + minimize_->GetSize().x + 2 * button_gap_;
    width += right_margin_.x;
    return wxSize(width, -1);
}

void ZLTitleBar::OnSize(wxSizeEvent& event)
{
    LayoutChildren();
    event.Skip();
}

void ZLTitleBar::OnLeftDown(wxMouseEvent& event)
{
    if (linked_ && frame_ != nullptr) {
        // Capturing again while already holding the capture is an error in wxWidgets; so is
        // releasing without it, hence the same test in OnLeftUp().
        if (!HasCapture())
            CaptureMouse();
        // Kept in screen coordinates, because the bar moves along with the frame. A press at (500,
        // 300) on a frame at (400, 280) gives (100, 20); moving the pointer to (520, 310) then
        // asks for (420, 290).
        drag_offset_ = ClientToScreen(event.GetPosition()) - frame_->GetPosition();
    }
    event.Skip();
}

void ZLTitleBar::OnMotion(wxMouseEvent& event)
{
    // A maximised frame is not dragged. A target off the screen is ignored by MoveWithinScreen(),
    // so the frame waits at its last accepted place until the pointer returns.
    if (linked_ && frame_ != nullptr && event.LeftIsDown() && HasCapture() && !frame_->IsMaximized())
        frame_->MoveWithinScreen(ClientToScreen(event.GetPosition()) - drag_offset_);
    event.Skip();
}

void ZLTitleBar::OnLeftUp(wxMouseEvent& event)
{
    if (HasCapture())
        ReleaseMouse();
    event.Skip();
}

void ZLTitleBar::OnCaptureLost(wxMouseCaptureLostEvent& event)
{
    event.Skip();
}

void ZLTitleBar::OnButton(wxCommandEvent& event)
{
    if (!linked_ || frame_ == nullptr) {
        event.Skip();
        return;
    }
    switch (event.GetId()) {
    case kClose:
        // Not forced, so a close handler can still veto it.
        frame_->Close(false);
        break;
    case kMaximize:
    case kRestore:
        // The frame's state decides, not which of the two buttons was pressed. The button for the
        // opposite action is shown afterwards.
        if (frame_->IsMaximized()) {
            frame_->Restore();
            maximize_->Show();
            restore_->Hide();
        } else {
            frame_->Maximize(true);
            restore_->Show();
            maximize_->Hide();
        }
        break;
    case kMinimize:
        if (!frame_->IsIconized())
            frame_->Iconize(true);
        break;
    default:
        event.Skip();
        break;
    }
}
