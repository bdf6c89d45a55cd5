// The export engine: DoExportDeviceFile copies the items of one job off the
// current device into the job's target folder, naming each copy after its
// title, and packs items that are folders on the device (e-books) into one
// EPUB file each. Progress goes to the job's ExportProgress; cancellation
// comes through the cancel flag.
//
// Guarantees:
//  - A target name is reserved by exclusive creation: no existing file is
//    ever overwritten by a copied file; clashes get "(1)", "(2)", ...
//  - Data is written under a temporary name in the target folder and renamed
//    onto the final name only when complete; a failed or cancelled copy
//    leaves neither a partial file nor its reserved name behind.
//  - A packed e-book replaces an older file of the same name, but only once
//    the new file is complete.
//  - Every item ends EXPORTED, FAILED or SKIPPED (cancelled); the counts go
//    to the job's ExportProgress outcome before EVT_EXPORT_DONE is queued.
//
// Cancellation protocol (dialog <-> worker): the dialog clears the flag with
// ResetExportCancel() before the worker starts and asks for cancellation
// with CancelExportAndWait(), which returns only after the worker has
// finished with the device. Workers end with FinishExportWorker().
#pragma once

#include "export_records.h"

#include <wx/thread.h>

#include <atomic>
#include <cstdint>

// The cancel flag and its companions. Read without the lock by the worker;
// written under export_mutex.
extern std::atomic<bool> export_cancel;
extern wxMutex export_mutex;
extern wxCondition export_finished;
// The running file export job (read by DoExportFileCallback), or null.
extern std::atomic<ExportCatalogInfo*> current_export_job;

// Before a worker starts (GUI thread): clears the cancel flag and marks a
// worker as running.
void ResetExportCancel();
// The dialog's close handler (GUI thread): requests cancellation and waits
// until the running worker has called FinishExportWorker(). Returns at once
// when no worker runs.
void CancelExportAndWait();
// End of every export worker: sets the cancel flag, marks the worker ended
// and wakes a waiting CancelExportAndWait(), then queues EVT_EXPORT_DONE to
// `progress` (which may be null).
void FinishExportWorker(ExportProgress* progress);

// PodProgressFn of every copy: -2 when cancellation was requested, else 0;
// writes "Exporting %d of %d item(s): <title>" and the percentage to the
// current job's progress.
int DoExportFileCallback(uint64_t total, uint64_t done, int finished, void* user_data);

// Target naming, exposed for tests. `title` is cleaned of \ / : * ? " < > |;
// an empty title (or one that cleans to dots/blanks only) takes the source
// file's name. The extension is taken from the source's last path
// component only. Names are shortened to fit the file system, keeping the
// extension and room for "(n)".
struct ExportTargetName {
    wxString base;       // folder + "/" + cleaned name
    wxString extension;  // ".mp3", or "" when the source has none
};
ExportTargetName MakeExportTargetName(const wxString& folder, const wxString& title,
                                      const wxString& source);

// Copies every item of `job` with `ops` on the calling thread, filling the
// items' status and the job's progress outcome. Stops early (remaining items
// SKIPPED) when export_cancel is set. Does not call FinishExportWorker().
// Sets current_export_job to `job` for the duration.
void RunDeviceExport(ExportCatalogInfo* job, PodDeviceOps* ops);

// Detached worker that owns `job` (deleted with the thread object). Uses
// the table of slot current_device.
class DoExportDeviceFile : public wxThread {
public:
    explicit DoExportDeviceFile(ExportCatalogInfo* job);
    ~DoExportDeviceFile() override;

protected:
    ExitCode Entry() override;

private:
    ExportCatalogInfo* job_;
};
