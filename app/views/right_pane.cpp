// The right pane's pages.
#include "right_pane.h"

#include "device_content_view.h"
#include "device_info_view.h"
#include "no_device_view.h"

#include <wx/sizer.h>

RightPane::RightPane(wxWindow* parent, const wxBitmap& background, ViewHost* host) : background_(background)
{
    // The base class is default-constructed, so the window must be created here before it can take
    // a background or serve as parent to the pages.
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    if (background_.IsOk())
        SetBackgroundBitmap(background_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    no_device_view_ = new NoDeviceView(this, background_);
    device_info_view_ = new DeviceInfoView(this, background_);
    content_view_ = new DeviceContentView(this, background_, host);
    for (wxWindow* page : {static_cast<wxWindow*>(no_device_view_), static_cast<wxWindow*>(device_info_view_),
                           static_cast<wxWindow*>(content_view_)}) {
        // The three pages share one sizer with equal proportion. Hidden windows take no space in
        // it, so whichever page is shown fills the pane.
        sizer->Add(page, 1, wxEXPAND | wxRIGHT, 2);
        page->Hide();
    }
    sizer->AddSpacer(5);
    SetSizer(sizer);
}

void RightPane::ShowPage(int page)
{
    // Each page is shown or hidden only when that changes: hiding the page
    // that stays visible and showing it again would remap every list in it.
    wxWindow* target = nullptr;
    if (page == kNoDevicePage)
        target = no_device_view_;
    else if (page == kDeviceInfoPage)
        target = device_info_view_;
    else if (page >= kContentPage && page <= kBookmarksPage)
        target = content_view_;
    // An unknown number leaves the target null, so the loop below hides all three pages and -1 is
    // recorded.
    page_ = target != nullptr ? page : -1;
    for (wxWindow* window : {static_cast<wxWindow*>(no_device_view_), static_cast<wxWindow*>(device_info_view_),
                             static_cast<wxWindow*>(content_view_)}) {
        if (window != target)
            window->Hide();
    }
    if (target != nullptr)
        target->Show();
    // Page 2 skips this block and keeps the inner page as it was. Pages 3 to 11 become inner pages
    // 0 to 8, for example 6 gives 3.
    if (page >= kMediaPage && page <= kBookmarksPage) {
        Layout();
        content_view_->ShowInnerPage(page - kMediaPage);
    }
    Layout();
}

// This reads the content page's own shown flag, so it can be true while a parent window is hidden.
bool RightPane::IsContentShown() const
{
    return content_view_->IsShown();
}
