// The client splitter.
#include "client.h"

#include "left_pane.h"
#include "right_pane.h"
#include "theme_images.h"

#include <algorithm>

Client::Client(wxWindow* parent, ViewHost* host)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D, "splitter")
{
    const wxBitmap background = ThemeBitmap("image/client/client_bg.png");
    right_ = new RightPane(this, background, host);
    left_ = new LeftPane(this, background, right_, host);
    SetSashGravity(kSashGravity);
    SetMinimumPaneSize(1);
    SplitVertically(left_, right_, kSashPosition);
    SetMinSize(wxSize(kMinWidth, kMinHeight));
    Bind(wxEVT_SIZE, &Client::OnSize, this);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, &Client::OnSashDragging, this);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, &Client::OnSashDragged, this);
}

Client::~Client()
{
    // The panes are destroyed after this part of the splitter (by the base
    // class): no resize may ask the dying navigation pane for its width.
    Unbind(wxEVT_SIZE, &Client::OnSize, this);
}

int Client::SashPositionFor(int width, int wanted)
{
    const int lower = kSashPosition + static_cast<int>(std::max(0, width - kMinWidth) * kSashGravity);
    const int upper = std::max(lower, static_cast<int>(width * kMaxLeftShare));
    return std::clamp(wanted, lower, upper);
}

void Client::FitSash()
{
    if (!IsSplit() || sash_placed_by_hand_)
        return;
    const int width = GetClientSize().x;
    if (width <= 0)
        return;
    const int position = SashPositionFor(width, left_->GetBestPaneWidth());
    if (position != GetSashPosition())
        SetSashPosition(position);
}

void Client::OnSize(wxSizeEvent& event)
{
    // The splitter's own handling first (gravity, pane sizes), then the
    // place the navigation pane asks for at the new width.
    wxSplitterWindow::OnSize(event);
    FitSash();
}

// Only a drag sends "changing"; a resize's gravity sends "changed" alone.
// The splitters of the content pages send theirs through here too.
void Client::OnSashDragging(wxSplitterEvent& event)
{
    event.Skip();
    if (event.GetEventObject() == this)
        sash_dragging_ = true;
}

void Client::OnSashDragged(wxSplitterEvent& event)
{
    event.Skip();
    if (event.GetEventObject() != this || !sash_dragging_)
        return;
    sash_dragging_ = false;
    sash_placed_by_hand_ = true;
}
