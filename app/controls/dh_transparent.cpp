/*
 * Makes three kinds of control look transparent by painting the part of a background picture that
 * lies under them. Each control owns a DhBackgroundPiece, and its erase handler asks that object
 * to cut the piece if needed and draw it. The picture is only pointed to and is read on each
 * erase, so it must outlive its use here. Its pixels are cached in the piece, so after changing
 * them in place the setter has to be called again.
 */
#include "dh_transparent.h"

#include <algorithm>

#include <wx/dcclient.h>

#include "theme_images.h"

bool DhBackgroundPiece::Update(const wxRect& rect)
{
    if (picture_ == nullptr || !picture_->IsOk())
        return false;
    // An unchanged rectangle is cut again if the last cut gave no valid bitmap, unless the
    // rectangle is empty.
    if (rect == rect_ && (piece_.IsOk() || rect_.IsEmpty()))
        return false;
    rect_ = rect;
    // The cut stops at the picture's right and bottom edges: at x 150 in a picture 200 wide, a
    // width of 80 becomes min(80, 50) = 50. rect_ keeps the unclipped rectangle so that the
    // comparison above still matches next time.
    wxRect clipped = rect;
    clipped.height = std::min(clipped.height, picture_->GetHeight() - clipped.y);
    clipped.width = std::min(clipped.width, picture_->GetWidth() - clipped.x);
    piece_ = CropBitmap(*picture_, clipped.x, clipped.y, clipped.width, clipped.height);
    return true;
}

void DhBackgroundPiece::Draw(wxWindow* control, wxDC* dc)
{
    if (picture_ == nullptr || !picture_->IsOk())
        return;
    // GetRect() is relative to the parent, so the picture is taken to start at the parent's client
    // origin.
    Update(control->GetRect());
    if (!piece_.IsOk())
        return;
    if (dc != nullptr) {
        dc->DrawBitmap(piece_, 0, 0, false);
    } else {
        wxClientDC client(control);
        client.DrawBitmap(piece_, 0, 0, false);
    }
}

DhStaticTextBase::DhStaticTextBase()
{
    SetBackgroundStyle(wxBG_STYLE_ERASE);
}

bool DhStaticTextBase::Create(wxWindow* parent, wxWindowID id, const wxString& label,
                              const wxPoint& position, const wxSize& size, long style,
                              const wxString& name)
{
    if (!wxGenericStaticText::Create(parent, id, label, position, size, style, name))
        return false;
    SetForegroundColour(*wxWHITE);
    Bind(wxEVT_ERASE_BACKGROUND, &DhStaticTextBase::OnEraseBackground, this);
    return true;
}

void DhStaticTextBase::OnEraseBackground(wxEraseEvent& event)
{
    // The event is not skipped, so default erasing does not paint over the piece.
    piece_.Draw(this, event.GetDC());
}

DhStaticBitmapBase::DhStaticBitmapBase()
{
    SetBackgroundStyle(wxBG_STYLE_ERASE);
}

bool DhStaticBitmapBase::Create(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap,
                                const wxPoint& position, const wxSize& size, long style,
                                const wxString& name)
{
    if (!wxGenericStaticBitmap::Create(parent, id, bitmap, position, size, style, name))
        return false;
    Bind(wxEVT_ERASE_BACKGROUND, &DhStaticBitmapBase::OnEraseBackground, this);
    return true;
}

void DhStaticBitmapBase::OnEraseBackground(wxEraseEvent& event)
{
    piece_.Draw(this, event.GetDC());
}

DhHyperLinkCtrlBase::DhHyperLinkCtrlBase()
{
    SetBackgroundStyle(wxBG_STYLE_ERASE);
}

bool DhHyperLinkCtrlBase::Create(wxWindow* parent, wxWindowID id, const wxString& label,
                                 const wxString& url, const wxPoint& position, const wxSize& size,
                                 long style, const wxString& name)
{
    if (!wxGenericHyperlinkCtrl::Create(parent, id, label, url, position, size, style, name))
        return false;
    Bind(wxEVT_ERASE_BACKGROUND, &DhHyperLinkCtrlBase::OnEraseBackground, this);
    return true;
}

void DhHyperLinkCtrlBase::OnEraseBackground(wxEraseEvent& event)
{
    piece_.Draw(this, event.GetDC());
}
