// The records of an export: the job of a file export (ExportCatalogInfo with
// its ExportItemInfo items), the job of a personal-data export
// (PersonalExportJob), the progress channel between a worker and the
// progress dialog (ExportProgress), the item builders and the selection
// text shown in the status bar.
//
// Ownership: a job is owned by whoever created it until a worker starts with
// it, then by the worker, which deletes it (and, for ExportCatalogInfo,
// every item) when it has finished. A job keeps its device (DeviceSlotRef)
// alive, so the records and lists it names stay valid while it runs, and it
// shares its control block (ExportJob) and progress channel (ExportProgress)
// with whoever shows or cancels it.
#pragma once

#include "device_slots.h"
#include "export_job.h"

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What became of one item of a file export.
enum ExportItemStatus {
    EXPORT_ITEM_PENDING = 0,  // not reached (yet)
    EXPORT_ITEM_EXPORTED,     // the file is complete under target_path
    EXPORT_ITEM_FAILED,       // copy or packing failed; nothing was left behind
    EXPORT_ITEM_SKIPPED,      // not exported because the user cancelled
};

// Why an item was not exported, in the words the summary uses.
enum ExportFailure {
    EXPORT_FAILURE_NONE = 0,
    EXPORT_FAILURE_DEVICE_GONE,  // the device stopped answering
    EXPORT_FAILURE_DISK_FULL,    // no room left in the target folder
    EXPORT_FAILURE_READ,         // the device answers but the item could not be read
    EXPORT_FAILURE_WRITE,        // the target folder refused the file
    EXPORT_FAILURE_CANCELLED,    // the user cancelled before the item was done
};

// The reason in a word or two, translated ("device gone", "disk full",
// "could not read", "could not write", "cancelled"); empty for NONE.
wxString ExportFailureText(ExportFailure failure);

// One item that was not exported.
struct ExportMiss {
    wxString title;
    ExportFailure reason = EXPORT_FAILURE_NONE;
};

// Summary of a finished export, for the progress dialog to tell the user.
struct ExportOutcome {
    int exported = 0;
    int failed = 0;
    int skipped = 0;
    std::vector<wxString> failed_titles;
    // Every item not exported (failed or cancelled), in item order.
    std::vector<ExportMiss> missed;
};

// Where a file export stands, for a display that shows bytes and rate: the
// engine sets the item part when it starts an item and the byte part on
// every progress callback.
struct ExportTransfer {
    int item = 0;                 // 1-based item being exported; 0 before the first
    int items = 0;                // items of the job
    wxString name;                // the item's title
    uint64_t done = 0;            // bytes of this item copied so far
    uint64_t total = 0;           // bytes of this item (of one file of a book folder); 0 while unknown
    uint64_t finished_bytes = 0;  // bytes of the files exported before this item
};

// Progress channel from an export worker to whoever shows it (the progress
// dialog, qff). Shared by reference (ExportProgressRef) between the job and
// the viewer, so either may go first. The worker writes value, text and
// outcome from its thread; the viewer reads them on its timer. All members
// are thread-safe. A dialog names itself as the done handler and clears it
// (SetDoneHandler(nullptr)) before it is destroyed.
class ExportProgress {
public:
    virtual ~ExportProgress() = default;

    // Overridable so that a dialog can react at once; an override must call
    // the base and stay thread-safe.
    virtual void SetProgressValue(int value);
    int GetProgressValue() const;
    virtual void SetProgressText(const wxString& text);
    wxString GetProgressText() const;
    void SetOutcome(const ExportOutcome& outcome);
    ExportOutcome GetOutcome() const;
    // Engine side: a new item starts (its byte counts reset to 0).
    void SetTransferItem(int item, int items, const wxString& name, uint64_t finished_bytes);
    // Engine side: bytes of the current item (or of the current file of a
    // book folder).
    void SetTransferBytes(uint64_t done, uint64_t total);
    ExportTransfer GetTransfer() const;

    // Receiver of EVT_EXPORT_DONE (not owned; null drops the event).
    void SetDoneHandler(wxEvtHandler* handler);
    // Queues EVT_EXPORT_DONE (id 0) to the done handler, under the same lock
    // that SetDoneHandler takes, so a handler being cleared never receives
    // it. Any thread.
    void QueueExportDone();

private:
    mutable wxMutex mutex_;
    int value_ = 0;
    wxString text_;
    ExportOutcome outcome_;
    ExportTransfer transfer_;
    wxEvtHandler* done_handler_ = nullptr;
};

