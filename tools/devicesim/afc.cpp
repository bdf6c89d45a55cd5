// com.apple.afc: the handset's file service over an image's root/ folder.
//
// Wire format, all integers little-endian: a 40-byte header (AfcHeader),
// then this_length - 40 bytes of operation data (paths, handles, modes),
// then entire_length - this_length bytes of bulk data (file contents being
// written or read). Replies echo the request's packet number and go out in
// one write: a status (operation 1, an 8-byte code), data (operation 2),
// a file handle (operation 0x0E) or a position (operation 0x13).
//
// Files are read with pread straight into the reply buffer, so a large
// sparse file streams without being loaded. Locks are flock-like, per open
// handle, shared by every connection to the same device, and never wait:
// a conflicting request fails with "would block". Paths are confined to
// root/ by afc_path.h.
#include "afc_path.h"
#include "plist_util.h"
#include "service.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace devicesim {

namespace {

// Read from and copied to the wire as raw bytes, so field order and size must not change. The
// integers are little-endian there; run() converts them once after reading, and the reply builders
// convert them back.
struct AfcHeader {
    char magic[8];           // "CFA6LPAA"
    uint64_t entire_length;  // header + operation data + bulk data
    uint64_t this_length;    // header + operation data
    uint64_t packet_num;     // echoed in the reply
    uint64_t operation;      // AfcOp
};
static_assert(sizeof(AfcHeader) == 40, "AFC header is 40 bytes");
constexpr char kAfcMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};

// Requests and replies share one number space. The four reply codes (status, data, open result,
// tell result) have no case in dispatch(), so a client sending one as a request is told it is not
// supported.
enum AfcOp : uint64_t {
    kOpStatus = 0x01,
    kOpData = 0x02,
    kOpReadDir = 0x03,
    kOpTruncate = 0x07,
    kOpRemovePath = 0x08,
    kOpMakeDir = 0x09,
    kOpGetFileInfo = 0x0A,
    kOpGetDevInfo = 0x0B,
    kOpFileOpen = 0x0D,
    kOpFileOpenResult = 0x0E,
    kOpFileRead = 0x0F,
    kOpFileWrite = 0x10,
    kOpFileSeek = 0x11,
    kOpFileTell = 0x12,
    kOpFileTellResult = 0x13,
    kOpFileClose = 0x14,
    kOpFileSetSize = 0x15,
    kOpRenamePath = 0x18,
    kOpFileLock = 0x1B,
    kOpMakeLink = 0x1C,
    kOpSetFileModTime = 0x1E,
    kOpRemovePathAndContents = 0x22,
};

// Operation data beyond this ends the connection (paths are short).
constexpr uint64_t kMaxOperationData = 1024 * 1024;
// Largest single read served; clients asking for more get a short read.
constexpr uint64_t kMaxRead = 8 * 1024 * 1024;
// Bulk data is written to disk in pieces of at most this size.
constexpr size_t kWriteChunk = 1024 * 1024;
// Fallback capacity when the image states none (a 16 GB handset).
constexpr uint64_t kDefaultTotalBytes = 12983193600ull;
constexpr uint64_t kDefaultFreeBytes = 9821626368ull;

constexpr uint64_t kLockShared = 1;
constexpr uint64_t kLockExclusive = 2;
constexpr uint64_t kLockNonBlocking = 4;
constexpr uint64_t kLockUnlock = 8;

// Locks of every device, keyed by UDID and file identity.
struct LockState {
    std::set<uint64_t> shared;  // owners holding a shared lock
    uint64_t exclusive = 0;     // owner holding the exclusive lock, 0 for none
};
using FileId = std::pair<dev_t, ino_t>;
// Guards g_locks. Sessions on different connections reach the same map, so take it before looking
// up or changing an entry.
std::mutex g_lock_mutex;
std::map<std::string, std::map<FileId, LockState>> g_locks;
// Starts at 1 because 0 in LockState::exclusive means no owner. Numbers are unique across all
// sessions, so equal handle numbers on two connections still count as different lock owners.
std::atomic<uint64_t> g_next_owner{1};

