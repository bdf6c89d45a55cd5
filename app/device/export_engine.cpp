// The export worker: reserve a target name, copy into a temporary file,
// rename on success; pack e-book folders; report progress and outcome.
#include "export_engine.h"

#include "ebookpack.h"
#include "temp_file.h"
#include "text_util.h"

#include <wx/intl.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The job RunDeviceExport runs on this thread: the progress callback of a
// copy has no other way to find it, and a table may serve several jobs at
// once, so its user_data field cannot carry it.
thread_local ExportCatalogInfo* running_job = nullptr;

// Bytes kept free in a file name for "(n)" or a work-folder suffix.
constexpr size_t kNameReserve = 16;
// Longest extension carried over from a device path.
constexpr size_t kMaxExtensionBytes = 64;
// Highest "(n)" tried before giving up on an item.
constexpr int kMaxDuplicateNumber = 100000;

size_t NameMax(const std::string& folder)
{
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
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
std::string LastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts a UTF-8 name to at most `bytes`, never inside a character.
std::string FitName(std::string name, size_t bytes)
{
    if (name.size() <= bytes)
        return name;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    name.resize(end);
    return name;
}

bool Cancelled(const ExportCatalogInfo* job)
{
    return job != nullptr && job->control && job->control->IsCancelled();
}

struct LocalStat {
    bool regular = false;
    uint64_t size = 0;
};

LocalStat StatLocal(const std::string& path)
{
    LocalStat result;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        result.regular = true;
        result.size = static_cast<uint64_t>(st.st_size);
    }
    return result;
}

// Size of a device file as its table reports it; false when the table
// cannot tell (no such file, no connection, no file-information slot).
bool DeviceSize(PodDeviceOps* ops, const std::string& path, uint64_t& size)
{
    size = 0;
    if (ops->get_file_info == nullptr)
        return false;
    FileInfo info = ops->get_file_info(ops, path.c_str());
    bool known = false;
    if (info != nullptr && info[POD_FILE_INFO_SIZE] != nullptr) {
        char* end = nullptr;
        size = std::strtoull(info[POD_FILE_INFO_SIZE], &end, 10);
        known = end != info[POD_FILE_INFO_SIZE];
    }
    PodFreeFileInfo(info);
    return known;
}

// Why an item failed, in a word, judged after the fact (the device table's
// copy calls report no cause): a local error that says so, or less free
// space in the target folder than the copy still needed, is a full disk; a
// device that no longer answers a question about its root is gone;
// otherwise the item could not be read (or, after a local error, written).
// `still_needed` is 0 when unknown (then only an entirely full folder
// counts as full).
ExportFailure JudgeFailure(PodDeviceOps* ops, const std::string& folder, uint64_t still_needed, int local_errno)
{
    if (local_errno == ENOSPC || local_errno == EDQUOT)
        return EXPORT_FAILURE_DISK_FULL;
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) == 0) {
        const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (free_bytes < std::max<uint64_t>(still_needed, 1))
            return EXPORT_FAILURE_DISK_FULL;
    }
    bool answers = false;
    if (ops != nullptr && ops->get_file_info != nullptr) {
        // The table answers with an array of empty values when the device
        // is not there; a device that answers reports the root's type.
        FileInfo root = ops->get_file_info(ops, "/");
        answers = root != nullptr && root[POD_FILE_INFO_TYPE] != nullptr;
        PodFreeFileInfo(root);
    }
    if (!answers)
        return EXPORT_FAILURE_DEVICE_GONE;
    return local_errno != 0 ? EXPORT_FAILURE_WRITE : EXPORT_FAILURE_READ;
}

