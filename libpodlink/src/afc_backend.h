// Internals of the AFC backend shared by every source file of libpodlink:
// the connection chain, the device's sync lock, file information, small-file
// reads, the resumable single-file download, the database index and the
// slot functions that make up the AFC table. Nothing here is exported.
//
// The per-device record is PodDeviceOps itself (podlink.h): `value` is the
// UDID, `cache_folder` the local folder that connect() filled with copies of
// the device databases, `database_index` the dictionary of groups
// ("TrackDb", "BookDb", "UserPictureDb", "CameraDb", "RecordingDb"), each
// {"Type-n": uint n, "Path-n": device path} in insertion order. Read the
// groups with database_group() and the local copies with cache_copy_path().
//
// Connections: every operation takes its own AfcChain and lets the
// destructor give it back, so operations on different threads never share a
// client at the same time. A chain is opened once and then kept warm: the
// destructor returns the AFC client to a small per-device pool of idle
// connections (at most kMaxIdleChains per UDID) and the next AfcChain for
// that UDID takes it instead of repeating usbmux connect, lockdown handshake
// and service start. Dead connections are told by libimobiledevice's own
// results: a request that failed in transport marks its connection
// (note_afc_result), which is then freed instead of pooled; a connection
// that lay idle for a while answers one small request before it is reused
// (the device may have been unplugged or restarted meanwhile); an operation
// that saw the link fail calls discard() so its connection is never reused.
// close_device() empties the UDID's pool (drain_chain_pool). A failed chain
// still yields an AfcChain whose afc() is null; every helper below accepts
// a null client and then reports failure, which gives each operation its
// empty result without extra checks.
//
// Failures come back as results. A function here may still throw (memory
// exhaustion, std::bad_alloc): the guards of service.cpp catch that at the
// boundary and return the slot's failure result, so code here releases
// everything it holds through owners. The few C nodes handed across the
// boundary are allocated with malloc and terminate when it fails, as libplist
// does.
#pragma once

#include "podlink.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace podlink {

// ---------------------------------------------------------------------------
// Connection chain: device handle -> lockdown client with handshake
// ("ideviceclient") -> "com.apple.afc" service -> AFC client. The lockdown
// client is released as soon as the AFC client exists; the destructor frees
// the AFC client first, then the device handle.

enum class ChainStatus {
    Ready,           // afc() is usable
    NoDevice,        // libimobiledevice: no such device connected
    DeviceFailed,    // the device handle could not be opened otherwise
    PasscodeLocked,  // lockdown: the device is protected by a passcode
    LockdownFailed,  // any other lockdown failure
    ServiceFailed,   // "com.apple.afc" not started or AFC client not created
    TrustPending,    // lockdown: "Trust This Computer?" waits for an answer
    TrustDenied,     // lockdown: the person answered "Don't Trust"
    NoUsbmux,        // usbmuxd's socket cannot be reached
    PairingRefused,  // lockdown: the device refused the host's pair record
};

// The connect() result that reports a failed chain (Ready: POD_CONNECT_READY).
int connect_result_of(ChainStatus status);

// POD_CONNECT_READY when usbmuxd answers a device-list request, else
// POD_CONNECT_NO_USBMUXD.
int probe_usbmux();

// Idle connections kept per UDID between operations.
// The camera roll asks for its pictures' file information on eight
// connections at once; an export copies on four while a fifth asks for the
// next items' file information and a sixth holds the sync lock.
constexpr size_t kMaxIdleChains = 8;

class AfcChain {
public:
    // Takes an idle pooled connection for udid, or opens the whole chain
    // (null udid: status DeviceFailed). With `pooled` false it always opens
    // a fresh chain: a retry after a transport failure, when the other
    // idle connections may have died with the one that failed.
    explicit AfcChain(const char* udid, bool pooled = true);
    // Gives a healthy connection back to the pool (unless discarded or the
    // pool is full), else frees it.
    ~AfcChain();
    AfcChain(const AfcChain&) = delete;
    AfcChain& operator=(const AfcChain&) = delete;

    ChainStatus status() const { return status_; }
    bool ok() const { return status_ == ChainStatus::Ready; }
    // The AFC client, or null when a link failed. Owned by the chain.
    afc_client_t afc() const { return afc_; }
    // The connection saw a failure (a read cut short, a lost reply): free it
    // at the end instead of pooling it.
    void discard() { reusable_ = false; }
    // A request on this connection failed in transport (note_afc_result):
    // it will not be pooled, and a retry needs a fresh connection.
    bool broken() const;

private:
    ChainStatus status_ = ChainStatus::DeviceFailed;
    std::string udid_;
    idevice_t device_ = nullptr;
    afc_client_t afc_ = nullptr;
    bool reusable_ = true;
};

// Records the result of a request made on afc: a transport failure (no reply
// from the device) marks the connection so that its AfcChain frees it
// instead of pooling it. The helpers below record their own requests; code
// that calls libimobiledevice directly may record its results too.
void note_afc_result(afc_client_t afc, afc_error_t err);

// Frees every idle pooled connection of udid (close_device; null: nothing).
void drain_chain_pool(const char* udid);