struct OpenFile {
    int fd = -1;
    // The position lives here rather than in the kernel: reads and writes use pread and pwrite,
    // which leave the descriptor's own offset alone. Seek and tell must therefore work on this
    // field.
    uint64_t pos = 0;
    bool append = false;
    FileId id{};
    uint64_t owner = 0;  // lock owner identity of this handle
};

// Returns 0 when fewer than 8 bytes remain at the offset. Handles are numbered from 1, so a
// request too short to hold its handle finds no file and is answered with an invalid argument
// status.
uint64_t get_u64(const std::vector<char>& data, size_t offset) {
    uint64_t v = 0;
    if (data.size() >= offset + 8) std::memcpy(&v, data.data() + offset, 8);
    return le64toh(v);
}

// The NUL-terminated string at offset; *next is set past its terminator.
std::string get_string(const std::vector<char>& data, size_t offset, size_t* next = nullptr) {
    if (offset >= data.size()) {
        if (next) *next = data.size();
        return {};
    }
    const char* start = data.data() + offset;
    const void* nul = std::memchr(start, '\0', data.size() - offset);
    // Without a terminator the rest of the data is the string. For "abc", NUL, "de" at offset 0
    // the length is 3 and *next is 4; reading at 4 gives "de" and sets *next to 7, one past the
    // data, where a further read yields an empty string.
    size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - start) : data.size() - offset;
    if (next) *next = offset + len + 1;
    return std::string(start, len);
}

// nftw callback for remove_path(). With FTW_DEPTH a folder arrives as FTW_DP after its contents,
// so rmdir finds it empty. A non-zero return stops the walk and leaves errno for the caller.
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
    return type == FTW_DP ? rmdir(path) : unlink(path);
}

const char* ifmt_name(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "S_IFREG";
        case S_IFDIR: return "S_IFDIR";
        case S_IFLNK: return "S_IFLNK";
        case S_IFCHR: return "S_IFCHR";
        case S_IFBLK: return "S_IFBLK";
        case S_IFIFO: return "S_IFIFO";
        case S_IFSOCK: return "S_IFSOCK";
        default: return "S_IFREG";
    }
}

// Serves one connection, one request at a time. run() fills req_ and packet_num_, dispatch() picks
// a handler, and the handler sends one reply. The bool results tell whether the connection may go
// on, not whether the operation worked: a refused request still returns true once its status has
// been sent.
class AfcSession {
public:
    AfcSession(Device& device, Stream& stream) : device_(device), stream_(stream), root_(device.root_dir()) {
        plist_t drop = device.behaviour("DropAfterBytes");
        if (drop && plist_get_node_type(drop) == PLIST_UINT) {
            // A separate flag marks the limit as set, so a limit of 0 is valid and closes the
            // connection at the first read of an open file.
            plist_get_uint_val(drop, &drop_after_);
            drop_enabled_ = true;
        }
    }
    ~AfcSession() {
        // However the connection ends, handles the client left open give up their locks and
        // descriptors here; otherwise a vanished client would block other sessions from those
        // files.
        for (auto& entry : files_) release(entry.second);
    }

    void run();

private:
    bool dispatch(const AfcHeader& hdr, uint64_t bulk);
    bool send(uint64_t op, const void* data, size_t len);
    bool send_status(uint64_t status);
    bool send_strings(const std::vector<std::string>& items);
    bool discard(uint64_t bulk);

    bool read_dir();
    bool file_info();
    bool device_info();
    bool file_open();
    bool file_read();
    bool file_write(uint64_t bulk);
    bool file_seek();
    bool file_tell();
    bool file_close();
    bool file_set_size();
    bool file_lock();
    bool make_dir();
    bool remove_path(bool contents);
    bool rename_path();
    bool make_link();
    bool set_mod_time();
    bool truncate_path();

    // Returns null for an unknown handle. The pointer refers to the map's own entry and is valid
    // until that entry is erased.
    OpenFile* handle(uint64_t h);
    void release(OpenFile& file);

