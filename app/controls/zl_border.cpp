/*
 * Lets the user resize a frame by dragging one of its edges or corners. A press captures the mouse
 * and stores the frame corner opposite the drag; each motion builds a new rectangle from that
 * fixed anchor and the mouse, and hands it to the frame. Nothing happens until SetLinked(true) is
 * called, as linked_ starts out false. The geometry is in two static functions that depend only on
 * their arguments.
 */
#include "zl_border.h"

#include "zl_frame.h"

namespace {

wxStockCursor CursorFor(int kind)
{
    switch (kind) {
    case ZLBorder::kTopLeft:
    case ZLBorder::kBottomRight:
        return wxCURSOR_SIZENWSE;
    case ZLBorder::kTop:
    case ZLBorder::kBottom:
        return wxCURSOR_SIZENS;
    case ZLBorder::kLeft:
    case ZLBorder::kRight:
        return wxCURSOR_SIZEWE;
    // Top right and bottom left share the other diagonal.
    default:
        return wxCURSOR_SIZENESW;
    }
}

} // namespace

ZLBorder::ZLBorder(int kind, ZLResizableFrameBase* frame, wxWindow* parent, const wxPoint& position,
                   const wxSize& size)
    : kind_(kind), frame_(frame)
{
    Create(parent, wxID_ANY, position, size, wxBORDER_NONE);
    SetCursor(wxCursor(CursorFor(kind)));
    Bind(wxEVT_LEFT_DOWN, &ZLBorder::OnLeftDown, this);
    Bind(wxEVT_MOTION, &ZLBorder::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &ZLBorder::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ZLBorder::OnCaptureLost, this);
}

// For a frame at (100, 50) sized 400 x 300, dragging the top left anchors (500, 350), and dragging
// the top right anchors (100, 350). The far edges are x + width and y + height, one past the last
// pixel, so that DragRect gets sizes by plain subtraction.
wxPoint ZLBorder::AnchorFor(int kind, const wxRect& r)
{
    switch (kind) {
    case kTopLeft:
    case kTop:
    case kLeft:
        return wxPoint(r.x + r.width, r.y + r.height);
    case kTopRight:
        return wxPoint(r.x, r.y + r.height);
    case kBottomLeft:
        return wxPoint(r.x + r.width, r.y);
    default:
        return wxPoint(r.x, r.y);
    }
}

// Edges change one dimension and take the other from the current size. Dragging the left edge to x
// 80 with anchor (500, 350) and size 400 x 300 gives (80, 50, 420, 300): the right side stays at
// 500.
wxRect ZLBorder::DragRect(int kind, const wxPoint& a, const wxPoint& m, const wxSize& s)
{
    switch (kind) {
    case kTopLeft:
        return wxRect(m.x, m.y, a.x - m.x, a.y - m.y);
    case kTop:
        return wxRect(a.x - s.x, m.y, s.x, a.y - m.y);
    case kTopRight:
        return wxRect(a.x, m.y, m.x - a.x, a.y - m.y);
    case kLeft:
        return wxRect(m.x, a.y - s.y, a.x - m.x, s.y);
    case kRight:
        return wxRect(a.x, a.y, m.x - a.x, s.y);
    case kBottomLeft:
        return wxRect(m.x, a.y, a.x - m.x, m.y - a.y);
    case kBottom:
        return wxRect(a.x, a.y, s.x, m.y - a.y);
    default:
        return wxRect(a.x, a.y, m.x - a.x, m.y - a.y);
    }
}

void ZLBorder::OnLeftDown(wxMouseEvent& event)
{
    if (linked_ && frame_ != nullptr) {
        if (!HasCapture())
            CaptureMouse();
        // Taken once per press, so the fixed corner does not drift as the frame changes during the
        // drag.
        anchor_ = AnchorFor(kind_, frame_->GetRect());
    }
    event.Skip();
}

void ZLBorder::OnMotion(wxMouseEvent& event)
{
    // Requiring the capture ties the motion to a press that began on this border, so anchor_
    // belongs to this drag.
    if (linked_ && frame_ != nullptr && !frame_->IsMaximized() && event.LeftIsDown() &&
        event.Dragging() && HasCapture()) {
        // The border moves along with the frame, so its client coordinates shift during the drag;
        // screen coordinates match the anchor.
        const wxPoint mouse = ClientToScreen(event.GetPosition());
        const wxRect rect = DragRect(kind_, anchor_, mouse, frame_->GetSize());
        frame_->SetBoundsWithinScreen(rect.GetPosition(), rect.GetSize());
    }
    event.Skip();
}

void ZLBorder::OnLeftUp(wxMouseEvent& event)
{
    // ReleaseMouse() may only be called while holding the capture, and a press on an unlinked
    // border never took it.
    if (HasCapture())
        ReleaseMouse();
    event.Skip();
}

void ZLBorder::OnCaptureLost(wxMouseCaptureLostEvent& event)
{
    event.Skip();
}
