// Writers of the sample device's media content (see sample_media.h).
//
// The music database is produced by libgpod's writer on a private fake mount
// point whose iTunes_Control/Device holds a SysInfoExtended and HashInfo that
// make libgpod treat it as a handset: it then writes the compressed iTunesCDB
// and the SQLite side files. A handset's compressed database carries no file
// locations; to reproduce that, the database is written once with locations
// (keeping that Locations.itdb), then once more with the locations cleared.
// Tracks kept outside iTunes_Control/Music get their Locations.itdb rows
// moved to a base location of their own, as a handset does.
#include "sample_media.h"

#include "plist_util.h"
#include "sample_media_bytes.h"
#include "sample_sqlite.h"

#include <gpod/itdb.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <zlib.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace devicesim {
namespace {

using sample::write_file;
using Sqlite = sample::Database;
using sample::Statement;

// Reads the whole file as raw bytes. An empty file is a success with an empty string; if the file
// can't be opened, bytes is left as it was.
bool read_file(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

// Serialises to a buffer that libplist allocates and that is freed here after copying. An empty
// result means serialisation failed, and write_plist treats it that way instead of leaving an
// empty file behind.
std::string plist_bytes(plist_t node, bool binary) {
    char* data = nullptr;
    uint32_t len = 0;
    if (binary)
        plist_to_bin(node, &data, &len);
    else
        plist_to_xml(node, &data, &len);
    std::string out = data ? std::string(data, len) : std::string();
    free(data);
    return out;
}

bool write_plist(const fs::path& path, plist_t node, bool binary) {
    const std::string bytes = plist_bytes(node, binary);
    return !bytes.empty() && write_file(path, bytes);
}

void dict_set_string(plist_t dict, const char* key, const std::string& value) {
    plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
}

void dict_set_uint(plist_t dict, const char* key, uint64_t value) {
    plist_dict_set_item(dict, key, plist_new_uint(value));
}

// Silences libgpod while it writes: it prints progress on stdout and
// stderr and reports through GLib's log.
class QuietScope {
public:
    // Redirects file descriptors 1 and 2, not just the C streams, so it silences the whole
    // process, other threads included, while the object lives. Duplicates of the real descriptors
    // are kept for the destructor.
    QuietScope() {
        // Text already buffered belongs to the real output and must leave before the descriptors
        // change.
        fflush(stdout);
        fflush(stderr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        const int null_fd = open("/dev/null", O_WRONLY);
        // If /dev/null can't be opened, output simply stays visible.
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            close(null_fd);
        }
        old_handler_ = g_log_set_default_handler(
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    }
    ~QuietScope() {
        // Flushed while the descriptors still point to /dev/null; otherwise libgpod's buffered
        // text would appear on the real output after the switch back.
        fflush(stdout);
        fflush(stderr);
        g_log_set_default_handler(old_handler_, nullptr);
        if (saved_out_ >= 0) {
            dup2(saved_out_, 1);
            close(saved_out_);
        }
        if (saved_err_ >= 0) {
            dup2(saved_err_, 2);
            close(saved_err_);
        }
    }
    // A copy would restore and close the same saved descriptors a second time.
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    int saved_out_ = -1;
    int saved_err_ = -1;
    GLogFunc old_handler_ = nullptr;
};

// A private folder removed with its contents.
class ScratchDir {
public:
    // Creates a uniquely named folder under TMPDIR, or under /tmp when that is unset or empty. On
    // failure path_ stays empty, which is what ok() reports and what keeps the destructor from
    // removing anything.
    ScratchDir() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qff-media-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~ScratchDir() {
        // The error_code form keeps remove_all from throwing out of a destructor; a folder that
        // can't be removed is left behind.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // Two owners would mean that the first one destroyed deletes the folder while the other still
    // uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The fake handset mount point that makes libgpod write the compressed form.
// The serial number ends in a model code libgpod knows (an iPhone), the
// FireWireGUID is 40 hex digits and HashInfo carries its 20 bytes.
bool make_fake_mount(const fs::path& mount) {
    // Used twice, as text in SysInfoExtended and as bytes in HashInfo. Both must come from this
    // one string, or the two files would describe different devices.
    const char* guid_hex = "000A270013A5B6C7D8E9F0A1B2C3D4E5F6071829";
    Plist info(plist_new_dict());
    dict_set_string(info.get(), "FireWireGUID", guid_hex);
    dict_set_string(info.get(), "SerialNumber", "F2LMX0AA0KH");
    dict_set_uint(info.get(), "FamilyID", 10001);
    dict_set_uint(info.get(), "DBVersion", 4);
    plist_dict_set_item(info.get(), "SQLiteDB", plist_new_bool(1));
    if (!write_plist(mount / "iTunes_Control/Device/SysInfoExtended", info.get(), false)) return false;

    std::string hash("HASHv0", 6);
    // Turns two hex digits at a time into one byte: "00" gives 0x00, "0A" gives 0x0A, "27" gives
    // 0x27. The string therefore holds zero bytes and must be handled by length.
    for (int i = 0; i < 20; ++i) hash.push_back(char(std::stoi(std::string(guid_hex + 2 * i, 2), nullptr, 16)));
    for (int i = 0; i < 28; ++i) hash.push_back(char(0x41 + i));
    // 6 bytes of prefix, 20 of identifier and 28 of filler give 54. The test catches a change to
    // one part that is not matched in the others.
    if (hash.size() != 54) return false;
    if (!write_file(mount / "iTunes_Control/Device/HashInfo", hash)) return false;
    std::error_code ec;
    fs::create_directories(mount / "iTunes_Control/iTunes", ec);
    fs::create_directories(mount / "iTunes_Control/Music", ec);
    return !ec;
}

// One track the sample databases hold, and the media file that goes with it.
struct SampleTrack {
    std::string title, artist, album, genre, filetype;
    uint32_t mediatype = ITDB_MEDIATYPE_AUDIO;
    std::string device_path;  // absolute, '/'-separated; "" for a track without location
    std::string content;      // the file's bytes (written when device_path is set)
    int ms = 0;
    uint32_t rating = 0, plays = 0;
    uint32_t size_override = 0;  // size stored in the database when no file is written
    // A track kept outside iTunes_Control/Music keeps its location in the
    // database and gets a base location of its own in Locations.itdb.
    bool own_base = false;
};

// One playlist of the sample databases.
struct SamplePlaylist {
    std::string name;
    std::vector<size_t> members;  // indexes into the track list
};

// Duplicates with GLib's allocator because itdb_free releases the track's strings with g_free.
// Null leaves a tag absent, which is different from an empty one.
char* dup_or_null(const std::string& s) { return s.empty() ? nullptr : g_strdup(s.c_str()); }

// Turns a compressed database written by libgpod into its uncompressed form:
// the header (whose length is at offset 4, little-endian) stays, the zlib
// stream after it is inflated, the flag at 0xA8 is cleared and the total
// length at offset 8 fixed. Only used on files this program just wrote.
bool inflate_database(std::string& db) {
    // 0xA9 bytes is the least that makes the flag at offset 0xA8 readable. The failing returns
    // leave db untouched, since the result is built in out and swapped in at the end.
    if (db.size() < 0xA9 || db.compare(0, 4, "mhbd") != 0) return false;
    // The cast to uint8_t comes before widening because char may be signed: a byte of 0x90 would
    // otherwise extend to 0xFFFFFF90 and overwrite the higher bytes in the OR.
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(db[at])) | uint32_t(uint8_t(db[at + 1])) << 8 |
               uint32_t(uint8_t(db[at + 2])) << 16 | uint32_t(uint8_t(db[at + 3])) << 24;
    };
    const uint32_t header = le32(4);
    // The header length comes from the data, so it is checked against the real size before it is
    // used as an offset. A flag other than 1 means the body is not compressed, and the call fails.
    if (header < 0xA9 || header > db.size() || db[0xA8] != 1) return false;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(&db[header]);
    zs.avail_in = uInt(db.size() - header);
    std::string out = db.substr(0, header);
    char buf[65536];
    int rc = Z_OK;
    // Inflates in 64 KB pieces until zlib returns something other than Z_OK. Only Z_STREAM_END is
    // success; truncated input ends the loop with an error code and is rejected below.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return false;
    out[0xA8] = 0;
    const uint32_t total = uint32_t(out.size());
    // Writes the new length least significant byte first: 74565, or 0x00012345, is stored as 45 23
    // 01 00.
    for (int i = 0; i < 4; ++i) out[8 + i] = char((total >> (8 * i)) & 0xFF);
    db.swap(out);
    return true;
}

// The reverse of inflate_database: compresses the body of a plain database
// the way libgpod does (zlib stream after the header, flag 1 at 0xA8, total
// length at offset 8).
bool deflate_database(std::string& db) {
    // The flag at 0xA8 is not examined, so the caller must pass a plain database; a compressed one
    // would be compressed again.
    if (db.size() < 0xA9 || db.compare(0, 4, "mhbd") != 0) return false;
    const uint32_t header = uint32_t(uint8_t(db[4])) | uint32_t(uint8_t(db[5])) << 8 |
                            uint32_t(uint8_t(db[6])) << 16 | uint32_t(uint8_t(db[7])) << 24;
    if (header < 0xA9 || header > db.size()) return false;
    // compressBound gives the worst-case size, so compress2 has room even when the data does not
    // shrink. The call then sets packed_len to the real length, and out is cut to it. Level 1 is
    // zlib's fastest compression.
    uLongf packed_len = compressBound(uLong(db.size() - header));
    std::string out = db.substr(0, header);
    out.resize(header + packed_len);
    if (compress2(reinterpret_cast<Bytef*>(&out[header]), &packed_len,
                  reinterpret_cast<const Bytef*>(db.data() + header), uLong(db.size() - header), 1) != Z_OK)
        return false;
    out.resize(header + packed_len);
    out[0xA8] = 1;
    const uint32_t total = uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[8 + i] = char((total >> (8 * i)) & 0xFF);
    db.swap(out);
    return true;
}

// Locations.itdb as libgpod writes it (same tables): base location 1 is
// iTunes_Control/Music, and each track's location is its path below it.
bool make_locations_db(const fs::path& path, const std::vector<Itdb_Track*>& tracks, std::string& bytes) {
    {
        // The inner block ends row first and db second, both before read_file below collects the
        // finished file.
        Sqlite db(path);
        if (!db.ok() ||
            !db.exec("CREATE TABLE location (item_pid INTEGER NOT NULL, sub_id INTEGER NOT NULL DEFAULT 0, "
                     "base_location_id INTEGER DEFAULT 0, location_type INTEGER, location TEXT, extension INTEGER, "
                     "kind_id INTEGER DEFAULT 0, date_created INTEGER DEFAULT 0, file_size INTEGER DEFAULT 0, "
                     "file_creator INTEGER, file_type INTEGER, num_dir_levels_file INTEGER, "
                     "num_dir_levels_lib INTEGER, PRIMARY KEY (item_pid,sub_id));"
                     "CREATE TABLE base_location (id INTEGER NOT NULL, path TEXT, PRIMARY KEY (id));"
                     "INSERT INTO base_location VALUES (1, 'iTunes_Control/Music');"
                     "INSERT INTO base_location VALUES (4, 'Podcasts');"
                     "INSERT INTO base_location VALUES (6, 'iTunes_Control/Ringtones');"
                     "BEGIN;"))
            return false;
        // These rows are inserted with base location 1 and sub_id 0. The BEGIN above and the
        // COMMIT after the loop put them in one transaction; SQLite would otherwise commit after
        // each insert, which is slow for large libraries.
        Statement row(db.get(),
                      "INSERT INTO location (item_pid, sub_id, base_location_id, location_type, location, "
                      "kind_id, file_size) VALUES (?, 0, 1, 1179208773, ?, ?, ?)");
        if (!row.ok()) return false;
        const std::string prefix = ":iTunes_Control:Music:";
        for (const Itdb_Track* t : tracks) {
            if (!t->ipod_path) continue;
            std::string rel = t->ipod_path;
            // Tracks without a path, or with one outside the music folder, get no row. For the
            // others ":iTunes_Control:Music:F00:QXLM.mp3" loses the prefix and becomes
            // "F00/QXLM.mp3".
            if (rel.compare(0, prefix.size(), prefix) != 0) continue;
            rel.erase(0, prefix.size());
            for (char& c : rel)
                if (c == ':') c = '/';
            // SQLite integers are signed 64-bit, so an id of 2^63 or more is stored as a negative
            // number. Later lookups must use the same cast.
            row.integer(1, int64_t(t->dbid));
            row.text(2, rel);
            row.integer(3, t->mediatype);
            row.integer(4, t->size);
            if (!row.run()) return false;
        }
        if (!db.exec("COMMIT;")) return false;
    }
    return read_file(path, bytes);
}

// Writes the database form of a handset into root: iTunesCDB without
// locations, "iTunes Library.itlp/Locations.itdb" with them, and an
// uncompressed iTunesDB with them. Media files are written when
// write_files is set. With libgpod_writes_all, libgpod writes the
// compressed database and Locations.itdb itself through the fake handset
// mount; otherwise (large libraries) it writes plain databases only and the
// compression and Locations.itdb are done here, in the same format.
bool write_music_database(const fs::path& root, const std::string& master_name,
                          const std::vector<SampleTrack>& sample_tracks,
                          const std::vector<SamplePlaylist>& playlists, bool write_files,
                          bool libgpod_writes_all) {
    // Locals are destroyed in reverse order: the database first, then the silencer, then this
    // folder. Cleanup by libgpod thus stays quiet and happens while the mount still exists.
    ScratchDir scratch;
    if (!scratch.ok()) return false;
    const fs::path mount = scratch.path() / "mount";
    std::error_code ec;
    if (!make_fake_mount(mount)) return false;

    const fs::path itunes = root / "iTunes_Control/iTunes";
    fs::create_directories(itunes / "iTunes Library.itlp", ec);
    if (ec) return false;

    // Setting QFF_DEBUG_GPOD, even to an empty value, leaves libgpod's messages visible.
    std::unique_ptr<QuietScope> quiet(getenv("QFF_DEBUG_GPOD") ? nullptr : new QuietScope);
    std::unique_ptr<Itdb_iTunesDB, void (*)(Itdb_iTunesDB*)> itdb(itdb_new(), itdb_free);
    // Setting the mount point makes libgpod read the device description from it, so
    // make_fake_mount has to run before this.
    itdb_set_mountpoint(itdb.get(), mount.c_str());

    // The master playlist is marked and added before any other, since libgpod expects it first.
    // The database owns playlists and tracks once they are added, and itdb_free releases them.
    Itdb_Playlist* mpl = itdb_playlist_new(master_name.c_str(), FALSE);
    itdb_playlist_set_mpl(mpl);
    itdb_playlist_add(itdb.get(), mpl, -1);

    std::vector<Itdb_Track*> tracks;
    tracks.reserve(sample_tracks.size());
    for (const SampleTrack& s : sample_tracks) {
        Itdb_Track* t = itdb_track_new();
        t->title = dup_or_null(s.title);
        t->artist = dup_or_null(s.artist);
        t->album = dup_or_null(s.album);
        t->genre = dup_or_null(s.genre);
        t->filetype = dup_or_null(s.filetype);
        t->mediatype = s.mediatype;
        t->tracklen = s.ms;
        t->rating = s.rating;
        t->playcount = s.plays;
        // An explicit size wins over the content's length. Entries without content need it, or the
        // database would record them as 0 bytes.
        t->size = s.size_override ? s.size_override : uint32_t(s.content.size());
        t->time_added = t->time_modified = 1388534400;  // 2014-01-01
        if (!s.device_path.empty()) {
            // The database separates path parts with colons: "/iTunes_Control/Music/F00/QXLM.mp3"
            // becomes ":iTunes_Control:Music:F00:QXLM.mp3".
            std::string ipod = s.device_path;
            for (char& c : ipod)
                if (c == '/') c = ':';
            t->ipod_path = g_strdup(ipod.c_str());
            // The leading slash is dropped because joining an absolute path to root would discard
            // root and point at the machine's own file system. Empty content writes no file, even
            // with write_files set.
            if (write_files && !s.content.empty() && !write_file(root / s.device_path.substr(1), s.content))
                return false;
        }
        // Spread over the whole 64-bit range, so about half are stored as
        // negative numbers in Locations.itdb.
        uint64_t z = (tracks.size() + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        t->dbid = z ^ (z >> 27);
        // The track joins the database before the master playlist refers to it. The tracks vector
        // keeps borrowed pointers in the same order as sample_tracks, and later steps pair the two
        // by index.
        itdb_track_add(itdb.get(), t, -1);
        itdb_playlist_add_track(mpl, t, -1);
        tracks.push_back(t);
    }
    for (const SamplePlaylist& p : playlists) {
        Itdb_Playlist* pl = itdb_playlist_new(p.name.c_str(), FALSE);
        itdb_playlist_add(itdb.get(), pl, -1);
        // Indexes beyond the track list are skipped, so a playlist can name a position that does
        // not exist, such as 0 in an empty library.
        for (size_t i : p.members)
            if (i < tracks.size()) itdb_playlist_add_track(pl, tracks[i], -1);
    }

    // Where libgpod leaves its output under the fake mount. Both files are overwritten by a second
    // write, so their contents are read into memory in between.
    const fs::path mount_cdb = mount / "iTunes_Control/iTunes/iTunesCDB";
    const fs::path mount_locations = mount / "iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb";
    // Writes the plain form as for a device without SysInfoExtended: no
    // compression, no SQLite side files (whose generation takes time
    // quadratic in the track count).
    const fs::path bare_mount = scratch.path() / "bare";
    fs::create_directories(bare_mount / "iTunes_Control/iTunes", ec);
    // Lends the database a device with no description, writes it, then puts the handset device
    // back before returning. The restore is needed because itdb_free releases whichever device is
    // attached, and the bare one is freed here.
    auto write_plain = [&](std::string& out) {
        Itdb_Device* handset = itdb.get()->device;
        Itdb_Device* bare = itdb_device_new();
        itdb_device_set_mountpoint(bare, bare_mount.c_str());
        itdb.get()->device = bare;
        const fs::path plain_db = bare_mount / "iTunes_Control/iTunes/iTunesDB";
        const bool written = itdb_write_file(itdb.get(), plain_db.c_str(), nullptr);
        itdb.get()->device = handset;
        itdb_device_free(bare);
        return written && read_file(plain_db, out);
    };

    // First form, with locations: the uncompressed iTunesDB and Locations.itdb.
    std::string plain_db;
    std::string locations;
    if (libgpod_writes_all) {
        // Locations.itdb must be read now, while the tracks still have paths; the later write
        // through the same mount replaces it. The compressed database from this pass is inflated
        // to give the plain iTunesDB.
        if (!itdb_write_file(itdb.get(), mount_cdb.c_str(), nullptr) || !read_file(mount_locations, locations) ||
            !read_file(mount_cdb, plain_db) || !inflate_database(plain_db))
            return false;
    } else {
        if (!write_plain(plain_db) || !make_locations_db(scratch.path() / "Locations.itdb", tracks, locations))
            return false;
    }
    if (!write_file(itunes / "iTunesDB", plain_db)) return false;

    // Second form, the compressed database as a handset keeps it: without
    // locations, except for tracks kept outside iTunes_Control/Music.
    std::vector<std::pair<int64_t, const SampleTrack*>> own_base;
    // Clearing starts only after the first form is complete. The id and a pointer to the sample
    // entry are kept for tracks with own_base, which the relocation step below needs.
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (sample_tracks[i].own_base) {
            own_base.emplace_back(int64_t(tracks[i]->dbid), &sample_tracks[i]);
        } else {
            // Freed with GLib and then set to null, so the next write sees no location and
            // itdb_free does not release the string twice.
            g_free(tracks[i]->ipod_path);
            tracks[i]->ipod_path = nullptr;
        }
    }
    std::string cdb;
    if (libgpod_writes_all) {
        if (!itdb_write_file(itdb.get(), mount_cdb.c_str(), nullptr) || !read_file(mount_cdb, cdb)) return false;
    } else {
        if (!write_plain(cdb) || !deflate_database(cdb)) return false;
    }
    if (!write_file(itunes / "iTunesCDB", cdb)) return false;
    const fs::path locations_path = itunes / "iTunes Library.itlp/Locations.itdb";
    // Stores the locations captured in the first pass, not what the second pass produced, so the
    // compressed database and this file complement each other.
    if (!write_file(locations_path, locations)) return false;

    if (!own_base.empty()) {
        Sqlite db(locations_path);
        if (!db.ok()) return false;
        // Gives each distinct folder one base location and points its tracks at it. For
        // "/Books/Sea Stories.epub" the folder is "Books" and the leaf is "Sea Stories.epub"; the
        // memo under "/Recordings" then gets the next id.
        Statement base(db.get(), "INSERT OR IGNORE INTO base_location (id, path) VALUES (?, ?)");
        Statement move(db.get(), "UPDATE location SET base_location_id = ?, location = ? WHERE item_pid = ?");
        if (!base.ok() || !move.ok()) return false;
        // Starting at 100 keeps clear of ids 1, 4 and 6 that make_locations_db uses.
        int64_t next_id = 100;
        std::vector<std::pair<std::string, int64_t>> bases;
        for (const auto& [pid, track] : own_base) {
            const std::string rel = track->device_path.substr(1);
            const std::string folder = rel.substr(0, rel.rfind('/'));
            const std::string leaf = rel.substr(rel.rfind('/') + 1);
            // Zero means no id assigned yet, which works because ids start at 100. Tracks that
            // share a folder find the earlier entry and reuse its base location.
            int64_t id = 0;
            for (const auto& b : bases)
                if (b.first == folder) id = b.second;
            if (id == 0) {
                id = next_id++;
                bases.emplace_back(folder, id);
                base.integer(1, id);
                base.text(2, folder);
                if (!base.run()) return false;
            }
            move.integer(1, id);
            move.text(2, leaf);
            // Rows are matched by the signed form of the track id, the same form in which
            // Locations.itdb stores it.
            move.integer(3, pid);
            if (!move.run()) return false;
        }
    }
    return true;
}

// Has no trailing slash; the callers add one before the folder name.
const char* const kMusic = "/iTunes_Control/Music";

std::vector<SampleTrack> sample_device_tracks() {
    std::vector<SampleTrack> t;
    // Appends a track and returns its index. An index stays valid when the vector grows, while a
    // reference to an element might not. Playlists also refer to tracks by these positions, so
    // inserting an entry in the middle changes their contents.
    auto add = [&](std::string title, std::string artist, std::string album, std::string genre,
                   uint32_t type, std::string path, std::string content, int ms, std::string filetype) {
        SampleTrack s;
        s.title = std::move(title);
        s.artist = std::move(artist);
        s.album = std::move(album);
        s.genre = std::move(genre);
        s.mediatype = type;
        s.device_path = std::move(path);
        s.content = std::move(content);
        s.ms = ms;
        s.filetype = std::move(filetype);
        // Values vary with the position n, read before the push. Ratings cycle through 0, 20, up
        // to 100, and plays are 3n modulo 11: the track at index 4 gets rating 80 and 12 % 11 = 1
        // play.
        s.rating = 20 * (t.size() % 6);
        s.plays = uint32_t(t.size() * 3 % 11);
        t.push_back(std::move(s));
        return t.size() - 1;
    };
    const std::string m = kMusic;
    add("Morning Tide", "The Lanterns", "Harbour Songs", "Folk", ITDB_MEDIATYPE_AUDIO,
        m + "/F00/QXLM.mp3", make_mp3(2000), 2000, "MPEG audio file");
    add("Café Ñandú – Über Straße", "Zoë Ångström", "Déjà Vu", "Électronique", ITDB_MEDIATYPE_AUDIO,
        m + "/F01/BKRT.mp3", make_mp3(1500), 1500, "MPEG audio file");
    // The empty artist, album and genre become null through dup_or_null, so this track has a title
    // and no other tags.
    add("Untagged Demo", "", "", "", ITDB_MEDIATYPE_AUDIO,
        m + "/F02/ZZTP.m4a", make_mp4_box_file("M4A ", 3000), 1200, "AAC audio file");
    add("Lantern Light (Video)", "The Lanterns", "Harbour Songs", "Folk", ITDB_MEDIATYPE_MUSICVIDEO,
        m + "/F03/VIDM.m4v", make_mp4_box_file("M4V ", 6000), 3000, "MPEG-4 video file");
    add("The Long Voyage", "Northbound Films", "", "Drama", ITDB_MEDIATYPE_MOVIE,
        m + "/F04/MOVA.m4v", make_mp4_box_file("M4V ", 9000), 5000, "MPEG-4 video file");
    add("Harbour Watch S01E01", "Harbour Watch", "Harbour Watch, Season 1", "TV", ITDB_MEDIATYPE_TVSHOW,
        m + "/F05/TVSA.m4v", make_mp4_box_file("M4V ", 7000), 4000, "MPEG-4 video file");
    add("Tidal Talk #12", "Tidal Talk", "Tidal Talk", "Podcast", ITDB_MEDIATYPE_PODCAST,
        m + "/F06/PODA.mp3", make_mp3(1000), 1000, "MPEG audio file");
    // Carries two type bits at once, so a test for equality with the podcast type misses it; the
    // bits have to be masked.
    add("Tidal Talk Video #3", "Tidal Talk", "Tidal Talk", "Podcast",
        ITDB_MEDIATYPE_PODCAST | ITDB_MEDIATYPE_MOVIE, m + "/F06/PODV.m4v", make_mp4_box_file("M4V ", 5000),
        2500, "MPEG-4 video file");
    add("Sea Tales, Part 1", "R. Ballard", "Sea Tales", "Audiobook", ITDB_MEDIATYPE_AUDIOBOOK,
        m + "/F07/BOOK.m4b", make_mp4_box_file("M4B ", 4000), 6000, "AAC audio book file");
    // Differs from Part 1 in two details: it is typed as plain audio, and its extension is in
    // upper case. Sorting by type and sorting by file name therefore give different answers for
    // it.
    add("Sea Tales, Part 2", "R. Ballard", "Sea Tales", "Audiobook", ITDB_MEDIATYPE_AUDIO,
        m + "/F07/BOOC.M4B", make_mp4_box_file("M4B ", 4100), 6100, "AAC audio book file");
    add("Foghorn", "", "", "Ringtone", ITDB_MEDIATYPE_RINGTONE,
        m + "/F08/RING.m4r", make_mp4_box_file("M4A ", 1500), 800, "Ringtone");
    // Has no content on purpose of its path: write_books makes a folder with this same name, and a
    // file written here would occupy its place. The stored size comes from size_override.
    const size_t own_book = add("Sea Stories", "J. Marlow", "", "Fiction", ITDB_MEDIATYPE_EPUB_BOOK,
                                "/Books/Sea Stories.epub", std::string(), 0, "ePub book");
    t[own_book].own_base = true;
    t[own_book].size_override = 4096;
    add("Guide to Knots", "Ann Reed", "", "Reference", ITDB_MEDIATYPE_PDF_BOOK,
        m + "/F09/KNOT.pdf", std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n"),
        0, "Purchased PDF book");
    // An empty path leaves the location null, so this track is listed in the database but has no
    // media file and no size.
    add("Lost Track", "The Lanterns", "Harbour Songs", "Folk", ITDB_MEDIATYPE_AUDIO, "", "", 1800,
        "MPEG audio file");
    // Stored outside the music folder, so it gets a base location of its own. Its file goes into
    // Recordings, but neither the table nor the manifest made by write_recordings mentions it.
    const size_t memo = add("Harbour meeting", "", "", "Voice Memo", ITDB_MEDIATYPE_MEMO,
                            "/Recordings/20131224 180000.m4a", make_mp4_box_file("M4A ", 2500), 9000,
                            "AAC audio file");
    t[memo].own_base = true;
    return t;
}

bool write_books(const fs::path& root) {
    // Books kept as unpacked EPUB folders, as the device stores them.
    auto epub = [&](const fs::path& folder, const std::string& title, const std::string& author) {
        // Title and author are inserted into the markup without escaping, so they must not contain
        // characters such as & or <. The identifier built from the title has to match the dtb:uid
        // in the navigation file below.
        const std::string opf =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n"
            "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            "    <dc:title>" + title + "</dc:title>\n    <dc:creator>" + author + "</dc:creator>\n"
            "    <dc:language>en</dc:language>\n    <dc:identifier id=\"id\">urn:qff:" + title + "</dc:identifier>\n"
            "  </metadata>\n"
            "  <manifest><item id=\"c1\" href=\"chapter1.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/></manifest>\n"
            "  <spine toc=\"ncx\"><itemref idref=\"c1\"/></spine>\n</package>\n";
        const std::string ncx =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
            "  <head><meta name=\"dtb:uid\" content=\"urn:qff:" + title + "\"/></head>\n"
            "  <docTitle><text>" + title + "</text></docTitle>\n"
            "  <navMap><navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>" + title +
            "</text></navLabel><content src=\"chapter1.xhtml\"/></navPoint></navMap>\n</ncx>\n";
        // The chain stops at the first write that fails. The mimetype text has no line break
        // because EPUB requires exactly that string.
        return write_file(folder / "mimetype", "application/epub+zip") &&
               write_file(folder / "META-INF/container.xml",
                          "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                          "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
                          "media-type=\"application/oebps-package+xml\"/></rootfiles>\n</container>\n") &&
               write_file(folder / "OEBPS/content.opf", opf) &&
               write_file(folder / "OEBPS/toc.ncx", ncx) &&
               write_file(folder / "OEBPS/chapter1.xhtml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                          "<head><title>" + title + "</title></head><body><h1>" + title +
                              "</h1><p>The tide came in at dawn.</p></body></html>\n");
    };
    if (!epub(root / "Books/Sea Stories.epub", "Sea Stories", "J. Marlow")) return false;
    if (!epub(root / "Books/Purchases/Harbor Lights.epub", "Harbor Lights", "Ann Reed")) return false;
    if (!write_file(root / "Books/Bridges.pdf", "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n"))
        return false;

    // Lists the books by paths relative to the folder that holds the plist, here Books. The second
    // entry has only a name and a path, so readers must cope with missing artist and genre.
    Plist own(plist_new_dict());
    plist_t own_books = plist_new_array();
    {
        plist_t b = plist_new_dict();
        dict_set_string(b, "Name", "Sea Stories");
        dict_set_string(b, "Artist", "J. Marlow");
        dict_set_string(b, "Genre", "Fiction");
        dict_set_string(b, "Path", "Sea Stories.epub");
        plist_array_append_item(own_books, b);
        // b can be reused because the array took over the first dictionary when it was appended.
        b = plist_new_dict();
        dict_set_string(b, "Name", "Notes on Bridges");
        dict_set_string(b, "Path", "Bridges.pdf");
        plist_array_append_item(own_books, b);
    }
    plist_dict_set_item(own.get(), "Books", own_books);
    if (!write_plist(root / "Books/Books.plist", own.get(), true)) return false;

    // The purchased book is listed relative to Books/Purchases. This list is written as XML, while
    // the one above is binary, so a reader must accept both encodings.
    Plist bought(plist_new_dict());
    plist_t bought_books = plist_new_array();
    {
        plist_t b = plist_new_dict();
        dict_set_string(b, "Name", "Harbor Lights");
        dict_set_string(b, "Artist", "Ann Reed");
        dict_set_string(b, "Album", "Harbor Trilogy");
        dict_set_string(b, "Genre", "Mystery");
        dict_set_string(b, "Path", "Harbor Lights.epub");
        plist_array_append_item(bought_books, b);
    }
    plist_dict_set_item(bought.get(), "Books", bought_books);
    return write_plist(root / "Books/Purchases/Purchases.plist", bought.get(), false);
}

// Store purchases: TrackData.plist lists three entries (one without a media
// asset, one whose asset is missing); StorePurchasesInfo.plist orders three
// record files (one element without a record path).
bool write_purchases(const fs::path& root) {
    // The arguments 1000 and 2200 below are repeated where the records compute their file-size;
    // change them in both places or the recorded sizes will no longer match the files.
    if (!write_file(root / "Purchases/1001.m4a", make_mp4_box_file("M4A ", 5000))) return false;
    if (!write_file(root / "Purchases/2001.mp3", make_mp3(1000))) return false;
    if (!write_file(root / "Purchases/2002.m4a", make_mp4_box_file("M4A ", 2200))) return false;

    Plist track_data(plist_new_dict());
    plist_t by_name = plist_new_dict();
    // Adds one entry under its XML file name. A null asset leaves out the download information
    // altogether, which is how the pending item is expressed. by_name stays usable until it is
    // handed to track_data below.
    auto entry = [&](const char* xml, const char* asset, uint64_t id, const char* name) {
        plist_t e = plist_new_dict();
        if (asset) {
            plist_t dl = plist_new_dict();
            dict_set_string(dl, "mediaAssetFilename", asset);
            plist_dict_set_item(e, "com.apple.iTunesStore.downloadInfo", dl);
        }
        dict_set_uint(e, "itemId", id);
        dict_set_string(e, "itemName", name);
        dict_set_uint(e, "duration", 214000);
        dict_set_string(e, "playlistArtistName", "Marina Cole");
        dict_set_string(e, "playlistName", "Open Water");
        dict_set_string(e, "genre", "Pop");
        dict_set_uint(e, "bitRate", 256);
        dict_set_uint(e, "discCount", 1);
        plist_dict_set_item(by_name, xml, e);
    };
    entry("1001.xml", "1001.m4a", 700001001, "Open Water");
    entry("1002.xml", nullptr, 700001002, "Pending Download");
    // No 1003.m4a is written by this function, so the entry names an asset that is absent from the
    // folder.
    entry("1003.xml", "1003.m4a", 700001003, "Missing Asset");
    plist_dict_set_item(track_data.get(), "contentInfoByXMLFilename", by_name);
    if (!write_plist(root / "Purchases/MobileDB/TrackData.plist", track_data.get(), true)) return false;

    // Writes one record file at rel below Purchases. The same rel strings appear in the ordering
    // list further down, and the two must agree for the records to be found.
    auto record = [&](const char* rel, const char* asset, uint64_t id, const char* name, uint64_t size) {
        Plist r(plist_new_dict());
        plist_t dl = plist_new_dict();
        dict_set_string(dl, "mediaAssetFilename", asset);
        plist_dict_set_item(r.get(), "com.apple.iTunesStore.downloadInfo", dl);
        dict_set_uint(r.get(), "itemId", id);
        dict_set_string(r.get(), "itemName", name);
        dict_set_uint(r.get(), "duration", 1000);
        dict_set_string(r.get(), "artistName", "Cape Choir");
        dict_set_string(r.get(), "playlistArtistName", "Cape Choir");
        dict_set_string(r.get(), "genre", "Choral");
        dict_set_uint(r.get(), "bitRate", 128);
        dict_set_uint(r.get(), "plays", 4);
        plist_t asset_info = plist_new_dict();
        dict_set_uint(asset_info, "file-size", size);
        plist_dict_set_item(r.get(), "asset-info", asset_info);
        return write_plist(root / "Purchases" / rel, r.get(), true);
    };
    // Makes the media bytes again just to measure them, so the recorded size follows the
    // generator.
    if (!record("Records/2001.plist", "2001.mp3", 800002001, "Evening Hymn", make_mp3(1000).size()))
        return false;
    if (!record("Records/2002.plist", "2002.m4a", 800002002, "Anthem for the Cape",
                make_mp4_box_file("M4A ", 2200).size()))
        return false;

    Plist ordering(plist_new_dict());
    plist_t order = plist_new_array();
    for (const char* rel : {"Records/2001.plist", "", "Records/2002.plist"}) {
        plist_t e = plist_new_dict();
        // The empty string stands for an element without a path: it is appended as an empty
        // dictionary and keeps its place between the two records.
        if (*rel) dict_set_string(e, "relativeTrackPropertiesPath", rel);
        plist_array_append_item(order, e);
    }
    plist_dict_set_item(ordering.get(), "assetOrdering", order);
    // The ordering is serialised to a binary plist and stored as a data value inside an XML plist.
    // A reader therefore parses twice: the outer file first, then the bytes under "data".
    const std::string inner = plist_bytes(ordering.get(), true);
    Plist store(plist_new_dict());
    plist_dict_set_item(store.get(), "data", plist_new_data(inner.data(), inner.size()));
    return write_plist(root / "Purchases/StorePurchasesInfo.plist", store.get(), false);
}

// Writing over an existing image keeps the table but empties it, so rows don't pile up from run to
// run. The inserts in this file leave title and captureTime null.
bool create_photo_table(Sqlite& db) {
    return db.exec(
        "CREATE TABLE IF NOT EXISTS Photo (primaryKey INTEGER PRIMARY KEY, type INTEGER, title TEXT, "
        "captureTime TIMESTAMP, width INTEGER, height INTEGER, directory TEXT, filename TEXT);"
        "DELETE FROM Photo;");
}

bool write_photos(const fs::path& root) {
    const fs::path dcim = root / "DCIM/100APPLE";
    if (!write_file(dcim / "IMG_0001.JPG", make_jpeg(64, 48, 1))) return false;
    if (!write_file(dcim / "IMG_0002.PNG", make_png(48, 64, 2))) return false;
    if (!write_file(dcim / "IMG_0003.MOV", make_mp4_box_file("qt  ", 8000))) return false;
    if (!write_file(dcim / "IMG_0005.JPG", make_jpeg(80, 60, 5))) return false;
    // The folder name lacks the three-digit number of 100APPLE, so a scan that expects that
    // pattern passes over this picture.
    if (!write_file(root / "DCIM/APPLEX/IMG_9001.JPG", make_jpeg(32, 32, 9001))) return false;
    if (!write_file(root / "DCIM/.MISC/Info.plist", "<plist/>")) return false;

    Sqlite db(root / "PhotoData/Photos.sqlite");
    if (!db.ok() || !create_photo_table(db)) return false;
    Statement row(db.get(), "INSERT INTO Photo (type, directory, filename, width, height) VALUES (?, ?, ?, ?, ?)");
    if (!row.ok()) return false;
    // IMG_0004 was deleted from the folder but its row remains.
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.PNG", "IMG_0003.MOV", "IMG_0004.JPG", "IMG_0005.JPG"}) {
        // The type follows from the name: 1 for the .MOV file, 0 for the pictures.
        row.integer(1, std::strstr(name, ".MOV") ? 1 : 0);
        row.text(2, "DCIM/100APPLE");
        row.text(3, name);
        // The rows all store 64 by 48, whatever numbers the file was generated with; IMG_0005.JPG,
        // for instance, is made with 80 and 60. The table is no guide to the real dimensions.
        row.integer(4, 64);
        row.integer(5, 48);
        if (!row.run()) return false;
    }

    // Synced photos: numbered thumbnail folders, photo stream, synced originals.
    if (!write_file(root / "Photos/Thumbs/F01/thumb_0001.jpg", make_jpeg(40, 30, 11))) return false;
    if (!write_file(root / "Photos/Thumbs/F02/Deep/thumb_0002.png", make_png(30, 40, 12))) return false;
    // Among the pictures lie entries of other kinds: this cache file of 512 equal bytes, a picture
    // in a dot folder, and a text file beside the synced original. One thumbnail sits a level
    // deeper than the others.
    if (!write_file(root / "Photos/Thumbs/F01/cache.ithmb", std::string(512, '\x7F'))) return false;
    if (!write_file(root / "Photos/Thumbs/.hidden/skip.jpg", make_jpeg(8, 8, 13))) return false;
    if (!write_file(root / "PhotoStreamsData/1234567890/100APPLE/IMG_7001.jpeg", make_jpeg(56, 40, 14)))
        return false;
    if (!write_file(root / "PhotoData/Sync/100SYNCD/IMG_8001.JPG", make_jpeg(64, 64, 15))) return false;
    if (!write_file(root / "PhotoData/Sync/100SYNCD/notes.txt", "synced by the desktop\n")) return false;
    return true;
}

bool write_recordings(const fs::path& root) {
    const fs::path rec = root / "Recordings";
    // These files, the table and the manifest overlap only in part. The first memo is in both
    // lists, the second only in the table, the third only in the manifest.
    if (!write_file(rec / "20140105 093000.m4a", make_mp4_box_file("M4A ", 6000))) return false;
    if (!write_file(rec / "20140106 101500.m4a", make_mp4_box_file("M4A ", 3000))) return false;
    if (!write_file(rec / "20140107 080000.m4a", make_mp4_box_file("M4A ", 1000))) return false;
    if (!write_file(root / "Voice/elsewhere.m4a", make_mp4_box_file("M4A ", 1000))) return false;

    Sqlite db(rec / "Recordings.db");
    if (!db.ok() || !db.exec("CREATE TABLE IF NOT EXISTS ZRECORDING (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, "
                             "Z_OPT INTEGER, ZDATE TIMESTAMP, ZDURATION FLOAT, ZCUSTOMLABEL VARCHAR, "
                             "ZPATH VARCHAR); DELETE FROM ZRECORDING;"))
        return false;
    Statement row(db.get(), "INSERT INTO ZRECORDING (ZDURATION, ZPATH, ZCUSTOMLABEL) VALUES (?, ?, ?)");
    if (!row.ok()) return false;
    struct Row {
        double seconds;
        const char* path;
        const char* label;
    };
    // Paths are absolute as seen on the handset, where /var/mobile/Media corresponds to root here.
    // The third row points outside Recordings to a file that exists, and the last names a file
    // that is not written.
    const Row rows[] = {
        {12.5, "/var/mobile/Media/Recordings/20140105 093000.m4a", "Lecture notes"},
        {3.25, "/var/mobile/Media/Recordings/20140106 101500.m4a", nullptr},
        {7.0, "/var/mobile/Media/Voice/elsewhere.m4a", "Outside"},
        {5.0, "/var/mobile/Media/Recordings/20140101 000000.m4a", "Deleted memo"},
    };
    for (const Row& r : rows) {
        row.real(1, r.seconds);
        row.text(2, r.path);
        // SQLite keeps bound values when a statement is reset, so a missing label is bound as null
        // explicitly; otherwise the previous row's label could be stored again.
        if (r.label)
            row.text(3, r.label);
        else
            row.null(3);
        if (!row.run()) return false;
    }

    // The first memo is named here as "Lecture (manifest)" and in the table as "Lecture notes", so
    // the name shown depends on the source used. The third has an entry with no name in it.
    Plist manifest(plist_new_dict());
    plist_t listed = plist_new_dict();
    dict_set_string(listed, "name", "Lecture (manifest)");
    plist_dict_set_item(manifest.get(), "20140105 093000.m4a", listed);
    plist_dict_set_item(manifest.get(), "20140107 080000.m4a", plist_new_dict());
    return write_plist(rec / "AssetManifest.plist", manifest.get(), false);
}

}  // namespace

// Runs the writers one after another and stops at the first that fails. Music goes first and uses
// the full libgpod path, which is affordable for this short list.
bool write_sample_media(const std::string& image_dir) {
    const fs::path root = fs::path(image_dir) / "root";
    const std::vector<SampleTrack> tracks = sample_device_tracks();
    // The numbers are positions in sample_device_tracks: 1, 0, 3 puts "Morning Tide" second, after
    // the accented title, and 6, 7 are the two podcast episodes. The last playlist has no members.
    std::vector<SamplePlaylist> playlists = {
        {"Road Trip", {1, 0, 3}},
        {"Podcasts & Talks", {6, 7}},
        {"Empty Shelf", {}},
    };
    return write_music_database(root, "Eleanor's iPhone", tracks, playlists, true, true) && write_books(root) &&
           write_purchases(root) && write_photos(root) && write_recordings(root);
}

// Fills a library of the requested size with generated names. Track and playlist counts must not
// be negative, because they are converted to size_t for allocation. No media files are written for
// the tracks, only database entries; the pictures do get files.
bool write_large_media(const std::string& image_dir, const LargeMediaOptions& options) {
    const fs::path root = fs::path(image_dir) / "root";
    static const uint32_t kTypes[] = {ITDB_MEDIATYPE_AUDIO, ITDB_MEDIATYPE_AUDIO, ITDB_MEDIATYPE_AUDIO,
                                      ITDB_MEDIATYPE_AUDIO, ITDB_MEDIATYPE_AUDIO, ITDB_MEDIATYPE_AUDIO,
                                      ITDB_MEDIATYPE_MOVIE, ITDB_MEDIATYPE_TVSHOW, ITDB_MEDIATYPE_PODCAST,
                                      ITDB_MEDIATYPE_AUDIOBOOK, ITDB_MEDIATYPE_RINGTONE,
                                      ITDB_MEDIATYPE_MUSICVIDEO};
    // Runs parallel to kTypes, 12 entries each, and is read with the same index k. A new type
    // needs an entry in both arrays and a new modulus below.
    static const char* const kExt[] = {"mp3", "mp3", "m4a", "m4a", "mp3", "m4a",
                                       "m4v", "m4v", "mp3", "m4b", "m4r", "m4v"};
    std::vector<SampleTrack> tracks;
    tracks.reserve(size_t(options.tracks));
    for (int i = 0; i < options.tracks; ++i) {
        SampleTrack s;
        const int k = i % 12;
        char buf[96];
        snprintf(buf, sizeof buf, "Track %05d", i);
        s.title = buf;
        snprintf(buf, sizeof buf, "Artist %03d", i % 400);
        s.artist = buf;
        // Because 1600 is a multiple of 400, an album number belongs to a single artist: albums 5,
        // 405, 805 and 1205 are all by artist 5.
        snprintf(buf, sizeof buf, "Album %04d", i % 1600);
        s.album = buf;
        s.genre = i % 7 ? "Rock" : "Jazz";
        s.mediatype = kTypes[k];
        // Track 57 gets k = 9 and folder 57 % 50 = 7, which gives
        // "/iTunes_Control/Music/F07/T00057.m4b".
        snprintf(buf, sizeof buf, "%s/F%02d/T%05d.%s", kMusic, i % 50, i, kExt[k]);
        s.device_path = buf;
        s.ms = 180000 + i % 120000;
        // Gives sizes from 3,000,000 to 4,054,789 bytes. A nonzero value is needed because the
        // tracks have no content to measure.
        s.size_override = 3000000 + uint32_t(i % 5000) * 211;
        tracks.push_back(std::move(s));
    }
    std::vector<SamplePlaylist> playlists(size_t(options.playlists));
    for (int p = 0; p < options.playlists; ++p) {
        playlists[size_t(p)].name = "Playlist " + std::to_string(p + 1);
        // Playlists hold 50 to 199 entries, stepping through the library by 31 from a start that
        // depends on p. With 1000 tracks, playlist index 3 has 53 entries and begins 991, 22, 53.
        // In a small library the same track can occur more than once. The max avoids a modulo by
        // zero when there are no tracks.
        for (int j = 0; j < 50 + p % 150; ++j)
            playlists[size_t(p)].members.push_back(size_t((p * 997 + j * 31) % std::max(1, options.tracks)));
    }
    // The two false arguments leave out the media files and select the plain write with local
    // compression, which avoids libgpod's slow side files.
    if (!write_music_database(root, "Eleanor's iPhone", tracks, playlists, false, false)) return false;

    Sqlite db(root / "PhotoData/Photos.sqlite");
    // The table is created and emptied before the transaction begins. The inserts then share one
    // commit; if a step fails, the connection closes without it and SQLite discards the new rows,
    // though pictures already written stay on disk.
    if (!db.ok() || !create_photo_table(db) || !db.exec("BEGIN")) return false;
    Statement row(db.get(), "INSERT INTO Photo (type, directory, filename, width, height) VALUES (0, ?, ?, 64, 48)");
    if (!row.ok()) return false;
    for (int i = 0; i < options.pictures; ++i) {
        char dir[32], name[32];
        // Starts a new folder after 1000 pictures: picture 1234 becomes
        // DCIM/101APPLE/IMG_0235.JPG. File numbers run from 0001 to 1000 and repeat in the next
        // folder, so a name is unique only together with its folder.
        snprintf(dir, sizeof dir, "DCIM/%03dAPPLE", 100 + i / 1000);
        snprintf(name, sizeof name, "IMG_%04d.JPG", i % 1000 + 1);
        if (!write_file(root / dir / name, make_jpeg(64, 48, uint32_t(i)))) return false;
        row.text(1, dir);
        row.text(2, name);
        if (!row.run()) return false;
    }
    return db.exec("COMMIT");
}

}  // namespace devicesim