    Device& device_;
    Stream& stream_;
    const std::string root_;
    std::vector<char> req_;    // operation data of the current request
    std::vector<char> reply_;  // reused reply buffer
    uint64_t packet_num_ = 0;
    std::map<uint64_t, OpenFile> files_;
    // Grows with each successful open and is not reset or reused, so a stale handle number cannot
    // reach a file opened later on the same connection.
    uint64_t next_handle_ = 1;
    bool drop_enabled_ = false;
    uint64_t drop_after_ = 0;
    uint64_t data_sent_ = 0;  // file-data bytes sent on this connection
};

void AfcSession::run() {
    // Detachment is tested between requests only; a request already being served is finished
    // first.
    while (!device_.detached()) {
        AfcHeader hdr;
        if (!stream_.read_exact(&hdr, sizeof(hdr))) return;
        hdr.entire_length = le64toh(hdr.entire_length);
        hdr.this_length = le64toh(hdr.this_length);
        hdr.packet_num = le64toh(hdr.packet_num);
        hdr.operation = le64toh(hdr.operation);
        // The order of the tests matters: the lengths are unsigned, so this_length must be known
        // to be at least 40 before 40 is subtracted, and entire_length at least this_length before
        // dispatch() gets the difference. With lengths of 140 and 56, 16 bytes are operation data
        // and 84 are bulk data.
        if (std::memcmp(hdr.magic, kAfcMagic, sizeof(kAfcMagic)) != 0 || hdr.this_length < sizeof(hdr) ||
            hdr.entire_length < hdr.this_length || hdr.this_length - sizeof(hdr) > kMaxOperationData) {
            return;  // not an AFC client: hang up as a handset does
        }
        req_.resize(hdr.this_length - sizeof(hdr));
        if (!req_.empty() && !stream_.read_exact(req_.data(), req_.size())) return;
        packet_num_ = hdr.packet_num;
        if (!dispatch(hdr, hdr.entire_length - hdr.this_length)) return;
    }
}

bool AfcSession::dispatch(const AfcHeader& hdr, uint64_t bulk) {
    // A write consumes its bulk data itself. For every other operation that data is read and
    // dropped first, because bytes left in the stream would be taken for the next header.
    if (hdr.operation == kOpFileWrite) return file_write(bulk);
    if (bulk && !discard(bulk)) return false;
    switch (hdr.operation) {
        case kOpReadDir: return read_dir();
        case kOpGetFileInfo: return file_info();
        case kOpGetDevInfo: return device_info();
        case kOpFileOpen: return file_open();
        case kOpFileRead: return file_read();
        case kOpFileSeek: return file_seek();
        case kOpFileTell: return file_tell();
        case kOpFileClose: return file_close();
        case kOpFileSetSize: return file_set_size();
        case kOpFileLock: return file_lock();
        case kOpMakeDir: return make_dir();
        case kOpRemovePath: return remove_path(false);
        case kOpRemovePathAndContents: return remove_path(true);
        case kOpRenamePath: return rename_path();
        case kOpMakeLink: return make_link();
        case kOpSetFileModTime: return set_mod_time();
        case kOpTruncate: return truncate_path();
        default: return send_status(kAfcOpNotSupported);
    }
}

bool AfcSession::discard(uint64_t bulk) {
    // A fixed buffer keeps memory use constant however large a bulk length the client declares.
    char buf[16384];
    while (bulk > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(bulk, sizeof(buf)));
        if (!stream_.read_exact(buf, n)) return false;
        bulk -= n;
    }
    return true;
}

// Builds header and payload in reply_ so that they leave in one write. Both lengths cover the
// payload, marking it as operation data; file_read() builds its own header because file contents
// count as bulk data.
bool AfcSession::send(uint64_t op, const void* data, size_t len) {
    reply_.resize(sizeof(AfcHeader) + len);
    AfcHeader hdr;
    std::memcpy(hdr.magic, kAfcMagic, sizeof(kAfcMagic));
    hdr.entire_length = htole64(sizeof(AfcHeader) + len);
    hdr.this_length = htole64(sizeof(AfcHeader) + len);
    hdr.packet_num = htole64(packet_num_);
    hdr.operation = htole64(op);
    std::memcpy(reply_.data(), &hdr, sizeof(hdr));
    if (len) std::memcpy(reply_.data() + sizeof(hdr), data, len);
    return stream_.write_all(reply_.data(), reply_.size());
}

