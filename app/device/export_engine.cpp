// The export worker: reserve a target name, copy into a temporary file,
// rename on success; pack e-book folders; report progress and outcome.
#include "export_engine.h"

#include "ebookpack.h"
#include "language.h"
#include "temp_file.h"
#include "text_util.h"

#include <wx/intl.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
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

// What the device says of an item's source, from one file-information
// query: whether it is a folder (an e-book) and the size of a file.
struct DeviceEntry {
    bool folder = false;
    bool known = false;  // the device reported the size
    uint64_t size = 0;
};

DeviceEntry QueryDeviceEntry(PodDeviceOps* ops, const std::string& path)
{
    DeviceEntry entry;
    if (ops->get_file_info == nullptr) {
        entry.folder = ops->is_directory != nullptr && ops->is_directory(ops, path.c_str()) == 1;
        return entry;
    }
    FileInfo info = ops->get_file_info(ops, path.c_str());
    const char* type = info != nullptr ? info[POD_FILE_INFO_TYPE] : nullptr;
    const char* size = info != nullptr ? info[POD_FILE_INFO_SIZE] : nullptr;
    if (type != nullptr && std::strcmp(type, "S_IFDIR") == 0) {
        entry.folder = true;
    } else if (type != nullptr && std::strcmp(type, "S_IFLNK") == 0) {
        // Only the table knows whether a link leads to a folder.
        entry.folder = ops->is_directory != nullptr && ops->is_directory(ops, path.c_str()) == 1;
    }
    if (!entry.folder && size != nullptr) {
        char* end = nullptr;
        entry.size = std::strtoull(size, &end, 10);
        entry.known = end != size;
    }
    PodFreeFileInfo(info);
    return entry;
}

// Holds the device's sync lock from a job's first item to its last, so the
// copies do not lock and unlock per file; given back on every path.
class JobSyncLock {
public:
    explicit JobSyncLock(PodDeviceOps* ops)
    {
        if (ops != nullptr && ops->hold_sync_lock != nullptr && ops->release_sync_lock != nullptr &&
            ops->hold_sync_lock(ops) == 1)
            ops_ = ops;
    }
    ~JobSyncLock()
    {
        if (ops_ != nullptr)
            ops_->release_sync_lock(ops_);
    }
    JobSyncLock(const JobSyncLock&) = delete;
    JobSyncLock& operator=(const JobSyncLock&) = delete;

private:
    PodDeviceOps* ops_ = nullptr;
};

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

// A file item whose target name is reserved and whose temporary file
// exists, waiting for its copy.
struct PreparedFile {
    size_t index = 0;
    std::string source;
    std::string target;  // reserved final name (an empty file until committed)
    std::string temp;    // temporary file in the target folder
    uint64_t expected = 0;
    bool known = false;  // the device reported the size
};

// Reserves the item's target name and its temporary file; the size comes
// from the item's DeviceEntry. False (reason set) when nothing could be
// created.
bool PrepareFile(const ExportCatalogInfo* job, PodDeviceOps* ops, const ExportTargetName& name,
                 const DeviceEntry& entry, PreparedFile& file, wxString& reason, ExportFailure& failure)
{
    const std::string& folder = job->target_folder_utf8;
    file.target = ReserveTarget(name);
    if (file.target.empty()) {
        failure = JudgeFailure(ops, folder, 0, errno != 0 ? errno : EIO);
        reason = TranslateOnWorker("No file could be created in the destination folder.");
        return false;
    }
    file.temp = CreateTempFileIn(folder, "qff-export");
    if (file.temp.empty()) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(file.target.c_str());
        failure = JudgeFailure(ops, folder, 0, error);
        reason = TranslateOnWorker("No file could be created in the destination folder.");
        return false;
    }
    file.known = entry.known;
    file.expected = entry.size;
    return true;
}