// A device handle plus a lockdown client with handshake, for the callers
// that need lockdown values rather than files (device information).
class LockdownSession {
public:
    explicit LockdownSession(const char* udid);
    ~LockdownSession();
    LockdownSession(const LockdownSession&) = delete;
    LockdownSession& operator=(const LockdownSession&) = delete;

    ChainStatus status() const { return status_; }
    lockdownd_client_t client() const { return client_; }

private:
    ChainStatus status_ = ChainStatus::DeviceFailed;
    idevice_t device_ = nullptr;
    lockdownd_client_t client_ = nullptr;
};

// ---------------------------------------------------------------------------
// The device's sync lock: the file "/com.apple.itunes.lock_sync", opened
// read-write (it must exist), locked when the open gave a nonzero handle.
// The answer to the lock request is ignored on purpose: a lock held by
// another host must not stop the operation. Exclusive for copies, folder creation and database reads; shared
// for the photo-folder listing. The lock file's handle is opened once per
// connection and kept open with it; the destructor unlocks.

enum class LockMode { Shared, Exclusive };

class SyncLockScope {
public:
    // With `ops` given, a table that holds the lock for a run of transfers
    // (hold_sync_lock) is already under it: the scope then only reports
    // opened() and sends nothing.
    SyncLockScope(afc_client_t afc, LockMode mode, const PodDeviceOps* ops = nullptr);
    ~SyncLockScope();
    SyncLockScope(const SyncLockScope&) = delete;
    SyncLockScope& operator=(const SyncLockScope&) = delete;

    // False when the lock file could not be opened (operations that must
    // report it, such as make_directory, test this).
    bool opened() const { return opened_; }

private:
    afc_client_t afc_;
    uint64_t handle_ = 0;
    bool opened_ = false;
};

extern const char kSyncLockPath[];  // "/com.apple.itunes.lock_sync"

// The lock of a run of transfers (hold_sync_lock): a connection of its own
// that keeps the exclusive lock until the last hold of the table is given
// back. The transfers of a table that holds it skip their own SyncLockScope.
bool holds_sync_lock(const PodDeviceOps* ops);
// Gives back every hold of the table (close_device).
void drop_sync_lock_holds(const PodDeviceOps* ops);

// ---------------------------------------------------------------------------
// File information as the device reports it. Each value is absent when the
// device did not report the key; the two times are already cut to whole
// seconds (the device sends nanoseconds).

struct FileInfoRecord {
    bool answered = false;  // the device answered the query at all
    std::optional<std::string> type, size, mtime, blocks, birthtime;

    bool is_directory() const { return type && *type == "S_IFDIR"; }
    // A symbolic link: walks never enter it, downloads never read through it.
    bool is_link() const { return type && *type == "S_IFLNK"; }
    // The size as a number when it is reported and all decimal digits.
    std::optional<uint64_t> size_value() const;
};

// Queries path; a null client or an unknown path gives answered == false.
FileInfoRecord query_file_info(afc_client_t afc, const std::string& path);

// A new FileInfo array (malloc'd, six slots) from a record.
FileInfo to_file_info(const FileInfoRecord& record);

// Cuts a device time in nanoseconds to whole seconds: the last nine
// characters go when the text is longer than nine characters.
std::string cut_nanoseconds(const std::string& text);

// Lists a device folder; entries keep the device's order and include "."
// and "..". False when the device refused (entries then empty).
bool list_directory(afc_client_t afc, const std::string& path, std::vector<std::string>& entries);

// Reads a whole device file (opened read-only) into out. False when it
// cannot be opened or read, or when it is larger than max_bytes.
bool read_device_file(afc_client_t afc, const std::string& path, std::string& out,
                      uint64_t max_bytes = 64u * 1024 * 1024);

// Walks of device folders (scan_tree, remove_tree, find_files, the picture
// searches and the folder download) never follow links: an entry the device
// describes as "S_IFLNK" is not entered, so two links to their own folder
// cannot turn a walk into 2^depth listings. Each walk also visits at most
// kMaxWalkEntries entries: a handset's whole media area holds a few hundred
// thousand files at most (pictures with their derived copies), and at one
// device round trip per entry a million entries already take minutes, while
// what the walk collects (tree nodes, matches, list items of a few hundred
// bytes each) stays within a few hundred megabytes.
constexpr uint64_t kMaxWalkEntries = 1000000;

// Device paths longer than this are not walked into: no device produces
// them, and they bound how deep a device that keeps inventing folders can
// lead a walk.
constexpr size_t kMaxWalkPath = 4096;

// The entries one walk may still visit.
class WalkBudget {
public:
    // Takes one entry; false (for good) once the walk has used its budget.
    bool take()
    {
        if (used_ >= kMaxWalkEntries) {
            exhausted_ = true;
            return false;
        }
        ++used_;
        return true;
    }
    bool exhausted() const { return exhausted_; }

private:
    uint64_t used_ = 0;
    bool exhausted_ = false;
};