typedef std::shared_ptr<ExportProgress> ExportProgressRef;

// One item to copy off the device.
class ExportItemInfo {
public:
    ExportItemInfo() = default;
    ExportItemInfo(const wxString& path, const wxString& second, const wxString& title_text)
        : device_path(path), second_path(second), title(title_text)
    {
    }
    virtual ~ExportItemInfo() = default;

    wxString device_path;  // file or folder on the device
    wxString second_path;  // the row's alternative path, or empty (unused by the engine)
    wxString title;        // names the exported file

    // Written by the engine.
    ExportItemStatus status = EXPORT_ITEM_PENDING;
    ExportFailure failure = EXPORT_FAILURE_NONE;  // in a word, set with FAILED and SKIPPED
    wxString target_path;     // final local path when exported
    wxString failure_reason;  // why, when FAILED (translated, one short sentence)
};

// One file export job.
class ExportCatalogInfo {
public:
    ExportCatalogInfo() = default;
    ExportCatalogInfo(const ExportCatalogInfo&) = delete;
    ExportCatalogInfo& operator=(const ExportCatalogInfo&) = delete;
    // Deletes every item.
    virtual ~ExportCatalogInfo();

    int category = 0;
    wxString target_folder;               // '/'-separated
    std::vector<ExportItemInfo*> items;   // owned
    int current_item = 0;                 // 1-based; written by the engine
    int total = 0;                        // written by the engine
    wxString current_name;                // written by the engine
    int owner_window_value = 0;
    ExportProgressRef progress_dialog;    // shared with the viewer; may be null
    DeviceSlotRef device;                 // the device the items are on
    ExportJobRef control;                 // cancel request and end of the worker
    std::string target_folder_utf8;       // written by the engine: target_folder once converted
};

// One personal-data export job (see personal_export.h).
class PersonalExportJob {
public:
    virtual ~PersonalExportJob() = default;

    wxEvtHandler* event_handler = nullptr;      // not owned
    ExportProgressRef progress_dialog;          // shared with the viewer; may be null
    DeviceSlotRef device;                       // owns the records row_data points to
    ExportJobRef control;                       // cancel request and end of the worker
    // The records the page's list shows, in row order (ContactRecord*,
    // ChatRecord*, NoteRecord* or BookmarkNode* by kind). The pointers are
    // the job's own copy; the records belong to `device`, which the job
    // keeps alive.
    std::vector<void*> row_data;
    wxString target_folder;
    int kind = 0;  // PersonalExportKind
    std::vector<int> selected_rows;  // indices into row_data
};

enum PersonalExportKind {
    PERSONAL_CONTACTS = 0,
    PERSONAL_MESSAGES = 1,
    PERSONAL_NOTES = 2,
    PERSONAL_BOOKMARKS = 3,
};

// Appends one item per entry of a MediaList's "item" array: device path =
// "path", title = "title". A null or malformed list adds nothing. Returns
// the number of items added. The items are owned by `items`' owner.
int AddMediaListItems(MediaList list, std::vector<ExportItemInfo*>& items);

// Category of a job started from the device summary: the whole music list.
constexpr int kMusicExportCategory = 1;
// Categories of the picture jobs (and of the picture list rows).
constexpr int kCameraRollExportCategory = 12;
constexpr int kPhotoExportCategory = 13;

// A new job of `category` holding every item of `list`, or null when the
// list has no items (the command then stops without asking for a folder).
// The caller owns the job. The list is only read; the caller keeps whatever
// lock protects it.
ExportCatalogInfo* MakeMediaListJob(int category, MediaList list);

// Number of items of a MediaList (0 for null or malformed).
int MediaListCount(MediaList list);

// The "size" of one item dictionary of a MediaList (unsigned integer, or a
// decimal string); 0 when absent. For the selection text's total.
uint64_t MediaItemSize(plist_t item);

// "" for 0, "Select 1 item", "Select %d items", followed by
// ", total <size text>" when total_size is not 0 (texts translated).
wxString SelectionText(int count, uint64_t total_size);
