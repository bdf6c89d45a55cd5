// ZLHistogramCtrl: a horizontal bar split into parts, each drawn by tiling
// its own pattern picture over its share of the width, inside a rounded
// light-grey outline (the device summary's storage bar). Around the rounded
// corners the bar shows its parent's tiled background picture.
//
// The last part is never measured: it fills whatever the other parts leave,
// so its own fraction does not change the drawing. Fractions below 0 count
// as 0; parts that together pass the width are cut at the right edge.
// The control owns its parts, their patterns and its background copy.
// GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

#include <memory>
#include <vector>

class ZlHistogramPart {
public:
    // Takes ownership of `pattern` (may be null: the part then draws nothing
    // of its own and lets the bar's ground show).
    explicit ZlHistogramPart(wxBitmap* pattern) : pattern_(pattern) {}
    virtual ~ZlHistogramPart() = default;

    const wxBitmap* GetPattern() const { return pattern_.get(); }
    double GetFraction() const { return fraction_; }
    void SetFraction(double fraction) { fraction_ = fraction; }

private:
    std::unique_ptr<wxBitmap> pattern_;
    double fraction_ = 0;
};

class ZLHistogramCtrl : public wxControl {
public:
    static constexpr int kDefaultHeight = 28;

    // `background`: the picture the parent tiles behind itself, copied (may
    // be the null bitmap: the erase event then goes to the toolkit).
    ZLHistogramCtrl(wxWindow* parent, const wxBitmap& background, double corner_radius = 3.25,
                    wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
                    const wxSize& size = wxSize(-1, kDefaultHeight));

    // Appends a part; the bar owns it.
    void AddPart(ZlHistogramPart* part);
    size_t GetPartCount() const { return parts_.size(); }
    ZlHistogramPart* GetPart(size_t index) const { return index < parts_.size() ? parts_[index].get() : nullptr; }
    // Sets a part's fraction (ignored for a missing index), then repaints
    // and updates at once.
    void SetPartFraction(size_t index, double fraction);
    double GetCornerRadius() const { return corner_radius_; }

    // Left edge and width of every part for a bar `width` pixels wide, in
    // part order; the last part takes the rest. Exposed for tests.
    std::vector<std::pair<int, int>> PartSpans(int width) const;

    // The bar as painted (no outline or background), for tests: a bitmap of
    // the control's size, or the null bitmap when there are no parts.
    wxBitmap RenderBar(const wxSize& size) const;

protected:
    wxSize DoGetBestSize() const override { return wxSize(100, kDefaultHeight); }

private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnSize(wxSizeEvent& event);

    wxBitmap background_;
    double corner_radius_;
    std::vector<std::unique_ptr<ZlHistogramPart>> parts_;
};
