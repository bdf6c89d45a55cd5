// Writers of the media library of a current handset (see
// sample_media_library.h).
//
// The database is written in WAL mode. The content is first checkpointed
// into the database file; then automatic checkpoints and the checkpoint on
// close are switched off and the last change is written, so it stays in the
// -wal file (with the -shm beside it) exactly as on a phone whose media
// service has not checkpointed yet.
#include "sample_media_library.h"

#include "sample_media_bytes.h"
#include "sample_sqlite.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace devicesim {
namespace {

// Turns lists of items and playlists into an SQLite media library and, when asked, the media files
// it names. The two public functions build the lists; write_library writes files, tables, items
// and playlists, checkpoints, then writes the rest as the last change. An item's index in its list
// ties the parts together: pids, playlist members and the split point wal_from all go by it. One
// LibraryWriter serves both transactions, so groups made in the first are found again in the
// second.
const char kLibraryPath[] = "iTunes_Control/iTunes/MediaLibrary.sqlitedb";

// The phone's media kinds (the iTunes database's media-type bits).
enum : uint32_t {
    kSong = 1,
    kMovie = 2,
    kPodcast = 4,
    // The movie and the podcast bit together (2 | 4), so kinds must be compared as whole values,
    // not tested bit by bit.
    kVideoPodcast = 6,
    kAudiobook = 8,
    kMusicVideo = 32,
    kTvShow = 64,
    kHomeVideo = 1024,
    kRingtone = 0x4000,
};

// base_location ids: 0 is the empty path of items without a file; the
// music folders F00..F49 follow the phone's numbering from 3840.
const int64_t kRingtoneBase = 500;
const int64_t kMusicBase = 3840;

// Run one by one in this order, so the index has to follow its table. Columns left out of
// LibraryWriter's inserts, such as track_number, take the defaults given here; a new NOT NULL
// column needs a default or a change to the insert.
const char* const kSchema[] = {
    "CREATE TABLE _MLDatabaseProperties (key TEXT PRIMARY KEY, value TEXT)",
    "CREATE TABLE db_info (db_pid INTEGER PRIMARY KEY, primary_container_pid INTEGER NOT NULL DEFAULT 0, "
    "media_folder_url TEXT, audio_language INTEGER NOT NULL DEFAULT 0, subtitle_language INTEGER NOT NULL "
    "DEFAULT 0)",
    "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, media_type INTEGER NOT NULL DEFAULT 0, "
    "title_order INTEGER NOT NULL DEFAULT 0, item_artist_pid INTEGER NOT NULL DEFAULT 0, "
    "album_pid INTEGER NOT NULL DEFAULT 0, album_artist_pid INTEGER NOT NULL DEFAULT 0, "
    "genre_id INTEGER NOT NULL DEFAULT 0, composer_pid INTEGER NOT NULL DEFAULT 0, "
    "track_number INTEGER NOT NULL DEFAULT 0, disc_number INTEGER NOT NULL DEFAULT 0, "
    "base_location_id INTEGER NOT NULL DEFAULT 0, remote_location_id INTEGER NOT NULL DEFAULT 0, "
    "in_my_library INTEGER NOT NULL DEFAULT 0, date_added INTEGER NOT NULL DEFAULT 0, "
    "keep_local INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT NOT NULL DEFAULT '', sort_title TEXT, "
    "year INTEGER NOT NULL DEFAULT 0, total_time_ms REAL NOT NULL DEFAULT 0, location TEXT NOT NULL DEFAULT '', "
    "file_size INTEGER NOT NULL DEFAULT 0, media_kind INTEGER NOT NULL DEFAULT 0, "
    "location_kind_id INTEGER NOT NULL DEFAULT 0, date_modified INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE item_stats (item_pid INTEGER PRIMARY KEY, play_count_user INTEGER NOT NULL DEFAULT 0, "
    "skip_count_user INTEGER NOT NULL DEFAULT 0, user_rating INTEGER NOT NULL DEFAULT 0, "
    "date_played INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE item_store (item_pid INTEGER PRIMARY KEY, sync_id INTEGER NOT NULL DEFAULT 0, "
    "store_item_id INTEGER NOT NULL DEFAULT 0, date_purchased INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT NOT NULL DEFAULT '', "
    "sort_item_artist TEXT, representative_item_pid INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE album_artist (album_artist_pid INTEGER PRIMARY KEY, album_artist TEXT NOT NULL DEFAULT '', "
    "sort_album_artist TEXT, representative_item_pid INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT NOT NULL DEFAULT '', sort_album TEXT, "
    "album_artist_pid INTEGER NOT NULL DEFAULT 0, representative_item_pid INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE genre (genre_id INTEGER PRIMARY KEY, genre TEXT NOT NULL DEFAULT '', "
    "representative_item_pid INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE container (container_pid INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT '', "
    "distinguished_kind INTEGER NOT NULL DEFAULT 0, is_hidden INTEGER NOT NULL DEFAULT 0, "
    "smart_is_folder INTEGER NOT NULL DEFAULT 0, smart_criteria BLOB, parent_pid INTEGER NOT NULL DEFAULT 0, "
    "date_created INTEGER NOT NULL DEFAULT 0, sync_id INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE container_item (container_item_pid INTEGER PRIMARY KEY, container_pid INTEGER NOT NULL "
    "DEFAULT 0, item_pid INTEGER NOT NULL DEFAULT 0, position INTEGER NOT NULL DEFAULT 0, "
    "uuid TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX ContainerItemContainerPid ON container_item (container_pid, position)",
};

// One item of the library and, when it has a file, the file itself.
struct LibraryItem {
    std::string title, artist, album, genre;
    uint32_t kind = kSong;
    std::string folder;    // "" for an item without a file on the phone
    std::string location;  // file name in folder
    std::string content;   // the file's bytes (written with write_files)
    int ms = 0;
    // add_item stores this and does not look at content. item() takes it from the content's
    // length; the large library sets it directly, as its content stays empty.
    uint64_t size = 0;     // stored size when content is not written
    uint32_t plays = 0, rating = 0;
};

struct LibraryPlaylist {
    std::string name;
    std::vector<size_t> members;  // indexes into the items
    bool hidden = false;
    bool folder = false;
};

using sample::Database;
using sample::write_file;
using Insert = sample::Statement;

// Item pids are large 64-bit numbers on a phone; these keep list order.
int64_t item_pid(size_t index) { return 0x2000000000000100LL + int64_t(index) * 7; }

// Writes the rows of the items [first, last) and of the groups they use.
// Groups (artists, albums, genres) are keyed by name, as the phone keeps
// them; an empty name has no group (pid 0).
class LibraryWriter {
public:
    // Sets up one reusable insert per table, so the tables must exist first. Parameter numbers
    // count question marks, not columns: date_added is the ninth column of item but parameter 8,
    // because in_my_library before it is a literal 1.
    explicit LibraryWriter(sqlite3* db)
        : item_(db, "INSERT INTO item (item_pid, media_type, item_artist_pid, album_pid, album_artist_pid, genre_id, "
                    "base_location_id, in_my_library, date_added, keep_local) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, 1)"),
          extra_(db, "INSERT INTO item_extra (item_pid, title, sort_title, total_time_ms, location, file_size, "
                     "media_kind, location_kind_id) VALUES (?, ?, ?, ?, ?, ?, ?, 4)"),
          stats_(db, "INSERT INTO item_stats (item_pid, play_count_user, user_rating) VALUES (?, ?, ?)"),
          store_(db, "INSERT INTO item_store (item_pid, sync_id) VALUES (?, ?)"),
          artist_(db, "INSERT INTO item_artist (item_artist_pid, item_artist, sort_item_artist, "
                      "representative_item_pid) VALUES (?, ?, ?, ?)"),
          album_artist_(db, "INSERT INTO album_artist (album_artist_pid, album_artist, sort_album_artist, "
                            "representative_item_pid) VALUES (?, ?, ?, ?)"),
          album_(db, "INSERT INTO album (album_pid, album, sort_album, album_artist_pid, representative_item_pid) "
                     "VALUES (?, ?, ?, ?, ?)"),
          genre_(db, "INSERT INTO genre (genre_id, genre, representative_item_pid) VALUES (?, ?, ?)"),
          container_(db, "INSERT INTO container (container_pid, name, distinguished_kind, is_hidden, "
                         "smart_is_folder, date_created, sync_id) VALUES (?, ?, 0, ?, ?, 0, ?)"),
          member_(db, "INSERT INTO container_item (container_pid, item_pid, position, uuid) VALUES (?, ?, ?, ?)") {}