bool AfcSession::send_status(uint64_t status) {
    uint64_t le = htole64(status);
    return send(kOpStatus, &le, sizeof(le));
}

// Each item is followed by its own NUL, the last one too, so "a" and "bc" become 5 bytes. Key and
// value lists use the same form, with keys and values alternating.
bool AfcSession::send_strings(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        out += s;
        out += '\0';
    }
    return send(kOpData, out.data(), out.size());
}

OpenFile* AfcSession::handle(uint64_t h) {
    auto it = files_.find(h);
    return it == files_.end() ? nullptr : &it->second;
}

// Drops whatever lock the handle owns, then closes it. The order matters: while the descriptor is
// open the inode number cannot be reused, so the lock entry cannot come to stand for a different
// file.
void AfcSession::release(OpenFile& file) {
    {
        std::lock_guard<std::mutex> lock(g_lock_mutex);
        // Looked up with find rather than the index operator, so that closing a file that was
        // never locked adds no empty entries.
        auto dev = g_locks.find(device_.udid());
        if (dev != g_locks.end()) {
            auto st = dev->second.find(file.id);
            if (st != dev->second.end()) {
                st->second.shared.erase(file.owner);
                if (st->second.exclusive == file.owner) st->second.exclusive = 0;
                if (st->second.shared.empty() && st->second.exclusive == 0) dev->second.erase(st);
            }
        }
    }
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
}

bool AfcSession::read_dir() {
    std::string host;
    AfcStatus s = resolve_afc_path(root_, get_string(req_, 0), true, &host);
    if (s != kAfcSuccess) return send_status(s);
    DIR* dir = opendir(host.c_str());
    if (!dir) return send_status(afc_status_from_errno(errno));
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    // The two dot entries are put in front after sorting, since names such as "!x" or "-x" would
    // sort before them. The reply is then the same whatever order the host lists the folder in.
    names.insert(names.begin(), {".", ".."});
    return send_strings(names);
}

bool AfcSession::file_info() {
    std::string host;
    AfcStatus s = resolve_afc_path(root_, get_string(req_, 0), false, &host);
    if (s != kAfcSuccess) return send_status(s);
    struct statx stx;
    // The link itself is described, not what it points to; this is what lets the S_ISLNK branch
    // below be reached.
    if (statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        return send_status(afc_status_from_errno(errno));
    }
    auto ns = [](const statx_timestamp& t) {
        // Times are sent as decimal nanoseconds since the epoch: 2 seconds and 5 nanoseconds
        // become "2000000005".
        return std::to_string(static_cast<uint64_t>(t.tv_sec) * 1000000000ull + t.tv_nsec);
    };
    std::string mtime = ns(stx.stx_mtime);
    // Not every filesystem records a creation time. The mask tells whether this one did; if not,
    // the modification time stands in, so the key is present in every reply.
    std::string birth = (stx.stx_mask & STATX_BTIME) ? ns(stx.stx_btime) : mtime;
    std::vector<std::string> items = {"st_size",  std::to_string(stx.stx_size),
                                      "st_blocks", std::to_string(stx.stx_blocks),
                                      "st_nlink", std::to_string(stx.stx_nlink),
                                      "st_ifmt",  ifmt_name(stx.stx_mode),
                                      "st_mtime", mtime,
                                      "st_birthtime", birth};
    if (S_ISLNK(stx.stx_mode)) {
        std::vector<char> buf(static_cast<size_t>(stx.stx_size) + 1);
        ssize_t n = readlink(host.c_str(), buf.data(), buf.size());
        if (n >= 0) {
            items.push_back("LinkTarget");
            // readlink adds no terminator, so the string's length must come from its return value.
            // If the call fails, the key is left out and the other items are still sent.
            items.push_back(std::string(buf.data(), static_cast<size_t>(n)));
        }
    }
    return send_strings(items);
}

