/*
 * Draws a row of text buttons and runs one popup menu at a time for them. A press on a button
 * sends a command event to the bar, where OnMenuButton() drops the press that closed the same menu
 * and otherwise calls RunMenu(), which blocks in PopupMenu() until the menu closes. Meanwhile the
 * timer stores its view of the pointer in decision_ and closes the menu when another button is
 * reached; RunMenu() then reads decision_ to choose what follows. Menu identifiers must be 0 or
 * more, because -1 and -2 have meanings of their own in open_id_ and decision_.
 */
#include "zl_menu_bar.h"

#include <gtk/gtk.h>

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include "theme_images.h"

namespace {

// The pointer is sampled about 25 times a second while a menu is open.
constexpr int kWatchIntervalMs = 40;
// A press arriving this soon after its own menu closed is the closing press.
constexpr int kSwallowWindowMs = 300;

wxBitmap MakeFace(const wxBitmap& background, const wxSize& size, const wxString& label, int label_y,
                  const wxFont& font, const wxColour& colour)
{
    // An empty label or a missing background can give a zero dimension, for which no bitmap can be
    // made.
    wxBitmap face(std::max(size.x, 1), std::max(size.y, 1));
    {
        // The inner scope releases the bitmap from this DC before FillBitmap() works on it; the
        // plain colour is the base beneath the background.
        wxMemoryDC dc(face);
        dc.SetBackground(wxBrush(wxColour(43, 52, 67)));
        dc.Clear();
    }
    FillBitmap(face, background);
    wxMemoryDC dc(face);
    dc.SetFont(font);
    dc.SetTextForeground(colour);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(label, 0, label_y);
    return face;
}

} // namespace

ZlMenuButton::ZlMenuButton(wxWindow* parent, wxWindowID id, const wxPoint& position,
                           const wxString& label, const wxBitmap& background, wxMenu* menu,
                           const wxColour& normal_colour, const wxColour& active_colour)
    : menu_(menu)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, position, wxDefaultSize, wxBORDER_NONE);
    // The label is drawn into the faces; GetLabel() still tells it.
    SetLabel(label);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(10);
    SetFont(font);
    const wxSize text = GetTextExtent(label);
    const int height = background.IsOk() ? background.GetHeight() : text.y;
    const wxSize size(text.x + 16, height);
    // Fonts for Chinese and Japanese have a taller line than the background;
    // their labels are centred so that the bottom of the glyphs is not cut
    // off (the line's top is mostly empty leading).
    const int label_y = std::min(0, (height - text.y) / 2);
    normal_face_ = MakeFace(background, size, label, label_y, font, normal_colour);
    active_face_ = MakeFace(background, size, label, label_y, font, active_colour);
    // DoGetBestSize() reads normal_face_, so the faces have to exist by now.
    SetInitialSize(size);
    SetSize(size);
    Bind(wxEVT_PAINT, &ZlMenuButton::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, &ZlMenuButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &ZlMenuButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &ZlMenuButton::OnLeftDown, this);
}

void ZlMenuButton::SetState(int state)
{
    state_ = state;
    Refresh();
    Update();
}

void ZlMenuButton::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (normal_face_.IsOk())
        dc.DrawBitmap(normal_face_, 0, 0, false);
    if (IsEnabled()) {
        if (state_ == 1 && active_face_.IsOk())
            dc.DrawBitmap(active_face_, 0, 0, false);
    } else if (disabled_face_.IsOk()) {
        dc.DrawBitmap(disabled_face_, 0, 0, false);
    }
}

void ZlMenuButton::OnEnter(wxMouseEvent& event)
{
    // While this button's menu is open RunMenu() switches tracking off, so the highlight stays
    // when the pointer moves into the menu.
    if (hover_tracking_)
        SetState(1);
    event.Skip();
}

void ZlMenuButton::OnLeave(wxMouseEvent& event)
{
    if (hover_tracking_)
        SetState(0);
    event.Skip();
}

// The command goes out on press, not on release. ProcessEvent() is synchronous, so when the bar
// opens the menu, this call returns only after that menu has closed.
void ZlMenuButton::OnLeftDown(wxMouseEvent& event)
{
    wxCommandEvent command(wxEVT_BUTTON, GetId());
    command.SetEventObject(this);
    GetEventHandler()->ProcessEvent(command);
    event.Skip();
}

ZLMenuBar::ZLMenuBar(wxBitmap* background, wxWindow* parent, const wxPoint& position)
    : background_(background), watch_timer_(this)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, position, wxDefaultSize, wxBORDER_NONE);
    Bind(wxEVT_PAINT, &ZLMenuBar::OnPaint, this);
    Bind(wxEVT_TIMER, &ZLMenuBar::OnWatchTimer, this);
}

ZLMenuBar::~ZLMenuBar()
{
    watch_timer_.Stop();
}