// Puts a complete temporary copy in place when the folder no longer lets
// names be changed (it turned read-only under the export): the reserved
// target, an empty file of ours, receives the bytes; the temporary file,
// which cannot be removed any more, is emptied so that it holds no second
// copy. False (target emptied again) when that fails too.
bool FillReservedTarget(const std::string& temp, const std::string& target, uint64_t size)
{
    const int in = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    bool ok = out >= 0;
    uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            if (ok) {
                done += w;
                written += static_cast<uint64_t>(w);
            }
        }
    }
    ::close(in);
    if (out >= 0) {
        ok = ::close(out) == 0 && ok && written == size;
        if (!ok)
            ::truncate(target.c_str(), 0);
    }
    if (ok) {
        ::truncate(temp.c_str(), 0);
        ::unlink(temp.c_str());
    }
    return ok;
}

// Why the destination stopped taking data, asked after a copy stopped short
// (the device table's copy reports no cause): appends one byte to the
// temporary file, which is removed afterwards anyway. The error of that
// write (ENOSPC, EROFS, EIO, ...), or 0 when the folder still takes data.
int ProbeLocalWrite(const std::string& temp)
{
    const int fd = ::open(temp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno != 0 ? errno : EIO;
    const char byte = 0;
    ssize_t n;
    do {
        n = ::write(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    int error = n == 1 ? 0 : (n < 0 && errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

// Gives up a prepared file without copying it (cancelled before its turn).
void DropPreparedFile(const PreparedFile& file)
{
    ::unlink(file.temp.c_str());
    ::unlink(file.target.c_str());
}

// Copies a prepared file and puts it in place, or removes both names.
ExportItemStatus CopyPreparedFile(const ExportCatalogInfo* job, PodDeviceOps* ops, const PreparedFile& file,
                                  std::string& target_path, wxString& reason, ExportFailure& failure,
                                  uint64_t& copied)
{
    // A file of 0 bytes is real: the empty temporary file is its copy. The
    // copy reports no cause, but a local write that ran out of room leaves
    // its error behind; it is kept, because by the time the destination is
    // asked, other copies that failed may have given their room back.
    int copy_errno = 0;
    if (!Cancelled(job) && file.known && file.expected > 0 && ops->copy_file_from_device != nullptr) {
        errno = 0;
        ops->copy_file_from_device(ops, file.source.c_str(), file.temp.c_str(), DoExportFileCallback);
        copy_errno = errno;
    }

    const bool cancelled = Cancelled(job);
    const LocalStat copy = StatLocal(file.temp);
    const bool complete = !cancelled && file.known && copy.regular && copy.size == file.expected;
    int local_error = 0;
    if (complete) {
        if (CommitTempFile(file.temp, file.target)) {
            target_path = file.target;
            copied = copy.size;
            return EXPORT_ITEM_EXPORTED;
        }
        local_error = errno != 0 ? errno : EIO;
        if ((local_error == EACCES || local_error == EPERM) && StatLocal(file.temp).regular &&
            FillReservedTarget(file.temp, file.target, copy.size)) {
            target_path = file.target;
            copied = copy.size;
            return EXPORT_ITEM_EXPORTED;
        }
    }
    const uint64_t still_needed = file.known && copy.size < file.expected ? file.expected - copy.size : 0;
    if (!complete && local_error == 0 && (copy_errno == ENOSPC || copy_errno == EDQUOT))
        local_error = copy_errno;
    if (!cancelled && local_error == 0 && file.known && copy.regular)
        local_error = ProbeLocalWrite(file.temp);
    DropPreparedFile(file);
    if (cancelled) {
        failure = EXPORT_FAILURE_CANCELLED;
        return EXPORT_ITEM_SKIPPED;
    }
    failure = JudgeFailure(ops, job->target_folder_utf8, still_needed, local_error);
    if (!file.known)
        reason = failure == EXPORT_FAILURE_DEVICE_GONE
                     ? TranslateOnWorker("The device stopped answering.")
                     : TranslateOnWorker("The file is missing on the device.");
    else if (complete)
        reason = TranslateOnWorker("The copy could not be put in place in the destination folder.");
    else if (failure == EXPORT_FAILURE_DISK_FULL)
        reason = wxString::Format(
            TranslateOnWorker("The copy stopped after %s of %s (the destination folder is full)."),
            SizeText(copy.size), SizeText(file.expected));
    else if (failure == EXPORT_FAILURE_WRITE)
        reason = wxString::Format(TranslateOnWorker("Could not write %s"), WxFromUtf8(file.target.c_str()));
    else
        reason = wxString::Format(
            TranslateOnWorker("The copy stopped after %s of %s (the device stopped answering)."),
            SizeText(copy.size), SizeText(file.expected));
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
        reason = TranslateOnWorker("No folder could be created in the destination folder.");
        return EXPORT_ITEM_FAILED;
    }

    // A book is packed only when every one of its files arrived: a partial
    // folder would make an EPUB that looks complete and is not.
    int copied = POD_COPY_DIR_FAILED;
    if (ops->copy_dir_from_device != nullptr)
        copied = ops->copy_dir_from_device(ops, source.c_str(), work.c_str(), DoExportFileCallback);

    ExportItemStatus status = EXPORT_ITEM_FAILED;
    int local_error = 0;
    if (Cancelled(job)) {
        status = EXPORT_ITEM_SKIPPED;
        failure = EXPORT_FAILURE_CANCELLED;
    } else if (copied != POD_COPY_DIR_COMPLETE) {
        reason = TranslateOnWorker("Not every file of the book could be copied from the device.");
    } else if (!FolderHasEntries(work)) {
        reason = TranslateOnWorker("Nothing of the book could be copied from the device.");
    } else {
        const std::string temp = CreateTempFileIn(job->target_folder_utf8, "qff-export");
        if (temp.empty()) {
            local_error = errno != 0 ? errno : EIO;
            reason = TranslateOnWorker("No file could be created in the destination folder.");
        } else if (EbookPackFolder(work.c_str(), temp.c_str()) == 0 && StatLocal(temp).size > 0 &&
                   CommitTempFile(temp, target)) {
            target_path = target;
            status = EXPORT_ITEM_EXPORTED;
        } else {
            ::unlink(temp.c_str());
            reason = TranslateOnWorker("The book could not be packed into one file.");
        }
    }
    // Judged before the work folder goes: its copy may be what filled the disk.
    if (status == EXPORT_ITEM_FAILED)
        failure = JudgeFailure(ops, job->target_folder_utf8, 0, local_error);
    std::error_code ec;
    fs::remove_all(fs::u8path(work), ec);
    return status;
}

// Copies of small files overlap: while one connection waits for its round
// trips, another carries data. More than this gains nothing on USB 2.0.
constexpr int kCopyWorkers = 4;
// The display is rewritten at most this often while bytes flow (an item's
// start and end are always shown); the cancel is looked at on every call.
constexpr std::chrono::milliseconds kPublishInterval(25);
// Files prepared (names reserved) ahead of the copies at most.
constexpr size_t kPreparedAhead = 8;

// What the dispatcher (the thread of RunDeviceExport) and the copy workers
// of one job share. Every member is guarded by `mutex`; the progress channel
// is written only under it, so a viewer's overrides see one call at a time.
struct ExportBoard {
    ExportCatalogInfo* job = nullptr;
    PodDeviceOps* ops = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PreparedFile> queue;  // prepared, in item order
    size_t busy = 0;                 // files queued or being copied
    bool closing = false;            // no more files will be queued

    // Progress. The item shown is the highest one started (items start in
    // item order, so the count never goes back); the bytes are the job's.
    bool any_shown = false;
    size_t shown = 0;                   // index of the item shown
    std::vector<size_t> running;        // items being copied
    std::vector<uint64_t> done, total;  // per item: bytes copied, file size (0: unknown)
    uint64_t finished_bytes = 0;        // bytes of the items exported so far
    std::chrono::steady_clock::time_point published{};  // last progress written
};

// The item this thread copies and its board, for the progress callback.
struct ExportFlight {
    ExportBoard* board = nullptr;
    size_t index = 0;
};
thread_local ExportFlight running_flight;

// Writes the job's state to its progress channel: the item shown with its
// bytes, and every other running item's bytes counted as finished so that
// finished_bytes + done is what the job has copied. Called with the mutex.
void PublishProgress(ExportBoard& board)
{
    ExportCatalogInfo* job = board.job;
    if (job->progress_dialog == nullptr || !board.any_shown)
        return;
    board.published = std::chrono::steady_clock::now();
    const size_t i = board.shown;
    uint64_t others = board.finished_bytes;
    for (size_t k : board.running) {
        if (k != i)
            others += board.done[k];
    }
    ExportProgress& progress = *job->progress_dialog;
    progress.SetTransferItem(job->current_item, job->total, job->current_name, others);
    progress.SetTransferBytes(board.done[i], board.total[i]);
    if (board.total[i] == 0)
        return;
    const wxString format = job->total < 2 ? TranslateOnWorker("Exporting %d of %d item")
                                           : TranslateOnWorker("Exporting %d of %d items");
    progress.SetProgressText(wxString::Format(format, job->current_item, job->total) + ": " + job->current_name);
    progress.SetProgressValue(static_cast<int>(board.done[i] * 100 / board.total[i]));
}

// Item `index` starts (in item order); `size` is its size when known, else
// 0. Shows it when it is the highest item started. Called with the mutex.
void StartItem(ExportBoard& board, size_t index, uint64_t size)
{
    ExportCatalogInfo* job = board.job;
    board.running.push_back(index);
    board.done[index] = 0;
    board.total[index] = size;
    if (board.any_shown && index <= board.shown)
        return;
    board.any_shown = true;
    board.shown = index;
    job->current_item = static_cast<int>(index) + 1;
    job->current_name = job->items[index]->title;
    PublishProgress(board);
}

// Item `index` ended having exported `copied` bytes. Called with the mutex.
void EndItem(ExportBoard& board, size_t index, uint64_t copied)
{
    board.running.erase(std::remove(board.running.begin(), board.running.end(), index), board.running.end());
    board.finished_bytes += copied;
    board.done[index] = 0;
}

// Runs one item on this thread with the progress callback pointed at it.
class FlightScope {
public:
    FlightScope(ExportBoard& board, size_t index) : outer_(running_flight), outer_job_(running_job)
    {
        running_flight = ExportFlight{&board, index};
        running_job = board.job;
    }
    ~FlightScope()
    {
        running_flight = outer_;
        running_job = outer_job_;
    }
    FlightScope(const FlightScope&) = delete;
    FlightScope& operator=(const FlightScope&) = delete;

private:
    ExportFlight outer_;
    ExportCatalogInfo* outer_job_;
};

void StoreResult(ExportItemInfo* item, ExportItemStatus status, const std::string& target)
{
    item->status = status;
    if (status == EXPORT_ITEM_EXPORTED)
        item->target_path = WxFromUtf8(target.c_str());
}

// A copy worker: takes prepared files in item order until the dispatcher
// closes the queue and it is empty. A file taken after a cancel is dropped.
void CopyWorker(ExportBoard* board)
{
    for (;;) {
        PreparedFile file;
        {
            std::unique_lock<std::mutex> lock(board->mutex);
            board->changed.wait(lock, [board] { return !board->queue.empty() || board->closing; });
            if (board->queue.empty())
                return;
            file = std::move(board->queue.front());
            board->queue.pop_front();
            board->changed.notify_all();  // room for the dispatcher to prepare another
            if (!Cancelled(board->job))
                StartItem(*board, file.index, file.known ? file.expected : 0);
        }
        ExportItemInfo* item = board->job->items[file.index];
        std::string target;
        uint64_t copied = 0;
        ExportItemStatus status = EXPORT_ITEM_SKIPPED;
        if (Cancelled(board->job)) {
            DropPreparedFile(file);
        } else {
            FlightScope flight(*board, file.index);
            status = CopyPreparedFile(board->job, board->ops, file, target, item->failure_reason, item->failure,
                                      copied);
        }
        StoreResult(item, status, target);
        std::lock_guard<std::mutex> lock(board->mutex);
        EndItem(*board, file.index, copied);
        --board->busy;
        board->changed.notify_all();
    }
}

}  // namespace

int DoExportFileCallback(uint64_t total, uint64_t done, int finished, void* user_data)
{
    (void)finished;
    (void)user_data;
    ExportCatalogInfo* job = running_job;
    if (Cancelled(job))
        return -2;
    ExportBoard* board = running_flight.board;
    if (total == 0 || job == nullptr || board == nullptr || board->job != job)
        return 0;
    std::lock_guard<std::mutex> lock(board->mutex);
    // Checked again under the lock: once a viewer asked for the cancel from
    // inside a progress call, no other copy reports anything more.
    if (Cancelled(job))
        return -2;
    board->done[running_flight.index] = done;
    board->total[running_flight.index] = total;
    if (done == total || std::chrono::steady_clock::now() - board->published >= kPublishInterval)
        PublishProgress(*board);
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
    job->total = static_cast<int>(job->items.size());
    job->target_folder_utf8 = ToUtf8(job->target_folder);
    PodDeviceOps* ops = job->device ? job->device->Ops() : nullptr;

    // Declared before the board and the workers: released after the last
    // copy has ended, also after a cancel or a failure.
    JobSyncLock sync_lock(ops);
    ExportBoard board;
    board.job = job;
    board.ops = ops;
    board.done.assign(job->items.size(), 0);
    board.total.assign(job->items.size(), 0);

    // Files go to the workers; folders (packed books) and failures found
    // while preparing are handled here, after the files before them, so
    // names are reserved, and items started, in item order.
    std::vector<std::thread> workers;
    auto wait_idle = [&board] {
        std::unique_lock<std::mutex> lock(board.mutex);
        board.changed.wait(lock, [&board] { return board.busy == 0; });
    };
    for (size_t i = 0; i < job->items.size(); ++i) {
        ExportItemInfo* item = job->items[i];
        if (Cancelled(job))
            break;
        if (ops == nullptr) {
            item->status = EXPORT_ITEM_FAILED;
            item->failure = EXPORT_FAILURE_DEVICE_GONE;
            item->failure_reason = TranslateOnWorker("The device is not open.");
            continue;
        }
        const std::string source = ToUtf8(item->device_path);
        const ExportTargetName name = MakeExportTargetName(job->target_folder_utf8, item->title, source);
        const DeviceEntry entry = QueryDeviceEntry(ops, source);
        if (entry.folder) {
            wait_idle();
            std::string target;
            {
                std::lock_guard<std::mutex> lock(board.mutex);
                StartItem(board, i, 0);
            }
            ExportItemStatus status;
            {
                FlightScope flight(board, i);
                status = ExportFolder(job, ops, source, name, target, item->failure_reason, item->failure);
            }
            StoreResult(item, status, target);
            std::lock_guard<std::mutex> lock(board.mutex);
            EndItem(board, i, 0);
            continue;
        }
        PreparedFile file;
        file.index = i;
        file.source = source;
        if (!PrepareFile(job, ops, name, entry, file, item->failure_reason, item->failure)) {
            item->status = EXPORT_ITEM_FAILED;
            continue;
        }
        if (workers.empty()) {
            for (int w = 0; w < kCopyWorkers; ++w)
                workers.emplace_back(CopyWorker, &board);
        }
        std::unique_lock<std::mutex> lock(board.mutex);
        board.queue.push_back(std::move(file));
        ++board.busy;
        board.changed.notify_all();
        // A cancel does not notify: look again now and then.
        while (board.queue.size() >= kPreparedAhead && !Cancelled(job))
            board.changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    {
        std::lock_guard<std::mutex> lock(board.mutex);
        board.closing = true;
        board.changed.notify_all();
    }
    for (std::thread& worker : workers)
        worker.join();

    ExportOutcome outcome;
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