bool AfcSession::device_info() {
    plist_t model = device_.lockdown_value(nullptr, "ProductType");
    std::string model_name = "iPhone";
    if (model && plist_get_node_type(model) == PLIST_STRING) {
        char* s = nullptr;
        plist_get_string_val(model, &s);
        if (s) model_name = s;
        free(s);
    }
    plist_free(model);
    // The image's figures, never the host's: the simulator must not leak
    // the free space of the machine it runs on.
    uint64_t total = uint_of(device_.behaviour("FSTotalBytes"));
    // A total of 0 counts as not stated and moves on to the next source: the behaviour setting,
    // then the lockdown value, then the built-in default.
    if (!total) {
        plist_t v = device_.lockdown_value("com.apple.disk_usage", "TotalDataCapacity");
        total = uint_of(v);
        plist_free(v);
    }
    uint64_t free_bytes = 0;
    // Here presence decides, not the value, so an image can state 0 free bytes to play a full
    // device.
    if (plist_t v = device_.behaviour("FSFreeBytes")) {
        free_bytes = uint_of(v);
    } else if (plist_t d = device_.lockdown_value("com.apple.disk_usage", "TotalDataAvailable")) {
        free_bytes = uint_of(d);
        plist_free(d);
    } else {
        // With a known total and no free figure, three quarters are reported free: 4000 gives
        // 3000. This must run before the total gets its default below, as a total of 0 is what
        // selects the matching default for free space.
        free_bytes = total ? total / 4 * 3 : kDefaultFreeBytes;
    }
    if (!total) total = kDefaultTotalBytes;
    return send_strings({"Model", model_name, "FSTotalBytes", std::to_string(total), "FSFreeBytes",
                         std::to_string(free_bytes), "FSBlockSize", "4096"});
}

bool AfcSession::file_open() {
    uint64_t mode = get_u64(req_, 0);
    int flags;
    // Modes 3 and 4 empty the file as part of opening it, while 2, 5 and 6 create it if missing
    // and keep its contents. Mode 6 has the same flags as 2; what sets it apart is the append mark
    // set below.
    switch (mode) {
        case 1: flags = O_RDONLY; break;
        case 2: flags = O_RDWR | O_CREAT; break;
        case 3: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        case 4: flags = O_RDWR | O_CREAT | O_TRUNC; break;
        case 5: flags = O_WRONLY | O_CREAT; break;
        case 6: flags = O_RDWR | O_CREAT; break;
        default: return send_status(kAfcInvalidArg);
    }
    std::string host;
    AfcStatus s = resolve_afc_path(root_, get_string(req_, 8), true, &host);
    if (s != kAfcSuccess) return send_status(s);
    if (host == root_) return send_status(kAfcObjectIsDir);
    // O_NONBLOCK keeps a stray FIFO from hanging the connection; it does
    // nothing to regular files.
    int fd = open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return send_status(afc_status_from_errno(errno));
    struct stat st;
    // Only regular files get a handle. A folder can be opened read-only, so it has to be caught
    // here on the open descriptor.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        close(fd);
        return send_status(dir ? kAfcObjectIsDir : kAfcPermDenied);
    }
    OpenFile file;
    file.fd = fd;
    file.append = mode == 5 || mode == 6;
    file.id = FileId(st.st_dev, st.st_ino);
    // Each open gets its own owner number, so two handles to one file conflict over locks even
    // within one connection.
    file.owner = g_next_owner++;
    uint64_t h = next_handle_++;
    files_[h] = file;
    uint64_t le = htole64(h);
    return send(kOpFileOpenResult, &le, sizeof(le));
}

