// Labels, pictures and links that look transparent over a skinned parent:
// behind themselves they paint the exact piece of the parent's background
// picture that they cover, then the text or picture on top. The piece is cut
// again only when the control moves or changes size.
//
// The toolkit's own static text, bitmap and hyperlink controls on GTK paint
// through the native theme; these derive from the toolkit's generic
// (self-drawn) variants so that the erase handler decides what shows behind
// the glyphs. Without a background picture the erase handler does nothing.
// GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/generic/statbmpg.h>
#include <wx/generic/stattextg.h>

// The piece of a parent's background picture under a control.
class DhBackgroundPiece {
public:
    // The picture is not owned; null means none.
    void SetPicture(const wxBitmap* picture) { picture_ = picture; rect_ = wxRect(); piece_ = wxNullBitmap; }
    const wxBitmap* GetPicture() const { return picture_; }

    // Cuts the piece for `rect` (parent coordinates) unless it was cut for
    // that rectangle already; the height and width are clipped to the
    // picture. Returns true when a new piece was cut.
    bool Update(const wxRect& rect);
    const wxBitmap& GetPiece() const { return piece_; }
    const wxRect& GetRect() const { return rect_; }

    // Draws the piece at (0, 0) on `dc` (no mask); nothing without a picture.
    void Draw(wxWindow* control, wxDC* dc);

private:
    const wxBitmap* picture_ = nullptr;
    wxRect rect_;
    wxBitmap piece_;
};

class DhStaticTextBase : public wxGenericStaticText {
public:
    DhStaticTextBase();
    bool Create(wxWindow* parent, wxWindowID id, const wxString& label,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = 0, const wxString& name = wxStaticTextNameStr);
    void SetBackgroundPicture(const wxBitmap* picture) { piece_.SetPicture(picture); Refresh(); }
    const DhBackgroundPiece& GetBackgroundPiece() const { return piece_; }

private:
    void OnEraseBackground(wxEraseEvent& event);
    DhBackgroundPiece piece_;
};

// White text by default.
class DhStaticText : public DhStaticTextBase {
public:
    DhStaticText() = default;
};

class DhStaticBitmapBase : public wxGenericStaticBitmap {
public:
    DhStaticBitmapBase();
    bool Create(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = 0, const wxString& name = wxStaticBitmapNameStr);
    void SetBackgroundPicture(const wxBitmap* picture) { piece_.SetPicture(picture); Refresh(); }
    const DhBackgroundPiece& GetBackgroundPiece() const { return piece_; }

private:
    void OnEraseBackground(wxEraseEvent& event);
    DhBackgroundPiece piece_;
};

class DhStaticBitmap : public DhStaticBitmapBase {
public:
    DhStaticBitmap() = default;
};

class DhHyperLinkCtrlBase : public wxGenericHyperlinkCtrl {
public:
    DhHyperLinkCtrlBase();
    bool Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxString& url,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxHL_DEFAULT_STYLE, const wxString& name = wxHyperlinkCtrlNameStr);
    void SetBackgroundPicture(const wxBitmap* picture) { piece_.SetPicture(picture); Refresh(); }
    const DhBackgroundPiece& GetBackgroundPiece() const { return piece_; }
    bool HasTransparentBackground() override { return true; }

private:
    void OnEraseBackground(wxEraseEvent& event);
    DhBackgroundPiece piece_;
};

class DhHyperLinkCtrl : public DhHyperLinkCtrlBase {
public:
    DhHyperLinkCtrl() = default;
};
