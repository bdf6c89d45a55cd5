// The skinned about box.
#include "about_dialog.h"

#include "dh_bitmap_button.h"
#include "dh_transparent.h"
#include "domain_option.h"
#include "links.h"
#include "paths.h"
#include "product.h"
#include "theme_images.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/intl.h>
#include <wx/region.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/tokenzr.h>
#include <wx/toplevel.h>

namespace {

// Centres a child horizontally at `y`.
void CentreAt(wxWindow* child, int dialog_width, int y)
{
    // The best size depends on the label and font, so both must be set before the call. A child
    // wider than the dialog gets a negative x and sticks out equally on both sides.
    const wxSize size = child->GetBestSize();
    child->SetSize((dialog_width - size.x) / 2, y, size.x, size.y);
}

// Makes a heap copy for the button setters that take a pointer. A theme picture that failed to
// load becomes nullptr rather than a pointer to an invalid bitmap.
wxBitmap* Owned(const wxBitmap& bitmap)
{
    return bitmap.IsOk() ? new wxBitmap(bitmap) : nullptr;
}

}  // namespace

wxString AboutRightsNotice()
{
    const wxString date = __DATE__;
    // __DATE__ reads like "Jan  5 2024", with a padded day, so the text after the last space is
    // the year this source was compiled.
    const wxString year = date.AfterLast(' ');
    return _("Copyright (c) ") + year + " " + wxString(kMakerName) + _(". All rights reserved.");
}

// Builds the whole box and returns false only when the window itself can't be created. The order
// matters: the background and client size must be settled before the children are placed, because
// they crop the one and measure the other.
bool AboutDialogBase::CreateDialog(const wxBitmap& background, wxWindow* parent, wxWindowID id,
                                   const wxString& title, const wxPoint& position, const wxSize& size, long style)
{
    background_ = background;
    wxSize dialog_size = size;
    // wxDefaultSize is (-1, -1), so it selects the picture's own size. Without a picture the
    // fallback size applies even when the caller passed a valid one.
    if (!background_.IsOk() || dialog_size.x <= 0 || dialog_size.y <= 0) {
        dialog_size = background_.IsOk() ? background_.GetSize() : wxSize(kFallbackWidth, kFallbackHeight);
    }
    if (!background_.IsOk()) {
        // A plain white ground keeps the box readable without its picture.
        background_ = wxBitmap(dialog_size);
        wxMemoryDC dc(background_);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    // wxAutoBufferedPaintDC in OnPaint() requires this style; it also stops the system from
    // erasing the background before each paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxDialog::Create(parent, id, title, position, dialog_size, style))
        return false;
    // The children are placed by position; a sizer holding only a spacer of
    // the picture's size gives the dialog its size (GTK shrinks a dialog
    // without one to nothing when it is shown).
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(dialog_size.x, dialog_size.y);
    SetSizerAndFit(sizer);
    Bind(wxEVT_PAINT, &AboutDialogBase::OnPaint, this);

    const wxBitmap application = ThemeBitmap("application/application.png");
    if (application.IsOk())
        icon_ = wxBitmap(application.ConvertToImage().Scale(80, 80, wxIMAGE_QUALITY_HIGH));

    // These steps run here rather than in a constructor, so that AddContent() reaches the derived
    // class's version.
    AddTitleButtons();
    AddContent();
    AddOkButton();
    ApplyShape(dialog_size.x, dialog_size.y);

    // All three ids end the box the same way, so the caller can't tell which button closed it.
    Bind(wxEVT_BUTTON, &AboutDialogBase::OnEndModalCommand, this, kCloseId);
    Bind(wxEVT_BUTTON, &AboutDialogBase::OnEndModalCommand, this, wxID_CLOSE);
    Bind(wxEVT_BUTTON, &AboutDialogBase::OnEndModalCommand, this, wxID_OK);
    Bind(wxEVT_BUTTON, &AboutDialogBase::OnMinimizeFrame, this, kMinimizeId);
    Bind(wxEVT_LEFT_DOWN, &AboutDialogBase::OnStartDrag, this);
    Bind(wxEVT_MOTION, &AboutDialogBase::OnDrag, this);
    Bind(wxEVT_LEFT_UP, &AboutDialogBase::OnEndDrag, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &AboutDialogBase::OnCaptureLost, this);
    // Without a parent this centres the box on the screen.
    CentreOnParent(wxBOTH);
    return true;
}

wxBitmap AboutDialogBase::BackgroundPiece(const wxRect& rect) const
{
    return CropBitmap(background_, rect.x, rect.y, rect.width, rect.height);
}

void AboutDialogBase::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    DrawBackground(dc);
    DrawTitle(dc);
}

