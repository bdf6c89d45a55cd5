// The device summary: layout, fill from the device information, relabel.
#include "device_info_view.h"

#include "content_rows.h"
#include "text_util.h"
#include "theme_images.h"
#include "zl_histogram_ctrl.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/gbsizer.h>
#include <wx/generic/statbmpg.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// Indexed by storage part, so this order, that of kPartSamples and kPartCaptions, and the part
// enumerators must all agree.
const char* const kPartPatterns[DeviceInfoView::kPartCount] = {
    "image/client/device-info/percentage_audio.png",  "image/client/device-info/percentage_video.png",
    "image/client/device-info/percentage_photo.png",  "image/client/device-info/percentage_others.png",
    "image/client/device-info/percentage_available.png",
};

const char* const kPartSamples[DeviceInfoView::kPartCount] = {
    "image/client/device-info/sample_audio.png",  "image/client/device-info/sample_video.png",
    "image/client/device-info/sample_photo.png",  "image/client/device-info/sample_others.png",
    "image/client/device-info/sample_available.png",
};

// wxTRANSLATE only marks these for the message catalogue. Relabel looks the translation up each
// time, so a change of language takes effect without rebuilding the view.
const char* const kPartCaptions[DeviceInfoView::kPartCount] = {
    wxTRANSLATE("Audio"), wxTRANSLATE("Video"), wxTRANSLATE("Photo"),
    wxTRANSLATE("Others"), wxTRANSLATE("Available"),
};

// DeviceTypeIndex returns positions in this table, so reordering it means changing that function
// too. Entry 3 is also the picture shown until a device is given.
const char* const kDeviceImages[] = {
    "image/client/device-info/ipad.png",
    "image/client/device-info/iphone.png",
    "image/client/device-info/ipod.png",
    "image/client/device-info/unknow.png",
};

// Texts on the light client background.
const wxColour kTextColour(29, 35, 44);
const wxColour kCaptionColour(90, 102, 120);
const wxColour kCapacityColour(254, 118, 118);
// Left and right margin of the storage bar, its legend and the note.
constexpr int kStorageMargin = 40;

// A missing key gives null, which callers use to tell an absent value from a zero. The node still
// belongs to the dictionary and must not be freed.
plist_t InfoItem(plist_t info, const char* key)
{
    return plist_dict_get_item(info, key);
}

}  // namespace

// Looks for a case-sensitive substring, so a longer type such as "iPhone 5" gives 1, while an
// empty or unrecognised type falls through to 3. The result is always a valid index into
// kDeviceImages.
int DeviceTypeIndex(const wxString& type)
{
    if (type.Contains("iPad"))
        return 0;
    if (type.Contains("iPhone"))
        return 1;
    if (type.Contains("iPod"))
        return 2;
    return 3;
}

// The label starts empty and is filled later by Relabel, ShowDevice or FitName. The parent window
// owns the control, so the returned pointer is never deleted here.
wxStaticText* DeviceInfoView::MakeText(wxWindow* parent, const wxFont& font, const wxColour& colour)
{
    auto* text = new wxStaticText(parent, wxID_ANY, wxString());
    text->SetFont(font);
    text->SetForegroundColour(colour);
    return text;
}

