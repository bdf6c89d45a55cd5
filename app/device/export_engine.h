// The export engine: DoExportDeviceFile copies the items of one job off the
// job's device into the job's target folder, naming each copy after its
// title, and packs items that are folders on the device (e-books) into one
// EPUB file each. Progress goes to the job's ExportProgress; cancellation
// comes through the job's control block (ExportJob).
//
// Guarantees:
//  - A target name is reserved by exclusive creation: no existing file is
//    ever overwritten by a copied file; clashes get "(1)", "(2)", ...
//  - Data is written under a temporary name in the target folder and renamed
//    onto the final name only when complete; a failed or cancelled copy
//    leaves neither a partial file nor its reserved name behind.
//  - A packed e-book replaces an older file of the same name, but only once
//    the new file is complete, and only when every file of the book's folder
//    was copied.
//  - Every item ends EXPORTED, FAILED or SKIPPED (cancelled); the counts go
//    to the job's ExportProgress outcome before EVT_EXPORT_DONE is queued.
//
// Cancellation (dialog <-> worker): the starter gives the job a control
// block (job->control, marked running) and keeps a reference; it asks for
// cancellation with RequestCancel() and waits with WaitFinished(). The worker
// calls Finish() on the block when it is done with the device and the job.
#pragma once

#include "export_records.h"

#include <wx/thread.h>

#include <cstdint>
#include <string>

// PodProgressFn of every copy: -2 when the running job (the one whose item
// this thread copies for RunDeviceExport) was cancelled, else 0; writes
// "Exporting %d of %d item(s): <title>", the percentage and the job's bytes
// to that job's progress. Outside a running job it only answers 0.
int DoExportFileCallback(uint64_t total, uint64_t done, int finished, void* user_data);

// Target naming. `title` is cleaned of \ / : * ? " < > |; an empty title (or
// one that cleans to dots/blanks only) takes the source file's name. The
// extension is taken from the source's last path component only. Names are
// shortened to fit the file system, keeping the extension and room for
// "(n)". Both parts are UTF-8.
struct ExportTargetName {
    std::string base;       // folder + "/" + cleaned name
    std::string extension;  // ".mp3", or "" when the source has none
};
ExportTargetName MakeExportTargetName(const std::string& folder, const wxString& title, const std::string& source);

// Copies every item of `job` with the table of job->device, filling the
// items' status and the job's progress outcome; returns when every copy has
// ended. Files are copied by a few worker threads at once (the table keeps
// one warm connection per copy), while target names are reserved, and items
// started, in item order on the calling thread; items that are folders on
// the device are packed on the calling thread once the files before them
// are done. Progress shows the highest item started and the bytes of the
// whole job. Stops early (remaining items SKIPPED, no partial file left)
// once job->control is cancelled. Does not call Finish() on the control
// block. A job without a device (or whose device has no table) fails every
// item.
void RunDeviceExport(ExportCatalogInfo* job);

// Detached worker that owns `job` (deleted with the thread object). When
// the job has no device yet it takes the current device at construction.
// Ends by marking job->control finished and queueing EVT_EXPORT_DONE to the
// job's progress dialog.
class DoExportDeviceFile : public wxThread {
public:
    explicit DoExportDeviceFile(ExportCatalogInfo* job);
    ~DoExportDeviceFile() override;

protected:
    ExitCode Entry() override;

private:
    ExportCatalogInfo* job_;
};
