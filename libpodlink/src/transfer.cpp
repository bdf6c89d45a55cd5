// File transfers of the AFC backend: the resumable single-file download,
// the file and folder downloads of the table and the upload. Transfers keep
// no state between calls except the local file itself, which is what makes
// a later download of the same file resume.
//
// Sizes and offsets are 64-bit throughout. Memory is one bounded buffer per
// transfer whatever the file size.
#include "afc_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

namespace podlink {
namespace {

// The device is asked for this many bytes per request: every AFC request is
// a round trip of a few hundred microseconds on USB, so small requests would
// leave most of the link idle.
const uint32_t kDeviceReadBlock = 1024 * 1024;
// The local file is written, and progress reported, per chunk of this size.
const uint32_t kDownloadChunk = 4096;
const uint32_t kUploadChunk = 65536;
// copy_file_from_device repeats an incomplete download at most this often,
// and never after an attempt that added nothing to the local file.
const int kMaxDownloadAttempts = 64;

class LocalFd {
public:
    explicit LocalFd(int fd) : fd_(fd) {}
    ~LocalFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LocalFd(const LocalFd&) = delete;
    LocalFd& operator=(const LocalFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// An AFC file handle closed on every path.
class DeviceFile {
public:
    DeviceFile(afc_client_t afc, const std::string& path, afc_file_mode_t mode) : afc_(afc)
    {
        if (!afc_)
            return;
        const afc_error_t err = afc_file_open(afc_, path.c_str(), mode, &handle_);
        note_afc_result(afc_, err);
        if (err != AFC_E_SUCCESS)
            handle_ = 0;
    }
    ~DeviceFile()
    {
        if (handle_ != 0)
            afc_file_close(afc_, handle_);
    }
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    bool ok() const { return handle_ != 0; }
    uint64_t handle() const { return handle_; }

private:
    afc_client_t afc_;
    uint64_t handle_ = 0;
};

// Size of a local file; 0 when it does not exist or is no regular file (a
// folder's size says nothing about a partial download, and opening it for
// writing fails later anyway).
uint64_t local_size(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

// The error of the last local open or write that failed in download_file on
// this thread: the connection's clean-up after it may change errno before
// the caller looks.
thread_local int t_local_errno = 0;

bool write_all(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A device entry name that may be used as a local file name: the device is
// outside input, and a name with a separator or a dot-dot would place the
// copy outside the chosen folder.
bool safe_entry_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opens (creating) the local side of a download. Cache copies are private:
// 0600 also for a copy an earlier run left with another mode.
int open_local(const std::string& path, int flags, LocalFileMode mode)
{
    const mode_t bits = mode == LocalFileMode::Private ? 0600 : 0644;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, bits);
    if (fd >= 0 && mode == LocalFileMode::Private && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folder download: mirrors a device folder into a local one, depth
// first, without following links, within one walk budget.
class FolderCopy {
public:
    FolderCopy(afc_client_t afc, PodProgressFn progress, void* user_data)
        : afc_(afc), progress_(progress), user_data_(user_data)
    {
    }

    int run(const std::string& device_folder, const std::string& local_folder)
    {
        if (poll())
            return POD_COPY_DIR_CANCELLED;
        // The folder itself is the entry "": joined, it gives the folder with
        // a trailing '/'.
        copy_entry(device_folder, local_folder, "");
        while (!cancelled_ && !stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.entries.size()) {
                stack_.pop_back();
                continue;
            }
            const std::string name = frame.entries[frame.next++];
            if (poll())
                break;
            if (name == "." || name == "..")
                continue;
            if (!budget_.take()) {
                failed_ = true;
                break;
            }
            const std::string device_path = frame.device_path;
            const std::string local_path = frame.local_path;
            copy_entry(device_path, local_path, name);
        }
        if (cancelled_)
            return POD_COPY_DIR_CANCELLED;
        return failed_ ? POD_COPY_DIR_FAILED : POD_COPY_DIR_COMPLETE;
    }

private:
    struct Frame {
        std::string device_path;
        std::string local_path;
        std::vector<std::string> entries;
        size_t next = 0;
    };

    bool poll()
    {
        if (progress_ && progress_(0, 0, 0, nullptr) != 0)
            cancelled_ = true;
        return cancelled_;
    }

    // Copies entry name of a device folder into the matching local folder;
    // a folder is created and queued for its own entries. Anything that is
    // not copied marks the whole download failed.
    void copy_entry(const std::string& device_folder, const std::string& local_folder,
                    const std::string& name)
    {
        if (!name.empty() && !safe_entry_name(name)) {
            failed_ = true;
            return;
        }
        const std::string device_path = join_path(device_folder, name);
        const std::string local_path = join_path(local_folder, name);
        if (device_path.size() > kMaxWalkPath) {
            failed_ = true;
            return;
        }
        const FileInfoRecord info = query_file_info(afc_, device_path);
        if (!info.type || info.is_link()) {
            failed_ = true;
            return;
        }
        if (info.is_directory()) {
            std::error_code ec;
            std::filesystem::create_directories(local_path, ec);
            Frame frame;
            frame.device_path = device_path;
            frame.local_path = local_path;
            if (!std::filesystem::is_directory(local_path, ec) ||
                !list_directory(afc_, device_path, frame.entries)) {
                failed_ = true;
                return;
            }
            stack_.push_back(std::move(frame));
            return;
        }
        switch (download_file(afc_, device_path, local_path, progress_, user_data_)) {
        case kDownloadComplete:
            break;
        case kDownloadCancelled:
            cancelled_ = true;
            break;
        default:
            failed_ = true;
            break;
        }
    }

    afc_client_t afc_;
    PodProgressFn progress_;
    void* user_data_;
    WalkBudget budget_;
    std::vector<Frame> stack_;
    bool failed_ = false;
    bool cancelled_ = false;
};

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};

enum class SmallRead {
    kComplete,  // data holds the whole file
    kRefused,   // no such file, not a regular file, too large, or not opened
    kShort,     // the device sent less than the size it announced
};

// Reads the regular file `path` of at most max_bytes into a new malloc'd
// buffer: its information (type and size), open, one read per
// kDeviceReadBlock, close. The size the device announced bounds the reads,
// so a file that grows meanwhile cannot push the buffer past max_bytes.
SmallRead read_small(afc_client_t afc, const std::string& path, uint64_t max_bytes,
                     std::unique_ptr<unsigned char, FreeDeleter>& data, uint64_t& length)
{
    const FileInfoRecord info = query_file_info(afc, path);
    const std::optional<uint64_t> size = info.size_value();
    if (!info.type || info.is_directory() || info.is_link() || !size || *size > max_bytes ||
        *size >= uint64_t(SIZE_MAX))
        return SmallRead::kRefused;
    data.reset(static_cast<unsigned char*>(std::malloc(*size > 0 ? size_t(*size) : 1)));
    if (!data)
        throw std::bad_alloc();
    length = *size;
    if (length == 0)
        return SmallRead::kComplete;
    DeviceFile source(afc, path, AFC_FOPEN_RDONLY);
    if (!source.ok())
        return SmallRead::kRefused;
    uint64_t done = 0;
    while (done < length) {
        const uint64_t left = length - done;
        const uint32_t want = left < kDeviceReadBlock ? uint32_t(left) : kDeviceReadBlock;
        uint32_t got = 0;
        const afc_error_t err =
            afc_file_read(afc, source.handle(), reinterpret_cast<char*>(data.get() + done), want, &got);
        note_afc_result(afc, err);
        if (err != AFC_E_SUCCESS || got == 0 || got > want)
            return SmallRead::kShort;
        done += got;
    }
    return SmallRead::kComplete;
}

}  // namespace

DownloadResult download_file(afc_client_t afc, const std::string& device_path,
                             const std::string& local_path, PodProgressFn progress,
                             void* user_data, LocalFileMode mode)
{
    FileInfoRecord info = query_file_info(afc, device_path);
    std::optional<uint64_t> size = info.size_value();
    if (!info.type || info.is_directory() || info.is_link() || !size)
        return kDownloadFailed;
    const uint64_t device_size = *size;
    struct stat st;
    const bool have_file = ::stat(local_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t have = local_size(local_path);
    if (have_file && have == device_size) {
        if (mode == LocalFileMode::Private && (st.st_mode & 077) != 0 &&
            ::chmod(local_path.c_str(), 0600) != 0)
            return kDownloadFailed;
        return kDownloadComplete;
    }
    if (device_size == 0) {
        // Nothing to read: the file is complete once it exists, empty.
        LocalFd target(open_local(local_path, O_WRONLY | O_CREAT | O_TRUNC, mode));
        if (!target.ok())
            return kDownloadFailed;
        if (progress)
            progress(0, 0, 1, user_data);
        return kDownloadComplete;
    }

    DeviceFile source(afc, device_path, AFC_FOPEN_RDONLY);
    if (!source.ok())
        return kDownloadIncomplete;

    uint64_t done = 0;
    int fd = -1;
    if (have < device_size) {
        // Resume: the local bytes are taken as the device file's beginning.
        if (afc_file_seek(afc, source.handle(), static_cast<int64_t>(have), SEEK_SET) !=
            AFC_E_SUCCESS)
            return kDownloadIncomplete;
        fd = open_local(local_path, O_WRONLY | O_CREAT | O_APPEND, mode);
        done = have;
    } else {
        fd = open_local(local_path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    }
    LocalFd target(fd);
    if (!target.ok()) {
        t_local_errno = errno;
        return kDownloadFailed;
    }

    std::unique_ptr<char[]> buffer(new char[kDeviceReadBlock]);
    bool cancelled = false;
    bool local_failed = false;
    // Reading stops at the size the device announced: a device that keeps
    // sending cannot make the local file grow past it, and asking for the
    // end of the file would cost one more round trip per file.
    while (!cancelled && !local_failed && done < device_size) {
        const uint64_t left = device_size - done;
        const uint32_t want = left < kDeviceReadBlock ? uint32_t(left) : kDeviceReadBlock;
        uint32_t got = 0;
        const afc_error_t err = afc_file_read(afc, source.handle(), buffer.get(), want, &got);
        note_afc_result(afc, err);
        if (err != AFC_E_SUCCESS || got == 0)
            break;
        if (got > want)
            got = want;
        for (uint32_t offset = 0; offset < got; offset += kDownloadChunk) {
            uint32_t n = got - offset < kDownloadChunk ? got - offset : kDownloadChunk;
            if (!write_all(target.get(), buffer.get() + offset, n)) {
                t_local_errno = errno;
                local_failed = true;
                break;
            }
            done += n;
            if (progress && progress(device_size, done, 0, user_data) != 0) {
                cancelled = true;
                break;
            }
        }
    }
    if (cancelled)
        return kDownloadCancelled;
    if (local_failed)
        return kDownloadFailed;
    if (progress)
        progress(device_size, done, 1, user_data);
    return done == device_size ? kDownloadComplete : kDownloadIncomplete;
}

namespace afc {

void copy_file_from_device(PodDeviceOps* ops, const char* device_path, const char* local_path,
                           PodProgressFn progress)
{
    if (!ops || !device_path || !local_path)
        return;
    uint64_t before = local_size(local_path);
    for (int attempt = 0; attempt < kMaxDownloadAttempts; ++attempt) {
        DownloadResult result;
        {
            AfcChain chain(ops->value);
            if (!chain.ok())
                return;
            SyncLockScope lock(chain.afc(), LockMode::Exclusive, ops);
            if (!lock.opened())
                return;
            t_local_errno = 0;
            result = download_file(chain.afc(), device_path, local_path, progress, ops->user_data);
            // A transfer cut short leaves the connection in an unknown
            // state; the retry opens a fresh one.
            if (result == kDownloadIncomplete)
                chain.discard();
        }
        if (result == kDownloadFailed && t_local_errno != 0) {
            errno = t_local_errno;
            return;
        }
        if (result != kDownloadIncomplete)
            return;
        uint64_t after = local_size(local_path);
        if (after <= before)
            return;  // nothing was added: another attempt would not do better
        before = after;
    }
}

unsigned char* read_small_file(PodDeviceOps* ops, const char* device_path, uint64_t max_bytes, uint64_t* size)
{
    if (size)
        *size = 0;
    if (!ops || !device_path || !size)
        return nullptr;
    // A second attempt, over a fresh connection, only when the first failed
    // in transport (a pooled connection the device had dropped) or the read
    // came up short: a missing file costs its one information request and
    // no retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        AfcChain chain(ops->value, attempt == 0);
        if (!chain.ok())
            return nullptr;
        SmallRead result = SmallRead::kRefused;
        std::unique_ptr<unsigned char, FreeDeleter> data;
        uint64_t length = 0;
        {
            SyncLockScope lock(chain.afc(), LockMode::Exclusive, ops);
            if (lock.opened())
                result = read_small(chain.afc(), device_path, max_bytes, data, length);
        }
        if (result == SmallRead::kComplete) {
            *size = length;
            return data.release();
        }
        if (result != SmallRead::kShort && !chain.broken())
            return nullptr;
        chain.discard();
    }
    return nullptr;
}

int copy_dir_from_device(PodDeviceOps* ops, const char* device_folder, const char* local_folder,
                         PodProgressFn progress)
{
    if (!ops || !device_folder || !local_folder)
        return POD_COPY_DIR_FAILED;
    AfcChain chain(ops->value);
    if (!chain.ok())
        return POD_COPY_DIR_FAILED;
    SyncLockScope lock(chain.afc(), LockMode::Exclusive, ops);
    return FolderCopy(chain.afc(), progress, ops->user_data).run(device_folder, local_folder);
}

int copy_file_to_device(PodDeviceOps* ops, const char* local_path, const char* device_path,
                        PodProgressFn progress)
{
    if (!ops || !local_path || !device_path)
        return 1;
    AfcChain chain(ops->value);
    if (!chain.ok())
        return 1;
    SyncLockScope lock(chain.afc(), LockMode::Exclusive, ops);
    if (!lock.opened())
        return 1;

    const uint64_t total = local_size(local_path);
    uint64_t done = 0;
    bool cancelled = false;
    bool failed = false;
    {
        LocalFd source(::open(local_path, O_RDONLY | O_CLOEXEC));
        if (!source.ok())
            return 1;
        DeviceFile target(chain.afc(), device_path, AFC_FOPEN_WRONLY);
        if (!target.ok())
            return 1;
        std::unique_ptr<char[]> buffer(new char[kUploadChunk]);
        for (;;) {
            ssize_t got = ::read(source.get(), buffer.get(), kUploadChunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failed = true;
            if (got <= 0)
                break;
            uint32_t written = 0;
            if (afc_file_write(chain.afc(), target.handle(), buffer.get(),
                               static_cast<uint32_t>(got), &written) != AFC_E_SUCCESS) {
                failed = true;
                break;
            }
            done += written;
            if (progress && progress(total, done, 0, ops->user_data) != 0) {
                cancelled = true;
                break;
            }
            if (written < static_cast<uint32_t>(got)) {
                failed = true;
                break;
            }
        }
    }  // both files are closed before the final progress call
    if (progress && !cancelled)
        progress(total, done, 1, ops->user_data);
    if (cancelled)
        return 2;
    return failed || done != total ? 1 : 0;
}

}  // namespace afc
}  // namespace podlink
