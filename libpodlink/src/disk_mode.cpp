// The disk-mode backend: an iPod mounted as a file system, read with plain
// file access below its mount point (the table's `value`). It has no AFC
// connection, no sync lock and no cache folder; its lists come from one
// parse of the iPod's own music database, kept by the table (disk_mode.h).
// Nothing here writes to the drive: every file of it is opened read-only
// through open_on_drive(), and the database is parsed from private copies.
#include "disk_mode.h"

#include "afc_backend.h"
#include "media_catalog.h"
#include "media_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gpod/itdb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace podlink {
namespace disk {
namespace {

// Reads of the drive copy.
const size_t kCopyChunk = 65535;
// SysInfo is a page of text and SysInfoExtended a few kilobytes of XML.
const uint64_t kMaxSysInfoBytes = 1024 * 1024;
// Locations.itdb of a large library is a few megabytes.
const uint64_t kMaxLocationsBytes = 128u * 1024 * 1024;

const char kDatabasePath[] = "/iPod_Control/iTunes/iTunesDB";
const char kCompressedDatabasePath[] = "/iPod_Control/iTunes/iTunesCDB";
const char kLocationsPath[] = "/iPod_Control/iTunes/iTunes Library.itlp/Locations.itdb";
const char kSysInfoPath[] = "/iPod_Control/Device/SysInfo";
const char kSysInfoExtendedPath[] = "/iPod_Control/Device/SysInfoExtended";

// The table's parse of the database, made once on first use.
struct DiskState {
    std::once_flag parsed;
    MediaDatabase db;
};

// A disk-mode table: the public record first, so a PodDeviceOps* of this
// backend is also a DiskTable*.
struct DiskTable {
    PodDeviceOps ops;
    DiskState* state;
};

DiskState* state_of(PodDeviceOps* ops)
{
    return reinterpret_cast<DiskTable*>(ops)->state;
}

std::string mount_of(const PodDeviceOps* ops)
{
    return ops && ops->value ? ops->value : "";
}

// The table's database, parsed on the first call; null when the drive has
// none that parses. Stays valid until the table is closed; it is only read.
Itdb_iTunesDB* table_database(PodDeviceOps* ops)
{
    DiskState* state = state_of(ops);
    std::call_once(state->parsed, [&] { state->db = parse_drive_database(mount_of(ops)); });
    return state->db.get();
}

// The path under which the process reopens one of its descriptors: the
// database readers take file names, and this name reaches exactly the file
// open_on_drive() checked, never whatever the drive's path names later.
std::string descriptor_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A private folder (mode 0700) removed with its contents by the destructor.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/podlink-disk-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool write_private_file(const std::string& path, const std::string& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

// ---------------------------------------------------------------------------
// Device identity from SysInfo and SysInfoExtended.

struct Identity {
    std::string model_number;  // SysInfo "ModelNumStr", e.g. "xB029"
    std::string serial;        // "pszSerialNumber" or SysInfoExtended "SerialNumber"
    std::string version;       // the firmware version SysInfo gives with "visibleBuildID"
};

// Keeps the letters and digits of text, at most `limit` of them; "" when
// anything else is in it (a value that is not an identifier is not used).
std::string identifier(const std::string& text, size_t limit)
{
    std::string out;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok || out.size() == limit)
            return std::string();
        out.push_back(c);
    }
    return out;
}

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "0x01308000 (1.3)" -> "1.3": the dotted version in parentheses.
std::string version_of_build(const std::string& text)
{
    const size_t open = text.find('(');
    const size_t close = text.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos || close - open < 2 || close - open > 17)
        return std::string();
    const std::string inner = text.substr(open + 1, close - open - 1);
    for (char c : inner)
        if (!((c >= '0' && c <= '9') || c == '.'))
            return std::string();
    return inner;
}

// The string value of a top-level key of SysInfoExtended. The file is read
// as text, looking for <key>KEY</key> followed by <string>VALUE</string>:
// the iPod writes it in that fixed form, and a text search cannot be made to
// recurse or allocate without bound the way a nested document could.
std::string extended_string(const std::string& xml, const std::string& key)
{
    const std::string tag = "<key>" + key + "</key>";
    const size_t at = xml.find(tag);
    if (at == std::string::npos)
        return std::string();
    size_t pos = xml.find_first_not_of(" \t\r\n", at + tag.size());
    if (pos == std::string::npos || xml.compare(pos, 8, "<string>") != 0)
        return std::string();
    pos += 8;
    const size_t end = xml.find("</string>", pos);
    if (end == std::string::npos || end - pos > 256)
        return std::string();
    return trimmed(xml.substr(pos, end - pos));
}

