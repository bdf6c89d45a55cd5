// The about box: a skinned, caption-less dialog with its own close and
// minimise buttons, draggable by its background, showing the application
// icon, the product name and version, a rights notice and a link to the
// product's home page. AboutDialogBase is the skinned dialog frame;
// AboutDialog supplies the content. GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

class wxButton;

class AboutDialogBase : public wxDialog {
public:
    enum Id { kCloseId = 2, kMinimizeId = 3 };
    // Size used when the background picture is missing.
    static constexpr int kFallbackWidth = 440;
    static constexpr int kFallbackHeight = 280;

    AboutDialogBase() = default;

    // Creates the dialog over `background` (a null bitmap gets the fallback
    // size and a plain white ground), then the title buttons, the content
    // and the Ok button, applies the rounded shape and centres it.
    virtual bool CreateDialog(const wxBitmap& background, wxWindow* parent, wxWindowID id, const wxString& title,
                              const wxPoint& position, const wxSize& size, long style);

    const wxBitmap& GetBackgroundPicture() const { return background_; }
    const wxBitmap& GetIconBitmap() const { return icon_; }
    wxButton* GetOkButton() const { return ok_; }

protected:
    virtual void OnPaint(wxPaintEvent& event);
    virtual void DrawTitle(wxDC& dc);
    virtual void DrawBackground(wxDC& dc);
    virtual void AddOkButton();
    virtual void AddContent() {}
    virtual void AddTitleButtons();
    virtual void OnStartDrag(wxMouseEvent& event);
    virtual void OnDrag(wxMouseEvent& event);
    virtual void OnEndDrag(wxMouseEvent& event);
    virtual void ApplyShape(int width, int height);

    // The piece of the background under `rect` (for children drawn over it).
    wxBitmap BackgroundPiece(const wxRect& rect) const;

    wxBitmap background_;
    wxBitmap icon_;
    wxPoint drag_offset_;
    wxButton* ok_ = nullptr;

private:
    void OnEndModalCommand(wxCommandEvent& event);
    void OnMinimizeFrame(wxCommandEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
};

class AboutDialog : public AboutDialogBase {
public:
    AboutDialog() = default;

    // Texts shown (for tests).
    wxString GetNameText() const { return name_text_; }
    wxString GetNoticeText() const { return notice_text_; }
    wxString GetLinkUrl() const { return link_url_; }

protected:
    void AddContent() override;

private:
    wxString name_text_;
    wxString notice_text_;
    wxString link_url_;
};

// The rights notice: translated prefix, the build year, the maker, the
// translated suffix.
wxString AboutRightsNotice();

// The About command: builds the box over "image/dialog/info_bg.png", shows
// it modally and destroys it.
void ShowAboutBox();