// Builds every control once. Later calls only change labels, bitmaps and fractions, so the members
// set here stay valid for the life of the view.
DeviceInfoView::DeviceInfoView(wxWindow* parent, const wxBitmap& background) : background_(background)
{
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    if (background_.IsOk())
        SetBackgroundBitmap(background_);

    wxFont regular = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // The size has to be set before Bold() is called, since the bold copies inherit it. Only the
    // name font then departs from it.
    regular.SetPointSize(12);
    wxFont bold = regular.Bold();
    wxFont name_font = regular.Bold();
    name_font.SetPointSize(16);

    device_image_name_ = kDeviceImages[3];
    device_image_ = new wxGenericStaticBitmap(this, wxID_ANY, ThemeBitmap(device_image_name_));
    name_text_ = MakeText(this, name_font, kTextColour);
    type_value_ = MakeText(this, regular, kTextColour);
    type_caption_ = MakeText(this, bold, kCaptionColour);
    capacity_value_ = MakeText(this, regular, kTextColour);
    capacity_caption_ = MakeText(this, bold, kCaptionColour);
    version_value_ = MakeText(this, regular, kTextColour);
    version_caption_ = MakeText(this, bold, kCaptionColour);
    serial_value_ = MakeText(this, regular, kTextColour);
    serial_caption_ = MakeText(this, bold, kCaptionColour);

    auto* info_grid = new wxGridBagSizer(0, 0);
    info_grid->Add(name_text_, wxGBPosition(0, 0), wxGBSpan(1, 2), wxBOTTOM, 10);
    // Both arrays are walked with the same row number, so a caption and its value must stand at
    // the same place. Row 0 of the grid holds the name, hence row + 1 below.
    wxStaticText* const captions[] = {type_caption_, capacity_caption_, version_caption_, serial_caption_};
    wxStaticText* const values[] = {type_value_, capacity_value_, version_value_, serial_value_};
    for (int row = 0; row < 4; ++row) {
        info_grid->Add(captions[row], wxGBPosition(row + 1, 0), wxGBSpan(1, 1), wxALIGN_RIGHT | wxBOTTOM, 6);
        info_grid->Add(values[row], wxGBPosition(row + 1, 1), wxGBSpan(1, 1), wxBOTTOM, 6);
    }

    // Picture and facts side by side, centred as a pair.
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->AddStretchSpacer(1);
    top->Add(device_image_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 40);
    top->Add(info_grid, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    top->AddStretchSpacer(1);

    // The storage block: the bar with the capacity beside it, the five
    // legend groups spread evenly under the bar.
    wxFont legend_caption_font(12, wxFONTFAMILY_ROMAN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxFont legend_value_font(11, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_NORMAL);
    wxFont capacity_font(16, wxFONTFAMILY_ROMAN, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD);

    storage_bar_ = new ZLHistogramCtrl(this, background_);
    // Parts are addressed by the order in which they are added, and ShowDevice passes the part
    // enumerators as that index to SetPartFraction.
    for (const char* pattern : kPartPatterns)
        storage_bar_->AddPart(new ZlHistogramPart(LoadThemeBitmap(pattern)));
    capacity_text_ = MakeText(this, capacity_font, kCapacityColour);

    auto* bar_row = new wxBoxSizer(wxHORIZONTAL);
    bar_row->Add(storage_bar_, 1, wxALIGN_CENTER_VERTICAL);
    bar_row->Add(capacity_text_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 14);

    auto* legend = new wxBoxSizer(wxHORIZONTAL);
    for (int part = 0; part < kPartCount; ++part) {
        auto* group = new wxBoxSizer(wxHORIZONTAL);
        group->Add(new wxGenericStaticBitmap(this, wxID_ANY, ThemeBitmap(kPartSamples[part])), 0,
                   wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
        auto* texts = new wxBoxSizer(wxVERTICAL);
        legend_captions_[part] = MakeText(this, legend_caption_font, kTextColour);
        legend_values_[part] = MakeText(this, legend_value_font, kCaptionColour);
        texts->Add(legend_captions_[part]);
        texts->Add(legend_values_[part]);
        group->Add(texts, 0, wxALIGN_CENTER_VERTICAL);
        // A spacer goes before each group but the first, so five groups get four equal gaps and
        // the outer groups touch the edges of the block.
        if (part > 0)
            legend->AddStretchSpacer(1);
        legend->Add(group, 0, wxALIGN_TOP);
    }

    cloud_note_ = MakeText(this, regular, kCaptionColour);
    cloud_note_->Hide();

    auto* storage = new wxBoxSizer(wxVERTICAL);
    storage->Add(bar_row, 0, wxEXPAND);
    storage->Add(legend, 0, wxEXPAND | wxTOP, 12);
    storage->Add(cloud_note_, 0, wxTOP, 12);

    auto* main = new wxBoxSizer(wxVERTICAL);
    // Spare height is shared 2:2:1 above the facts, between the blocks and below the storage
    // block: 100 spare pixels become 40, 40 and 20.
    main->AddStretchSpacer(2);
    main->Add(top, 0, wxEXPAND);
    main->AddStretchSpacer(2);
    main->Add(storage, 0, wxEXPAND | wxLEFT | wxRIGHT, kStorageMargin);
    main->AddStretchSpacer(1);
    SetSizer(main);
    Bind(wxEVT_SIZE, &DeviceInfoView::OnSize, this);
    // Must come last, because it writes to the captions and the note and lays out the finished
    // sizer.
    Relabel();
}

// Sets the translated captions again and rebuilds the note from cloud_only_pictures_. ShowDevice
// also calls it to bring the note up to date after changing that count.
void DeviceInfoView::Relabel()
{
    type_caption_->SetLabel(_("Type: "));
    capacity_caption_->SetLabel(_("Capacity: "));
    version_caption_->SetLabel(_("Version: "));
    serial_caption_->SetLabel(_("Serial number: "));
    for (int part = 0; part < kPartCount; ++part)
        legend_captions_[part]->SetLabel(wxGetTranslation(kPartCaptions[part]));
    const unsigned long long cloud = cloud_only_pictures_;
    cloud_note_text_ = cloud == 0 ? wxString()
                                     : wxString::Format(wxPLURAL("%llu picture or video of the camera roll is kept "
                                                                 "in iCloud only: it is not on the phone and is not "
                                                                 "listed.",
                                                                 "%llu pictures and videos of the camera roll are "
                                                                 "kept in iCloud only: they are not on the phone and "
                                                                 "are not listed.",
                                                                 cloud),
                                                        cloud);
    // WrapCloudNote returns early when the width is unchanged. Its computed width is at least 100,
    // so 0 never matches and the new text is sure to reach the control.
    cloud_note_width_ = 0;
    WrapCloudNote();
    // A hidden control takes no room in the sizer, so visibility is settled before Layout runs.
    cloud_note_->Show(cloud != 0);
    Layout();
}

// Fills the page from the information dictionary. Null or anything but a dictionary leaves the
// page as it was. `by_kind` may be null and is only read during the call.
void DeviceInfoView::ShowDevice(plist_t info, const StorageByKind* by_kind)
{
    if (info == nullptr || plist_get_node_type(info) != PLIST_DICT)
        return;
    const wxString type = PlistText(InfoItem(info, "Type"));
    device_image_name_ = kDeviceImages[DeviceTypeIndex(type)];
    device_image_->SetBitmap(ThemeBitmap(device_image_name_));
    name_ = PlistText(InfoItem(info, "DeviceName"));
    // Runs after the picture is set, because the room for the name depends on the picture's width.
    FitName();
    type_value_->SetLabel(type);

    plist_t capacity_node = InfoItem(info, "Catacity");
    const uint64_t capacity = PlistNumber(capacity_node);
    const wxString capacity_label = capacity_node != nullptr ? SizeText(capacity) : wxString("unknown");
    capacity_value_->SetLabel(capacity_label);
    capacity_text_->SetLabel(capacity_label);
    version_value_->SetLabel(PlistText(InfoItem(info, "Version")));
    serial_value_->SetLabel(PlistText(InfoItem(info, "SerialNumber")));

    uint64_t used[4] = {PlistNumber(InfoItem(info, "Audio")), PlistNumber(InfoItem(info, "Video")),
                        PlistNumber(InfoItem(info, "Photos")), PlistNumber(InfoItem(info, "Others"))};
    // The separate sizes stand in only when the device reports zero for all three media kinds. One
    // non-zero figure is enough to keep the device's own numbers.
    if (by_kind != nullptr && used[0] == 0 && used[1] == 0 && used[2] == 0) {
        used[0] = by_kind->audio;
        used[1] = by_kind->video;
        used[2] = by_kind->photos;
        const uint64_t media = used[0] + used[1] + used[2];
        // Media sizes are taken out of the others so they are not counted twice: others 10 GB with
        // 6 GB of media leaves 4 GB. The comparison stops the unsigned subtraction from wrapping
        // when media is larger.
        used[3] = used[3] > media ? used[3] - media : 0;
    }
    // Without a capacity every share is 0 and the bar shows free space only.
    for (int part = kAudioPart; part <= kOthersPart; ++part) {
        legend_values_[part]->SetLabel(SizeText(used[part]));
        // Converted to double first, as integer division would give 0 for any share below the
        // whole: 16 GB of 64 GB must give 0.25.
        const double fraction = capacity != 0 ? static_cast<double>(used[part]) / static_cast<double>(capacity) : 0;
        storage_bar_->SetPartFraction(static_cast<size_t>(part), fraction);
    }
    // Stored before Relabel, which builds the note from it. Without `by_kind` the count returns to
    // 0 and a note left from an earlier device disappears.
    cloud_only_pictures_ = by_kind != nullptr ? by_kind->cloud_only_pictures : 0;
    Relabel();
    plist_t available_node = InfoItem(info, "Available");
    // The test for zero capacity also guards the division below.
    if (available_node != nullptr && capacity != 0) {
        const uint64_t available = PlistNumber(available_node);
        legend_values_[kAvailablePart]->SetLabel(SizeText(available));
        storage_bar_->SetPartFraction(kAvailablePart,
                                      static_cast<double>(available) / static_cast<double>(capacity));
    } else {
        capacity_value_->SetLabel("unknown");
        capacity_text_->SetLabel("unknown");
    }
    Layout();
    Refresh();
}

// Gives the full name, whereas GetShownName gives what fits on the page and may end in an
// ellipsis.
wxString DeviceInfoView::GetNameText() const { return name_; }
wxString DeviceInfoView::GetShownName() const { return name_text_->GetLabelText(); }
wxString DeviceInfoView::GetNameToolTip() const
{
    // FitName removes the tool tip when the name fits, so there may be none to ask for its text.
    return name_text_->GetToolTip() != nullptr ? name_text_->GetToolTipText() : wxString();
}
wxString DeviceInfoView::GetTypeValue() const { return type_value_->GetLabel(); }
wxString DeviceInfoView::GetCapacityValue() const { return capacity_value_->GetLabel(); }
wxString DeviceInfoView::GetCapacityText() const { return capacity_text_->GetLabel(); }
wxString DeviceInfoView::GetVersionValue() const { return version_value_->GetLabel(); }
wxString DeviceInfoView::GetSerialValue() const { return serial_value_->GetLabel(); }

// Returns the stored text rather than the label, which holds the line breaks put in by wrapping.
wxString DeviceInfoView::GetCloudNote() const { return cloud_note_text_; }

// Wrap writes line breaks into the label itself, so each new width starts again from the unbroken
// cloud_note_text_. Otherwise breaks made for a narrow page would remain on a wide one.
void DeviceInfoView::WrapCloudNote()
{
    // The storage column's width: the page less its side margins.
    const int width = std::max(100, GetClientSize().x - 2 * kStorageMargin);
    if (width == cloud_note_width_)
        return;
    cloud_note_width_ = width;
    cloud_note_->SetLabel(cloud_note_text_);
    cloud_note_->Wrap(width);
}

// Shortens the name to the room beside the picture. It always starts from name_, so the full name
// comes back when the page grows.
void DeviceInfoView::FitName()
{
    // The facts column's room: the page less its side margins, the picture
    // and the gaps beside the picture (40 and 20).
    const int width = GetClientSize().x - 2 * kStorageMargin - device_image_->GetBestSize().x - 60;
    wxString shown = name_;
    // A page too narrow, or not yet sized, leaves no positive width, and the name is then kept
    // whole.
    if (width > 0) {
        wxClientDC dc(name_text_);
        dc.SetFont(name_text_->GetFont());
        if (dc.GetTextExtent(name_).x > width)
            shown = wxControl::Ellipsize(name_, dc, wxELLIPSIZE_END, width);
    }
    // SetLabelText and GetLabelText treat an ampersand as plain text, so a name containing one is
    // shown and compared as written. An unchanged label is not set again.
    if (name_text_->GetLabelText() != shown)
        name_text_->SetLabelText(shown);
    if (shown != name_)
        name_text_->SetToolTip(name_);
    else
        name_text_->UnsetToolTip();
}

void DeviceInfoView::OnSize(wxSizeEvent& event)
{
    WrapCloudNote();
    FitName();
    // Skipping lets the default handling lay out the sizer afterwards, when the note and the name
    // already fit the new width.
    event.Skip();
}

wxString DeviceInfoView::GetLegendValue(int part) const
{
    // A part outside the range gives an empty string instead of reading past the array.
    return part >= 0 && part < kPartCount ? legend_values_[part]->GetLabel() : wxString();
}
