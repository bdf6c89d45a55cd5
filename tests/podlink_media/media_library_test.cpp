// The media lists of phones that keep a media library
// (/iTunes_Control/iTunes/MediaLibrary.sqlitedb in WAL mode) against
// devicesim's modern sample and small libraries written here: the lists and
// playlists, the change kept in the WAL only, stale copies in the cache,
// libraries of an unknown schema and damaged files, and the "MediaSource"
// of the device information.
#include "media_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

using namespace mediatest;
namespace fs = std::filesystem;

namespace {

// The path on the device. SQLite keeps the companions beside it under the same name with "-wal"
// and "-shm" added, and the tests build those names the same way.
const char kLibrary[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
// The same keys in the same order as for tracks from an iTunes database, so code that reads items
// needn't know which source they came from.
const char kItemKeys[] = "id,size,path,title,time,artist,album,genre,rating,plays";

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ",") + p;
    return out;
}

// Runs fixed SQL on a database file; false on any error.
bool exec_sql(const std::string& path, const std::vector<std::string>& statements, bool keep_wal = false)
{
    // SQLite can hand back a handle even when opening fails, so the handle is closed on that path
    // too; closing a null handle does nothing.
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok = true;
    // Keeps the changes in the WAL file. Normally the last connection to close copies the WAL into
    // the database and deletes it, and a long WAL is copied during commits; the two settings turn
    // both off. set is read back to confirm that the first one took effect. The database must
    // already be in WAL mode, as this doesn't switch it.
    if (keep_wal) {
        int set = 0;
        ok = sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set) == SQLITE_OK && set == 1 &&
             sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // After the first failure the remaining statements are skipped, but those already run stay in
    // the file, since no transaction surrounds them.
    for (const std::string& sql : statements)
        ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Counts rows of a query on a database file; -1 on error.
int64_t count_rows(const std::string& path, const char* sql)
{
    // Returns the first column of the first row, so the query has to be a SELECT COUNT(*). The
    // start value of -1 keeps a failed query apart from a real count of 0.
    sqlite3* db = nullptr;
    int64_t count = -1;
    // Opened read-only so that a wrong path gives an error and not a new, empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        // The statement must be finalized before the close, because sqlite3_close refuses while
        // one is open. Finalizing a null statement does nothing.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// The tables of a media library this reader knows, with one song.
std::vector<std::string> known_library()
{
    // Each statement is a separate string so that known_but can find one by its beginning and
    // replace it. The song's path is split over two tables: 'iTunes_Control/Music/F10' from
    // base_location and 'LIBR.mp3' from item_extra together give
    // "/iTunes_Control/Music/F10/LIBR.mp3". The fraction in 65000.4 shows that a REAL duration
    // comes out as a whole number.
    return {
        "CREATE TABLE base_location (base_location_id INTEGER PRIMARY KEY, path TEXT NOT NULL DEFAULT '')",
        "CREATE TABLE item (item_pid INTEGER PRIMARY KEY, base_location_id INTEGER, item_artist_pid INTEGER, "
        "album_pid INTEGER, genre_id INTEGER)",
        "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, location TEXT, file_size INTEGER, "
        "total_time_ms REAL, media_kind INTEGER)",
        "CREATE TABLE item_artist (item_artist_pid INTEGER PRIMARY KEY, item_artist TEXT)",
        "CREATE TABLE album (album_pid INTEGER PRIMARY KEY, album TEXT)",
        "CREATE TABLE genre (genre_id INTEGER PRIMARY KEY, genre TEXT)",
        "CREATE TABLE container (container_pid INTEGER PRIMARY KEY, name TEXT, is_hidden INTEGER, "
        "smart_is_folder INTEGER)",
        "CREATE TABLE container_item (container_item_pid INTEGER PRIMARY KEY, container_pid INTEGER, "
        "item_pid INTEGER, position INTEGER)",
        "INSERT INTO base_location VALUES (3850, 'iTunes_Control/Music/F10')",
        "INSERT INTO item_artist VALUES (7, 'Library Band')",
        "INSERT INTO album VALUES (8, 'Library Album')",
        "INSERT INTO genre VALUES (9, 'Library Genre')",
        "INSERT INTO item VALUES (1, 3850, 7, 8, 9)",
        "INSERT INTO item_extra VALUES (1, 'From The Library', 'LIBR.mp3', 4321, 65000.4, 1)",
        "INSERT INTO container VALUES (1, 'Only Playlist', 0, 0)",
        "INSERT INTO container_item VALUES (1, 1, 1, 0)",
    };
}

using ListSlot = plist_t (*PodDeviceOps::*)(PodDeviceOps*);
// The nine list slots that read the library, including the audio and video aliases. list_playlists
// returns an array where the others return a dictionary, so code that loops over these has to
// check the node type.
const ListSlot kLibrarySlots[] = {&PodDeviceOps::list_music,    &PodDeviceOps::list_movies,
                                  &PodDeviceOps::list_podcasts, &PodDeviceOps::list_tv_shows,
                                  &PodDeviceOps::list_audiobooks, &PodDeviceOps::list_ringtones,
                                  &PodDeviceOps::list_playlists, &PodDeviceOps::list_audio,
                                  &PodDeviceOps::list_video};

// What a list holds, for comparisons: the titles of a MediaList, or each
// playlist's name followed by its titles; "<null>" for no list.
std::vector<std::string> contents(plist_t list)
{
    // A null list becomes one marker entry, which keeps it apart from an empty list, whose result
    // is an empty vector. For the library written above, the playlists give {"playlist Only
    // Playlist", "From The Library"}.
    if (!list)
        return {"<null>"};
    if (plist_get_node_type(list) == PLIST_DICT)
        return item_strings(list, "title");
    std::vector<std::string> out;
    for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
        plist_t playlist = plist_array_get_item(list, i);
        // The prefix keeps a playlist's name from being taken for a track title when two results
        // are compared.
        out.push_back("playlist " + str(playlist, "name"));
        for (const std::string& title : item_strings(playlist, "title"))
            out.push_back(title);
    }
    return out;
}

std::string media_source(PodDeviceOps* ops)
{
    Plist info(ops->get_device_info(ops));
    return str(info.get(), "MediaSource");
}

// ---------------------------------------------------------------------------
// The modern sample, shared by the read-only tests.

class ModernSample : public SharedSample<SampleKind::Modern> {};

// titles and paths run in parallel: the first path belongs to the first title, and so on. Both are
// in the order in which the list must give them.
struct KindCase {
    const char* name;
    ListSlot slot;
    std::vector<std::string> titles;
    std::vector<std::string> paths;
};

// A parameterised form of the shared fixture; the cases only read, so they can use one device
// between them.
class ModernKinds : public ModernSample, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ModernKinds, ListTakesTheKindsItemsWithTheirDevicePaths)
{
    const KindCase& c = GetParam();
    Plist list((ops()->*c.slot)(ops()));
    ASSERT_TRUE(list) << c.name;
    EXPECT_EQ(item_strings(list.get(), "title"), c.titles);
    EXPECT_EQ(item_strings(list.get(), "path"), c.paths);
    EXPECT_EQ(uint_of(list.get(), "number"), c.titles.size());
    // The total is added up from the real files and not from the items, so a library size that
    // differs from the file would fail here.
    uint64_t total = 0;
    for (const std::string& path : c.paths) {
        const uint64_t size = file_size(device_->host_path(path));
        // A size of 0 would let the totals agree without showing that the file exists.
        EXPECT_GT(size, 0u) << path;
        total += size;
    }
    EXPECT_EQ(uint_of(list.get(), "total"), total);
}

