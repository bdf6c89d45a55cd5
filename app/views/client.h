// Client: the main window's client area, a vertical splitter with the
// navigation pane on the left and the right pane with the content pages.
// GUI thread only.
#pragma once

#include <wx/splitter.h>

class LeftPane;
class RightPane;
class ViewHost;

class Client : public wxSplitterWindow {
public:
    static constexpr int kSashPosition = 200;
    static constexpr int kMinWidth = 800;
    static constexpr int kMinHeight = 450;

    // `host` is not owned and must outlive the splitter (may be null).
    Client(wxWindow* parent, ViewHost* host);

    LeftPane* GetLeftPane() const { return left_; }
    RightPane* GetRightPane() const { return right_; }

private:
    LeftPane* left_ = nullptr;
    RightPane* right_ = nullptr;
};
