/*
 * Builds button faces that fit their label and paints them over a chosen background. SetPictures
 * only cuts the state pictures into slices; SetLabelText then measures the text, composes the
 * faces and sizes the button, so it has to be called after SetPictures, and again whenever the
 * pictures change. OnPaint draws the background, the face for the inherited state_ and the label,
 * in that order. The drawing and composing steps are virtual, so a subclass can replace one of
 * them and keep the rest.
 */
#include "dh_word_button.h"

#include <algorithm>

#include <wx/dcbuffer.h>

#include "theme_images.h"

namespace {

// Tiles `piece` horizontally into an image `width` wide, alpha included.
wxImage TileHorizontally(const wxImage& piece, int width)
{
    // The strip is not cleared because the tiles cover it, the last one being cut at the edge: a
    // piece 10 wide in a strip of 25 is pasted at 0, 10 and 20, with 5 columns of the last
    // showing.
    wxImage strip(std::max(width, 1), piece.GetHeight(), false);
    if (piece.HasAlpha())
        strip.SetAlpha();
    // The step must be positive or the loop never ends; SetPictures refuses a middle width below
    // 1.
    for (int x = 0; x < width; x += piece.GetWidth())
        strip.Paste(piece, x, 0);
    return strip;
}

} // namespace

DhWordButton::DhWordButton(wxWindow* parent, const wxPoint& position)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The size is provisional until SetLabelText fits the button to its normal face.
    Create(parent, kId, position, wxDefaultSize, wxBORDER_NONE);
    Bind(wxEVT_PAINT, &DhWordButton::OnPaint, this);
    BindMouse();
}

void DhWordButton::SetPictures(const wxBitmap& normal, int left_cap_width, int middle_width,
                               const wxBitmap& current, const wxBitmap& pressed)
{
    wxASSERT_MSG(normal.IsOk(), "normal.IsOk()");
    const wxBitmap* pictures[3] = {&normal, &current, &pressed};
    for (int state = 0; state < 3; ++state) {
        // Old slices are dropped first, so a state whose new picture is invalid does not keep its
        // earlier look.
        for (wxImage& slice : slices_[state])
            slice = wxImage();
        if (!pictures[state]->IsOk())
            continue;
        wxImage image = pictures[state]->ConvertToImage();
        MaskToAlpha(image);
        const int height = image.GetHeight();
        const int right_x = left_cap_width + middle_width;
        // All three slices need at least one column. A picture 30 wide with a left cap of 10 and a
        // middle of 12 leaves a right cap of 8; with a middle of 20 nothing is left, and the state
        // gets no slices.
        if (left_cap_width <= 0 || middle_width <= 0 || right_x >= image.GetWidth())
            continue;
        slices_[state][0] = image.GetSubImage(wxRect(0, 0, left_cap_width, height));
        slices_[state][1] = image.GetSubImage(wxRect(left_cap_width, 0, middle_width, height));
        slices_[state][2] = image.GetSubImage(wxRect(right_x, 0, image.GetWidth() - right_x, height));
    }
}

wxBitmap DhWordButton::ComposeFace(const wxImage& left, const wxImage& middle, const wxImage& right)
{
    if (!left.IsOk() || !middle.IsOk() || !right.IsOk())
        return wxNullBitmap;
    // Measured with the control's current font, which is why SetLabelText sets the font before
    // composing. An empty label still gets a middle one pixel wide. With caps of 10 and 8 and a
    // label 50 wide, the face is 68 wide.
    const int label_width = std::max(GetTextExtent(label_).x, 1);
    const wxImage stretched = TileHorizontally(middle, label_width);
    wxImage face(left.GetWidth() + label_width + right.GetWidth(), left.GetHeight(), true);
    if (left.HasAlpha()) {
        face.SetAlpha();
        std::fill_n(face.GetAlpha(), face.GetWidth() * face.GetHeight(), 0);
    }
    face.Paste(left, 0, 0);
    face.Paste(stretched, left.GetWidth(), 0);
    face.Paste(right, left.GetWidth() + label_width, 0);
    return wxBitmap(face);
}

void DhWordButton::SetLabelText(const wxString& text, const wxFont& font)
{
    label_ = text;
    SetLabel(text);
    SetFont(font);
    wxASSERT_MSG(slices_[0][0].IsOk(), "normal_bitmap_[0].IsOk()");
    label_x_ = slices_[0][0].IsOk() ? slices_[0][0].GetWidth() : 0;
    faces_[0] = ComposeFace(slices_[0][0], slices_[0][1], slices_[0][2]);
    if (faces_[0].IsOk()) {
        SetSize(faces_[0].GetSize());
        SetMinSize(faces_[0].GetSize());
        // The disabled face is derived from the composed normal face, so it exists only when that
        // one does.
        faces_[3] = wxBitmap(faces_[0].ConvertToImage().ConvertToDisabled(100));
    } else {
        faces_[3] = wxNullBitmap;
    }
    faces_[1] = ComposeFace(slices_[1][0], slices_[1][1], slices_[1][2]);
    faces_[2] = ComposeFace(slices_[2][0], slices_[2][1], slices_[2][2]);
    Refresh();
}

wxSize DhWordButton::DoGetBestSize() const
{
    return faces_[0].IsOk() ? faces_[0].GetSize() : wxSize(1, 1);
}

bool DhWordButton::SetBackgroundColour(const wxColour& colour)
{
    background_mode_ = kSolid;
    return DhButtonBase::SetBackgroundColour(colour);
}

void DhWordButton::DrawBackground(wxDC& dc)
{
    const wxSize size = GetClientSize();
    if (background_mode_ == kSolid || !background_.IsOk()) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(GetBackgroundColour()));
        dc.DrawRectangle(0, 0, size.x, size.y);
        return;
    }
    if (background_mode_ == kTiled) {
        // The strip is as wide as the button and keeps the picture's height, so the cut at the
        // button's y takes the matching rows: y 12 and height 20 take rows 12 to 31. It is rebuilt
        // on every paint.
        wxBitmap strip(std::max(size.x, 1), background_.GetHeight());
        FillBitmap(strip, background_);
        background_piece_ = CropBitmap(strip, 0, GetPosition().y, size.x, size.y);
    } else {
        const wxRect rect = GetRect();
        if (rect != piece_rect_) {
            piece_rect_ = rect;
            background_piece_ = CropBitmap(background_, rect.x, rect.y, rect.width, rect.height);
        }
    }
    if (background_piece_.IsOk())
        dc.DrawBitmap(background_piece_, 0, 0, false);
}

void DhWordButton::DrawStateFace(wxDC& dc, const wxBitmap& face, const wxBitmap& fallback)
{
    // A state without its own face shows the fallback, which OnPaint passes as the normal face; if
    // both are invalid, only the background and label appear.
    const wxBitmap& chosen = face.IsOk() ? face : fallback;
    if (chosen.IsOk())
        dc.DrawBitmap(chosen, 0, 0, true);
}

void DhWordButton::DrawLabel(wxDC& dc)
{
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(label_, label_x_, label_y_);
}

void DhWordButton::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    DrawBackground(dc);
    switch (state_) {
    case kHover:
        DrawStateFace(dc, faces_[1], faces_[0]);
        break;
    case kPressed:
    case kPressedAgain:
        DrawStateFace(dc, faces_[2], faces_[0]);
        break;
    case kDisabled:
        DrawStateFace(dc, faces_[3], faces_[0]);
        break;
    // Normal, released and left all look the same.
    default:
        DrawStateFace(dc, faces_[0], faces_[0]);
        break;
    }
    DrawLabel(dc);
}