bool AfcSession::file_read() {
    OpenFile* file = handle(get_u64(req_, 0));
    uint64_t want = std::min(get_u64(req_, 8), kMaxRead);
    if (!file) return send_status(kAfcInvalidArg);
    if (drop_enabled_) {
        // Requests are trimmed so that exactly the limit is sent before the cut. With a limit of
        // 1000 and reads of 600 from a large file, the first returns 600, the second 400, and the
        // third closes the stream.
        if (data_sent_ >= drop_after_) {
            stream_.close();  // the emulated cable is pulled mid-transfer
            return false;
        }
        want = std::min(want, drop_after_ - data_sent_);
    }
    reply_.resize(sizeof(AfcHeader) + want);
    char* out = reply_.data() + sizeof(AfcHeader);
    uint64_t got = 0;
    // One pread may return less than asked, so it is repeated until the request is filled or the
    // file ends. At or past the end the reply is a header with no data, not an error.
    while (got < want) {
        ssize_t n = pread(file->fd, out + got, want - got, static_cast<off_t>(file->pos + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error is reported only if nothing was read. Otherwise the bytes already read are
            // sent, and the next read starts at the failing position.
            if (got == 0) return send_status(afc_status_from_errno(errno));
            break;
        }
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    file->pos += got;
    data_sent_ += got;
    AfcHeader hdr;
    std::memcpy(hdr.magic, kAfcMagic, sizeof(kAfcMagic));
    hdr.entire_length = htole64(sizeof(AfcHeader) + got);
    // this_length covers the header alone, which marks the file contents as bulk data. A read that
    // got 100 bytes sends an entire_length of 140 and a this_length of 40.
    hdr.this_length = htole64(sizeof(AfcHeader));
    hdr.packet_num = htole64(packet_num_);
    hdr.operation = htole64(kOpData);
    std::memcpy(reply_.data(), &hdr, sizeof(hdr));
    return stream_.write_all(reply_.data(), sizeof(AfcHeader) + got);
}

bool AfcSession::file_write(uint64_t bulk) {
    OpenFile* file = handle(get_u64(req_, 0));
    // The data is still drained for an unknown handle, so the next request starts at a header.
    if (!file) return discard(bulk) && send_status(kAfcInvalidArg);
    int err = 0;
    std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(bulk, kWriteChunk)));
    // In append mode the position moves to the current end once per request, before the first
    // piece, overriding any earlier seek. Other modes write at the position as it stands.
    if (file->append) {
        struct stat st;
        if (fstat(file->fd, &st) == 0) file->pos = static_cast<uint64_t>(st.st_size);
    }
    while (bulk > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(bulk, chunk.size()));
        if (!stream_.read_exact(chunk.data(), n)) return false;
        bulk -= n;
        size_t done = 0;
        // After the first error nothing more is written, but the outer loop keeps reading until
        // the bulk data is used up. The stream stays in step, and the client gets one status for
        // the whole write. Pieces written before the error stay in the file and in the position.
        while (err == 0 && done < n) {
            ssize_t w = pwrite(file->fd, chunk.data() + done, n - done, static_cast<off_t>(file->pos));
            if (w < 0) {
                if (errno == EINTR) continue;
                err = errno;
                break;
            }
            done += static_cast<size_t>(w);
            file->pos += static_cast<uint64_t>(w);
        }
    }
    return send_status(afc_status_from_errno(err));
}

// Computes the new position as base plus signed offset: for a file of 100 bytes, an offset of -10
// from the end gives 90. A result before the start is refused and leaves the position alone. Going
// past the end is allowed; a later write there extends the file.
bool AfcSession::file_seek() {
    OpenFile* file = handle(get_u64(req_, 0));
    uint64_t whence = get_u64(req_, 8);
    int64_t offset = static_cast<int64_t>(get_u64(req_, 16));
    if (!file) return send_status(kAfcInvalidArg);
    int64_t base;
    if (whence == SEEK_SET) {
        base = 0;
    } else if (whence == SEEK_CUR) {
        base = static_cast<int64_t>(file->pos);
    } else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(file->fd, &st) != 0) return send_status(afc_status_from_errno(errno));
        base = st.st_size;
    } else {
        return send_status(kAfcInvalidArg);
    }
    if ((offset < 0 && base + offset < 0)) return send_status(kAfcInvalidArg);
    file->pos = static_cast<uint64_t>(base + offset);
    return send_status(kAfcSuccess);
}

bool AfcSession::file_tell() {
    OpenFile* file = handle(get_u64(req_, 0));
    if (!file) return send_status(kAfcInvalidArg);
    uint64_t le = htole64(file->pos);
    return send(kOpFileTellResult, &le, sizeof(le));
}

// The handle must be released before it is erased: OpenFile has no destructor, so erasing alone
// would leak the descriptor and leave the lock held.
bool AfcSession::file_close() {
    uint64_t h = get_u64(req_, 0);
    OpenFile* file = handle(h);
    if (!file) return send_status(kAfcInvalidArg);
    release(*file);
    files_.erase(h);
    return send_status(kAfcSuccess);
}

