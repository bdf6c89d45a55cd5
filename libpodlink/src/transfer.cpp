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
#include <cstring>
#include <filesystem>
#include <memory>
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
        if (!afc_ || afc_file_open(afc_, path.c_str(), mode, &handle_) != AFC_E_SUCCESS)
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

struct DirWalk {
    afc_client_t afc;
    PodProgressFn progress;
    void* user_data;

    bool poll() const { return progress && progress(0, 0, 0, nullptr) != 0; }

    void walk(const std::string& device_folder, const std::string& local_folder,
              const std::string& name)
    {
        if (poll())
            return;
        if (name == "." || name == "..")
            return;
        if (!name.empty() && !safe_entry_name(name))
            return;
        std::string device_path = join_path(device_folder, name);
        std::string local_path = join_path(local_folder, name);
        FileInfoRecord info = query_file_info(afc, device_path);
        if (!info.type)
            return;
        if (info.is_directory()) {
            std::error_code ec;
            std::filesystem::create_directories(local_path, ec);
            std::vector<std::string> entries;
            list_directory(afc, device_path, entries);
            for (const std::string& entry : entries) {
                if (poll())
                    break;
                walk(device_path, local_path, entry);
            }
        } else {
            download_file(afc, device_path, local_path, progress, user_data);
        }
    }
};

}  // namespace

DownloadResult download_file(afc_client_t afc, const std::string& device_path,
                             const std::string& local_path, PodProgressFn progress,
                             void* user_data)
{
    FileInfoRecord info = query_file_info(afc, device_path);
    std::optional<uint64_t> size = info.size_value();
    if (!info.type || info.is_directory() || !size || *size == 0)
        return kDownloadFailed;
    const uint64_t device_size = *size;
    const uint64_t have = local_size(local_path);
    if (have == device_size)
        return kDownloadComplete;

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
        fd = ::open(local_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        done = have;
    } else {
        fd = ::open(local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    LocalFd target(fd);
    if (!target.ok())
        return kDownloadFailed;

    std::unique_ptr<char[]> buffer(new char[kDeviceReadBlock]);
    bool cancelled = false;
    bool local_failed = false;
    // Reading stops at the size the device reported: asking for the end of
    // the file would cost one more round trip per file.
    while (!cancelled && !local_failed && done < device_size) {
        uint32_t got = 0;
        if (afc_file_read(afc, source.handle(), buffer.get(), kDeviceReadBlock, &got) !=
                AFC_E_SUCCESS ||
            got == 0)
            break;
        for (uint32_t offset = 0; offset < got; offset += kDownloadChunk) {
            uint32_t n = got - offset < kDownloadChunk ? got - offset : kDownloadChunk;
            if (!write_all(target.get(), buffer.get() + offset, n)) {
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
    if (cancelled || local_failed)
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
            SyncLockScope lock(chain.afc(), LockMode::Exclusive);
            if (!lock.opened())
                return;
            result = download_file(chain.afc(), device_path, local_path, progress, ops->user_data);
            // A transfer cut short leaves the connection in an unknown
            // state; the retry opens a fresh one.
            if (result == kDownloadIncomplete)
                chain.discard();
        }
        if (result != kDownloadIncomplete)
            return;
        uint64_t after = local_size(local_path);
        if (after <= before)
            return;  // nothing was added: another attempt would not do better
        before = after;
    }
}

void copy_dir_from_device(PodDeviceOps* ops, const char* device_folder, const char* local_folder,
                          PodProgressFn progress)
{
    if (!ops || !device_folder || !local_folder)
        return;
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    DirWalk walk{chain.afc(), progress, ops->user_data};
    walk.walk(device_folder, local_folder, "");
}

int copy_file_to_device(PodDeviceOps* ops, const char* local_path, const char* device_path,
                        PodProgressFn progress)
{
    if (!ops)
        return 1;
    AfcChain chain(ops->value);
    if (!chain.ok())
        return 1;
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    if (!lock.opened())
        return 1;
    if (!local_path || !device_path)
        return 0;

    const uint64_t total = local_size(local_path);
    uint64_t done = 0;
    bool cancelled = false;
    {
        LocalFd source(::open(local_path, O_RDONLY | O_CLOEXEC));
        if (!source.ok())
            return 0;
        DeviceFile target(chain.afc(), device_path, AFC_FOPEN_WRONLY);
        if (!target.ok())
            return 0;
        std::unique_ptr<char[]> buffer(new char[kUploadChunk]);
        for (;;) {
            ssize_t got = ::read(source.get(), buffer.get(), kUploadChunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            uint32_t written = 0;
            if (afc_file_write(chain.afc(), target.handle(), buffer.get(),
                               static_cast<uint32_t>(got), &written) != AFC_E_SUCCESS)
                break;
            done += written;
            if (progress && progress(total, done, 0, ops->user_data) != 0) {
                cancelled = true;
                break;
            }
            if (written < static_cast<uint32_t>(got))
                break;
        }
    }  // both files are closed before the final progress call
    if (progress && !cancelled)
        progress(total, done, 1, ops->user_data);
    return 0;
}

}  // namespace afc
}  // namespace podlink