    // Resolves the groups first, because the item row stores their pids and a new group stores
    // this item as its representative. The artist's name serves as album artist too, in its own
    // table and pid range. The four item rows follow in a chain that stops at the first failure.
    bool add_item(size_t index, const LibraryItem& item, int64_t base_location) {
        const int64_t pid = item_pid(index);
        const int64_t artist = group(artists_, artist_, item.artist, pid, 0x3000000000000000LL);
        const int64_t album_artist = group(album_artists_, album_artist_, item.artist, pid, 0x3100000000000000LL);
        const int64_t album = album_group(item.album, album_artist, pid);
        const int64_t genre = group(genres_, genre_, item.genre, pid, 1);
        if (artist < 0 || album_artist < 0 || album < 0 || genre < 0) return false;
        // For index 12 the pid is 0x2000000000000154 (12 * 7 = 84, or 0x54, above the base) and
        // date_added is 700000012, so dates follow list order. media_type is mapped below, while
        // item_extra.media_kind takes the kind unchanged.
        return item_.integer(1, pid)
                   .integer(2, media_type(item.kind))
                   .integer(3, artist)
                   .integer(4, album)
                   .integer(5, album_artist)
                   .integer(6, genre)
                   .integer(7, base_location)
                   .integer(8, 700000000 + int64_t(index))
                   .run() &&
               extra_.integer(1, pid)
                   .text(2, item.title)
                   .text(3, item.title)
                   .real(4, double(item.ms))
                   .text(5, item.location)
                   .integer(6, int64_t(item.size))
                   .integer(7, item.kind)
                   .run() &&
               stats_.integer(1, pid).integer(2, item.plays).integer(3, item.rating).run() &&
               store_.integer(1, pid).integer(2, -0x0123456789ABCDLL - int64_t(index)).run();
    }