// The folder that most expected paths share. Ringtones lie in a folder of their own, so that case
// spells out its whole path.
const std::string kM = "/iTunes_Control/Music/";

// The movies and video rows expect the same result because both slots must give one list. Titles
// and paths are both compared in order, so a path attached to the wrong item fails even if every
// title is right.
INSTANTIATE_TEST_SUITE_P(
    Modern, ModernKinds,
    ::testing::Values(
        // "Fresh Download" is the change kept in the WAL; "Streamed Single"
        // has no file on the phone.
        KindCase{"music",
                 &PodDeviceOps::list_music,
                 {"Morning Tide", "Café Ñandú – Über Straße", "Untagged Demo", "Lantern Light (Video)",
                  "Fresh Download"},
                 {kM + "F00/QXLM.mp3", kM + "F01/BKRT.mp3", kM + "F02/ZZTP.m4a", kM + "F03/VIDM.m4v",
                  kM + "F08/FRSH.m4a"}},
        // A home video (media kind 1024) is a movie.
        KindCase{"movies",
                 &PodDeviceOps::list_movies,
                 {"The Long Voyage", "Beach Day 2023"},
                 {kM + "F04/MOVA.m4v", kM + "F04/HOME.mov"}},
        KindCase{"video",
                 &PodDeviceOps::list_video,
                 {"The Long Voyage", "Beach Day 2023"},
                 {kM + "F04/MOVA.m4v", kM + "F04/HOME.mov"}},
        // A video podcast (4 | 2) is a podcast, not a movie.
        KindCase{"podcasts",
                 &PodDeviceOps::list_podcasts,
                 {"Tidal Talk #12", "Tidal Talk Video #3"},
                 {kM + "F06/PODA.mp3", kM + "F06/PODV.m4v"}},
        KindCase{"tv_shows", &PodDeviceOps::list_tv_shows, {"Harbour Watch S01E01"}, {kM + "F05/TVSA.m4v"}},
        KindCase{"audiobooks", &PodDeviceOps::list_audiobooks, {"Sea Tales, Part 1"}, {kM + "F07/BOOK.m4b"}},
        KindCase{"ringtones",
                 &PodDeviceOps::list_ringtones,
                 {"Foghorn"},
                 {"/iTunes_Control/Ringtones/RING.m4r"}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(ModernSample, ItemsCarryTheLibrarysValuesInTheTrackItemShape)
{
    Plist music(ops()->list_music(ops()));
    ASSERT_TRUE(music);
    plist_t tide = find_item(music.get(), "title", "Morning Tide");
    ASSERT_NE(tide, nullptr);
    EXPECT_EQ(joined(dict_keys(tide)), kItemKeys);
    EXPECT_EQ(str(tide, "artist"), "The Lanterns");
    EXPECT_EQ(str(tide, "album"), "Harbour Songs");
    EXPECT_EQ(str(tide, "genre"), "Folk");
    EXPECT_EQ(uint_of(tide, "time"), 2000u);
    EXPECT_EQ(uint_of(tide, "size"), file_size(device_->host_path(kM + "F00/QXLM.mp3")));
    // The phone's 64-bit item pid.
    EXPECT_EQ(uint_of(tide, "id"), 0x2000000000000100ull);

    plist_t cafe = find_item(music.get(), "title", "Café Ñandú – Über Straße");
    ASSERT_NE(cafe, nullptr);
    EXPECT_EQ(str(cafe, "artist"), "Zoë Ångström");
    EXPECT_EQ(str(cafe, "album"), "Déjà Vu");
    EXPECT_EQ(str(cafe, "genre"), "Électronique");
    // Plays and rating are checked on this item because it has values other than 0; a list that
    // lost them would give 0 unnoticed on the others.
    EXPECT_EQ(uint_of(cafe, "plays"), 3u);
    EXPECT_EQ(uint_of(cafe, "rating"), 20u);

    plist_t untagged = find_item(music.get(), "title", "Untagged Demo");
    ASSERT_NE(untagged, nullptr);
    // Absent tags give the same "(None)" text as tracks from an iTunes database.
    EXPECT_EQ(str(untagged, "artist"), "(None)");
    EXPECT_EQ(str(untagged, "album"), "(None)");
    EXPECT_EQ(str(untagged, "genre"), "(None)");
}

TEST_F(ModernSample, AnItemOnlyStreamedIsInNoListNorPlaylist)
{
    for (ListSlot slot : kLibrarySlots) {
        Plist list((ops()->*slot)(ops()));
        // A null list would make the searches below pass without checking anything, so the list
        // must exist first.
        ASSERT_TRUE(list);
        // Playlists come as an array whose entries each hold their own items, so they are searched
        // one by one.
        if (plist_get_node_type(list.get()) == PLIST_ARRAY) {
            for (uint32_t i = 0; i < plist_array_get_size(list.get()); ++i)
                EXPECT_EQ(find_item(plist_array_get_item(list.get(), i), "title", "Streamed Single"), nullptr);
        } else {
            EXPECT_EQ(find_item(list.get(), "title", "Streamed Single"), nullptr);
        }
    }
}

TEST_F(ModernSample, PlaylistsLeaveOutTheHiddenLibraryAndFolders)
{
    Plist playlists(ops()->list_playlists(ops()));
    ASSERT_TRUE(playlists);
    ASSERT_EQ(plist_get_node_type(playlists.get()), PLIST_ARRAY);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < plist_array_get_size(playlists.get()); ++i)
        names.push_back(str(plist_array_get_item(playlists.get(), i), "name"));
    // No master playlist heads this array, unlike the one read from an iTunes database: the
    // library's own container is hidden and left out, so index 0 is already a user playlist.
    EXPECT_EQ(names, (std::vector<std::string>{"Road Trip", "Podcasts & Talks", "Empty Shelf"}));

    plist_t road = plist_array_get_item(playlists.get(), 0);
    // In playlist order; the streamed member is left out, the member added
    // in the WAL is there.
    EXPECT_EQ(item_strings(road, "title"), (std::vector<std::string>{"Café Ñandú – Über Straße", "Morning Tide",
                                                                     "Lantern Light (Video)", "Fresh Download"}));
    // "number" is 4 because the streamed member isn't counted, so it matches the items listed.
    EXPECT_EQ(uint_of(road, "number"), 4u);
    EXPECT_EQ(joined(dict_keys(plist_array_get_item(items_of(road), 0))), kItemKeys);
    plist_t talks = plist_array_get_item(playlists.get(), 1);
    EXPECT_EQ(item_strings(talks, "title"), (std::vector<std::string>{"Tidal Talk #12", "Tidal Talk Video #3"}));
    plist_t empty = plist_array_get_item(playlists.get(), 2);
    // A playlist that is really empty is still listed, with a count of 0.
    EXPECT_EQ(uint_of(empty, "number"), 0u);
    EXPECT_EQ(item_count(empty), 0u);
}

TEST_F(ModernSample, TheChangeKeptInTheWalIsSeen)
{
    // The image keeps its last change in the WAL: the database file alone
    // does not have it.
    const std::string device_db = device_->host_path(kLibrary);
    ASSERT_GT(file_size(device_db + "-wal"), 0u);
    // The database file is copied alone into a new folder, so SQLite finds no WAL beside it and
    // shows only what the file itself holds. The expected 0 also proves that the query ran, since
    // an error would give -1.
    simtest::TempDir alone;
    fs::copy_file(device_db, alone.path() + "/MediaLibrary.sqlitedb");
    EXPECT_EQ(count_rows(alone.path() + "/MediaLibrary.sqlitedb",
                         "SELECT COUNT(*) FROM item_extra WHERE title = 'Fresh Download'"),
              0);
    // connect copied the three files; the list has the change.
    const std::string cache = ops()->cache_folder;
    for (const char* name : {"MediaLibrary.sqlitedb", "MediaLibrary.sqlitedb-wal", "MediaLibrary.sqlitedb-shm"})
        EXPECT_EQ(file_size(cache + "/" + name), file_size(device_->host_path(std::string("/iTunes_Control/iTunes/") + name)))
            << name;
    Plist music(ops()->list_music(ops()));
    EXPECT_NE(find_item(music.get(), "title", "Fresh Download"), nullptr);
    // Reading leaves the WAL of the copy in place for the next list.
    EXPECT_GT(file_size(cache + "/MediaLibrary.sqlitedb-wal"), 0u);
    // A second read must give the same titles, which shows that the first one left the copy
    // usable.
    Plist again(ops()->list_music(ops()));
    EXPECT_EQ(item_strings(again.get(), "title"), item_strings(music.get(), "title"));
}

TEST_F(ModernSample, ListsReadOnSeveralThreadsAtOnceMatchSequentialReads)
{
    // Each reader opens the copy with its WAL; the first one to open it
    // rebuilds the WAL index while the others wait for it.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(device_->reconnect(), POD_CONNECT_READY);
        // Two threads per slot: nine slots give 18 threads, and threads 0 and 9 both read the
        // music list. Each thread writes only its own element of a vector that already has its
        // full size.
        std::vector<std::vector<std::string>> got(std::size(kLibrarySlots) * 2);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] {
                Plist list((ops()->*kLibrarySlots[i % std::size(kLibrarySlots)])(ops()));
                got[i] = contents(list.get());
            });
        // The joins come before any comparison, so no result is read while a thread may still be
        // writing it.
        for (std::thread& t : threads)
            t.join();
        // The sequential reads come after the threads on purpose. Done first, they would open the
        // copy and build the index, and the threads would no longer compete for it.
        for (size_t i = 0; i < got.size(); ++i) {
            Plist list((ops()->*kLibrarySlots[i % std::size(kLibrarySlots)])(ops()));
            // A failed list gives "<null>" on both sides and would compare as equal, so the
            // reference must exist.
            ASSERT_TRUE(list) << i;
            EXPECT_EQ(got[i], contents(list.get())) << "slot " << i % std::size(kLibrarySlots) << " round " << round;
        }
    }
}

