// ZLBorder: one resize edge or corner of a ZLResizableFrameBase, drawn by
// tiling its background picture. Dragging it resizes the linked frame through
// the frame's screen-bounds check, never while the frame is maximised.
// GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

class ZLResizableFrameBase;

class ZLBorder : public wxCustomBackgroundWindow<wxPanel> {
public:
    enum Kind {
        kTopLeft = 0,
        kTop = 1,
        kTopRight = 2,
        kLeft = 3,
        kRight = 4,
        kBottomLeft = 5,
        kBottom = 6,
        kBottomRight = 7,
    };

    ZLBorder(int kind, ZLResizableFrameBase* frame, wxWindow* parent,
             const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    void SetFrame(ZLResizableFrameBase* frame) { frame_ = frame; }
    void SetLinked(bool linked) { linked_ = linked; }
    int GetKind() const { return kind_; }

    // The corner of the frame's rectangle (x, y, w, h) that stays put while
    // this kind of border is dragged.
    static wxPoint AnchorFor(int kind, const wxRect& frame_rect);
    // New frame rectangle for a drag of `kind` with the mouse at `mouse`
    // (screen coordinates), anchor `anchor` and current frame size `size`.
    static wxRect DragRect(int kind, const wxPoint& anchor, const wxPoint& mouse, const wxSize& size);

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    int kind_;
    ZLResizableFrameBase* frame_;
    bool linked_ = false;
    wxPoint anchor_;
};
