// StatusBar: the 30-pixel band at the bottom of the main frame with one line
// of status text and a progress gauge. Detection progress reaches it only as
// queued EVT_STATUS_UPDATE events (text and gauge value 0-100). The gauge
// starts hidden; whoever starts a detection shows it (and hides it again).
// GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

class wxGauge;
class wxStaticText;
class wxBoxSizer;

class StatusBar : public wxCustomBackgroundWindow<wxPanel> {
public:
    StatusBar(wxWindow* parent, const wxPoint& position = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);

    // Installs the background picture on the bar and its inner panel.
    void SetBackgroundPicture(const wxBitmap& background);

    // Replaces the text and lays the bar out again.
    void SetText(const wxString& text);

    wxString GetText() const;
    wxGauge* GetGauge() const { return gauge_; }
    wxStaticText* GetLabelControl() const { return label_; }

private:
    void OnStatusUpdate(wxCommandEvent& event);

    wxCustomBackgroundWindow<wxPanel>* inner_ = nullptr;
    wxStaticText* label_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxBoxSizer* inner_sizer_ = nullptr;
    wxBoxSizer* outer_sizer_ = nullptr;
};