Identity read_identity(const std::string& mount)
{
    Identity id;
    std::string text;
    if (read_drive_file(mount, kSysInfoPath, text, kMaxSysInfoBytes)) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                continue;
            const std::string key = trimmed(line.substr(0, colon));
            const std::string value = trimmed(line.substr(colon + 1));
            if (key == "ModelNumStr")
                id.model_number = identifier(value, 16);
            else if (key == "pszSerialNumber")
                id.serial = identifier(value, 32);
            else if (key == "visibleBuildID")
                id.version = version_of_build(value);
        }
    }
    if (id.serial.empty() && read_drive_file(mount, kSysInfoExtendedPath, text, kMaxSysInfoBytes))
        id.serial = identifier(extended_string(text, "SerialNumber"), 32);
    return id;
}

// The model as libgpod's table of iPods names it, e.g. "iPod Classic 80GB",
// or "" when it is unknown. libgpod looks the model up from a device folder;
// it is given a private one holding only the checked identifiers, so it
// never reads the drive's own files (its SysInfoExtended reader trusts its
// input).
std::string model_name(const Identity& id)
{
    if (id.model_number.empty() && id.serial.empty())
        return std::string();
    PrivateFolder folder;
    if (folder.path().empty())
        return std::string();
    const std::string device = folder.path() + "/iPod_Control/Device";
    if (!id.model_number.empty() &&
        !write_private_file(device + "/SysInfo", "ModelNumStr: " + id.model_number + "\n"))
        return std::string();
    if (!id.serial.empty() &&
        !write_private_file(device + "/SysInfoExtended",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>SerialNumber</key><string>" +
                                id.serial + "</string></dict></plist>\n"))
        return std::string();

    // libgpod reads the folder's SysInfoExtended with libxml2, whose first
    // use in a process is not safe from several threads at once.
    static std::mutex lookup_lock;
    std::lock_guard<std::mutex> hold(lookup_lock);
    std::string name;
    Itdb_Device* lookup = itdb_device_new();
    if (!lookup)
        return name;
    itdb_device_set_mountpoint(lookup, folder.path().c_str());
    const Itdb_IpodInfo* info = itdb_device_get_ipod_info(lookup);
    if (info && info->ipod_generation != ITDB_IPOD_GENERATION_UNKNOWN) {
        const char* generation = itdb_info_get_ipod_generation_string(info->ipod_generation);
        if (generation && *generation) {
            name = std::string("iPod ") + generation;
            if (info->capacity > 0) {
                char size[32];
                std::snprintf(size, sizeof size, " %gGB", info->capacity);
                name += size;
            }
        }
    }
    itdb_device_free(lookup);
    return name;
}