// Joins a folder and a name the library's way: folder + "/" + name when the
// folder contains a '/' that is not its last character, else folder + name
// (a folder ending in '/' gets no second one).
std::string join_path(const std::string& folder, const std::string& name);

// The part of a device path after its last '/'.
std::string base_name(const std::string& path);

// ---------------------------------------------------------------------------
// Single-file download, shared by copy_file_from_device, copy_dir_from_device
// and connect. Resumable: a shorter local file is continued from its size.
// The device is read in large blocks (one bounded buffer) while the local
// file is written, and progress reported, per 4096-byte chunk.

enum DownloadResult {
    kDownloadComplete = 0,    // local size equals the device size (also: already was)
    kDownloadFailed = 1,      // not a downloadable file (no type or size, a folder, a link),
                              // or the local file could not be opened or written
    kDownloadIncomplete = 2,  // the transfer stopped short; a retry resumes it
    kDownloadCancelled = 3,   // the callback asked to stop; the partial file stays
};

// Local files the download creates get this mode (before the umask); the
// cache copies of device databases use 0600, which is also forced on a copy
// that already exists.
enum class LocalFileMode { Export, Private };

// A device file of 0 bytes is a real file: its download creates (or empties)
// the local file, calls the callback once with (0, 0, 1) and is complete.
DownloadResult download_file(afc_client_t afc, const std::string& device_path,
                             const std::string& local_path, PodProgressFn progress,
                             void* user_data, LocalFileMode mode = LocalFileMode::Export);

// ---------------------------------------------------------------------------
// Database index helpers.

// The (type n, device path) pairs of one group in insertion order; empty when
// the index or the group is missing.
std::vector<std::pair<uint64_t, std::string>> database_group(const PodDeviceOps* ops,
                                                             const char* group);

// Local copy of a device database: cache folder + "/" + base name.
std::string cache_copy_path(const PodDeviceOps* ops, const std::string& device_path);

// Duplicates text with malloc (null for null), for values handed across the
// boundary that the caller releases with free().
char* dup_cstr(const char* text);
inline char* dup_cstr(const std::string& text) { return dup_cstr(text.c_str()); }

// ---------------------------------------------------------------------------
// Slot functions of the AFC table. The table filler (service.cpp) wires them;
// list_audio is the same function as list_music, list_video as list_movies.

namespace afc {
int connect(PodDeviceOps* ops, const char* cache_folder);
plist_t get_device_info(PodDeviceOps* ops);
void copy_file_from_device(PodDeviceOps* ops, const char* device_path, const char* local_path,
                           PodProgressFn progress);
int copy_file_to_device(PodDeviceOps* ops, const char* local_path, const char* device_path,
                        PodProgressFn progress);
int copy_dir_from_device(PodDeviceOps* ops, const char* device_folder, const char* local_folder,
                         PodProgressFn progress);
// Slot 31 (podlink.h): the buffer is malloc'd, the caller frees it.
unsigned char* read_small_file(PodDeviceOps* ops, const char* device_path, uint64_t max_bytes, uint64_t* size);

// Media, photo, book and voice-memo lists: new values owned by the caller,
// null when there is nothing to list. Each reads the copies connect() placed
// in the cache folder and opens its own AfcChain when it needs the device.
plist_t list_music(PodDeviceOps* ops);
plist_t list_playlists(PodDeviceOps* ops);
plist_t list_movies(PodDeviceOps* ops);
plist_t list_podcasts(PodDeviceOps* ops);
plist_t list_tv_shows(PodDeviceOps* ops);
plist_t list_audiobooks(PodDeviceOps* ops);
plist_t list_voice_memos(PodDeviceOps* ops);
plist_t list_ringtones(PodDeviceOps* ops);
plist_t list_photos(PodDeviceOps* ops);
plist_t list_books(PodDeviceOps* ops);
plist_t list_camera_roll(PodDeviceOps* ops);

int make_directory(PodDeviceOps* ops, const char* device_path);
int is_directory(PodDeviceOps* ops, const char* path);
int file_exists(PodDeviceOps* ops, const char* device_path);
int rename_path(PodDeviceOps* ops, const char* old_path, const char* new_path);
int remove_path(PodDeviceOps* ops, const char* device_path);
int remove_tree(PodDeviceOps* ops, const char* device_folder);
DeviceTree* scan_tree(PodDeviceOps* ops, const char* device_folder, int max_depth);
DeviceTreeFolder* free_tree(PodDeviceOps* ops, DeviceTreeFolder* node, int free_node,
                            PodTreeCounters* counters);
FileInfo get_file_info(PodDeviceOps* ops, const char* device_path);
PodMatchCell* find_files(PodDeviceOps* ops, const char* device_folder, const char* pattern);
int hold_sync_lock(PodDeviceOps* ops);
void release_sync_lock(PodDeviceOps* ops);
}  // namespace afc

// Slot 30: pairs the device again after it refused the host's pair record
// (see podlink.h).
int pair_again(PodDeviceOps* ops);

// Fills the slots of a zero-filled table (header fields untouched). The
// disk-mode table is made with its slots filled (disk_mode.h).
void fill_afc_table(PodDeviceOps* ops);

}  // namespace podlink
