// ZLResizableFrameBase: a caption-less top-level frame with a shaped outline
// (rounded top corners, or all four) and position/size changes checked
// against the primary screen. Its borders and title bar move and resize it
// only through SetBoundsWithinScreen() and MoveWithinScreen().
//
// Maximising is done by the frame itself (remembering the normal rectangle
// and filling the display's work area) rather than by the window manager:
// a shaped, caption-less window must behave the same with and without one.
// GUI thread only.
#pragma once

#include <wx/frame.h>

class ZLResizableFrameBase : public wxFrame {
public:
    ZLResizableFrameBase() = default;

    // Rebuilds the outline from the current size: a white rounded rectangle of
    // the corner radius on black; without round_all_corners the bottom
    // `radius` pixels are filled square.
    void ApplyShape();

    // Applies position and size only when 0 <= x < screen width,
    // 0 <= y < screen height, minimum width <= width <= screen width and
    // minimum height <= height <= screen height; otherwise ignores them.
    virtual void SetBoundsWithinScreen(const wxPoint& position, const wxSize& size);
    // Moves only when the position lies on the screen (same bounds).
    virtual void MoveWithinScreen(const wxPoint& position);
    // Close without force (the close event decides).
    virtual void OnCloseCommand(wxCommandEvent& event);

    void Maximize(bool maximize = true) override;
    bool IsMaximized() const override;
    void Restore() override;

    double GetCornerRadius() const { return corner_radius_; }
    void SetCornerRadius(double radius) { corner_radius_ = radius; }
    bool RoundsAllCorners() const { return round_all_corners_; }
    void SetRoundAllCorners(bool round) { round_all_corners_ = round; }

    // The outline picture: white where the window is, black elsewhere.
    static wxBitmap MakeShapeBitmap(const wxSize& size, double radius, bool round_all_corners);

    // Primary screen size used by the bounds checks.
    static wxSize ScreenSize();

protected:
    void OnSize(wxSizeEvent& event);
    // Binds the size handler; derived classes call it after Create().
    void BindShape();

private:
    double corner_radius_ = 8.0;
    bool round_all_corners_ = false;
    bool maximized_ = false;
    wxRect normal_rect_;
};