// Changes the length only. The handle's position stays where it was, even if it now lies past the
// end.
bool AfcSession::file_set_size() {
    OpenFile* file = handle(get_u64(req_, 0));
    if (!file) return send_status(kAfcInvalidArg);
    if (ftruncate(file->fd, static_cast<off_t>(get_u64(req_, 8))) != 0) {
        return send_status(afc_status_from_errno(errno));
    }
    return send_status(kAfcSuccess);
}

bool AfcSession::file_lock() {
    OpenFile* file = handle(get_u64(req_, 0));
    // The non-blocking bit is removed because no request waits here anyway; 5 and 1 both ask for a
    // shared lock.
    uint64_t op = get_u64(req_, 8) & ~kLockNonBlocking;
    if (!file) return send_status(kAfcInvalidArg);
    std::lock_guard<std::mutex> lock(g_lock_mutex);
    LockState& st = g_locks[device_.udid()][file->id];
    AfcStatus result = kAfcSuccess;
    if (op == kLockUnlock) {
        st.shared.erase(file->owner);
        if (st.exclusive == file->owner) st.exclusive = 0;
    } else if (op == kLockShared) {
        if (st.exclusive != 0 && st.exclusive != file->owner) {
            result = kAfcOpWouldBlock;
        } else {
            // An exclusive owner asking for a shared lock is downgraded in one step, with no
            // moment in which another handle could get in between.
            if (st.exclusive == file->owner) st.exclusive = 0;
            st.shared.insert(file->owner);
        }
    } else if (op == kLockExclusive) {
        // The handle's own shared lock does not stand in its way. For owner 7, a set of {7} gives
        // 1 > 1, false, so it is upgraded; {7, 9} gives 2 > 1 and {9} gives 1 > 0, so both are
        // refused and the existing locks stay as they were.
        bool others_shared = st.shared.size() > (st.shared.count(file->owner) ? 1u : 0u);
        if ((st.exclusive != 0 && st.exclusive != file->owner) || others_shared) {
            result = kAfcOpWouldBlock;
        } else {
            st.shared.erase(file->owner);
            st.exclusive = file->owner;
        }
    } else {
        result = kAfcInvalidArg;
    }
    // The lookup above creates an entry even for an unlock or an invalid request, so an empty one
    // is removed again. The reference st is invalid after this.
    if (st.shared.empty() && st.exclusive == 0) g_locks[device_.udid()].erase(file->id);
    return send_status(result);
}

bool AfcSession::make_dir() {
    std::string path = get_string(req_, 0);
    // Like mkdir -p: every missing folder on the way is made, and an
    // existing folder is success.
    std::string prefix;
    size_t i = 0;
    AfcStatus s = kAfcSuccess;
    // Walks the path part by part, skipping empty parts: "/a//b/" tries "/a", then "/a/b". An
    // empty path makes nothing and succeeds. Each prefix is resolved anew, after its parent has
    // been made. Folders made before a failure are kept.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        prefix += "/" + part;
        std::string host;
        s = resolve_afc_path(root_, prefix, true, &host);
        if (s != kAfcSuccess) return send_status(s);
        struct stat st;
        if (stat(host.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return send_status(kAfcObjectExists);
            continue;
        }
        // EEXIST is accepted because another connection may have made the folder since the stat
        // above.
        if (mkdir(host.c_str(), 0755) != 0 && errno != EEXIST) return send_status(afc_status_from_errno(errno));
    }
    return send_status(kAfcSuccess);
}