void ZLMenuBar::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (background_ && background_->IsOk()) {
        const wxSize size = GetClientSize();
        for (int x = 0; x < size.x; x += background_->GetWidth())
            dc.DrawBitmap(*background_, x, 0, false);
    }
}

void ZLMenuBar::AddMenu(wxWindowID id, wxMenu* menu, const wxString& label,
                        const wxColour& normal_colour, const wxColour& active_colour)
{
    auto* button = new ZlMenuButton(this, id, wxPoint(next_x_, 0), label,
                                     background_ ? *background_ : wxNullBitmap, menu,
                                     normal_colour, active_colour);
    // Buttons sit side by side and the bar grows with them: labels 40 and 50 pixels wide give
    // buttons of 56 and 66, the second at x = 56, and a bar 122 wide.
    next_x_ += button->GetSize().x;
    const wxSize size(next_x_, button->GetSize().y);
    SetSize(size);
    SetMinSize(size);
    buttons_.push_back(button);
    Bind(wxEVT_BUTTON, &ZLMenuBar::OnMenuButton, this, id);
}

void ZLMenuBar::RemoveAllMenus()
{
    next_x_ = 0;
    for (ZlMenuButton* button : buttons_) {
        // AddMenu() bound the handler per identifier, so it is removed the same way while the
        // button can still tell its identifier.
        Unbind(wxEVT_BUTTON, &ZLMenuBar::OnMenuButton, this, button->GetId());
        button->Destroy();
    }
    buttons_.clear();
}

ZlMenuButton* ZLMenuBar::FindButton(int id) const
{
    for (ZlMenuButton* button : buttons_)
        if (button->GetId() == id)
            return button;
    return nullptr;
}

int ZLMenuBar::DecideForPointer(const wxPoint& screen_point, int open_id) const
{
    for (ZlMenuButton* button : buttons_) {
        const wxRect rect(button->GetScreenPosition(), button->GetSize());
        if (rect.Contains(screen_point))
            return button->GetId() == open_id ? -2 : button->GetId();
    }
    return -1;
}

void ZLMenuBar::OnMenuButton(wxCommandEvent& event)
{
    // A press on the open menu's own button closes the menu. Whether the
    // toolkit then also delivers that press depends on the window system, so
    // a press for the menu that has just closed under the pointer is
    // swallowed instead of reopening it.
    const bool swallow = menu_just_closed_ && event.GetId() == closed_id_ &&
                         (wxGetLocalTimeMillis() - closed_at_) < kSwallowWindowMs;
    // The mark serves one press only, so a second press right after a swallowed one opens the
    // menu.
    menu_just_closed_ = false;
    if (!swallow)
        RunMenu(event.GetId());
}

void ZLMenuBar::RunMenu(int id)
{
    ZlMenuButton* button = FindButton(id);
    // A call queued by CallAfter() may find its button removed or another menu already open;
    // either way nothing is opened.
    if (button == nullptr || open_id_ != -1)
        return;
    open_id_ = id;
    // Starts as "on the own button", which holds until the first timer tick, since the press that
    // led here was on it.
    decision_ = -2;
    button->SetHoverTracking(false);
    button->SetState(1);
    watch_timer_.Start(kWatchIntervalMs);
    const wxPoint where = button->GetPosition() + wxPoint(0, button->GetSize().y + 1);
    // Returns only when the menu has closed. Timer events arrive inside its nested loop, so
    // open_id_ and the timer must be set up before it and reset after it.
    PopupMenu(button->GetMenu(), where);
    watch_timer_.Stop();
    button->SetHoverTracking(true);
    button->SetState(0);
    open_id_ = -1;
    const int next = decision_;
    // Only a menu that closed with the pointer last seen on its own button can have been closed by
    // a press there.
    menu_just_closed_ = next == -2;
    closed_id_ = id;
    closed_at_ = wxGetLocalTimeMillis();
    if (next >= 0) {
        // The native menu has to finish closing before the next one opens.
        CallAfter([this, next] { RunMenu(next); });
    }
}

void ZLMenuBar::OnWatchTimer(wxTimerEvent&)
{
    if (open_id_ == -1)
        return;
    const int decision = DecideForPointer(wxGetMousePosition(), open_id_);
    if (decision >= 0) {
        decision_ = decision;
        CancelOpenMenu();
    } else {
        // Stored on each tick, so that RunMenu() sees where the pointer was shortly before the
        // menu closed.
        decision_ = decision;
    }
}

void ZLMenuBar::CancelOpenMenu()
{
    ZlMenuButton* button = FindButton(open_id_);
    if (button == nullptr || button->GetMenu() == nullptr)
        return;
    // Stopped first, so that no later tick replaces the button chosen in decision_ before
    // RunMenu() reads it.
    watch_timer_.Stop();
    GtkWidget* native = button->GetMenu()->m_menu;
    if (native != nullptr)
        gtk_menu_popdown(GTK_MENU(native));
}
