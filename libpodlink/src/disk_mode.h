// Internals of the disk-mode backend: an iPod (classic, nano, shuffle)
// mounted as a file system. It is found through the mount table, read with
// plain file access below its mount point and never written to.
//
// Reading a drive safely. The drive is outside input: its music database can
// be crafted, and a stick formatted with a Unix file system can hold links,
// FIFOs or device nodes. So every path on the drive is opened with
// open_on_drive(), which walks it one component at a time from the mount
// point, refuses ".." and never follows a link, and hands out descriptors of
// regular files and folders only. The music database is parsed from such a
// descriptor with the hardened reader of media_database.h (which works on a
// private copy), never with libgpod's mount-point parser: that one writes
// "Device/HashInfo" into some iPods and aborts the process on damaged files.
//
// Tables. A disk-mode PodDeviceOps is the first member of a larger record
// that also holds the table's parse of the database: it is made on the first
// call that needs it and serves every list until close_device(), so one
// detection parses each iPod once for all its lists (list_devices() parses
// it once more to decide whether the drive is listed at all).
#pragma once

#include "media_database.h"
#include "podlink.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace podlink {
namespace disk {

// An owned file descriptor, closed by the destructor; -1 when empty.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Paths on the drive.

// Splits a drive path at '/' into its components, dropping empty ones and
// "." (so "/a//b/./c" gives a, b, c). False when a component is "..": such a
// path could name something outside the drive and is refused whole.
bool split_drive_path(const std::string& path, std::vector<std::string>& parts);

// Opens `path` (absolute from the drive's root, '/'-separated) below
// mount_point for reading. Each component matches the entry of that exact
// name, or else the first entry (in byte order) whose name is equal ignoring
// ASCII letter case: FAT and HFS+ iPods are case-insensitive, and a copy of
// one on another file system keeps whatever case the folders had. A
// component that is a symbolic link, FIFO, socket or device is refused, so
// is ".." (see split_drive_path). Returns the descriptor of a regular file
// or a folder with its status in st, or an empty UniqueFd. The empty path
// (or "/") opens the mount point itself.
UniqueFd open_on_drive(const std::string& mount_point, const std::string& path, struct stat& st);

// Reads a regular file of the drive whole; false when it cannot be opened
// with open_on_drive(), cannot be read or is larger than max_bytes.
bool read_drive_file(const std::string& mount_point, const std::string& path, std::string& out,
                     uint64_t max_bytes);

// ---------------------------------------------------------------------------
// The mount table.

struct MountEntry {
    unsigned major = 0;       // device numbers of the mounted file system
    unsigned minor = 0;
    std::string mount_point;  // with the table's octal escapes decoded
    std::string fs_type;
};

// Parses text in the format of /proc/self/mountinfo; lines that do not have
// that shape are skipped.
std::vector<MountEntry> parse_mount_table(const std::string& text);

// Reads the mount table: the file named by the environment variable
// QFF_MOUNTINFO when it is set and not empty (then `replaced` is true), else
// /proc/self/mountinfo. False when the file cannot be read.
bool read_mount_table(std::vector<MountEntry>& entries, bool& replaced);

// True when a mounted file system may be an iPod by where it comes from:
// every entry of a replaced table; a block device whose sysfs "removable"
// attribute (or its whole disk's, for a partition) is 1; anything mounted
// under the desktop's media folders /media and /run/media.
bool is_removable_mount(const MountEntry& entry, bool replaced);

// The removable entries of the mount table, each mount point once, in table
// order. Empty when the table cannot be read.
std::vector<MountEntry> removable_mounts();

// ---------------------------------------------------------------------------
// The iPod on a mounted file system.

// Parses the music database of the iPod mounted at mount_point:
// "iPod_Control/iTunes/iTunesDB" (any letter case), or, when that is missing
// or does not parse, the compressed "iTunesCDB" of later nanos with the file
// locations of "iTunes Library.itlp/Locations.itdb" beside it. Null when
// neither parses. Reads the drive only; both files are parsed from private
// copies.
MediaDatabase parse_drive_database(const std::string& mount_point);

// True when mount_point has a folder "iPod_Control" (any letter case) at its
// root and a music database that parses.
bool holds_ipod(const std::string& mount_point);

// Appends {"type": "path", "value": mount point} to `devices` for every
// removable mount that holds an iPod, in mount-table order.
void append_drive_devices(plist_t devices);

// A fingerprint of the removable entries of the mount table (see
// PodDiskMountStamp in podlink.h); 0 when the table cannot be read.
uint64_t removable_mount_stamp();

// ---------------------------------------------------------------------------
// Tables.

// A new zero-filled disk-mode table with its slots filled and no strings
// set (open_device stores value and type). Released with free_table().
PodDeviceOps* new_table();
// Releases a table from new_table() and its parse; not its strings.
void free_table(PodDeviceOps* ops);

// The device-information dictionary of a disk-mode table (its
// get_device_info slot): a new dictionary owned by the caller, or null for
// a null table.
plist_t get_device_info(PodDeviceOps* ops);

}  // namespace disk
}  // namespace podlink