bool AfcSession::remove_path(bool contents) {
    std::string host;
    AfcStatus s = resolve_afc_path(root_, get_string(req_, 0), false, &host);
    if (s != kAfcSuccess) return send_status(s);
    if (host == root_) return send_status(kAfcPermDenied);
    struct stat st;
    // lstat looks at the entry itself, so a link to a folder takes the unlink branch and the
    // folder it points to is untouched.
    if (lstat(host.c_str(), &st) != 0) return send_status(afc_status_from_errno(errno));
    if (!S_ISDIR(st.st_mode)) {
        return send_status(unlink(host.c_str()) == 0 ? kAfcSuccess : afc_status_from_errno(errno));
    }
    if (contents) {
        // FTW_PHYS: links inside are removed, never followed.
        if (nftw(host.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
            return send_status(afc_status_from_errno(errno));
        }
        return send_status(kAfcSuccess);
    }
    if (rmdir(host.c_str()) == 0) return send_status(kAfcSuccess);
    // A handset reports a non-empty folder as an unknown error.
    if (errno == ENOTEMPTY || errno == EEXIST) return send_status(kAfcUnknownError);
    return send_status(afc_status_from_errno(errno));
}

bool AfcSession::rename_path() {
    size_t next = 0;
    std::string from = get_string(req_, 0, &next);
    std::string to = get_string(req_, next);
    std::string host_from, host_to;
    AfcStatus s = resolve_afc_path(root_, from, false, &host_from);
    // The second path is resolved only if the first succeeded, so the status sent belongs to the
    // first path that failed.
    if (s == kAfcSuccess) s = resolve_afc_path(root_, to, false, &host_to);
    if (s != kAfcSuccess) return send_status(s);
    if (host_from == root_ || host_to == root_) return send_status(kAfcPermDenied);
    if (rename(host_from.c_str(), host_to.c_str()) != 0) return send_status(afc_status_from_errno(errno));
    return send_status(kAfcSuccess);
}

bool AfcSession::make_link() {
    uint64_t type = get_u64(req_, 0);
    size_t next = 0;
    std::string target = get_string(req_, 8, &next);
    std::string link_name = get_string(req_, next);
    std::string host_link;
    AfcStatus s = resolve_afc_path(root_, link_name, false, &host_link);
    if (s != kAfcSuccess) return send_status(s);
    if (host_link == root_) return send_status(kAfcObjectExists);
    if (type == 2) {
        // A symbolic link stores its target text as given, and the host would follow it later, so
        // the target is checked against root/ before the link is made. It need not exist for
        // symlink to succeed.
        if (!symlink_target_confined(root_, host_link, target)) return send_status(kAfcPermDenied);
        if (symlink(target.c_str(), host_link.c_str()) != 0) return send_status(afc_status_from_errno(errno));
        return send_status(kAfcSuccess);
    }
    if (type == 1) {
        std::string host_target;
        // A hard link needs an existing file, so its target is resolved to a host path like any
        // other, not stored as text.
        s = resolve_afc_path(root_, target, false, &host_target);
        if (s != kAfcSuccess) return send_status(s);
        if (link(host_target.c_str(), host_link.c_str()) != 0) return send_status(afc_status_from_errno(errno));
        return send_status(kAfcSuccess);
    }
    return send_status(kAfcInvalidArg);
}

bool AfcSession::set_mod_time() {
    uint64_t mtime = get_u64(req_, 0);
    std::string host;
    AfcStatus s = resolve_afc_path(root_, get_string(req_, 8), true, &host);
    if (s != kAfcSuccess) return send_status(s);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    // The client sends nanoseconds, split here into whole seconds and the rest: 1500000000 becomes
    // 1 second and 500000000 nanoseconds.
    times[1].tv_sec = static_cast<time_t>(mtime / 1000000000ull);
    times[1].tv_nsec = static_cast<long>(mtime % 1000000000ull);
    if (utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return send_status(afc_status_from_errno(errno));
    }
    return send_status(kAfcSuccess);
}

bool AfcSession::truncate_path() {
    uint64_t size = get_u64(req_, 0);
    std::string host;
    AfcStatus s = resolve_afc_path(root_, get_string(req_, 8), true, &host);
    if (s != kAfcSuccess) return send_status(s);
    // Without O_CREAT a missing file is an error, so this call resizes existing files only.
    int fd = open(host.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return send_status(afc_status_from_errno(errno));
    int rc = ftruncate(fd, static_cast<off_t>(size));
    // Saved before close, which may overwrite errno.
    int err = errno;
    close(fd);
    return send_status(rc == 0 ? kAfcSuccess : afc_status_from_errno(err));
}

}  // namespace

// Blocks until the connection ends. The session is a local object, so its destructor frees handles
// and locks on every way out of run().
void afc_service(Device& device, Stream& stream) {
    AfcSession session(device, stream);
    session.run();
}

}  // namespace devicesim