TEST_F(ModernSample, ListedFilesCopyOffTheDevice)
{
    Plist movies(ops()->list_movies(ops()));
    plist_t voyage = find_item(movies.get(), "title", "The Long Voyage");
    ASSERT_NE(voyage, nullptr);
    simtest::TempDir out;
    const std::string local = out.path() + "/voyage.m4v";
    // The path goes from the list to the copy call unchanged, which shows that listed paths are
    // full device paths. The copy is then compared with the original byte for byte.
    ops()->copy_file_from_device(ops(), str(voyage, "path").c_str(), local.c_str(), nullptr);
    EXPECT_EQ(read_file(local), read_file(device_->host_path(str(voyage, "path"))));
}

TEST_F(ModernSample, DeviceInformationNamesTheMediaLibraryAndTheSystem)
{
    Plist info(ops()->get_device_info(ops()));
    ASSERT_TRUE(info);
    EXPECT_EQ(str(info.get(), "MediaSource"), "MediaLibrary");
    EXPECT_EQ(str(info.get(), "Version"), "17.5.1");
    EXPECT_EQ(str(info.get(), "Type"), "iPhone15,2");
    // "MediaSource" must be the last key, so code that relies on the order of the others is not
    // affected by it.
    EXPECT_EQ(dict_keys(info.get()).back(), "MediaSource");
    // Recorded by connect beside the five groups.
    plist_t group = plist_dict_get_item(ops()->database_index, "MediaLibraryDb");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(str(group, "Path-0"), kLibrary);
}