    bool add_playlist(int64_t container_pid, const LibraryPlaylist& playlist) {
        if (!container_.integer(1, container_pid)
                 .text(2, playlist.name)
                 .integer(3, playlist.hidden ? 1 : 0)
                 .integer(4, playlist.folder ? 1 : 0)
                 .integer(5, container_pid * 31)
                 .run())
            return false;
        int64_t position = 0;
        for (size_t member : playlist.members)
            if (!add_member(container_pid, member, position++)) return false;
        return true;
    }

    // Also called directly by write_library for the last change. SQLite assigns the omitted
    // container_item_pid. The uuid uses the position before scaling: container 2, position 104
    // gives "00000002-0068" and a stored position of 106496. Reusing a position within a container
    // would repeat the uuid.
    bool add_member(int64_t container_pid, size_t item, int64_t position) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "%08llX-%04X", static_cast<unsigned long long>(container_pid),
                      static_cast<unsigned>(position));
        // Positions leave room between members, as the phone's do.
        return member_.integer(1, container_pid)
            .integer(2, item_pid(item))
            .integer(3, position * 1024)
            .text(4, uuid)
            .run();
    }

private:
    // Loses detail: movies and music videos both give 2048, and a ringtone falls to the default 0.
    // item_extra.media_kind still tells them apart.
    static int64_t media_type(uint32_t kind) {
        switch (kind) {
            case kSong: return 8;
            case kMovie: return 2048;
            case kHomeVideo: return 8192;
            case kTvShow: return 512;
            case kPodcast: return 2;
            case kVideoPodcast: return 1024;
            case kAudiobook: return 4;
            case kMusicVideo: return 2048;
            default: return 0;
        }
    }

    // The pid of the group called name (made on first use), 0 for no name,
    // -1 when the row could not be written.
    int64_t group(std::vector<std::string>& names, Insert& insert, const std::string& name, int64_t item,
                  int64_t base) {
        if (name.empty()) return 0;
        // A name's index is its pid offset, so names may be appended but not removed or reordered.
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return base + int64_t(i);
        const int64_t pid = base + int64_t(names.size());
        // Recorded before the row is written, so a caller must stop on -1, as add_item does; a
        // repeated lookup would return a pid that has no row.
        names.push_back(name);
        insert.integer(1, pid).text(2, name);
        // The genre table has no sort column, so the representative item is parameter 3 there and
        // 4 for artists and album artists. The statement's address tells the cases apart.
        if (&insert != &genre_) {
            insert.text(3, name).integer(4, item);
        } else {
            insert.integer(3, item);
        }
        return insert.run() ? pid : -1;
    }

    // An album is identified by name and album artist together, so equal titles by two artists
    // become two rows. The artist's pid is part of the lookup key alone; the row stores the plain
    // name. As in group, an empty name gives 0 and a failed insert -1.
    int64_t album_group(const std::string& name, int64_t album_artist, int64_t item) {
        if (name.empty()) return 0;
        const std::string key = name + '\n' + std::to_string(album_artist);
        for (size_t i = 0; i < albums_.size(); ++i)
            if (albums_[i] == key) return 0x3200000000000000LL + int64_t(i);
        const int64_t pid = 0x3200000000000000LL + int64_t(albums_.size());
        albums_.push_back(key);
        return album_.integer(1, pid).text(2, name).text(3, name).integer(4, album_artist).integer(5, item).run()
                   ? pid
                   : -1;
    }

    Insert item_, extra_, stats_, store_, artist_, album_artist_, album_, genre_, container_, member_;
    // The sole record of which groups exist, as nothing is read back from the database. A second
    // writer would hand out the same pids from the start and clash with the primary keys.
    std::vector<std::string> artists_, album_artists_, genres_, albums_;
};

