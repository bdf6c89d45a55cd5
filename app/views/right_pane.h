// RightPane: the right side of the client splitter. It stacks the
// getting-started page, the device summary and the content page, of which
// at most one is visible; a page number picks the visible page and, for the
// content page, its inner page:
//   0 getting started, 1 device summary, 2 content page as it was,
//   3 media lists, 4 camera-roll icons, 5 camera-roll list, 6 photo icons,
//   7 photo list, 8 contacts, 9 messages, 10 notes, 11 bookmarks;
//   any other number hides all three. GUI thread only.
#pragma once

#include <wx/custombgwin.h>
#include <wx/panel.h>

class DeviceContentView;
class DeviceInfoView;
class NoDeviceView;
class ViewHost;

class RightPane : public wxCustomBackgroundWindow<wxPanel> {
public:
    enum Page {
        kNoDevicePage = 0,
        kDeviceInfoPage = 1,
        kContentPage = 2,
        kMediaPage = 3,
        kCameraRollIconsPage = 4,
        kCameraRollListPage = 5,
        kPhotoIconsPage = 6,
        kPhotoListPage = 7,
        kContactsPage = 8,
        kMessagesPage = 9,
        kNotesPage = 10,
        kBookmarksPage = 11,
    };

    // `host` is not owned and must outlive the pane (may be null in tests).
    RightPane(wxWindow* parent, const wxBitmap& background, ViewHost* host);

    void ShowPage(int page);
    // The page number last shown (-1 before the first ShowPage or after an
    // unknown number).
    int GetPage() const { return page_; }
    // True while the content page is visible.
    bool IsContentShown() const;

    NoDeviceView* GetNoDeviceView() const { return no_device_view_; }
    DeviceInfoView* GetDeviceInfoView() const { return device_info_view_; }
    DeviceContentView* GetContentView() const { return content_view_; }

private:
    NoDeviceView* no_device_view_ = nullptr;
    DeviceInfoView* device_info_view_ = nullptr;
    DeviceContentView* content_view_ = nullptr;
    wxBitmap background_;
    int page_ = -1;
};
