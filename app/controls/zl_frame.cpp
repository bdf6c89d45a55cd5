/*
 * Shapes a frame from a black-and-white picture of its outline and filters requests to move or
 * resize it. Once BindShape() has run, a size event leads through OnSize() to ApplyShape(), so the
 * outline follows the size. Maximize() and Restore() share maximized_ and normal_rect_, and call
 * SetSize() directly, past the screen checks.
 */
#include "zl_frame.h"

#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/region.h>
#include <wx/settings.h>

void ZLResizableFrameBase::BindShape()
{
    Bind(wxEVT_SIZE, &ZLResizableFrameBase::OnSize, this);
}

wxBitmap ZLResizableFrameBase::MakeShapeBitmap(const wxSize& size, double radius, bool round_all_corners)
{
    wxBitmap outline(size.x, size.y, 24);
    wxMemoryDC dc(outline);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetPen(*wxWHITE_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRoundedRectangle(0, 0, size.x, size.y, radius);
    // For a 100 x 80 frame with radius 8 this fills y 72 to 79, covering both bottom corners.
    if (!round_all_corners) {
        const int square = static_cast<int>(radius);
        dc.DrawRectangle(0, size.y - square, size.x, square);
    }
    // The bitmap must leave the DC before it is used elsewhere.
    dc.SelectObject(wxNullBitmap);
    return outline;
}

// SetCornerRadius() and SetRoundAllCorners() only store values; they show at the next call here.
void ZLResizableFrameBase::ApplyShape()
{
    const wxSize size = GetSize();
    if (size.x <= 0 || size.y <= 0)
        return;
    SetShape(wxRegion(MakeShapeBitmap(size, corner_radius_, round_all_corners_), *wxBLACK));
}

void ZLResizableFrameBase::OnSize(wxSizeEvent& event)
{
    ApplyShape();
    event.Skip();
}

wxSize ZLResizableFrameBase::ScreenSize()
{
    return wxSize(wxSystemSettings::GetMetric(wxSYS_SCREEN_X),
                  wxSystemSettings::GetMetric(wxSYS_SCREEN_Y));
}

void ZLResizableFrameBase::SetBoundsWithinScreen(const wxPoint& position, const wxSize& size)
{
    const wxSize screen = ScreenSize();
    const wxSize minimum = GetMinSize();
    // Only the top left corner is tested: on a 1920-wide screen x = 1919 passes and x = -1 drops
    // the whole request.
    if (position.x < 0 || position.x >= screen.x || position.y < 0 || position.y >= screen.y)
        return;
    if (size.x < minimum.x || size.x > screen.x || size.y < minimum.y || size.y > screen.y)
        return;
    SetSize(position.x, position.y, size.x, size.y);
}

void ZLResizableFrameBase::MoveWithinScreen(const wxPoint& position)
{
    const wxSize screen = ScreenSize();
    if (position.x < 0 || position.x >= screen.x || position.y < 0 || position.y >= screen.y)
        return;
    Move(position);
}

void ZLResizableFrameBase::OnCloseCommand(wxCommandEvent&)
{
    Close(false);
}

void ZLResizableFrameBase::Maximize(bool maximize)
{
    // A repeated maximise must not overwrite normal_rect_ with the maximised rectangle.
    if (maximize == maximized_)
        return;
    if (maximize) {
        normal_rect_ = GetRect();
        const int index = wxDisplay::GetFromWindow(this);
        const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
        maximized_ = true;
        SetSize(area);
    } else {
        maximized_ = false;
        SetSize(normal_rect_);
    }
}

bool ZLResizableFrameBase::IsMaximized() const
{
    return maximized_;
}

void ZLResizableFrameBase::Restore()
{
    if (IsIconized())
        Iconize(false);
    if (maximized_)
        Maximize(false);
}
