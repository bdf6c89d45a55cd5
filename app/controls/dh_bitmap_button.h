// DhBitmapButton: a picture button over a fixed background (a cut-out of a
// dialog's background picture, or a solid colour). Used for the about box's
// title buttons. The state pictures and the background are owned by the
// button. GUI thread only.
#pragma once

#include <memory>

#include <wx/bitmap.h>

#include "dh_button_base.h"

class DhBitmapButton : public DhButtonBase {
public:
    DhBitmapButton(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize, const wxValidator& validator = wxDefaultValidator);

    // Each setter takes ownership of the bitmap (null clears the picture).
    void SetNormalBitmap(wxBitmap* bitmap) { normal_.reset(bitmap); }
    void SetPressedBitmap(wxBitmap* bitmap) { pressed_.reset(bitmap); }
    void SetHoverBitmap(wxBitmap* bitmap) { hover_.reset(bitmap); }
    void SetDisabledBitmap(wxBitmap* bitmap) { disabled_.reset(bitmap); }
    // The background picture drawn under the state picture while the
    // background flag is set.
    void SetBackgroundBitmap(const wxBitmap& background) { background_ = background; }
    void SetUseBackgroundBitmap(bool use) { use_background_ = use; }
    bool UsesBackgroundBitmap() const { return use_background_; }

    // Selecting a background colour clears the background flag.
    bool SetBackgroundColour(const wxColour& colour) override;

protected:
    wxSize DoGetBestSize() const override { return GetSize(); }

private:
    void OnPaint(wxPaintEvent& event);

    std::unique_ptr<wxBitmap> normal_;
    std::unique_ptr<wxBitmap> pressed_;
    std::unique_ptr<wxBitmap> hover_;
    std::unique_ptr<wxBitmap> disabled_;
    wxBitmap background_;
    bool use_background_ = false;
};
