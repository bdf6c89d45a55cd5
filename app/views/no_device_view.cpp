// The getting-started page.
#include "no_device_view.h"

#include "theme_images.h"

#include <wx/generic/statbmpg.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
const wxColour kTitleColour(29, 35, 44);
const wxColour kHelpColour(60, 70, 86);
}  // namespace

NoDeviceView::NoDeviceView(wxWindow* parent, const wxBitmap& background) : background_(background)
{
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    if (background_.IsOk())
        SetBackgroundBitmap(background_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(40);
    title_ = new wxStaticText(this, wxID_ANY, wxString());
    title_->SetFont(wxFont(30, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    title_->SetForegroundColour(kTitleColour);
    sizer->Add(title_, 0, wxEXPAND | wxLEFT, 40);
    sizer->AddSpacer(20);
    sizer->Add(new wxGenericStaticBitmap(this, wxID_ANY, ThemeBitmap("image/client/getting-started/not_connect.png")),
               0, wxLEFT, 40);
    sizer->AddSpacer(20);
    help_ = new wxStaticText(this, wxID_ANY, wxString());
    help_->SetFont(wxFont(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    help_->SetForegroundColour(kHelpColour);
    sizer->Add(help_, 0, wxEXPAND | wxLEFT, 40);
    sizer->AddStretchSpacer(1);
    sizer->Add(new wxGenericStaticBitmap(this, wxID_ANY, ThemeBitmap("image/client/getting-started/cable.png")), 0,
               wxALIGN_RIGHT | wxRIGHT, 25);
    SetSizer(sizer);
    Relabel();
}

void NoDeviceView::Relabel()
{
    title_->SetLabel(_("Getting Started"));
    help_->SetLabel(
        _("No device detected! Please try to fix it as below:\n\n"
          " 1. Connect the device to this computer with its USB cable.\n"
          " 2. Unlock the device with its passcode.\n"
          " 3. When the device asks whether to trust this computer, tap \"Trust\".\n"
          " 4. Press Refresh.\n"));
    Layout();
}

wxString NoDeviceView::GetTitleText() const { return title_->GetLabel(); }
wxString NoDeviceView::GetHelpText() const { return help_->GetLabel(); }