// Creates the first free name of base + ["(n)"] + extension exclusively, so
// that neither an existing file nor a concurrent export is overwritten.
// Returns the path, or "" when no name could be created (errno tells why).
std::string ReserveTarget(const ExportTargetName& name)
{
    for (int n = 0; n <= kMaxDuplicateNumber; ++n) {
        std::string path = name.base;
        if (n > 0)
            path += "(" + std::to_string(n) + ")";
        path += name.extension;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return std::string();
    }
    errno = EEXIST;
    return std::string();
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

ExportItemStatus ExportFile(const ExportCatalogInfo* job, PodDeviceOps* ops, const std::string& source,
                            const ExportTargetName& name, std::string& target_path, wxString& reason,
                            ExportFailure& failure, uint64_t& copied)
{
    const std::string& folder = job->target_folder_utf8;
    const std::string target = ReserveTarget(name);
    if (target.empty()) {
        failure = JudgeFailure(ops, folder, 0, errno != 0 ? errno : EIO);
        reason = _("No file could be created in the destination folder.");
        return EXPORT_ITEM_FAILED;
    }
    const std::string temp = CreateTempFileIn(folder, "qff-export");
    if (temp.empty()) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(target.c_str());
        failure = JudgeFailure(ops, folder, 0, error);
        reason = _("No file could be created in the destination folder.");
        return EXPORT_ITEM_FAILED;
    }

    uint64_t expected = 0;
    const bool known = DeviceSize(ops, source, expected);
    std::printf("ExportFile begin\n");
    std::fflush(stdout);
    // A file of 0 bytes is real: the empty temporary file is its copy.
    if (known && expected > 0 && ops->copy_file_from_device != nullptr)
        ops->copy_file_from_device(ops, source.c_str(), temp.c_str(), DoExportFileCallback);
    std::printf("ExportFile end\n");
    std::fflush(stdout);

    const bool cancelled = Cancelled(job);
    const LocalStat copy = StatLocal(temp);
    const bool complete = !cancelled && known && copy.regular && copy.size == expected;
    int commit_error = 0;
    if (complete) {
        if (CommitTempFile(temp, target)) {
            target_path = target;
            copied = copy.size;
            return EXPORT_ITEM_EXPORTED;
        }
        commit_error = errno != 0 ? errno : EIO;
    }
    const uint64_t still_needed = known && copy.size < expected ? expected - copy.size : 0;
    ::unlink(temp.c_str());
    ::unlink(target.c_str());
    if (cancelled) {
        failure = EXPORT_FAILURE_CANCELLED;
        return EXPORT_ITEM_SKIPPED;
    }
    failure = JudgeFailure(ops, folder, still_needed, commit_error);
    if (!known)
        reason = failure == EXPORT_FAILURE_DEVICE_GONE ? _("The device stopped answering.")
                                                       : _("The file is missing on the device.");
    else if (complete)
        reason = _("The copy could not be put in place in the destination folder.");
    else if (failure == EXPORT_FAILURE_DISK_FULL)
        reason = wxString::Format(_("The copy stopped after %s of %s (the destination folder is full)."),
                                  SizeText(copy.size), SizeText(expected));
    else
        reason = wxString::Format(_("The copy stopped after %s of %s (the device stopped answering)."),
                                  SizeText(copy.size), SizeText(expected));
    return EXPORT_ITEM_FAILED;
}

ExportItemStatus ExportFolder(const ExportCatalogInfo* job, PodDeviceOps* ops, const std::string& source,
                              const ExportTargetName& name, std::string& target_path, wxString& reason,
                              ExportFailure& failure)
{
    const std::string target = name.base + name.extension;
    // A fresh work folder, so that nothing the user keeps beside the target
    // is ever written into or removed.
    const std::string work = MakeWorkFolder(target + ".dir");
    if (work.empty()) {
        failure = JudgeFailure(ops, job->target_folder_utf8, 0, errno != 0 ? errno : EIO);
        reason = _("No folder could be created in the destination folder.");
        return EXPORT_ITEM_FAILED;
    }

    bool copied = false;
    if (ops->copy_dir_from_device != nullptr) {
        ops->copy_dir_from_device(ops, source.c_str(), work.c_str(), DoExportFileCallback);
        copied = true;
    }

    ExportItemStatus status = EXPORT_ITEM_FAILED;
    int local_error = 0;
    if (Cancelled(job)) {
        status = EXPORT_ITEM_SKIPPED;
        failure = EXPORT_FAILURE_CANCELLED;
    } else if (!copied || !FolderHasEntries(work)) {
        reason = _("Nothing of the book could be copied from the device.");
    } else {
        const std::string temp = CreateTempFileIn(job->target_folder_utf8, "qff-export");
        if (temp.empty()) {
            local_error = errno != 0 ? errno : EIO;
            reason = _("No file could be created in the destination folder.");
        } else if (EbookPackFolder(work.c_str(), temp.c_str()) == 0 && StatLocal(temp).size > 0 &&
                   CommitTempFile(temp, target)) {
            target_path = target;
            status = EXPORT_ITEM_EXPORTED;
        } else {
            ::unlink(temp.c_str());
            reason = _("The book could not be packed into one file.");
        }
    }
    // Judged before the work folder goes: its copy may be what filled the disk.
    if (status == EXPORT_ITEM_FAILED)
        failure = JudgeFailure(ops, job->target_folder_utf8, 0, local_error);
    std::error_code ec;
    fs::remove_all(fs::u8path(work), ec);
    return status;
}

}  // namespace

int DoExportFileCallback(uint64_t total, uint64_t done, int finished, void* user_data)
{
    std::printf("DoExportFileCallback\n");
    ExportCatalogInfo* job = running_job;
    if (Cancelled(job))
        return -2;
    if (total == 0 || job == nullptr || job->progress_dialog == nullptr)
        return 0;
    job->progress_dialog->SetTransferBytes(done, total);
    const wxString format = job->total < 2 ? _("Exporting %d of %d item") : _("Exporting %d of %d items");
    job->progress_dialog->SetProgressText(wxString::Format(format, job->current_item, job->total) + ": " +
                                          job->current_name);
    job->progress_dialog->SetProgressValue(static_cast<int>(done * 100 / total));
    return 0;
}