// The ids must match write_base_locations, since no foreign key checks them. For a music folder
// the last two characters are read as a decimal number: F08 gives 3840 + 8 = 3848. std::stoll
// throws when they hold no number.
int64_t base_of(const std::string& folder) {
    if (folder.empty()) return 0;
    if (folder == "iTunes_Control/Ringtones") return kRingtoneBase;
    // "iTunes_Control/Music/Fnn"
    return kMusicBase + std::stoll(folder.substr(folder.size() - 2));
}

bool write_base_locations(Database& db) {
    Insert base(db.get(), "INSERT INTO base_location (base_location_id, path) VALUES (?, ?)");
    if (!base.integer(1, 0).text(2, "").run()) return false;
    if (!base.integer(1, kRingtoneBase).text(2, "iTunes_Control/Ringtones").run()) return false;
    for (int i = 0; i < 50; ++i) {
        char path[40];
        std::snprintf(path, sizeof path, "iTunes_Control/Music/F%02d", i);
        if (!base.integer(1, kMusicBase + i).text(2, path).run()) return false;
    }
    return true;
}

// db_info names container 1 as the primary one. That is whichever playlist comes first in the
// list; in the small library it is the hidden "Library".
bool write_properties(Database& db) {
    Insert property(db.get(), "INSERT INTO _MLDatabaseProperties (key, value) VALUES (?, ?)");
    return property.text(1, "MLSyncClientSyncAnchor").text(2, "42").run() &&
           property.text(1, "OrderingLanguage").text(2, "en-GB").run() &&
           property.text(1, "_UUID").text(2, "7C1E64A0-3B52-4C55-9A0E-5D1B2F7E8A11").run() &&
           db.exec("INSERT INTO db_info (db_pid, primary_container_pid) VALUES (5150, 1)");
}

