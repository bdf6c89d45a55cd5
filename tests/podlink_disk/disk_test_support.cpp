/*
 * Builds make-believe iPod volumes in ordinary directories and reads trees and plists back so that
 * tests can compare them. An IpodLayout is the description the builders follow: write_ipod places
 * track files and device text through host_path, then has database_bytes produce an iTunesDB with
 * libgpod in a scratch mount and stores those bytes in the tree. MountTable presents mount points
 * through a mountinfo file named by an environment variable, which affects the whole process until
 * the object is destroyed. The plist helpers turn absent or wrongly typed nodes into empty values,
 * so a test can compare results directly.
 */
#include "disk_test_support.h"

#include <gpod/itdb.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace disktest {
namespace {

// Changes ASCII letters only, so the bytes of UTF-8 names pass through untouched in any locale.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Silences libgpod's GLib messages while it writes.
class QuietLog {
public:
    // GLib keeps one default handler per process and returns the previous one here, so nested
    // objects must end in reverse order to restore it.
    QuietLog() { old_ = g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr); }
    ~QuietLog() { g_log_set_default_handler(old_, nullptr); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    GLogFunc old_ = nullptr;
};

uint64_t fnv(const std::string& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    // Bytes are read as unsigned char because a negative char would sign-extend and flip the upper
    // bits in the xor.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// A variable that was unset has to be removed, not set to an empty string, because getenv tells
// the two apart.
void restore_env(const char* name, bool had, const std::string& value)
{
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

IpodLayout sample_ipod()
{
    IpodLayout layout;
    auto track = [&](const char* title, uint32_t type, const char* location, size_t bytes) {
        IpodTrack t;
        t.title = title;
        t.mediatype = type;
        t.location = location;
        t.bytes = bytes;
        t.artist = "Marina Cole";
        t.album = "Open Water";
        t.genre = "Pop";
        layout.tracks.push_back(t);
    };
    track("Harbor Song", 1, "/iPod_Control/Music/F00/HRBR.mp3", 200000);  // 3 full reads and a tail
    track("Night Drive", 1, "/iPod_Control/Music/F01/NGHT.m4a", 65535);  // exactly one read
    track("Clip of the Day", 32, "/iPod_Control/Music/F01/CLIP.m4v", 70000);
    track("Big Film", 2, "/iPod_Control/Music/F02/FILM.m4v", 90000);
    track("Weekly Talk", 4, "/iPod_Control/Music/F02/TALK.mp3", 3000);
    track("Video Talk", 6, "/iPod_Control/Music/F03/VTLK.m4v", 4000);
    track("Pilot", 64, "/iPod_Control/Music/F03/PILT.m4v", 5000);
    track("Long Story", 8, "/iPod_Control/Music/F04/LONG.m4b", 6000);
    // back() is the track just added, so this line must stay directly after its track() call.
    layout.tracks.back().chapters = {"Opening", "The Storm", "Harbor"};
    track("Loud Book", 1, "/iPod_Control/Music/F04/LOUD.M4B", 7000);
    track("Ring Ring", 0x4000, "/iPod_Control/Music/F05/RING.m4r", 1000);
    track("Ghost", 1, "", 0);
    layout.tracks.back().size_in_database = 123;
    // The zero byte count keeps write_ipod from creating a file for this path, which climbs out of
    // the control directory; only the database mentions it.
    track("Escape", 1, "/iPod_Control/../../outside/secret.mp3", 0);
    layout.tracks.back().size_in_database = 11;
    // The literal is split before "code" because a hex escape takes every hex digit that follows,
    // and the c would become part of it.
    track("\xC3\x9Cn\xC3\xAF" "code T\xC3\xAFtle \xE6\x97\xA5\xE6\x9C\xAC", 1, "/iPod_Control/Music/F05/UNIC.mp3", 1500);
    // Members are positions in layout.tracks: 1, 0, 8 means Night Drive, Harbor Song, Loud Book in
    // that order. Inserting a track ahead of them shifts the meaning.
    layout.playlists = {{"Road Trip", {1, 0, 8}}, {"Empty Shelf", {}}};
    layout.sysinfo =
        "BoardHwName: iPod M25\n"
        "pszSerialNumber: 8K1234567Y5N\n"
        "ModelNumStr: xB029\n"
        "visibleBuildID: 0x01128000 (1.1.2)\n";
    return layout;
}

// Runs a xorshift generator seeded from the track's index and keeps the low byte of each step. The
// same index gives the same bytes again, so a test can recompute a file's expected content instead
// of storing it.
std::string track_content(size_t index, size_t bytes)
{
    std::string out(bytes, '\0');
    uint32_t x = 2463534242u + uint32_t(index) * 2654435761u;
    for (size_t i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = char(x & 0xFF);
    }
    return out;
}

// Maps a database-style location to the file under root. With root "/mnt", control "iPod_Control"
// and lower_case_inside set, "/iPod_Control/Music/F00/HRBR.mp3" becomes
// "/mnt/iPod_Control/music/f00/hrbr.mp3"; the control name itself is not lowered. A location
// without the exact prefix is appended to root unchanged.
std::string host_path(const std::string& root, const IpodLayout& layout, const std::string& location)
{
    const std::string prefix = "/iPod_Control/";
    if (location.compare(0, prefix.size(), prefix) != 0)
        return root + location;
    std::string rest = location.substr(prefix.size());
    if (layout.lower_case_inside)
        rest = lower(rest);
    return root + "/" + layout.control + "/" + rest;
}

std::string database_path(const std::string& root, const IpodLayout& layout)
{
    return host_path(root, layout, "/iPod_Control/iTunes/iTunesDB");
}

// Returns an empty string on failure, which write_ipod relies on. The scratch mount keeps the
// standard directory names whatever layout.control and lower_case_inside say.
std::string database_bytes(const IpodLayout& layout)
{
    simtest::TempDir scratch;
    const std::string mount = scratch.path() + "/mount";
    std::error_code ec;
    fs::create_directories(mount + "/iPod_Control/iTunes", ec);
    if (ec)
        return std::string();

    // Declared before db so that it is destroyed after it, keeping messages silenced while
    // itdb_free runs.
    QuietLog quiet;
    std::unique_ptr<Itdb_iTunesDB, void (*)(Itdb_iTunesDB*)> db(itdb_new(), itdb_free);
    itdb_set_mountpoint(db.get(), mount.c_str());
    Itdb_Playlist* master = itdb_playlist_new(layout.master.c_str(), FALSE);
    itdb_playlist_set_mpl(master);
    // From here the database owns the playlist, and later each added track, so itdb_free releases
    // them all.
    itdb_playlist_add(db.get(), master, -1);
    std::vector<Itdb_Track*> tracks;
    for (const IpodTrack& s : layout.tracks) {
        Itdb_Track* t = itdb_track_new();
        // libgpod releases these strings with g_free, so they must be GLib copies and not pointers
        // into the layout.
        t->title = g_strdup(s.title.c_str());
        t->artist = s.artist.empty() ? nullptr : g_strdup(s.artist.c_str());
        t->album = s.album.empty() ? nullptr : g_strdup(s.album.c_str());
        t->genre = s.genre.empty() ? nullptr : g_strdup(s.genre.c_str());
        t->mediatype = s.mediatype;
        // A track with no file still gets a size: Ghost has 0 bytes and is recorded as 123.
        t->size = s.bytes ? uint32_t(s.bytes) : s.size_in_database;
        t->tracklen = 180000;
        if (!s.chapters.empty()) {
            t->chapterdata = itdb_chapterdata_new();
            // Starts are a minute apart in milliseconds: three chapters give 0, 60000 and 120000,
            // inside the 180000 track length set above.
            for (size_t c = 0; c < s.chapters.size(); ++c)
                itdb_chapterdata_add_chapter(t->chapterdata, guint32(c * 60000),
                                             const_cast<gchar*>(s.chapters[c].c_str()));
        }
        if (!s.location.empty()) {
            std::string ipod = s.location;
            // The database separates path parts with colons, giving
            // ":iPod_Control:Music:F00:HRBR.mp3".
            std::replace(ipod.begin(), ipod.end(), '/', ':');
            t->ipod_path = g_strdup(ipod.c_str());
        }
        itdb_track_add(db.get(), t, -1);
        itdb_playlist_add_track(master, t, -1);
        // Kept in layout order so that playlist members can index it; members past the end are
        // skipped below.
        tracks.push_back(t);
    }
    for (const IpodPlaylist& p : layout.playlists) {
        Itdb_Playlist* playlist = itdb_playlist_new(p.name.c_str(), p.smart);
        if (p.smart) {
            Itdb_SPLRule* rule = itdb_splr_add_new(playlist, -1);
            rule->field = ITDB_SPLFIELD_SONG_NAME;
            rule->action = ITDB_SPLACTION_CONTAINS;
            g_free(rule->string);
            rule->string = g_strdup("Harbor");
        }
        itdb_playlist_add(db.get(), playlist, -1);
        for (size_t i : p.members)
            if (i < tracks.size())
                itdb_playlist_add_track(playlist, tracks[i], -1);
    }
    const std::string file = mount + "/iPod_Control/iTunes/iTunesDB";
    GError* error = nullptr;
    const bool written = itdb_write_file(db.get(), file.c_str(), &error);
    if (error)
        g_error_free(error);
    return written ? read_file(file) : std::string();
}

// Stops at the first failure and leaves what was already written. Without write_database the tree
// counts as complete once the tracks and device files are in place.
bool write_ipod(const std::string& root, const IpodLayout& layout)
{
    std::error_code ec;
    fs::create_directories(root + "/" + layout.control, ec);
    if (ec)
        return false;
    for (size_t i = 0; i < layout.tracks.size(); ++i) {
        const IpodTrack& t = layout.tracks[i];
        // The index passed here is the track's position in the layout, which a test needs to
        // recompute the content.
        if (t.bytes && !write_file(host_path(root, layout, t.location), track_content(i, t.bytes)))
            return false;
    }
    if (!layout.sysinfo.empty() &&
        !write_file(host_path(root, layout, "/iPod_Control/Device/SysInfo"), layout.sysinfo))
        return false;
    if (!layout.sysinfo_extended.empty() &&
        !write_file(host_path(root, layout, "/iPod_Control/Device/SysInfoExtended"), layout.sysinfo_extended))
        return false;
    if (!layout.write_database)
        return true;
    const std::string db = database_bytes(layout);
    return !db.empty() && write_file(database_path(root, layout), db);
}

// Formats one row as Linux does, with octal escapes because spaces separate the fields: "/media/My
// iPod" becomes "/media/My\040iPod". The backslash is escaped too, so a name containing "\040" is
// not mistaken for a space.
std::string mountinfo_line(int id, const std::string& mount_point)
{
    std::string escaped;
    for (char c : mount_point) {
        switch (c) {
        case ' ': escaped += "\\040"; break;
        case '\t': escaped += "\\011"; break;
        case '\n': escaped += "\\012"; break;
        case '\\': escaped += "\\134"; break;
        default: escaped.push_back(c);
        }
    }
    std::ostringstream line;
    line << id << " 1 0:" << (100 + id) << " / " << escaped << " rw,nosuid,nodev,relatime shared:" << id
         << " - vfat /dev/fake" << id << " rw,fmask=0022\n";
    return line.str();
}

MountTable::MountTable(bool hide_handsets)
{
    file_ = dir_.path() + "/mountinfo";
    // The value is copied because the pointer from getenv may not survive the setenv below.
    if (const char* v = getenv("QFF_MOUNTINFO")) {
        had_mountinfo_ = true;
        saved_mountinfo_ = v;
    }
    if (const char* v = getenv("USBMUXD_SOCKET_ADDRESS")) {
        had_usbmuxd_ = true;
        saved_usbmuxd_ = v;
    }
    set({});
    setenv("QFF_MOUNTINFO", file_.c_str(), 1);
    if (hide_handsets) {
        // No socket is created under this name, so connecting to it fails and attached handsets
        // stay out of the test.
        const std::string nowhere = "UNIX:" + dir_.path() + "/no-usbmuxd";
        setenv("USBMUXD_SOCKET_ADDRESS", nowhere.c_str(), 1);
    }
}

MountTable::~MountTable()
{
    restore_env("QFF_MOUNTINFO", had_mountinfo_, saved_mountinfo_);
    restore_env("USBMUXD_SOCKET_ADDRESS", had_usbmuxd_, saved_usbmuxd_);
}

// Replaces the whole table at each call. Raw lines go in verbatim and must bring their own
// newline; mount points follow with ids 30, 31 and so on.
void MountTable::set(const std::vector<std::string>& mount_points, const std::vector<std::string>& raw_lines)
{
    std::string text = "22 1 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:5 - proc proc rw\n";
    int id = 30;
    for (const std::string& line : raw_lines)
        text += line;
    for (const std::string& mount : mount_points)
        text += mountinfo_line(id++, mount);
    write_file(file_, text);
}

// Two equal results mean no difference was seen in mode, size, modification time or file content.
// Access times are left out, so merely reading a file does not change the text, and the map sorts
// entries so directory order has no effect.
std::string tree_fingerprint(const std::string& root)
{
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st;
        // lstat describes a symbolic link itself instead of following it to its target.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        std::ostringstream line;
        line << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
             << st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode))
            line << " " << std::hex << fnv(read_file(path.string()));
        else if (S_ISLNK(st.st_mode))
            line << " -> " << fs::read_symlink(path, ec).string();
        entries[fs::relative(path, root, ec).string()] = line.str();
    }
    std::string out;
    for (const auto& [path, line] : entries)
        out += path + ": " + line + "\n";
    return out;
}