TEST(ClassicSample, DeviceInformationNamesTheItunesDatabase)
{
    // Uses a device of its own, since the shared fixture of this file serves the modern sample.
    ServedDevice device;
    if (!device.start())
        GTEST_SKIP() << "sample device unavailable: " << device.error();
    EXPECT_EQ(media_source(device.ops()), "iTunesCDB");
    EXPECT_EQ(plist_dict_get_item(device.ops()->database_index, "MediaLibraryDb"), nullptr);
}

// ---------------------------------------------------------------------------
// Altered devices.

TEST(MediaLibraryChanges, AChangeTheDeviceKeepsInItsWalIsSeenAfterReconnect)
{
    // This test writes to the library, so it has its own device and leaves the shared sample
    // alone.
    ServedDevice device;
    if (!device.start({}, SampleKind::Modern))
        GTEST_SKIP() << "modern sample unavailable: " << device.error();
    const std::string db = device.host_path(kLibrary);
    // An uncheckpointed write, as the phone's media service leaves it.
    ASSERT_TRUE(exec_sql(db,
                         {"UPDATE item_extra SET title = 'Morning Tide (Live)' WHERE title = 'Morning Tide'",
                          "DELETE FROM item_extra WHERE title = 'Beach Day 2023'"},
                         true));
    // Confirms that the change really is waiting in the WAL before the reader is tested on it.
    ASSERT_GT(file_size(db + "-wal"), 0u);
    // Connect is what copies the library into the cache, so the change can show only after a new
    // one.
    ASSERT_EQ(device.reconnect(), POD_CONNECT_READY);
    Plist music(device.ops()->list_music(device.ops()));
    EXPECT_NE(find_item(music.get(), "title", "Morning Tide (Live)"), nullptr);
    EXPECT_EQ(find_item(music.get(), "title", "Morning Tide"), nullptr);
    Plist movies(device.ops()->list_movies(device.ops()));
    // Only the item_extra row of "Beach Day 2023" was deleted and its item row is still there, so
    // the list must also leave out an item that has lost its details.
    EXPECT_EQ(item_strings(movies.get(), "title"), (std::vector<std::string>{"The Long Voyage"}));
}