// The label of the volume mounted at mount, or "" when it has none that can
// be found: the udev link of the file system's device under
// /dev/disk/by-label, else the name of the mount folder when the desktop
// mounted it under its media folders (it names those folders after labels).
std::string volume_label(const std::string& mount)
{
    struct stat root, parent;
    if (::stat(mount.c_str(), &root) != 0 || !S_ISDIR(root.st_mode))
        return std::string();
    // Only the root of a mounted file system carries its volume's label.
    if (::stat((mount + "/..").c_str(), &parent) == 0 && parent.st_dev == root.st_dev &&
        parent.st_ino != root.st_ino)
        return std::string();

    const char kByLabel[] = "/dev/disk/by-label";
    if (DIR* links = ::opendir(kByLabel)) {
        std::string label;
        while (struct dirent* entry = ::readdir(links)) {
            if (entry->d_name[0] == '.')
                continue;
            struct stat node;
            const std::string link = std::string(kByLabel) + "/" + entry->d_name;
            if (::stat(link.c_str(), &node) != 0 || !S_ISBLK(node.st_mode) || node.st_rdev != root.st_dev)
                continue;
            // udev writes unsafe characters as \xHH.
            const std::string name = entry->d_name;
            for (size_t i = 0; i < name.size(); ++i) {
                unsigned value = 0;
                if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
                    std::sscanf(name.c_str() + i + 2, "%2x", &value) == 1) {
                    label.push_back(static_cast<char>(value));
                    i += 3;
                } else {
                    label.push_back(name[i]);
                }
            }
            break;
        }
        ::closedir(links);
        if (!label.empty())
            return label;
    }
    for (const char* media : {"/media/", "/run/media/"}) {
        if (mount.compare(0, std::strlen(media), media) == 0) {
            std::string folder = mount;
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            return folder.substr(folder.rfind('/') + 1);
        }
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// Lists.

plist_t list_of_kind(PodDeviceOps* ops, MediaKind kind)
{
    if (!ops)
        return nullptr;
    const Itdb_iTunesDB* db = table_database(ops);
    if (!db || !db->tracks)
        return nullptr;
    plist_t list = new_media_list();
    plist_t items = media_list_items(list);
    uint64_t number = 0;
    uint64_t total = 0;
    for (GList* gl = db->tracks; gl; gl = gl->next) {
        const Itdb_Track* track = static_cast<const Itdb_Track*>(gl->data);
        if (!track_in_kind(track, kind))
            continue;
        plist_array_append_item(items, make_track_item(track));
        ++number;
        total += track->size;
    }
    set_media_list_counts(list, number, total);
    return list;
}

plist_t list_music(PodDeviceOps* ops) { return list_of_kind(ops, kKindMusic); }
plist_t list_movies(PodDeviceOps* ops) { return list_of_kind(ops, kKindMovies); }
plist_t list_podcasts(PodDeviceOps* ops) { return list_of_kind(ops, kKindPodcasts); }
plist_t list_tv_shows(PodDeviceOps* ops) { return list_of_kind(ops, kKindTvShows); }
plist_t list_audiobooks(PodDeviceOps* ops) { return list_of_kind(ops, kKindAudiobooks); }
plist_t list_ringtones(PodDeviceOps* ops) { return list_of_kind(ops, kKindRingtones); }

plist_t list_playlists(PodDeviceOps* ops)
{
    if (!ops)
        return nullptr;
    const Itdb_iTunesDB* db = table_database(ops);
    if (!db || !db->playlists)
        return nullptr;
    plist_t result = plist_new_array();
    for (GList* gl = db->playlists; gl; gl = gl->next) {
        const Itdb_Playlist* playlist = static_cast<const Itdb_Playlist*>(gl->data);
        if (!playlist)
            continue;
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "name", plist_new_string(playlist->name ? playlist->name : ""));
        plist_t items = plist_new_array();
        uint64_t number = 0;
        for (GList* member = playlist->members; member; member = member->next) {
            if (!member->data)
                continue;
            plist_array_append_item(items, make_track_item(static_cast<const Itdb_Track*>(member->data)));
            ++number;
        }
        plist_dict_set_item(entry, "number", plist_new_uint(number));
        plist_dict_set_item(entry, "item", items);
        plist_array_append_item(result, entry);
    }
    return result;
}

plist_t no_list(PodDeviceOps*) { return nullptr; }

// ---------------------------------------------------------------------------
// Files.

int connect(PodDeviceOps*, const char*) { return 0; }

