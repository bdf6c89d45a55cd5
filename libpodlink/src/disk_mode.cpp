// The disk-mode backend: an iPod mounted as a drive, read with plain file
// access. `value` is the drive root. It has no AFC connection, no sync lock
// and no cache folder; its media lists parse the drive's own database and
// are added with the drive reader (until then they return null).
#include "afc_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace podlink {
namespace disk {

plist_t get_device_info(PodDeviceOps* ops);  // device_info.cpp

namespace {

const size_t kCopyChunk = 65535;

// The drive root with '\' turned into '/', joined with a device path.
std::string drive_path(const PodDeviceOps* ops, const char* path)
{
    std::string root = ops->value ? ops->value : "";
    std::replace(root.begin(), root.end(), '\\', '/');
    return join_path(root, path);
}

int connect(PodDeviceOps*, const char*) { return 0; }

void copy_file_from_device(PodDeviceOps* ops, const char* device_path, const char* local_path,
                           PodProgressFn progress)
{
    if (!ops || !device_path || !local_path || !device_path[0] || !local_path[0])
        return;
    std::string source_path = drive_path(ops, device_path);
    int in = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(in);
        return;
    }
    int out = ::open(local_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t done = 0;
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    bool failed = false;
    while (!failed) {
        ssize_t got = ::read(in, buffer.get(), kCopyChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        ssize_t written = 0;
        while (written < got) {
            ssize_t w = ::write(out, buffer.get() + written, static_cast<size_t>(got - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failed = true;
                break;
            }
            written += w;
        }
        done += static_cast<uint64_t>(written);
        // The drive copy is not cancellable: the answer is ignored.
        if (progress)
            progress(size, done, 0, ops->user_data);
    }
    ::close(in);
    ::close(out);
    if (progress)
        progress(size, done, 1, ops->user_data);
}

// Folders are not copied from a drive: nothing is copied, which is a failure.
int copy_dir_from_device(PodDeviceOps*, const char*, const char*, PodProgressFn)
{
    return POD_COPY_DIR_FAILED;
}

plist_t no_list(PodDeviceOps*) { return nullptr; }

int is_directory(PodDeviceOps* ops, const char* path)
{
    if (!ops || !path)
        return 0;
    struct stat st;
    std::string name = drive_path(ops, path);
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace
}  // namespace disk

void fill_disk_table(PodDeviceOps* ops)
{
    ops->connect = disk::connect;
    ops->get_device_info = disk::get_device_info;
    ops->copy_file_from_device = disk::copy_file_from_device;
    ops->copy_dir_from_device = disk::copy_dir_from_device;
    ops->list_audio = disk::no_list;
    ops->list_video = disk::no_list;
    ops->list_music = disk::no_list;
    ops->list_playlists = disk::no_list;
    ops->list_movies = disk::no_list;
    ops->list_podcasts = disk::no_list;
    ops->list_tv_shows = disk::no_list;
    ops->list_audiobooks = disk::no_list;
    ops->list_voice_memos = disk::no_list;
    ops->list_ringtones = disk::no_list;
    ops->list_photos = disk::no_list;
    ops->list_books = disk::no_list;
    ops->list_camera_roll = disk::no_list;
    ops->is_directory = disk::is_directory;
    // copy_file_to_device, make_directory and slots 20-27 stay null.
}

}  // namespace podlink