TEST(MediaLibraryChanges, CompanionsLeftInTheCacheByAnEarlierConnectAreNotUsed)
{
    ServedDevice device;
    simtest::TempDir saved;
    // The device checkpointed: no WAL, no shared memory; its database file
    // has no "Fresh Download".
    if (!device.start(
            [&](const std::string& root) {
                const std::string db = root + kLibrary;
                // The WAL is saved before it is removed from the device. It belongs to this very
                // database, so if it were left in the cache SQLite would apply it and "Fresh
                // Download" would reappear.
                fs::copy_file(db + "-wal", saved.path() + "/wal");
                fs::remove(db + "-wal");
                fs::remove(db + "-shm");
            },
            SampleKind::Modern))
        GTEST_SKIP() << "modern sample unavailable: " << device.error();
    // A WAL from an earlier state of the library lies in the cache folder.
    simtest::TempDir cache;
    // The old WAL is placed under the name the copy will look for, and this has to happen before
    // connect fills the folder.
    ASSERT_TRUE(write_file(cache.path() + "/MediaLibrary.sqlitedb-wal", read_file(saved.path() + "/wal")));
    ASSERT_EQ(device.ops()->connect(device.ops(), cache.path().c_str()), POD_CONNECT_READY);
    // A companion the device doesn't have must be deleted from the cache, not merely left
    // uncopied.
    EXPECT_FALSE(fs::exists(cache.path() + "/MediaLibrary.sqlitedb-wal"));
    Plist music(device.ops()->list_music(device.ops()));
    ASSERT_TRUE(music);
    EXPECT_EQ(find_item(music.get(), "title", "Fresh Download"), nullptr);
    // The modern sample's five music items without "Fresh Download".
    EXPECT_EQ(uint_of(music.get(), "number"), 4u);
}