bool write_all(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Copies a file of the drive to local_path in reads of 65535 bytes,
// reporting (size, done, 0) after each. The last call (size, size, 1) comes
// only when the whole file arrived; a failed read or write, a file that
// changed size while it was read, or a nonzero answer of the callback (a
// cancel) ends the copy without it and leaves the local file empty, so
// every caller sees the failure in the file as well.
void copy_file_from_device(PodDeviceOps* ops, const char* device_path, const char* local_path,
                           PodProgressFn progress)
{
    if (!ops || !device_path || !local_path || !device_path[0] || !local_path[0])
        return;
    struct stat source_status;
    UniqueFd source = open_on_drive(mount_of(ops), device_path, source_status);
    if (!source || !S_ISREG(source_status.st_mode) || source_status.st_size <= 0)
        return;
    // Opened without truncation first: when the target is the source file
    // itself, truncating would destroy the file on the iPod.
    UniqueFd target(::open(local_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!target)
        return;
    struct stat target_status;
    if (::fstat(target.get(), &target_status) != 0 ||
        (target_status.st_dev == source_status.st_dev && target_status.st_ino == source_status.st_ino))
        return;
    const bool regular_target = S_ISREG(target_status.st_mode);
    if (regular_target && ::ftruncate(target.get(), 0) != 0)
        return;

    const uint64_t size = static_cast<uint64_t>(source_status.st_size);
    uint64_t done = 0;
    bool failed = false;
    bool cancelled = false;
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    while (!failed && !cancelled) {
        const ssize_t got = ::read(source.get(), buffer.get(), kCopyChunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        if (!write_all(target.get(), buffer.get(), static_cast<size_t>(got))) {
            failed = true;
            break;
        }
        done += static_cast<uint64_t>(got);
        if (progress && progress(size, done, 0, ops->user_data) != 0)
            cancelled = true;
    }
    if (done != size)
        failed = true;
    if (failed || cancelled) {
        if (regular_target) {
            const int emptied = ::ftruncate(target.get(), 0);
            (void)emptied;  // the copy is reported as failed either way
        }
        return;
    }
    if (::close(target.release()) != 0) {
        // A write the file system only refused when the file was closed
        // (a full disk on a network file system) loses data too.
        if (regular_target) {
            const int emptied = ::truncate(local_path, 0);
            (void)emptied;
        }
        return;
    }
    if (progress)
        progress(size, done, 1, ops->user_data);
}

// Folders of a drive are not exported (an iPod keeps none that would be):
// nothing is copied, and the result says so.
int copy_dir_from_device(PodDeviceOps*, const char*, const char*, PodProgressFn)
{
    return POD_COPY_DIR_FAILED;
}

int is_directory(PodDeviceOps* ops, const char* path)
{
    if (!ops || !path)
        return 0;
    struct stat st;
    UniqueFd fd = open_on_drive(mount_of(ops), path, st);
    return fd && S_ISDIR(st.st_mode) ? 1 : 0;
}

// Type, size, times and blocks of a file or folder of the drive, as the AFC
// backend reports them; every entry null for a path that cannot be opened.
FileInfo get_file_info(PodDeviceOps* ops, const char* device_path)
{
    FileInfoRecord record;
    struct stat st;
    UniqueFd fd;
    if (ops && device_path)
        fd = open_on_drive(mount_of(ops), device_path, st);
    if (fd) {
        record.answered = true;
        record.type = S_ISDIR(st.st_mode) ? "S_IFDIR" : "S_IFREG";
        record.size = std::to_string(static_cast<uint64_t>(st.st_size));
        record.mtime = std::to_string(static_cast<int64_t>(st.st_mtime));
        record.blocks = std::to_string(static_cast<uint64_t>(st.st_blocks));
        struct statx extended;
        if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 &&
            (extended.stx_mask & STATX_BTIME))
            record.birthtime = std::to_string(static_cast<int64_t>(extended.stx_btime.tv_sec));
    }
    return to_file_info(record);
}

// A regular file of the drive of at most max_bytes in a new malloc'd buffer
// (slot 31); read_drive_file() opens it without following links.
unsigned char* read_small_file(PodDeviceOps* ops, const char* device_path, uint64_t max_bytes, uint64_t* size)
{
    if (size)
        *size = 0;
    if (!ops || !device_path || !size)
        return nullptr;
    std::string bytes;
    if (!read_drive_file(mount_of(ops), device_path, bytes, max_bytes))
        return nullptr;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!copy)
        throw std::bad_alloc();
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    *size = bytes.size();
    return copy;
}

void fill_slots(PodDeviceOps* ops)
{
    ops->connect = connect;
    ops->get_device_info = disk::get_device_info;
    ops->copy_file_from_device = copy_file_from_device;
    ops->copy_dir_from_device = copy_dir_from_device;
    ops->list_audio = list_music;
    ops->list_video = list_movies;
    ops->list_music = list_music;
    ops->list_playlists = list_playlists;
    ops->list_movies = list_movies;
    ops->list_podcasts = list_podcasts;
    ops->list_tv_shows = list_tv_shows;
    ops->list_audiobooks = list_audiobooks;
    ops->list_voice_memos = no_list;
    ops->list_ringtones = list_ringtones;
    ops->list_photos = no_list;
    ops->list_books = no_list;
    ops->list_camera_roll = no_list;
    ops->is_directory = is_directory;
    ops->get_file_info = get_file_info;
    ops->read_small_file = read_small_file;
    // copy_file_to_device, make_directory and the other file operations
    // stay null: nothing is ever written to the drive.
}

}  // namespace

