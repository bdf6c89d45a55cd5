// The mouse and enable state machine shared by DhBitmapButton and
// DhWordButton. States: 0 normal, 1 hover, 2 pressed, 3 released, 4 left,
// 5 pressed (reserved), 6 disabled. Only a release in state 2 clicks, so
// press, leave, re-enter, release sends nothing. A click is a wxEVT_BUTTON
// with the control's identifier that propagates to the parent.
// GUI thread only.
#pragma once

#include <wx/control.h>

class DhButtonBase : public wxControl {
public:
    enum State {
        kNormal = 0,
        kHover = 1,
        kPressed = 2,
        kReleased = 3,
        kLeft = 4,
        kPressedAgain = 5,
        kDisabled = 6,
    };

    int GetState() const { return state_; }
    bool Enable(bool enable = true) override;
    bool AcceptsFocus() const override { return false; }

protected:
    DhButtonBase() = default;
    // Binds the mouse handlers; called by the derived class after Create().
    void BindMouse();

    virtual void OnMouseEnter(wxMouseEvent& event);
    virtual void OnMouseLeave(wxMouseEvent& event);
    virtual void OnLeftDown(wxMouseEvent& event);
    virtual void OnLeftDoubleClick(wxMouseEvent& event);
    virtual void OnLeftUp(wxMouseEvent& event);

    int state_ = kNormal;
};