TEST(MediaLibraryChanges, ALibraryBesideAnItunesDatabaseIsTheSource)
{
    ServedDevice device;
    // The callback returns nothing, so the result of writing the library is passed out through
    // this variable and checked once the device has started.
    bool written = false;
    if (!device.start([&](const std::string& root) { written = exec_sql(root + kLibrary, known_library()); }))
        GTEST_SKIP() << "sample device unavailable: " << device.error();
    ASSERT_TRUE(written);
    EXPECT_EQ(media_source(device.ops()), "MediaLibrary");
    Plist music(device.ops()->list_music(device.ops()));
    ASSERT_TRUE(music);
    // Neither the iTunesCDB tracks nor the store purchases.
    EXPECT_EQ(item_strings(music.get(), "title"), (std::vector<std::string>{"From The Library"}));
    plist_t song = find_item(music.get(), "title", "From The Library");
    EXPECT_EQ(str(song, "path"), "/iTunes_Control/Music/F10/LIBR.mp3");
    EXPECT_EQ(str(song, "artist"), "Library Band");
    EXPECT_EQ(uint_of(song, "time"), 65000u);
    EXPECT_EQ(uint_of(song, "size"), 4321u);
    EXPECT_EQ(uint_of(song, "plays"), 0u);  // no item_stats table: counts are 0
    // A library without movies gives a list with "number" 0. Null is kept for libraries that can't
    // be read, so callers can tell the two apart.
    Plist movies(device.ops()->list_movies(device.ops()));
    ASSERT_TRUE(movies);
    EXPECT_EQ(uint_of(movies.get(), "number"), 0u);
    Plist playlists(device.ops()->list_playlists(device.ops()));
    ASSERT_TRUE(playlists);
    EXPECT_EQ(plist_array_get_size(playlists.get()), 1u);
}

// Libraries this reader must refuse: every list is null, nothing crashes,
// connect still succeeds and the source is still the library.
struct BadLibrary {
    // write creates the library at the given host path and returns false if that fails, so a
    // broken fixture isn't mistaken for a reader that refused a library.
    const char* name;
    std::function<bool(const std::string& db)> write;
};

// There is no shared device here, because each case puts a different file on it.
class BadLibraries : public ::testing::TestWithParam<BadLibrary> {};

