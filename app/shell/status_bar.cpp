/*
 * Shows a line of text and a gauge side by side over a background picture. EVT_STATUS_UPDATE
 * drives both: its string goes through SetText and its integer becomes the gauge position. The two
 * controls sit in an inner panel with its own sizer, so a new text has to be laid out in the panel
 * first and then in the bar.
 */
#include "status_bar.h"

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app_events.h"

StatusBar::StatusBar(wxWindow* parent, const wxPoint& position, const wxSize& size)
{
    Create(parent, wxID_ANY, position, size, wxTAB_TRAVERSAL | wxBORDER_NONE);
    outer_sizer_ = new wxBoxSizer(wxHORIZONTAL);
    // The inner panel carries the same picture as the bar, which it covers
    // exactly, so it reads as transparent.
    inner_ = new wxCustomBackgroundWindow<wxPanel>();
    inner_->Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    inner_sizer_ = new wxBoxSizer(wxHORIZONTAL);
    label_ = new wxStaticText(inner_, wxID_ANY, wxEmptyString);
    label_->SetFont(wxFont(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    inner_sizer_->Add(label_, 0, wxALIGN_CENTER_VERTICAL, 0);
    inner_sizer_->AddSpacer(10);
    gauge_ = new wxGauge(inner_, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    inner_sizer_->Add(gauge_, 1, wxALIGN_CENTER_VERTICAL, 0);
    // Hidden until a detection shows it; the sizer keeps its place.
    gauge_->Hide();
    label_->SetForegroundColour(wxColour(255, 255, 255));
    inner_->SetSizer(inner_sizer_);
    inner_->Layout();
    inner_sizer_->Fit(inner_);
    outer_sizer_->Add(inner_, 1, wxEXPAND, 0);
    SetSizer(outer_sizer_);
    Layout();
    Bind(EVT_STATUS_UPDATE, &StatusBar::OnStatusUpdate, this);
}

void StatusBar::SetBackgroundPicture(const wxBitmap& background)
{
    // An invalid bitmap leaves the previous picture on both windows, which keeps them matching.
    if (!background.IsOk())
        return;
    SetBackgroundBitmap(background);
    inner_->SetBackgroundBitmap(background);
    Refresh();
}

void StatusBar::SetText(const wxString& text)
{
    label_->SetLabel(text);
    // Fit shrinks the panel to its contents; the bar's own Layout at the end stretches it across
    // the full width again.
    inner_sizer_->Fit(inner_);
    inner_->Layout();
    Layout();
}

wxString StatusBar::GetText() const
{
    return label_->GetLabel();
}

void StatusBar::OnStatusUpdate(wxCommandEvent& event)
{
    SetText(event.GetString());
    gauge_->SetValue(event.GetInt());
}
