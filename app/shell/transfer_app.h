// TransferApp: the application object. It prepares the toolkit (archive
// file system, PNG and JPEG handlers, face settings, log level), shows the
// main frame, keeps the registry of the main UI components, and installs the
// fatal-signal guard whose helper writes the crash report (crash_guard.h).
//
// Registry rules: every slot is a non-owning pointer, null until the
// component's creator stores it; read and written on the GUI thread only;
// readers check for null (idle and detection handlers can run before every
// component exists).
#pragma once

#include <wx/app.h>
#include <wx/string.h>

#include "crash_report.h"

class StatusBar;
class ToolBar;
class TransferFrame;
class ZLTitleBar;
class wxMenu;
class wxWindow;

#define QFF_REGISTRY_SLOT(Type, Name, Setter, Getter)          \
public:                                                        \
    Type* Getter() const { return Name##_; }                   \
    void Setter(Type* component) { Name##_ = component; }      \
                                                               \
private:                                                       \
    Type* Name##_ = nullptr;

class TransferApp : public wxApp {
public:
    TransferApp();

    bool OnInit() override;
    void OnFatalException() override;

    // Shows the crash message and opens the report folder; replaced by tests.
    virtual void ShowCrashReport(const wxString& message, const wxString& report_dir);

    QFF_REGISTRY_SLOT(TransferFrame, mainFrame, SetMainFrame, GetMainFrame)
    QFF_REGISTRY_SLOT(ToolBar, toolBar, SetToolBar, GetToolBar)
    QFF_REGISTRY_SLOT(ZLTitleBar, titleBar, SetTitleBar, GetTitleBar)
    QFF_REGISTRY_SLOT(wxWindow, leftPane, SetLeftPane, GetLeftPane)
    QFF_REGISTRY_SLOT(wxWindow, deviceChoice, SetDeviceChoice, GetDeviceChoice)
    QFF_REGISTRY_SLOT(wxWindow, refreshButton, SetRefreshButton, GetRefreshButton)
    QFF_REGISTRY_SLOT(wxWindow, navigationTree, SetNavigationTree, GetNavigationTree)
    QFF_REGISTRY_SLOT(wxWindow, rightPane, SetRightPane, GetRightPane)
    QFF_REGISTRY_SLOT(wxWindow, noDeviceView, SetNoDeviceView, GetNoDeviceView)
    QFF_REGISTRY_SLOT(wxWindow, deviceInfoView, SetDeviceInfoView, GetDeviceInfoView)
    QFF_REGISTRY_SLOT(wxWindow, contentView, SetContentView, GetContentView)
    QFF_REGISTRY_SLOT(wxWindow, filterSplitter, SetFilterSplitter, GetFilterSplitter)
    QFF_REGISTRY_SLOT(wxWindow, filterPanel, SetFilterPanel, GetFilterPanel)
    QFF_REGISTRY_SLOT(wxWindow, genreFilterList, SetGenreFilterList, GetGenreFilterList)
    QFF_REGISTRY_SLOT(wxWindow, artistFilterList, SetArtistFilterList, GetArtistFilterList)
    QFF_REGISTRY_SLOT(wxWindow, albumFilterList, SetAlbumFilterList, GetAlbumFilterList)
    QFF_REGISTRY_SLOT(wxWindow, mediaList, SetMediaList, GetMediaList)
    QFF_REGISTRY_SLOT(wxWindow, cameraRollList, SetCameraRollList, GetCameraRollList)
    QFF_REGISTRY_SLOT(wxWindow, cameraRollIcons, SetCameraRollIcons, GetCameraRollIcons)
    QFF_REGISTRY_SLOT(wxWindow, photoList, SetPhotoList, GetPhotoList)
    QFF_REGISTRY_SLOT(wxWindow, photoIcons, SetPhotoIcons, GetPhotoIcons)
    QFF_REGISTRY_SLOT(wxWindow, contactList, SetContactList, GetContactList)
    QFF_REGISTRY_SLOT(wxWindow, messageList, SetMessageList, GetMessageList)
    QFF_REGISTRY_SLOT(wxWindow, messageWindow, SetMessageWindow, GetMessageWindow)
    QFF_REGISTRY_SLOT(wxWindow, noteList, SetNoteList, GetNoteList)
    QFF_REGISTRY_SLOT(wxWindow, bookmarkList, SetBookmarkList, GetBookmarkList)
    QFF_REGISTRY_SLOT(StatusBar, statusBar, SetStatusBar, GetStatusBar)
    QFF_REGISTRY_SLOT(wxMenu, editMenu, SetEditMenu, GetEditMenu)
};

#undef QFF_REGISTRY_SLOT

// The application object when it is a TransferApp, else null (tests may run
// with another application class). GUI thread only.
TransferApp* GetTransferApp();

// Writes the compressed debug report for the exception being handled: the
// toolkit's context dump plus "timestamp.my" holding "<YYYY-MM-DD> <HH:MM:SS>"
// (local time, no line end), zipped into GetCrashReportFolder() (into the
// report's own working folder when that folder cannot be made). On success
// stores the folder holding the zip in `report_dir` and returns true. This
// is the toolkit's in-process report (OnFatalException); the program itself
// takes the fatal signals with its own guard (crash_guard.h) and writes the
// report in the helper program qff-crash-report.
bool WriteCrashReport(wxString* report_dir);