TEST_P(BadLibraries, GiveNullListsWithoutCrashing)
{
    ServedDevice device;
    bool written = false;
    if (!device.start([&](const std::string& root) {
            written = GetParam().write(root + kLibrary);
        }))
        GTEST_SKIP() << "sample device unavailable: " << device.error();
    ASSERT_TRUE(written) << GetParam().name;
    // All nine lists must be null even when only one table is wrong. The classic sample's
    // iTunesCDB and purchases are still on the device, so this also shows that the reader doesn't
    // fall back to them.
    for (ListSlot slot : kLibrarySlots) {
        Plist list((device.ops()->*slot)(device.ops()));
        EXPECT_FALSE(list) << GetParam().name;
    }
    EXPECT_EQ(media_source(device.ops()), "MediaLibrary");
}

// A known library with the statements starting with from replaced by to
// ("" drops them).
std::function<bool(const std::string&)> known_but(const std::string& from, const std::string& to)
{
    // The strings are captured by value because the returned function is kept in the test
    // parameters and runs long after the arguments are gone.
    return [from, to](const std::string& db) {
        std::vector<std::string> sql;
        for (const std::string& s : known_library()) {
            // A statement matches if it begins with from. The replacement takes the same place in
            // the sequence, so a changed CREATE TABLE still runs before the INSERT that needs it.
            if (s.compare(0, from.size(), from) != 0)
                sql.push_back(s);
            else if (!to.empty())
                sql.push_back(to);
        }
        return exec_sql(db, sql);
    };
}

// The item table replaced by a view over item_extra.
bool item_view_library(const std::string& db)
{
    // The space at the end of the prefix matters: without it the inserts into item_artist and
    // item_extra would match and be dropped too.
    return known_but("INSERT INTO item ", "")(db) &&
           exec_sql(db, {"DROP TABLE item",
                         "CREATE VIEW item AS SELECT item_pid, 3850 AS base_location_id, 7 AS item_artist_pid, "
                         "8 AS album_pid, 9 AS genre_id FROM item_extra"});
}

// A valid library of many pages, cut short.
bool truncated_library(const std::string& db)
{
    std::vector<std::string> sql = known_library();
    // Adds items 2 to 3000, so the file grows over many pages and cutting it in half really loses
    // data.
    sql.push_back("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                  "INSERT INTO item_extra SELECT i, 'Filler ' || i, 'F' || i || '.mp3', i, i, 1 FROM n");
    // Item 1 is already in the table from known_library; without the condition the insert would
    // fail on a duplicate primary key.
    sql.push_back("INSERT INTO item SELECT item_pid, 3850, 7, 8, 9 FROM item_extra WHERE item_pid > 1");
    if (!exec_sql(db, sql))
        return false;
    const std::string bytes = read_file(db);
    // The size check makes sure that the file has several pages to lose. The first half is kept,
    // so the file still starts like a valid database and the damage shows only when later pages
    // are read.
    return bytes.size() > 16384 && write_file(db, bytes.substr(0, bytes.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BadLibraries,
    ::testing::Values(
        BadLibrary{"no_item_extra",
                   [](const std::string& db) {
                       // known_but returns a function, which is called at once with db. The table
                       // is dropped afterwards, so the rest of the library stays as the reader
                       // knows it.
                       return known_but("INSERT INTO item_extra", "")(db) &&
                              exec_sql(db, {"DROP TABLE item_extra"});
                   }},
        BadLibrary{"no_media_kind",
                   known_but("CREATE TABLE item_extra",
                             "CREATE TABLE item_extra (item_pid INTEGER PRIMARY KEY, title TEXT, location TEXT, "
                             "file_size INTEGER, total_time_ms REAL, kind INTEGER)")},
        BadLibrary{"no_base_location",
                   [](const std::string& db) {
                       // Without base_location there is no folder to put in front of a file's
                       // name, so no item could be given a full path.
                       return known_but("INSERT INTO base_location", "")(db) &&
                              exec_sql(db, {"DROP TABLE base_location"});
                   }},
        // A view in place of a table is never run.
        BadLibrary{"item_is_a_view", item_view_library},
        BadLibrary{"not_a_database",
                   [](const std::string& db) {
                       // 8192 equal bytes: long enough to hold a database header but without the
                       // text that every SQLite file starts with.
                       return write_file(db, std::string(8192, '\x5a'));
                   }},
        BadLibrary{"truncated", truncated_library}),
    [](const ::testing::TestParamInfo<BadLibrary>& info) { return std::string(info.param.name); });

}  // namespace