void AboutDialogBase::DrawBackground(wxDC& dc)
{
    if (background_.IsOk())
        dc.DrawBitmap(background_, 0, 0, false);
}

void AboutDialogBase::DrawTitle(wxDC& dc)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(10);
    font.MakeBold();
    dc.SetFont(font);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(GetTitle(), 20, 6);
}

void AboutDialogBase::AddTitleButtons()
{
    const int width = GetClientSize().x;
    const wxBitmap close = ThemeBitmap("image/title/close_normal.png");
    // Without a close picture the minimize button moves into its place. At width 400 with 20-pixel
    // pictures, close sits at x 376 and minimize at 355; with no close picture, minimize sits at
    // 375.
    int close_x = width - 4;
    if (close.IsOk()) {
        close_x = width - close.GetWidth() - 4;
        auto* button = new DhBitmapButton(this, kCloseId, wxPoint(close_x, 2), close.GetSize());
        button->SetNormalBitmap(Owned(close));
        button->SetHoverBitmap(Owned(ThemeBitmap("image/title/close_hover.png")));
        button->SetPressedBitmap(Owned(ThemeBitmap("image/title/close_pressed.png")));
        // The piece must be cut at the button's own position and size, or the picture behind the
        // button would not line up with the dialog's.
        button->SetBackgroundBitmap(BackgroundPiece(wxRect(wxPoint(close_x, 2), close.GetSize())));
        button->SetUseBackgroundBitmap(true);
    }
    const wxBitmap minimize = ThemeBitmap("image/title/minimize_normal.png");
    if (minimize.IsOk()) {
        const int x = close_x - minimize.GetWidth() - 1;
        auto* button = new DhBitmapButton(this, kMinimizeId, wxPoint(x, 2), minimize.GetSize());
        button->SetNormalBitmap(Owned(minimize));
        button->SetHoverBitmap(Owned(ThemeBitmap("image/title/minimize_hover.png")));
        button->SetPressedBitmap(Owned(ThemeBitmap("image/title/minimize_pressed.png")));
        button->SetBackgroundBitmap(BackgroundPiece(wxRect(wxPoint(x, 2), minimize.GetSize())));
        button->SetUseBackgroundBitmap(true);
    }
}

void AboutDialogBase::AddOkButton()
{
    ok_ = new wxButton(this, wxID_OK, _("Ok"));
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPointSize(10);
    font.MakeBold();
    ok_->SetFont(font);
    // Measured after SetFont(), since the bold font changes the text's extent.
    wxSize size = ok_->GetTextExtent(ok_->GetLabel());
    size.x += 16;
    size.y += 8;
    // GTK buttons need room for their own frame; never smaller than that.
    size.IncTo(ok_->GetBestSize());
    // 16 pixels above the bottom edge (not 40): a GTK button is taller than
    // its text plus 8 and would otherwise touch the link above it.
    const wxSize dialog = GetClientSize();
    ok_->SetSize(dialog.x - size.x - 20, dialog.y - size.y - 16, size.x, size.y);
}

void AboutDialogBase::ApplyShape(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // White pixels become the window's area and black ones are cut away, which leaves rounded
    // corners of radius 8.
    wxBitmap mask(width, height, 24);
    {
        // The inner block ends the DC's life, which releases the bitmap before wxRegion reads it.
        wxMemoryDC dc(mask);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        dc.SetPen(*wxWHITE_PEN);
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRoundedRectangle(0, 0, width, height, 8);
    }
    SetShape(wxRegion(mask, *wxBLACK));
}

