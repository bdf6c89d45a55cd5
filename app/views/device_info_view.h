// DeviceInfoView: the device summary page — a picture of the device kind,
// its name, type, capacity, system version and serial number, and the
// storage bar that splits the capacity into audio, video, photos, other data
// and free space, with a legend of five coloured samples and the capacity in
// large red italics beside the bar. Filled from the device-information
// dictionary; values stay until the next fill. GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

#include <plist/plist.h>

#include <cstdint>

class ZLHistogramCtrl;
class wxGenericStaticBitmap;
class wxStaticText;

// Used space by kind when the device information leaves "Audio", "Video" and
// "Photos" at 0: the totals of the device's own lists.
struct StorageByKind {
    uint64_t audio = 0;
    uint64_t video = 0;
    uint64_t photos = 0;
    // Camera-roll pictures and videos the phone keeps in iCloud only (the
    // camera roll's "cloud_only"): not on the phone, so not listed.
    uint64_t cloud_only_pictures = 0;
};

class DeviceInfoView : public wxCustomBackgroundWindow<wxPanel> {
public:
    enum Part { kAudioPart = 0, kVideoPart, kPhotoPart, kOthersPart, kAvailablePart, kPartCount };

    DeviceInfoView(wxWindow* parent, const wxBitmap& background);

    // Fills the view from `info`; nothing happens when it is null. When the
    // dictionary's audio, video and photo figures are all 0 and `by_kind` is
    // given, those come from `by_kind` and "Others" shrinks by their sum.
    void ShowDevice(plist_t info, const StorageByKind* by_kind = nullptr);
    // Captions in the current language.
    void Relabel();

    ZLHistogramCtrl* GetStorageBar() const { return storage_bar_; }
    // The device's whole name (the page shortens it with "..." when the
    // page is too narrow for it, with the whole name as its tooltip).
    wxString GetNameText() const;
    // The name as the page shows it, and its tooltip (empty when whole).
    wxString GetShownName() const;
    wxString GetNameToolTip() const;
    wxString GetTypeValue() const;
    wxString GetCapacityValue() const;
    wxString GetCapacityText() const;
    wxString GetVersionValue() const;
    wxString GetSerialValue() const;
    wxString GetLegendValue(int part) const;
    // The note under the storage bar about pictures kept in iCloud only;
    // empty (and hidden) when there are none.
    wxString GetCloudNote() const;
    // Theme picture name shown as the device image.
    const wxString& GetDeviceImageName() const { return device_image_name_; }

private:
    // Fits the iCloud note to the page's width on as many lines as needed.
    void WrapCloudNote();
    // Shows the name whole or, when the page is too narrow, shortened.
    void FitName();
    void OnSize(wxSizeEvent& event);

    wxStaticText* MakeText(wxWindow* parent, const wxFont& font, const wxColour& colour);

    wxBitmap background_;
    wxGenericStaticBitmap* device_image_ = nullptr;
    wxString device_image_name_;
    wxStaticText* name_text_ = nullptr;
    wxString name_;  // the whole name
    wxStaticText* type_value_ = nullptr;
    wxStaticText* type_caption_ = nullptr;
    wxStaticText* capacity_value_ = nullptr;
    wxStaticText* capacity_caption_ = nullptr;
    wxStaticText* version_value_ = nullptr;
    wxStaticText* version_caption_ = nullptr;
    wxStaticText* serial_value_ = nullptr;
    wxStaticText* serial_caption_ = nullptr;
    wxStaticText* legend_values_[kPartCount] = {};
    wxStaticText* legend_captions_[kPartCount] = {};
    wxStaticText* capacity_text_ = nullptr;
    wxStaticText* cloud_note_ = nullptr;
    wxString cloud_note_text_;  // the note unwrapped
    int cloud_note_width_ = 0;  // the width it was last wrapped to
    uint64_t cloud_only_pictures_ = 0;
    ZLHistogramCtrl* storage_bar_ = nullptr;
};

// Index of the device picture for a device-information "Type" text: 0 when
// it contains "iPad", else 1 for "iPhone", else 2 for "iPod", else 3
// (case-sensitive, tested in that order).
int DeviceTypeIndex(const wxString& type);
