// The export worker: reserve a target name, copy into a temporary file,
// rename on success; pack e-book folders; report progress and outcome.
#include "export_engine.h"

#include "ebookpack.h"
#include "text_util.h"

#include <wx/intl.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

std::atomic<bool> export_cancel{false};
wxMutex export_mutex;
wxCondition export_finished(export_mutex);
std::atomic<ExportCatalogInfo*> current_export_job{nullptr};

namespace {

namespace fs = std::filesystem;

// Guarded by export_mutex: a worker has started and not yet finished.
bool export_worker_running = false;

// Bytes kept free in a file name for "(n)" or a work-folder suffix.
constexpr size_t kNameReserve = 16;
// Longest extension carried over from a device path.
constexpr size_t kMaxExtensionBytes = 64;
// Highest "(n)" tried before giving up on an item.
constexpr int kMaxDuplicateNumber = 100000;

size_t NameMax(const wxString& folder)
{
    long limit = ::pathconf(folder.utf8_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

bool OnlyDotsOrBlanks(const wxString& name)
{
    for (wxUniChar c : name) {
        if (c != '.' && c != ' ' && c != '\t')
            return false;
    }
    return true;
}

// Last path component of a device path.
wxString LastComponent(const wxString& path)
{
    int slash = path.Find('/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
}

// Removes characters from the end until the UTF-8 form fits in `bytes`.
void FitName(wxString& name, size_t bytes)
{
    while (!name.empty() && ToUtf8(name).size() > bytes)
        name.RemoveLast();
}

uint64_t LocalSize(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// Size of a device file as its table reports it (0 when unknown).
uint64_t DeviceSize(PodDeviceOps* ops, const std::string& path)
{
    if (ops->get_file_info == nullptr)
        return 0;
    FileInfo info = ops->get_file_info(ops, path.c_str());
    uint64_t size = 0;
    if (info != nullptr && info[POD_FILE_INFO_SIZE] != nullptr)
        size = std::strtoull(info[POD_FILE_INFO_SIZE], nullptr, 10);
    PodFreeFileInfo(info);
    return size;
}

// Creates the first free name of base + ["(n)"] + extension exclusively, so
// that neither an existing file nor a concurrent export is overwritten.
// Returns the path, or "" when no name could be created.
std::string ReserveTarget(const ExportTargetName& name)
{
    for (int n = 0; n <= kMaxDuplicateNumber; ++n) {
        wxString candidate = name.base;
        if (n > 0)
            candidate += wxString::Format("(%d)", n);
        candidate += name.extension;
        const std::string path = ToUtf8(candidate);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

// A new empty file in `folder` with a hidden temporary name; "" on failure.
std::string MakeTempFile(const wxString& folder)
{
    std::string pattern = ToUtf8(folder) + "/.qff-export-XXXXXX";
    int fd = ::mkstemp(&pattern[0]);
    if (fd < 0)
        return std::string();
    ::fchmod(fd, 0644);
    ::close(fd);
    return pattern;
}

// A new empty folder `prefix` + "-XXXXXX"; "" on failure.
std::string MakeWorkFolder(const std::string& prefix)
{
    std::string pattern = prefix + "-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr)
        return std::string();
    return pattern;
}

bool FolderHasEntries(const std::string& folder)
{
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(folder), ec);
    return !ec && it != fs::directory_iterator();
}

ExportItemStatus ExportFile(PodDeviceOps* ops, const std::string& source, const ExportTargetName& name,
                            const wxString& folder, ExportItemInfo& item, uint64_t& copied)
{
    const std::string target = ReserveTarget(name);
    if (target.empty()) {
        item.failure_reason = _("No file could be created in the destination folder.");
        return EXPORT_ITEM_FAILED;
    }
    const std::string temp = MakeTempFile(folder);
    if (temp.empty()) {
        ::unlink(target.c_str());
        item.failure_reason = _("No file could be created in the destination folder.");
        return EXPORT_ITEM_FAILED;
    }

    const uint64_t expected = DeviceSize(ops, source);
    std::printf("ExportFile begin\n");
    std::fflush(stdout);
    if (ops->copy_file_from_device != nullptr)
        ops->copy_file_from_device(ops, source.c_str(), temp.c_str(), DoExportFileCallback);
    std::printf("ExportFile end\n");
    std::fflush(stdout);

    const bool cancelled = export_cancel.load();
    const uint64_t got = LocalSize(temp);
    const bool complete = !cancelled && expected > 0 && got == expected;
    if (complete && ::rename(temp.c_str(), target.c_str()) == 0) {
        item.target_path = WxFromUtf8(target.c_str());
        copied = got;
        return EXPORT_ITEM_EXPORTED;
    }
    ::unlink(temp.c_str());
    ::unlink(target.c_str());
    if (cancelled)
        return EXPORT_ITEM_SKIPPED;
    if (expected == 0)
        item.failure_reason = _("The file is missing on the device.");
    else if (complete)
        item.failure_reason = _("The copy could not be put in place in the destination folder.");
    else
        item.failure_reason = wxString::Format(_("The copy stopped after %s of %s (the device stopped answering)."),
                                               SizeText(got), SizeText(expected));
    return EXPORT_ITEM_FAILED;
}

ExportItemStatus ExportFolder(PodDeviceOps* ops, const std::string& source, const ExportTargetName& name,
                              const wxString& folder, ExportItemInfo& item)
{
    const std::string target = ToUtf8(name.base + name.extension);
    // A fresh work folder, so that nothing the user keeps beside the target
    // is ever written into or removed.
    const std::string work = MakeWorkFolder(target + ".dir");
    if (work.empty()) {
        item.failure_reason = _("No folder could be created in the destination folder.");
        return EXPORT_ITEM_FAILED;
    }

    if (ops->copy_dir_from_device != nullptr)
        ops->copy_dir_from_device(ops, source.c_str(), work.c_str(), DoExportFileCallback);

    ExportItemStatus status = EXPORT_ITEM_FAILED;
    if (export_cancel.load()) {
        status = EXPORT_ITEM_SKIPPED;
    } else if (!FolderHasEntries(work)) {
        item.failure_reason = _("Nothing of the book could be copied from the device.");
    } else {
        const std::string temp = MakeTempFile(folder);
        if (temp.empty()) {
            item.failure_reason = _("No file could be created in the destination folder.");
        } else if (EbookPackFolder(work.c_str(), temp.c_str()) == 0 && LocalSize(temp) > 0 &&
                   ::rename(temp.c_str(), target.c_str()) == 0) {
            item.target_path = WxFromUtf8(target.c_str());
            status = EXPORT_ITEM_EXPORTED;
        } else {
            ::unlink(temp.c_str());
            item.failure_reason = _("The book could not be packed into one file.");
        }
    }
    std::error_code ec;
    fs::remove_all(fs::u8path(work), ec);
    return status;
}

}  // namespace

void ResetExportCancel()
{
    wxMutexLocker lock(export_mutex);
    export_cancel = false;
    export_worker_running = true;
}

void CancelExportAndWait()
{
    wxMutexLocker lock(export_mutex);
    export_cancel = true;
    while (export_worker_running)
        export_finished.Wait();
}

void FinishExportWorker(ExportProgress* progress)
{
    {
        wxMutexLocker lock(export_mutex);
        export_cancel = true;
        export_worker_running = false;
        export_finished.Broadcast();
    }
    if (progress != nullptr)
        progress->QueueExportDone();
}

int DoExportFileCallback(uint64_t total, uint64_t done, int finished, void* user_data)
{
    std::printf("DoExportFileCallback\n");
    if (export_cancel.load())
        return -2;
    if (total == 0)
        return 0;
    ExportCatalogInfo* job = current_export_job.load();
    if (job == nullptr || job->progress_dialog == nullptr)
        return 0;
    job->progress_dialog->SetTransferBytes(done, total);
    const wxString format = job->total < 2 ? _("Exporting %d of %d item") : _("Exporting %d of %d items");
    job->progress_dialog->SetProgressText(wxString::Format(format, job->current_item, job->total) + ": " +
                                          job->current_name);
    job->progress_dialog->SetProgressValue(static_cast<int>(done * 100 / total));
    return 0;
}

ExportTargetName MakeExportTargetName(const wxString& folder, const wxString& title, const wxString& source)
{
    const wxString file_name = LastComponent(source);
    wxString extension;
    wxString stem = file_name;
    int dot = file_name.Find('.', true);
    if (dot != wxNOT_FOUND) {
        extension = file_name.Mid(static_cast<size_t>(dot));
        stem = file_name.Left(static_cast<size_t>(dot));
    }
    CleanFileName(extension);
    if (ToUtf8(extension).size() > kMaxExtensionBytes)
        extension.clear();

    wxString name = title;
    CleanFileName(name);
    if (OnlyDotsOrBlanks(name)) {
        name = stem;
        CleanFileName(name);
    }
    if (OnlyDotsOrBlanks(name))
        name = "Untitled";

    const size_t limit = NameMax(folder);
    const size_t fixed = ToUtf8(extension).size() + kNameReserve;
    FitName(name, limit > fixed ? limit - fixed : 1);

    ExportTargetName target;
    target.base = JoinFolder(folder, name);
    target.base.Replace("\\", "/");
    target.extension = extension;
    return target;
}

void RunDeviceExport(ExportCatalogInfo* job, PodDeviceOps* ops)
{
    current_export_job = job;
    job->total = static_cast<int>(job->items.size());
    ExportOutcome outcome;
    uint64_t finished_bytes = 0;

    for (size_t i = 0; i < job->items.size(); ++i) {
        ExportItemInfo* item = job->items[i];
        job->current_item = static_cast<int>(i) + 1;
        if (export_cancel.load())
            break;
        const std::string source = ToUtf8(item->device_path);
        const ExportTargetName name = MakeExportTargetName(job->target_folder, item->title, item->device_path);
        job->current_name = item->title;
        if (job->progress_dialog != nullptr)
            job->progress_dialog->SetTransferItem(job->current_item, job->total, item->title, finished_bytes);

        uint64_t copied = 0;
        if (ops == nullptr) {
            item->status = EXPORT_ITEM_FAILED;
            item->failure_reason = _("The device is not open.");
        } else if (ops->is_directory != nullptr && ops->is_directory(ops, source.c_str()) == 1) {
            item->status = ExportFolder(ops, source, name, job->target_folder, *item);
        } else {
            item->status = ExportFile(ops, source, name, job->target_folder, *item, copied);
        }
        finished_bytes += copied;
    }

    for (ExportItemInfo* item : job->items) {
        switch (item->status) {
        case EXPORT_ITEM_EXPORTED:
            ++outcome.exported;
            break;
        case EXPORT_ITEM_FAILED:
            ++outcome.failed;
            outcome.failed_titles.push_back(item->title);
            break;
        default:
            item->status = EXPORT_ITEM_SKIPPED;
            ++outcome.skipped;
            break;
        }
    }
    if (job->progress_dialog != nullptr)
        job->progress_dialog->SetOutcome(outcome);
    current_export_job = nullptr;
}

DoExportDeviceFile::DoExportDeviceFile(ExportCatalogInfo* job) : wxThread(wxTHREAD_DETACHED), job_(job)
{
}

DoExportDeviceFile::~DoExportDeviceFile()
{
    delete job_;
}

wxThread::ExitCode DoExportDeviceFile::Entry()
{
    std::printf("Entry DoExportDeviceFile::Entry()\n");
    std::fflush(stdout);
    PodDeviceOps* ops = nullptr;
    {
        wxMutexLocker lock(slot_lock);
        if (current_device >= 0 && current_device < device_count)
            ops = device_slots[current_device].Ops();
    }
    if (job_ != nullptr) {
        RunDeviceExport(job_, ops);
        FinishExportWorker(job_->progress_dialog);
    } else {
        FinishExportWorker(nullptr);
    }
    return 0;
}
