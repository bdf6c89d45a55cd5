/*
 * Keeps one state value in step with the mouse and the enabled flag, and turns a press and release
 * into a button event. A handler that changes the state repaints at once through Refresh() and
 * Update(), and the derived class's paint code reads state_. Mouse events are skipped on to
 * further handlers.
 */
#include "dh_button_base.h"

void DhButtonBase::BindMouse()
{
    Bind(wxEVT_ENTER_WINDOW, &DhButtonBase::OnMouseEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &DhButtonBase::OnMouseLeave, this);
    Bind(wxEVT_LEFT_DOWN, &DhButtonBase::OnLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &DhButtonBase::OnLeftDoubleClick, this);
    Bind(wxEVT_LEFT_UP, &DhButtonBase::OnLeftUp, this);
}

bool DhButtonBase::Enable(bool enable)
{
    // Enabling resets whatever state was there to normal, so a press in progress no longer clicks.
    state_ = enable ? kNormal : kDisabled;
    Refresh();
    Update();
    return wxControl::Enable(enable);
}

void DhButtonBase::OnMouseEnter(wxMouseEvent& event)
{
    state_ = kHover;
    Refresh(true);
    Update();
    event.Skip();
}

void DhButtonBase::OnMouseLeave(wxMouseEvent& event)
{
    if (IsEnabled()) {
        state_ = kLeft;
        Refresh();
        Update();
    }
    event.Skip();
}

void DhButtonBase::OnLeftDown(wxMouseEvent& event)
{
    state_ = kPressed;
    Refresh();
    Update();
    event.Skip();
}

void DhButtonBase::OnLeftDoubleClick(wxMouseEvent& event)
{
    // The second press of a double click arrives here and not in OnLeftDown; without kPressed its
    // release would send no click.
    state_ = kPressed;
    Refresh(false);
    Update();
    event.Skip();
}

void DhButtonBase::OnLeftUp(wxMouseEvent& event)
{
    event.Skip();
    if (state_ != kPressed)
        return;
    // Stored and painted before the event goes out, so the click handler already sees kReleased.
    state_ = kReleased;
    Refresh();
    Update();
    wxCommandEvent command(wxEVT_BUTTON, GetId());
    command.SetEventObject(this);
    GetEventHandler()->ProcessEvent(command);
}
