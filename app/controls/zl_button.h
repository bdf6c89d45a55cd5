// ZLButton: a three-state picture button (normal, mouse over, pressed) drawn
// over the piece of its parent's tiled background picture that it covers.
// Used for the title bar buttons and the tool bar's view-mode buttons.
//
// The pictures are shared, reference-counted bitmaps; the button keeps its
// own references. A valid normal picture is required: without it the button
// reports a programming error and paints nothing. Clicks arrive as
// wxEVT_BUTTON with the button's identifier and propagate to the parent.
// GUI thread only; no keyboard input.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

class ZLButton : public wxControl {
public:
    enum State { kNormal = 0, kCurrent = 1, kPressed = 2 };

    // `parent_background` is the picture the parent tiles as its background
    // (may be null: the toolkit then erases the button).
    ZLButton(const wxBitmap& parent_background, const wxBitmap& normal, const wxBitmap& current,
             const wxBitmap& pressed, wxWindow* parent, wxWindowID id,
             const wxPoint& position = wxDefaultPosition);

    void SetFocusBitmap(const wxBitmap& focus) { focus_ = focus; }
    void SetDisabledBitmap(const wxBitmap& disabled) { disabled_ = disabled; }

    int GetState() const { return state_; }
    bool AcceptsFocus() const override { return false; }

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnFocus(wxFocusEvent& event);
    void SetStateAndRepaint(int state);

    wxBitmap parent_background_;
    wxBitmap normal_;
    wxBitmap current_;
    wxBitmap pressed_;
    wxBitmap focus_;
    wxBitmap disabled_;
    int state_ = kNormal;
};
