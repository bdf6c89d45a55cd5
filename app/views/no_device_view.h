// NoDeviceView: the "Getting Started" page the right pane shows while no
// device is chosen: a title, a picture of an unconnected device, what to do
// to have the device found, and a cable picture in the lower right corner.
// GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

class wxStaticText;

class NoDeviceView : public wxCustomBackgroundWindow<wxPanel> {
public:
    NoDeviceView(wxWindow* parent, const wxBitmap& background);

    // Title and help text in the current language.
    void Relabel();

    wxString GetTitleText() const;
    wxString GetHelpText() const;

private:
    wxBitmap background_;
    wxStaticText* title_ = nullptr;
    wxStaticText* help_ = nullptr;
};
