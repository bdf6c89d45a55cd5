// The Export command: turns the checked rows of the page the right pane
// shows (or every row when none is checked; the selected pictures, or all,
// of an icon page; the whole music list when the device summary shows) into
// an export job, asks for a target folder, and runs the job under the modal
// progress dialog: files through the export engine, the records of a
// contacts, messages, notes or bookmarks page as one HTML document. While it
// runs, the navigation pane starts no detection.
//
// Seams for tests: the folder chooser and two dialog callbacks can be
// replaced (ExportCommandHooks). GUI thread only.
#pragma once

#include <wx/string.h>

#include <functional>

class DhProgressDialog;
class ExportCatalogInfo;
class PersonalExportJob;
class wxWindow;

struct ExportCommandHooks {
    // Asks for the target folder; false when the person cancels. Default:
    // the toolkit's folder chooser "Select export folder".
    std::function<bool(wxWindow* parent, wxString* folder)> choose_folder;
    // Called once the worker runs (first idle event after its start).
    std::function<void(DhProgressDialog&)> on_started;
    // Called when the dialog shows its end summary.
    std::function<void(DhProgressDialog&)> on_summary;
};

// Replaces the hooks (an empty member keeps the default behaviour).
void SetExportCommandHooks(ExportCommandHooks hooks);

enum ExportCommandResult {
    kExportNothing = 0,         // nothing to export: no chooser was shown
    kExportFolderCancelled = 1, // the person cancelled the folder chooser
    kExportRan = 2,             // the dialog ran (whatever the outcome)
};

// Runs the command for what the window shows now. When the main window asks
// to close while the dialog runs (EndExportCommandForClose), the command
// ends the dialog, leaves the window's contents alone and closes the window
// once the dialog is gone.
ExportCommandResult RunExportCommand();

// For the main window's close: when an export dialog runs, asks its job to
// stop, ends the dialog and returns true — the window must then veto this
// close; the command closes it again after its dialog is destroyed (a
// window destroyed under a running modal dialog would take the dialog with
// it). Returns false when no export runs.
bool EndExportCommandForClose();

// The file job the command would export now, or null when there is nothing
// to export as files (no folder asked). Exposed for tests; the caller owns
// the job.
ExportCatalogInfo* BuildExportJob();

// The document job of a shown personal-data page (no target folder yet), or
// null on any other page or when the page's list is empty. The caller owns
// the job; it keeps the records' device alive.
PersonalExportJob* BuildPersonalExportJob();