MediaDatabase parse_drive_database(const std::string& mount_point)
{
    struct stat st;
    {
        UniqueFd plain = open_on_drive(mount_point, kDatabasePath, st);
        if (plain && S_ISREG(st.st_mode)) {
            MediaDatabase db = parse_media_database(descriptor_path(plain.get()).c_str(), std::string());
            if (db)
                return db;
        }
    }
    UniqueFd compressed = open_on_drive(mount_point, kCompressedDatabasePath, st);
    if (!compressed || !S_ISREG(st.st_mode))
        return nullptr;
    // SQLite opens Locations.itdb from a private copy, so that nothing of
    // it (journals, shared memory) is ever created on the drive.
    PrivateFolder folder;
    std::string locations;
    std::string bytes;
    if (!folder.path().empty() && read_drive_file(mount_point, kLocationsPath, bytes, kMaxLocationsBytes) &&
        write_private_file(folder.path() + "/Locations.itdb", bytes))
        locations = folder.path() + "/Locations.itdb";
    return parse_media_database(descriptor_path(compressed.get()).c_str(), locations);
}

plist_t get_device_info(PodDeviceOps* ops)
{
    if (!ops)
        return nullptr;
    const std::string root = mount_of(ops);
    Itdb_iTunesDB* db = table_database(ops);
    const Identity id = read_identity(root);

    // The iPod's own name is the name of its master playlist; a drive
    // without one is named after its volume, or after its mount point.
    std::string name;
    for (GList* gl = db ? db->playlists : nullptr; gl; gl = gl->next) {
        Itdb_Playlist* playlist = static_cast<Itdb_Playlist*>(gl->data);
        if (playlist && itdb_playlist_is_mpl(playlist)) {
            name = trimmed(playlist->name ? playlist->name : "");
            break;
        }
    }
    if (name.empty())
        name = volume_label(root);
    if (name.empty())
        name = "iPod(" + root.substr(0, 243) + ")";
    std::string type = model_name(id);
    if (type.empty())
        type = "iPod";

    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "UniqueDeviceID", plist_new_string(root.c_str()));
    plist_dict_set_item(info, "DeviceName", plist_new_string(name.c_str()));
    plist_dict_set_item(info, "Type", plist_new_string(type.c_str()));
    plist_dict_set_item(info, "Version", plist_new_string(id.version.empty() ? "Unknown" : id.version.c_str()));
    plist_dict_set_item(info, "SerialNumber", plist_new_string(id.serial.empty() ? "Unknown" : id.serial.c_str()));

    uint64_t total = 0, available = 0;
    struct statvfs fs;
    if (!root.empty() && ::statvfs(root.c_str(), &fs) == 0) {
        total = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
        available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    }
    plist_dict_set_item(info, "Catacity", plist_new_uint(total));
    plist_dict_set_item(info, "Available", plist_new_uint(available));
    plist_dict_set_item(info, "Video", plist_new_uint(0));
    plist_dict_set_item(info, "Photos", plist_new_uint(0));
    plist_dict_set_item(info, "Others", plist_new_uint(0));

    // "Audio" is the total of the music list, 0 without a database.
    uint64_t audio = 0;
    if (db) {
        for (GList* gl = db->tracks; gl; gl = gl->next) {
            const Itdb_Track* track = static_cast<const Itdb_Track*>(gl->data);
            if (track_in_kind(track, kKindMusic))
                audio += track->size;
        }
    }
    plist_dict_set_item(info, "Audio", plist_new_uint(audio));
    return info;
}

PodDeviceOps* new_table()
{
    DiskTable* table = static_cast<DiskTable*>(std::calloc(1, sizeof(DiskTable)));
    if (!table)
        return nullptr;
    table->state = new (std::nothrow) DiskState;
    if (!table->state) {
        std::free(table);
        return nullptr;
    }
    fill_slots(&table->ops);
    return &table->ops;
}

void free_table(PodDeviceOps* ops)
{
    if (!ops)
        return;
    DiskTable* table = reinterpret_cast<DiskTable*>(ops);
    delete table->state;
    std::free(table);
}

}  // namespace disk
}  // namespace podlink
