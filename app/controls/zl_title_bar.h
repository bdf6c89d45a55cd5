// ZLTitleBar: the skinned caption of a ZLResizableFrameBase: icon, title
// text, and minimise, maximise/restore and close buttons laid out from the
// margins, over a tiled background picture. Dragging the bar (or its title)
// moves the frame unless it is maximised. Every action needs the link to the
// frame to be on. GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

class ZLButton;
class ZLResizableFrameBase;
class wxStaticBitmap;
class wxStaticText;

class ZLTitleBar : public wxCustomBackgroundWindow<wxPanel> {
public:
    enum ButtonId { kClose = 10001, kMaximize = 10002, kRestore = 10003, kMinimize = 10004 };

    // The three pictures of each button are, in order, normal, hover and
    // pressed. The bar keeps its own references to every picture.
    ZLTitleBar(const wxBitmap& background, const wxBitmap& icon, const wxBitmap& minimize_normal,
               const wxBitmap& minimize_hover, const wxBitmap& minimize_pressed,
               const wxBitmap& maximize_normal, const wxBitmap& maximize_hover,
               const wxBitmap& maximize_pressed, const wxBitmap& restore_normal,
               const wxBitmap& restore_hover, const wxBitmap& restore_pressed,
               const wxBitmap& close_normal, const wxBitmap& close_hover,
               const wxBitmap& close_pressed, ZLResizableFrameBase* frame, const wxString& title,
               const wxPoint& position, const wxSize& size, const wxPoint& left_top_margin,
               const wxPoint& right_top_margin);

    void SetFrame(ZLResizableFrameBase* frame) { frame_ = frame; }
    void SetLinked(bool linked) { linked_ = linked; }
    void SetTitleFont(const wxFont& font);
    void SetTitleText(const wxString& title);
    void SetVerticalCentring(bool centre) { centre_vertically_ = centre; }
    void SetShowIcon(bool show);

    // Positions every child from the margins (also run on every size event).
    void LayoutChildren();

    wxStaticText* GetTitleControl() const { return title_; }
    wxStaticBitmap* GetIconControl() const { return icon_; }
    ZLButton* GetButton(int id) const;

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnButton(wxCommandEvent& event);

    ZLResizableFrameBase* frame_;
    bool linked_ = false;
    bool show_icon_ = true;
    bool centre_vertically_ = true;
    wxPoint left_margin_;
    wxPoint right_margin_;
    int icon_gap_ = 5;
    int button_gap_ = 0;
    wxStaticBitmap* icon_ = nullptr;
    wxStaticText* title_ = nullptr;
    ZLButton* close_ = nullptr;
    ZLButton* maximize_ = nullptr;
    ZLButton* restore_ = nullptr;
    ZLButton* minimize_ = nullptr;
    wxPoint drag_offset_;
};