// Writes the library into root. Items [0, wal_from) and every playlist
// member among them go into the database file; items from wal_from on (and
// their playlist memberships) are the last change and stay in the WAL.
bool write_library(const fs::path& root, const std::vector<LibraryItem>& items,
                   const std::vector<LibraryPlaylist>& playlists, size_t wal_from, bool write_files) {
    const fs::path path = root / kLibraryPath;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // An old -wal must not be left beside a new database, and the CREATE TABLE statements fail on
    // a database that already has the tables. Files that do not exist are no problem here.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix, ec);

    if (write_files) {
        for (const LibraryItem& item : items)
            if (!item.folder.empty() && !write_file(root / item.folder / item.location, item.content)) return false;
    }

    Database db(path);
    // WAL mode is set before BEGIN because SQLite cannot change into it inside a transaction. An
    // early return after this leaves the tables and rows uncommitted.
    if (!db.get() || !db.exec("PRAGMA journal_mode = WAL") || !db.exec("BEGIN")) return false;
    for (const char* sql : kSchema)
        if (!db.exec(sql)) return false;
    if (!write_base_locations(db) || !write_properties(db)) return false;
    LibraryWriter writer(db.get());
    for (size_t i = 0; i < wal_from && i < items.size(); ++i)
        if (!writer.add_item(i, items[i], base_of(items[i].folder))) return false;
    // Playlists with their members already in the database file.
    for (size_t p = 0; p < playlists.size(); ++p) {
        // Leaves out members from wal_from on, whose item rows do not exist yet. Each playlist
        // still gets its container row here, even an empty one, so the last change needs to add
        // only memberships. "Road Trip" {1, 0, 3, 11, 12} is first written as {1, 0, 3, 11}.
        LibraryPlaylist early = playlists[p];
        early.members.clear();
        for (size_t member : playlists[p].members)
            if (member < wal_from) early.members.push_back(member);
        if (!writer.add_playlist(int64_t(p) + 1, early)) return false;
    }
    // The checkpoint has to follow COMMIT, as it cannot run inside the transaction. TRUNCATE also
    // cuts the -wal to zero bytes, so what it holds later is the last change alone.
    if (!db.exec("COMMIT") || !db.exec("PRAGMA wal_checkpoint(TRUNCATE)")) return false;
    if (wal_from >= items.size()) return true;

    // The last change: kept in the WAL.
    int off = 0;
    // off receives the setting now in force, and anything but 1 is a failure: closing the last
    // connection would otherwise move the last change into the database file and delete the -wal.
    // Turning off automatic checkpoints prevents a commit from doing that move.
    if (sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off) != SQLITE_OK || off != 1 ||
        !db.exec("PRAGMA wal_autocheckpoint = 0") || !db.exec("BEGIN"))
        return false;
    // The writer still knows the earlier groups, so "Fresh Download" reuses the artist, album and
    // genre pids of item 1 and adds no group rows.
    for (size_t i = wal_from; i < items.size(); ++i)
        if (!writer.add_item(i, items[i], base_of(items[i].folder))) return false;
    for (size_t p = 0; p < playlists.size(); ++p) {
        // Counts all members, also those already written, so a late one is placed by its index in
        // the full list. The offset of 100 puts it behind up to 100 early members. In "Road Trip"
        // item 12 has index 4 and gets position 104, stored as 106496; the last early member is at
        // 3072.
        int64_t position = 0;
        for (size_t member : playlists[p].members) {
            if (member >= wal_from && !writer.add_member(int64_t(p) + 1, member, 100 + position)) return false;
            ++position;
        }
    }
    return db.exec("COMMIT");
}

LibraryItem item(std::string title, std::string artist, std::string album, std::string genre, uint32_t kind,
                 std::string folder, std::string location, std::string content, int ms) {
    LibraryItem i;
    i.title = std::move(title);
    i.artist = std::move(artist);
    i.album = std::move(album);
    i.genre = std::move(genre);
    i.kind = kind;
    i.folder = std::move(folder);
    i.location = std::move(location);
    i.content = std::move(content);
    // Read from i.content, because the content parameter has just been moved from.
    i.size = i.content.size();
    i.ms = ms;
    return i;
}

}  // namespace