std::string str(plist_t dict, const char* key)
{
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::string();
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string out = text ? text : "";
    // plist_get_string_val hands over an allocated copy, so it is released once out holds the
    // text.
    PodFreePlistString(text);
    return out;
}

// A missing key, a node of another type and a stored zero all give 0.
uint64_t uint_of(plist_t dict, const char* key)
{
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
    uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &value);
    return value;
}

// The returned node still belongs to list, so callers must not free it.
plist_t items_of(plist_t list)
{
    plist_t node = list && plist_get_node_type(list) == PLIST_DICT ? plist_dict_get_item(list, "item") : nullptr;
    return node && plist_get_node_type(node) == PLIST_ARRAY ? node : nullptr;
}

uint32_t item_count(plist_t list)
{
    plist_t items = items_of(list);
    return items ? plist_array_get_size(items) : 0;
}

// An item without the key adds an empty string, so positions match the items and the length equals
// item_count.
std::vector<std::string> item_strings(plist_t list, const char* key)
{
    std::vector<std::string> out;
    plist_t items = items_of(list);
    for (uint32_t i = 0; items && i < plist_array_get_size(items); ++i)
        out.push_back(str(plist_array_get_item(items, i), key));
    return out;
}

// Takes the array itself, not a dictionary holding "item" as the helpers above do.
std::vector<std::string> listed_drives(plist_t devices)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; devices && i < plist_array_get_size(devices); ++i) {
        plist_t entry = plist_array_get_item(devices, i);
        if (str(entry, "type") == "path")
            out.push_back(str(entry, "value"));
    }
    return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::error_code ec;
    // The error code is not checked because a missing parent makes the open fail, which the
    // returned stream state reports.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace disktest
