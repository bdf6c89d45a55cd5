// Export records, the progress channel, item builders and selection text.
#include "export_records.h"

#include "app_events.h"
#include "text_util.h"

#include <wx/intl.h>

#include <cstdlib>

#include "podlink.h"

// Backs the export job with a locked progress channel, builds job items from a device's media list
// and words the status bar text. The worker writes value, text, transfer state and outcome while
// the viewer reads them from another thread, so each accessor takes the same mutex and hands out
// copies. The list functions go through one check for a dictionary holding an "item" array, so a
// null or malformed list counts as empty. Jobs own their items through raw pointers and free them
// on destruction.
void ExportProgress::SetProgressValue(int value)
{
    wxMutexLocker lock(mutex_);
    value_ = value;
}

int ExportProgress::GetProgressValue() const
{
    wxMutexLocker lock(mutex_);
    return value_;
}

void ExportProgress::SetProgressText(const wxString& text)
{
    wxMutexLocker lock(mutex_);
    text_ = text.Clone();  // deep copy: read on another thread
}

wxString ExportProgress::GetProgressText() const
{
    wxMutexLocker lock(mutex_);
    return text_.Clone();
}

void ExportProgress::SetOutcome(const ExportOutcome& outcome)
{
    wxMutexLocker lock(mutex_);
    outcome_ = outcome;
}

ExportOutcome ExportProgress::GetOutcome() const
{
    wxMutexLocker lock(mutex_);
    return outcome_;
}

// Sets the item fields under one lock, so a reader can't pair the new name with the previous
// item's byte counts. Both counts restart at 0, and a total of 0 reads as unknown until
// SetTransferBytes delivers one.
void ExportProgress::SetTransferItem(int item, int items, const wxString& name, uint64_t finished_bytes)
{
    wxMutexLocker lock(mutex_);
    transfer_.item = item;
    transfer_.items = items;
    transfer_.name = name.Clone();  // deep copy: read on another thread
    transfer_.done = 0;
    transfer_.total = 0;
    transfer_.finished_bytes = finished_bytes;
}

void ExportProgress::SetTransferBytes(uint64_t done, uint64_t total)
{
    wxMutexLocker lock(mutex_);
    transfer_.done = done;
    transfer_.total = total;
}

ExportTransfer ExportProgress::GetTransfer() const
{
    wxMutexLocker lock(mutex_);
    ExportTransfer copy = transfer_;
    copy.name = transfer_.name.Clone();
    return copy;
}

void ExportProgress::SetDoneHandler(wxEvtHandler* handler)
{
    wxMutexLocker lock(mutex_);
    done_handler_ = handler;
}

void ExportProgress::QueueExportDone()
{
    wxMutexLocker lock(mutex_);
    // QueueEvent takes ownership of the new event and only posts it, so the handler's own code
    // does not run while the mutex is held.
    if (done_handler_ != nullptr)
        done_handler_->QueueEvent(new wxCommandEvent(EVT_EXPORT_DONE, 0));
}

wxString ExportFailureText(ExportFailure failure)
{
    switch (failure) {
    case EXPORT_FAILURE_DEVICE_GONE:
        return _("device gone");
    case EXPORT_FAILURE_DISK_FULL:
        return _("disk full");
    case EXPORT_FAILURE_READ:
        return _("could not read");
    case EXPORT_FAILURE_WRITE:
        return _("could not write");
    case EXPORT_FAILURE_CANCELLED:
        return _("cancelled");
    default:
        return wxString();
    }
}

// The vector holds plain pointers, so each item needs its own delete; this is why the items must
// come from new and must not be shared with another job.
ExportCatalogInfo::~ExportCatalogInfo()
{
    for (ExportItemInfo* item : items)
        delete item;
}

namespace {

wxString ItemString(plist_t item, const char* key)
{
    plist_t node = plist_dict_get_item(item, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return wxString();
    // libplist hands back an allocated copy of the string, so it is freed here once the wxString
    // has been built from it.
    char* text = nullptr;
    plist_get_string_val(node, &text);
    wxString value = WxFromUtf8(text);
    PodFreePlistString(text);
    return value;
}

// The returned array still belongs to the list: callers must not free it and may use it only while
// the list lives.
plist_t ItemArray(MediaList list)
{
    if (list == nullptr || plist_get_node_type(list) != PLIST_DICT)
        return nullptr;
    plist_t array = plist_dict_get_item(list, "item");
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY)
        return nullptr;
    return array;
}

}  // namespace

int AddMediaListItems(MediaList list, std::vector<ExportItemInfo*>& items)
{
    plist_t array = ItemArray(list);
    if (array == nullptr)
        return 0;
    int added = 0;
    const uint32_t size = plist_array_get_size(array);
    for (uint32_t i = 0; i < size; ++i) {
        plist_t item = plist_array_get_item(array, i);
        // Entries that aren't dictionaries are passed over, so the result can be lower than
        // MediaListCount: five entries with one bare string among them add 4 items, while
        // MediaListCount gives 5.
        if (item == nullptr || plist_get_node_type(item) != PLIST_DICT)
            continue;
        items.push_back(new ExportItemInfo(ItemString(item, "path"), wxString(), ItemString(item, "title")));
        ++added;
    }
    return added;
}

ExportCatalogInfo* MakeMediaListJob(int category, MediaList list)
{
    auto* job = new ExportCatalogInfo();
    job->category = category;
    // Counts the items really added, not the array's size, so a list with only unusable entries
    // also yields null.
    if (AddMediaListItems(list, job->items) == 0) {
        delete job;
        return nullptr;
    }
    return job;
}

int MediaListCount(MediaList list)
{
    plist_t array = ItemArray(list);
    return array ? static_cast<int>(plist_array_get_size(array)) : 0;
}

uint64_t MediaItemSize(plist_t item)
{
    if (item == nullptr || plist_get_node_type(item) != PLIST_DICT)
        return 0;
    plist_t node = plist_dict_get_item(item, "size");
    if (node == nullptr)
        return 0;
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return value;
    }
    if (plist_get_node_type(node) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        // Parsing stops at the first character that isn't a digit: "2048 bytes" gives 2048, and
        // text without leading digits gives 0.
        const uint64_t value = text ? std::strtoull(text, nullptr, 10) : 0;
        PodFreePlistString(text);
        return value;
    }
    return 0;
}

wxString SelectionText(int count, uint64_t total_size)
{
    wxString text;
    if (count == 1)
        text = wxString::Format(_("Select %d item"), 1);
    else if (count >= 2)
        text = wxString::Format(_("Select %d items"), count);
    // Items without a "size" add 0 to a total, so a selection of three such items reads just
    // "Select 3 items".
    if (total_size != 0)
        text += wxString::Format(_(", total %s"), SizeText(total_size));
    return text;
}