// List order matters: playlists refer to items by index, and the last item is the one kept for the
// WAL. Inserting an item in the middle shifts the playlist indexes, and appending one makes it the
// last change instead of "Fresh Download".
bool write_modern_media(const std::string& image_dir) {
    const fs::path root = fs::path(image_dir) / "root";
    const std::string m = "iTunes_Control/Music/";
    std::vector<LibraryItem> items = {
        item("Morning Tide", "The Lanterns", "Harbour Songs", "Folk", kSong, m + "F00", "QXLM.mp3", make_mp3(2000),
             2000),
        item("Café Ñandú – Über Straße", "Zoë Ångström", "Déjà Vu", "Électronique", kSong, m + "F01", "BKRT.mp3",
             make_mp3(1500), 1500),
        item("Untagged Demo", "", "", "", kSong, m + "F02", "ZZTP.m4a", make_mp4_box_file("M4A ", 3000), 1200),
        item("Lantern Light (Video)", "The Lanterns", "Harbour Songs", "Folk", kMusicVideo, m + "F03", "VIDM.m4v",
             make_mp4_box_file("M4V ", 6000), 3000),
        item("The Long Voyage", "Northbound Films", "", "Drama", kMovie, m + "F04", "MOVA.m4v",
             make_mp4_box_file("M4V ", 9000), 5000),
        item("Beach Day 2023", "", "", "", kHomeVideo, m + "F04", "HOME.mov", make_mp4_box_file("qt  ", 8000),
             4200),
        item("Harbour Watch S01E01", "Harbour Watch", "Harbour Watch, Season 1", "TV", kTvShow, m + "F05",
             "TVSA.m4v", make_mp4_box_file("M4V ", 7000), 4000),
        item("Tidal Talk #12", "Tidal Talk", "Tidal Talk", "Podcast", kPodcast, m + "F06", "PODA.mp3",
             make_mp3(1000), 1000),
        item("Tidal Talk Video #3", "Tidal Talk", "Tidal Talk", "Podcast", kVideoPodcast, m + "F06", "PODV.m4v",
             make_mp4_box_file("M4V ", 5000), 2500),
        item("Sea Tales, Part 1", "R. Ballard", "Sea Tales", "Audiobook", kAudiobook, m + "F07", "BOOK.m4b",
             make_mp4_box_file("M4B ", 4000), 6000),
        item("Foghorn", "", "", "Ringtone", kRingtone, "iTunes_Control/Ringtones", "RING.m4r",
             make_mp4_box_file("M4A ", 1500), 800),
        // Streamed from the cloud: in the library, no file on the phone.
        item("Streamed Single", "The Lanterns", "Harbour Songs", "Folk", kSong, "", "", "", 210000),
        // The last change, kept in the WAL.
        item("Fresh Download", "Zoë Ångström", "Déjà Vu", "Électronique", kSong, m + "F08", "FRSH.m4a",
             make_mp4_box_file("M4A ", 2200), 1800),
    };
    items[11].size = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].plays = uint32_t(i * 3 % 11);
        items[i].rating = uint32_t(20 * (i % 6));
    }
    const std::vector<LibraryPlaylist> playlists = {
        {"Library", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, false},
        {"Road Trip", {1, 0, 3, 11, 12}, false, false},
        {"Podcasts & Talks", {7, 8}, false, false},
        {"Empty Shelf", {}, false, false},
        {"Seasons", {}, false, true},
    };
    return write_library(root, items, playlists, items.size() - 1, true);
}

// Everything is counted out from i and p, so the same options give the same library. Both counts
// must be zero or more, since they are cast to size_t. kKinds and kExt share the index i % 12 and
// must stay aligned.
bool write_large_modern_media(const std::string& image_dir, const LargeMediaOptions& options) {
    static const uint32_t kKinds[] = {kSong, kSong,   kSong,    kSong,        kSong,     kSong,
                                      kMovie, kTvShow, kPodcast, kAudiobook, kRingtone, kMusicVideo};
    static const char* const kExt[] = {"mp3", "mp3", "m4a", "m4a", "mp3", "m4a",
                                       "m4v", "m4v", "mp3", "m4b", "m4r", "m4v"};
    std::vector<LibraryItem> items;
    items.reserve(size_t(options.tracks));
    for (int i = 0; i < options.tracks; ++i) {
        const int k = i % 12;
        char buf[96];
        LibraryItem it;
        // Track 1234 is by "Artist 034" on "Album 1234" in F34 and, with k = 10, is the ringtone
        // T01234.m4r. As 1600 is a multiple of 400, an album meets the same artist on each round
        // and stays one group.
        std::snprintf(buf, sizeof buf, "Track %05d", i);
        it.title = buf;
        std::snprintf(buf, sizeof buf, "Artist %03d", i % 400);
        it.artist = buf;
        std::snprintf(buf, sizeof buf, "Album %04d", i % 1600);
        it.album = buf;
        it.genre = i % 7 ? "Rock" : "Jazz";
        it.kind = kKinds[k];
        std::snprintf(buf, sizeof buf, "iTunes_Control/Music/F%02d", i % 50);
        it.folder = buf;
        std::snprintf(buf, sizeof buf, "T%05d.%s", i, kExt[k]);
        it.location = buf;
        it.ms = 180000 + i % 120000;
        it.size = 3000000 + uint64_t(i % 5000) * 211;
        items.push_back(std::move(it));
    }
    std::vector<LibraryPlaylist> playlists(size_t(options.playlists));
    for (int p = 0; p < options.playlists; ++p) {
        playlists[size_t(p)].name = "Playlist " + std::to_string(p + 1);
        // 50 to 199 members. With no tracks the loop does not run, which avoids a modulo by zero.
        // The remainder is a valid index; with few tracks an item can come up more than once.
        for (int j = 0; j < 50 + p % 150 && options.tracks > 0; ++j)
            playlists[size_t(p)].members.push_back(size_t((p * 997 + j * 31) % options.tracks));
    }
    const fs::path root = fs::path(image_dir) / "root";
    return write_library(root, items, playlists, items.size(), false);
}

}  // namespace devicesim
