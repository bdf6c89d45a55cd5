// Shared pieces of the disk-mode suites: folders written like mounted iPods
// (their music database by libgpod's own writer), a test mount table that
// makes libpodlink take those folders for mounted drives, a fingerprint of
// a folder tree to prove nothing was written, and readers for the lists.
#pragma once

#include "podlink.h"
#include "sim_harness.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace disktest {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// One track of a test iPod. location is the path the database records
// (absolute, '/'-separated, in the case iTunes writes: "/iPod_Control/..."),
// "" for a track without one. When bytes is not 0 a file of that many
// bytes is written at location (below the iPod's folders as they are
// actually named); otherwise the database keeps size_in_database.
struct IpodTrack {
    std::string title;
    uint32_t mediatype = 1;
    std::string location;
    size_t bytes = 0;
    uint32_t size_in_database = 0;
    std::string artist, album, genre;
    std::vector<std::string> chapters;  // chapter titles, one minute apart
};

struct IpodPlaylist {
    std::string name;
    std::vector<size_t> members;  // indexes into the track list
    bool smart = false;           // a smart playlist with one title rule
};

// Which folders the iPod has and what is in them.
struct IpodLayout {
    // Name of the folder at the root; with lower_case_inside the folders
    // below it ("itunes", "music", "f00", "device") are lower-case too.
    std::string control = "iPod_Control";
    bool lower_case_inside = false;
    std::string master = "Eleanor's iPod";  // name of the master playlist
    std::vector<IpodTrack> tracks;
    std::vector<IpodPlaylist> playlists;
    std::string sysinfo;           // text of Device/SysInfo, none when empty
    std::string sysinfo_extended;  // text of Device/SysInfoExtended, none when empty
    bool write_database = true;
};

// The standard test iPod: every media kind, a track without a location, a
// track whose location climbs out of the drive with "..", files larger than
// one 65535-byte read, an audiobook with chapters, a SysInfo naming an 80 GB
// iPod classic.
IpodLayout sample_ipod();

// Writes the iPod described by layout into root (created when missing); the
// database comes from libgpod's writer run on a private fake mount and is
// then placed in root. False when anything could not be written.
bool write_ipod(const std::string& root, const IpodLayout& layout);

// Bytes of the database libgpod writes for layout (plain iTunesDB), "" when
// it failed.
std::string database_bytes(const IpodLayout& layout);

// The content written for track number i of a layout (deterministic).
std::string track_content(size_t index, size_t bytes);

// Path of the database file inside root, as write_ipod named it.
std::string database_path(const std::string& root, const IpodLayout& layout);
// Host path of a track's file inside root, as write_ipod named it.
std::string host_path(const std::string& root, const IpodLayout& layout, const std::string& location);

// A test mount table: writes mount points in the format of
// /proc/self/mountinfo to a file and points QFF_MOUNTINFO at it until
// destroyed. With hide_handsets, libimobiledevice is pointed at a socket
// where no handset answers for that time too.
class MountTable {
public:
    explicit MountTable(bool hide_handsets = true);
    ~MountTable();
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // Rewrites the table with one line per mount point (raw lines are
    // written as they are, for malformed input).
    void set(const std::vector<std::string>& mount_points, const std::vector<std::string>& raw_lines = {});
    const std::string& file() const { return file_; }

private:
    simtest::TempDir dir_;
    std::string file_;
    std::string saved_mountinfo_;
    bool had_mountinfo_ = false;
    std::string saved_usbmuxd_;
    bool had_usbmuxd_ = false;
};

// One mountinfo line for a mount point (spaces and other separators
// escaped as the kernel does).
std::string mountinfo_line(int id, const std::string& mount_point);

// A fingerprint of everything under root: every path with its type, mode,
// size, modification time and content. Equal fingerprints mean nothing was
// created, removed or changed.
std::string tree_fingerprint(const std::string& root);

// Values of a dictionary; "" / 0 when missing or of another type.
std::string str(plist_t dict, const char* key);
uint64_t uint_of(plist_t dict, const char* key);
// The "item" array of a list (null when absent) and its size.
plist_t items_of(plist_t list);
uint32_t item_count(plist_t list);
// One string key of every item, in list order.
std::vector<std::string> item_strings(plist_t list, const char* key);
// The "value" of every "path" entry of a device list, in list order.
std::vector<std::string> listed_drives(plist_t devices);

std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& bytes);

}  // namespace disktest
