// ZLMenuBar and ZlMenuButton: a skinned menu bar whose buttons open their
// menus on press. While one menu is open, moving the pointer onto another
// button of the bar closes it and opens the other; moving off the bar keeps
// it open; pressing the open menu's own button closes it without reopening.
//
// GTK runs a popup menu in a nested loop that this code cannot filter, so a
// timer watches the pointer while a menu is open and cancels the native menu
// when the pointer reaches another button. Only one menu loop runs at a time.
// GUI thread only.
#pragma once

#include <memory>
#include <vector>

#include <wx/control.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/time.h>
#include <wx/timer.h>

class ZlMenuButton : public wxControl {
public:
    // Takes ownership of `menu`. The faces are the background tiled to
    // (label width + 16) x background height with the label drawn at (0, 0)
    // (centred vertically when its line is taller than the background) in
    // the normal and the active colour; GetLabel() tells the label.
    ZlMenuButton(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxString& label,
                 const wxBitmap& background, wxMenu* menu, const wxColour& normal_colour,
                 const wxColour& active_colour);

    wxMenu* GetMenu() const { return menu_.get(); }
    int GetState() const { return state_; }
    void SetState(int state);
    void SetHoverTracking(bool on) { hover_tracking_ = on; }
    bool AcceptsFocus() const override { return false; }

protected:
    wxSize DoGetBestSize() const override { return normal_face_.IsOk() ? normal_face_.GetSize() : wxSize(1, 1); }

private:
    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);

    std::unique_ptr<wxMenu> menu_;
    wxBitmap normal_face_;
    wxBitmap active_face_;
    wxBitmap disabled_face_;
    int state_ = 0;
    bool hover_tracking_ = true;
};

class ZLMenuBar : public wxPanel {
public:
    // Takes ownership of `background`.
    ZLMenuBar(wxBitmap* background, wxWindow* parent, const wxPoint& position = wxDefaultPosition);
    ~ZLMenuBar() override;

    // Appends a button for `menu` (ownership taken) at the next free x.
    void AddMenu(wxWindowID id, wxMenu* menu, const wxString& label, const wxColour& normal_colour,
                 const wxColour& active_colour);
    // Disconnects and destroys every button.
    void RemoveAllMenus();

    const std::vector<ZlMenuButton*>& GetButtons() const { return buttons_; }
    ZlMenuButton* FindButton(int id) const;
    // Id of the menu open right now, or -1.
    int GetOpenMenuId() const { return open_id_; }

    // Decision of the pointer watcher for a pointer at `screen_point` while
    // the menu of `open_id` is open: -2 stay (on the open menu's button), the
    // id of another button under the pointer, or -1 (off the bar).
    int DecideForPointer(const wxPoint& screen_point, int open_id) const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnMenuButton(wxCommandEvent& event);
    void RunMenu(int id);
    void OnWatchTimer(wxTimerEvent& event);
    void CancelOpenMenu();

    std::unique_ptr<wxBitmap> background_;
    std::vector<ZlMenuButton*> buttons_;
    int next_x_ = 0;
    bool menu_just_closed_ = false;
    int closed_id_ = -1;
    wxLongLong closed_at_ = 0;
    int open_id_ = -1;
    int decision_ = -2;
    wxTimer watch_timer_;
};
