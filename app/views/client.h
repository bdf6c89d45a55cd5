// Client: the main window's client area, a vertical splitter with the
// navigation pane on the left and the right pane with the content pages.
//
// Sash placement: the sash follows the navigation pane's best width (its
// chooser and tree labels shown whole) within bounds: never left of the
// default place for the width (200 pixels at the minimum width, moving by
// the sash gravity's share of any extra width) and never right of
// kMaxLeftShare of the width, so the pages keep most of the window. Labels
// that still do not fit are shortened by the pane. Once the person drags
// the sash, their place is kept (and moved by the gravity on resizing).
// GUI thread only.
#pragma once

#include <wx/splitter.h>

class LeftPane;
class RightPane;
class ViewHost;

class Client : public wxSplitterWindow {
public:
    static constexpr int kSashPosition = 200;
    static constexpr double kSashGravity = 0.2;
    static constexpr double kMaxLeftShare = 0.35;
    static constexpr int kMinWidth = 800;
    static constexpr int kMinHeight = 450;

    // `host` is not owned and must outlive the splitter (may be null).
    Client(wxWindow* parent, ViewHost* host);
    ~Client() override;

    LeftPane* GetLeftPane() const { return left_; }
    RightPane* GetRightPane() const { return right_; }

    // The sash position for a splitter `width` pixels wide whose left pane
    // would like `wanted` pixels (see the placement rule above).
    static int SashPositionFor(int width, int wanted);
    // Moves the sash to the place the navigation pane's best width asks
    // for, unless the person has placed it.
    void FitSash();
    // Whether the person has dragged the sash.
    bool IsSashPlacedByHand() const { return sash_placed_by_hand_; }

private:
    void OnSize(wxSizeEvent& event);
    void OnSashDragging(wxSplitterEvent& event);
    void OnSashDragged(wxSplitterEvent& event);

    LeftPane* left_ = nullptr;
    RightPane* right_ = nullptr;
    bool sash_dragging_ = false;  // the person is dragging the sash
    bool sash_placed_by_hand_ = false;
};
