// DhWordButton: a button whose picture is stretched around a text label (the
// tool bar's export button). Each state picture is cut into a left cap, a
// stretchable middle and a right cap; a face is composed as left cap, the
// middle tiled to the label's width, right cap, so the caps keep their widths
// whatever the label. The button sizes itself to its normal face.
//
// Background modes: 0 the piece of the background picture under the
// button's rectangle, 1 the background picture tiled horizontally (the piece
// at the button's y), 2 the solid background colour.
// GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/font.h>

#include "dh_button_base.h"

class DhWordButton : public DhButtonBase {
public:
    static constexpr wxWindowID kId = 102;
    enum BackgroundMode { kCutFromParent = 0, kTiled = 1, kSolid = 2 };

    DhWordButton(wxWindow* parent, const wxPoint& position = wxDefaultPosition);

    // Cuts the state pictures into caps and middles. `normal` is required;
    // `current` and `pressed` are used when valid. A normal picture with a
    // mask and no alpha gets an alpha channel first.
    virtual void SetPictures(const wxBitmap& normal, int left_cap_width, int middle_width,
                             const wxBitmap& current, const wxBitmap& pressed);

    // Stores the label (GetLabel() tells it), applies `font`, recomposes the
    // faces and resizes the button to the normal face. The label's x is the
    // left cap's width.
    void SetLabelText(const wxString& text, const wxFont& font);

    void SetBackgroundMode(int mode) { background_mode_ = mode; }
    void SetBackgroundBitmap(const wxBitmap& background) { background_ = background; }
    void SetLabelY(int y) { label_y_ = y; }
    bool SetBackgroundColour(const wxColour& colour) override;

    int GetBackgroundMode() const { return background_mode_; }
    wxPoint GetLabelPosition() const { return wxPoint(label_x_, label_y_); }
    const wxBitmap& GetNormalFace() const { return faces_[0]; }
    const wxBitmap& GetCurrentFace() const { return faces_[1]; }
    const wxBitmap& GetPressedFace() const { return faces_[2]; }
    const wxBitmap& GetDisabledFace() const { return faces_[3]; }

protected:
    wxSize DoGetBestSize() const override;
    virtual void DrawStateFace(wxDC& dc, const wxBitmap& face, const wxBitmap& fallback);
    virtual void DrawBackground(wxDC& dc);
    virtual void DrawLabel(wxDC& dc);
    virtual wxBitmap ComposeFace(const wxImage& left, const wxImage& middle, const wxImage& right);

private:
    void OnPaint(wxPaintEvent& event);

    // [state][piece]: states normal, current, pressed; pieces left, middle, right.
    wxImage slices_[3][3];
    wxBitmap faces_[4];
    int background_mode_ = kSolid;
    wxBitmap background_;
    wxBitmap background_piece_;
    wxRect piece_rect_;
    wxString label_;
    int label_x_ = 0;
    int label_y_ = 0;
};