void AboutDialogBase::OnStartDrag(wxMouseEvent& event)
{
    if (!HasCapture())
        CaptureMouse();
    // Keeps the pointer's distance from the window's corner. With the window at (100, 100) and a
    // press at screen (130, 110), the offset is (30, 10); moving to (150, 120) then puts the
    // window at (120, 110).
    drag_offset_ = ClientToScreen(event.GetPosition()) - GetPosition();
}

void AboutDialogBase::OnDrag(wxMouseEvent& event)
{
    if (event.Dragging() && event.LeftIsDown() && HasCapture())
        Move(ClientToScreen(event.GetPosition()) - drag_offset_);
}

void AboutDialogBase::OnEndDrag(wxMouseEvent&)
{
    if (HasCapture())
        ReleaseMouse();
}

// wxWidgets asserts when a window that captured the mouse leaves this event unhandled. Nothing
// needs resetting, because OnDrag() checks HasCapture() itself.
void AboutDialogBase::OnCaptureLost(wxMouseCaptureLostEvent&) {}

void AboutDialogBase::OnEndModalCommand(wxCommandEvent&)
{
    if (HasCapture())
        ReleaseMouse();
    // EndModal() is valid only while ShowModal() runs; a box shown modelessly is hidden, not
    // destroyed.
    if (IsModal())
        EndModal(wxID_OK);
    else
        Hide();
}

void AboutDialogBase::OnMinimizeFrame(wxCommandEvent&)
{
    // Minimizes the application's top window rather than this box, and does nothing when there is
    // none.
    if (wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr) {
        if (auto* frame = dynamic_cast<wxTopLevelWindow*>(top))
            frame->Iconize(true);
    }
}

// The vertical positions are fixed to the picture's layout: icon at 36, name at 120, notice at
// 150, link at 190. An icon 80 pixels high ends at 116, just above the name.
void AboutDialog::AddContent()
{
    const int width = GetClientSize().x;

    auto* icon = new DhStaticBitmap();
    icon->Create(this, wxID_ANY, GetIconBitmap());
    icon->SetBackgroundPicture(&background_);
    CentreAt(icon, width, 36);

    const DomainOption options(GetOptionFilePath());
    // The address serves as both the visible label and the link's target.
    link_url_ = options.GetHomeUrl();
    auto* link = new DhHyperLinkCtrl();
    link->Create(this, wxID_ANY, link_url_, link_url_);
    wxFont link_font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    link_font.MakeUnderlined();
    link->SetFont(link_font);
    link->SetBackgroundPicture(&background_);
    // The handler doesn't skip the event, so it counts as handled here.
    link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& event) { OpenLinkInBrowser(event.GetURL()); });
    CentreAt(link, width, 190);

    name_text_ = GetProductDisplayName() + " " + kProgramVersion;
    auto* name = new DhStaticText();
    name->Create(this, wxID_ANY, name_text_);
    name->SetForegroundColour(*wxBLACK);
    name->SetBackgroundPicture(&background_);
    CentreAt(name, width, 120);

    notice_text_ = AboutRightsNotice();
    auto* notice = new DhStaticText();
    notice->Create(this, wxID_ANY, notice_text_);
    notice->SetForegroundColour(*wxBLACK);
    notice->SetBackgroundPicture(&background_);
    CentreAt(notice, width, 150);
}

void ShowAboutBox()
{
    const wxBitmap background = ThemeBitmap("image/dialog/info_bg.png");
    // The dialog can live on the stack because ShowModal() returns only after the box is closed.
    AboutDialog dialog;
    if (!dialog.CreateDialog(background, nullptr, wxID_ANY, _("About"), wxDefaultPosition,
                             background.IsOk() ? background.GetSize() : wxDefaultSize,
                             wxBORDER_NONE | wxFRAME_SHAPED))
        return;
    dialog.ShowModal();
}