ExportTargetName MakeExportTargetName(const std::string& folder, const wxString& title, const std::string& source)
{
    const std::string file_name = LastComponent(source);
    wxString extension;
    wxString stem = WxFromUtf8(file_name.c_str());
    const size_t dot = file_name.rfind('.');
    if (dot != std::string::npos) {
        extension = WxFromUtf8(file_name.substr(dot).c_str());
        stem = WxFromUtf8(file_name.substr(0, dot).c_str());
    }
    CleanFileName(extension);
    std::string extension_utf8 = ToUtf8(extension);
    if (extension_utf8.size() > kMaxExtensionBytes)
        extension_utf8.clear();

    wxString name = title;
    CleanFileName(name);
    if (OnlyDotsOrBlanks(name)) {
        name = stem;
        CleanFileName(name);
    }
    if (OnlyDotsOrBlanks(name))
        name = "Untitled";

    const size_t limit = NameMax(folder);
    const size_t fixed = extension_utf8.size() + kNameReserve;
    std::string name_utf8 = FitName(ToUtf8(name), limit > fixed ? limit - fixed : 1);

    ExportTargetName target;
    target.base = folder;
    if (target.base.empty() || target.base.back() != '/')
        target.base += '/';
    target.base += name_utf8;
    target.extension = extension_utf8;
    return target;
}

void RunDeviceExport(ExportCatalogInfo* job)
{
    ExportCatalogInfo* outer = running_job;
    running_job = job;
    job->total = static_cast<int>(job->items.size());
    job->target_folder_utf8 = ToUtf8(job->target_folder);
    PodDeviceOps* ops = job->device ? job->device->Ops() : nullptr;
    ExportOutcome outcome;
    uint64_t finished_bytes = 0;

    for (size_t i = 0; i < job->items.size(); ++i) {
        ExportItemInfo* item = job->items[i];
        job->current_item = static_cast<int>(i) + 1;
        if (Cancelled(job))
            break;
        const std::string source = ToUtf8(item->device_path);
        const ExportTargetName name = MakeExportTargetName(job->target_folder_utf8, item->title, source);
        job->current_name = item->title;
        if (job->progress_dialog != nullptr)
            job->progress_dialog->SetTransferItem(job->current_item, job->total, item->title, finished_bytes);

        std::string target;
        uint64_t copied = 0;
        if (ops == nullptr) {
            item->status = EXPORT_ITEM_FAILED;
            item->failure = EXPORT_FAILURE_DEVICE_GONE;
            item->failure_reason = _("The device is not open.");
        } else if (ops->is_directory != nullptr && ops->is_directory(ops, source.c_str()) == 1) {
            item->status = ExportFolder(job, ops, source, name, target, item->failure_reason, item->failure);
        } else {
            item->status = ExportFile(job, ops, source, name, target, item->failure_reason, item->failure, copied);
        }
        if (item->status == EXPORT_ITEM_EXPORTED)
            item->target_path = WxFromUtf8(target.c_str());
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
            outcome.missed.push_back({item->title, item->failure});
            break;
        default:
            item->status = EXPORT_ITEM_SKIPPED;
            item->failure = EXPORT_FAILURE_CANCELLED;
            ++outcome.skipped;
            outcome.missed.push_back({item->title, EXPORT_FAILURE_CANCELLED});
            break;
        }
    }
    if (job->progress_dialog != nullptr)
        job->progress_dialog->SetOutcome(outcome);
    running_job = outer;
}

DoExportDeviceFile::DoExportDeviceFile(ExportCatalogInfo* job) : wxThread(wxTHREAD_DETACHED), job_(job)
{
    if (job_ != nullptr) {
        if (!job_->device)
            job_->device = GetCurrentDeviceSlot();
        if (!job_->control)
            job_->control = std::make_shared<ExportJob>();
        job_->control->MarkRunning();
        RegisterWorker(job_->control);
    }
}

DoExportDeviceFile::~DoExportDeviceFile()
{
    // Also reached when the thread never ran (Create() or Run() failed):
    // nobody may wait for this job any longer.
    if (job_ != nullptr && job_->control)
        job_->control->Finish();
    delete job_;
}

wxThread::ExitCode DoExportDeviceFile::Entry()
{
    std::printf("Entry DoExportDeviceFile::Entry()\n");
    std::fflush(stdout);
    if (job_ == nullptr)
        return 0;
    RunDeviceExport(job_);
    ExportProgressRef progress = job_->progress_dialog;
    ExportJobRef control = job_->control;
    // The job (and its device reference) goes before anyone learns the
    // export ended, so the device may be released as soon as the dialog
    // closes.
    delete job_;
    job_ = nullptr;
    if (progress)
        progress->QueueExportDone();
    control->Finish();
    return 0;
}
