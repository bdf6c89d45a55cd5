// The client splitter.
#include "client.h"

#include "left_pane.h"
#include "right_pane.h"
#include "theme_images.h"

Client::Client(wxWindow* parent, ViewHost* host)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D, "splitter")
{
    const wxBitmap background = ThemeBitmap("image/client/client_bg.png");
    right_ = new RightPane(this, background, host);
    left_ = new LeftPane(this, background, right_, host);
    SetSashGravity(0.2);
    SetMinimumPaneSize(1);
    SplitVertically(left_, right_, kSashPosition);
    SetMinSize(wxSize(kMinWidth, kMinHeight));
}
