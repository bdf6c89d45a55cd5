// The media lists of the AFC backend against the sample handset: which
// tracks each category takes, the item keys, store purchases merged into
// music, playlists, and devices whose music database is missing, empty or
// damaged.
#include "media_test_support.h"
#include "sample_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>
#include <cstdio>
#include <fcntl.h>
#include <zlib.h>
#include <unistd.h>

using namespace mediatest;

namespace {

// The keys of a track item in the order that dict_keys gives them, joined by commas. Comparing
// with one string checks presence and order together, so a key that is added, dropped or moved
// fails the tests that use it.
const char kItemKeys[] = "id,size,path,title,time,artist,album,genre,rating,plays";

// The comma goes in front of a part and is left out while the result is still empty, so {"id",
// "size"} gives "id,size" with no comma at either end.
std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ",") + p;
    return out;
}

// One sample device shared by the read-only tests of this file.
class SampleMedia : public SharedSample<SampleKind::Classic> {};

// One row of the parameterised list test. slot points to a member that itself holds a function
// pointer, so a call names the object twice: once to fetch the function and once as its argument.
// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct KindCase {
    const char* name;
    plist_t (*PodDeviceOps::*slot)(PodDeviceOps*);
    std::vector<std::string> titles;
};

// SampleMedia is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second fixture base.
class MediaKinds : public SampleMedia, public ::testing::WithParamInterface<KindCase> {};

TEST_P(MediaKinds, ListTakesExactlyItsTracksInDatabaseOrder)
{
    const KindCase& c = GetParam();
    Plist list((ops()->*c.slot)(ops()));
    ASSERT_TRUE(list) << c.name;
    // The vectors are compared in order, so an extra, absent or misplaced title fails. These kinds
    // have no purchases merged in, which is why "number" equals the count of titles here but not
    // in the music list.
    EXPECT_EQ(item_strings(list.get(), "title"), c.titles);
    EXPECT_EQ(uint_of(list.get(), "number"), c.titles.size());
    // The expected total is added up from the items' own "size" values, so this checks that the
    // list agrees with itself, not with the files on the device.
    uint64_t total = 0;
    for (uint32_t i = 0; i < item_count(list.get()); ++i)
        total += uint_of(plist_array_get_item(items_of(list.get()), i), "size");
    EXPECT_EQ(uint_of(list.get(), "total"), total);
}

// The lambda at the end names each instance after its row, so a failure reads as ".../podcasts"
// and not as a bare index.
INSTANTIATE_TEST_SUITE_P(
    Sample, MediaKinds,
    ::testing::Values(
        KindCase{"movies", &PodDeviceOps::list_movies, {"The Long Voyage"}},
        // A video podcast (media type 6) is a podcast, not a movie.
        KindCase{"podcasts", &PodDeviceOps::list_podcasts, {"Tidal Talk #12", "Tidal Talk Video #3"}},
        KindCase{"tv_shows", &PodDeviceOps::list_tv_shows, {"Harbour Watch S01E01"}},
        // Part 2 is media type 1 with an upper-case ".M4B".
        KindCase{"audiobooks", &PodDeviceOps::list_audiobooks, {"Sea Tales, Part 1", "Sea Tales, Part 2"}},
        KindCase{"ringtones", &PodDeviceOps::list_ringtones, {"Foghorn"}},
        KindCase{"video", &PodDeviceOps::list_video, {"The Long Voyage"}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// Checks the merge order as well as the membership: the five database tracks come first, then one
// TrackData purchase, then two purchase records. That makes 8 items, while "number" is 5 + 3 + 3 =
// 11 because it also counts the entries that were skipped. Code that reads the items must
// therefore go by the array's size and not by "number".
TEST_F(SampleMedia, MusicTakesAudioMusicVideoAndUpperCaseM4bThenPurchases)
{
    Plist music(ops()->list_music(ops()));
    ASSERT_TRUE(music);
    EXPECT_EQ(item_strings(music.get(), "title"),
              (std::vector<std::string>{"Morning Tide", "Café Ñandú – Über Straße", "Untagged Demo",
                                        "Lantern Light (Video)", "Sea Tales, Part 2", "Open Water",
                                        "Evening Hymn", "Anthem for the Cape"}));
    // Five database tracks, three TrackData entries (two skipped), three
    // ordered purchase records (one without a record path).
    EXPECT_EQ(uint_of(music.get(), "number"), 11u);
    uint64_t total = 0;
    for (uint32_t i = 0; i < item_count(music.get()); ++i)
        total += uint_of(plist_array_get_item(items_of(music.get()), i), "size");
    EXPECT_EQ(uint_of(music.get(), "total"), total);
}

// The slots are compared as function pointers. Since audio is the music function and video is the
// movies function, other tests here can leave the two aliases out.
TEST_F(SampleMedia, AudioSlotIsTheMusicList)
{
    EXPECT_EQ(ops()->list_audio, ops()->list_music);
    EXPECT_EQ(ops()->list_video, ops()->list_movies);
}

TEST_F(SampleMedia, TrackItemsCarryDeviceValues)
{
    Plist music(ops()->list_music(ops()));
    plist_t item = find_item(music.get(), "title", "Morning Tide");
    ASSERT_TRUE(item);
    EXPECT_EQ(joined(dict_keys(item)), kItemKeys);
    EXPECT_EQ(str(item, "path"), "/iTunes_Control/Music/F00/QXLM.mp3");
    // The size is compared with the file in the sample's folder, not with a constant, so the
    // sample's audio can be regenerated without touching this test.
    EXPECT_EQ(uint_of(item, "size"), file_size(device_->host_path("/iTunes_Control/Music/F00/QXLM.mp3")));
    EXPECT_EQ(uint_of(item, "time"), 2000u);
    EXPECT_EQ(str(item, "artist"), "The Lanterns");
    EXPECT_EQ(str(item, "album"), "Harbour Songs");
    EXPECT_EQ(str(item, "genre"), "Folk");
    // Only a non-zero id is required here, so the test doesn't depend on the ids the sample was
    // written with.
    EXPECT_NE(uint_of(item, "id"), 0u);

    plist_t untagged = find_item(music.get(), "title", "Untagged Demo");
    ASSERT_TRUE(untagged);
    // A tag the track lacks is given as the text "(None)", not as an empty string.
    EXPECT_EQ(str(untagged, "artist"), "(None)");
    EXPECT_EQ(str(untagged, "album"), "(None)");
    EXPECT_EQ(str(untagged, "genre"), "(None)");
}

TEST_F(SampleMedia, PurchaseItemsComeFromBothPurchaseFiles)
{
    Plist music(ops()->list_music(ops()));
    // "Open Water" stands for the TrackData entries and "Evening Hymn" further down for the
    // ordered purchase records. Both must come out in the same shape as a database track, with
    // sizes that match the real files under /Purchases.
    plist_t bought = find_item(music.get(), "title", "Open Water");
    ASSERT_TRUE(bought);
    EXPECT_EQ(joined(dict_keys(bought)), kItemKeys);
    EXPECT_EQ(str(bought, "path"), "/Purchases/1001.m4a");
    EXPECT_EQ(uint_of(bought, "size"), file_size(device_->host_path("/Purchases/1001.m4a")));
    EXPECT_EQ(uint_of(bought, "id"), 700001001u);
    EXPECT_EQ(str(bought, "artist"), "Marina Cole");
    EXPECT_EQ(str(bought, "album"), "Open Water");

    plist_t record = find_item(music.get(), "title", "Evening Hymn");
    ASSERT_TRUE(record);
    EXPECT_EQ(str(record, "path"), "/Purchases/2001.mp3");
    EXPECT_EQ(uint_of(record, "size"), file_size(device_->host_path("/Purchases/2001.mp3")));
    EXPECT_EQ(uint_of(record, "plays"), 4u);
    EXPECT_EQ(str(record, "artist"), "Cape Choir");

    // Skipped purchases must leave no item behind, even though the list's "number" still counts
    // skipped entries.
    EXPECT_FALSE(find_item(music.get(), "title", "Pending Download"));
    EXPECT_FALSE(find_item(music.get(), "title", "Missing Asset"));
}

TEST_F(SampleMedia, TrackWithoutLocationIsInNoList)
{
    // The audio and video slots are left out because they are the same functions as music and
    // movies.
    for (auto slot : {&PodDeviceOps::list_music, &PodDeviceOps::list_movies, &PodDeviceOps::list_podcasts,
                      &PodDeviceOps::list_tv_shows, &PodDeviceOps::list_audiobooks,
                      &PodDeviceOps::list_ringtones}) {
        Plist list((ops()->*slot)(ops()));
        EXPECT_FALSE(find_item(list.get(), "title", "Lost Track"));
        // Searching for an empty path as well as for the title catches a track without a location
        // that was listed under some other title.
        EXPECT_FALSE(find_item(list.get(), "path", ""));
    }
}

TEST_F(SampleMedia, PlaylistsInDatabaseOrderMasterFirst)
{
    Plist playlists(ops()->list_playlists(ops()));
    ASSERT_TRUE(playlists);
    ASSERT_EQ(plist_get_node_type(playlists.get()), PLIST_ARRAY);
    // This has to be an ASSERT: the loop and the lookups below use the fixed indices 0 to 3.
    ASSERT_EQ(plist_array_get_size(playlists.get()), 4u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 4; ++i)
        names.push_back(str(plist_array_get_item(playlists.get(), i), "name"));
    EXPECT_EQ(names, (std::vector<std::string>{"Eleanor's iPhone", "Road Trip", "Podcasts & Talks",
                                               "Empty Shelf"}));
    plist_t master = plist_array_get_item(playlists.get(), 0);
    // For the master playlist "number" and the item count agree, unlike the music list, whose
    // "number" includes skipped purchases.
    EXPECT_EQ(uint_of(master, "number"), 15u);
    EXPECT_EQ(item_count(master), 15u);

    plist_t road = plist_array_get_item(playlists.get(), 1);
    EXPECT_EQ(joined(dict_keys(road)), "name,number,item");
    // A playlist keeps its own order. "Café Ñandú" comes before "Morning Tide" here, while the
    // music list has them the other way round.
    EXPECT_EQ(item_strings(road, "title"),
              (std::vector<std::string>{"Café Ñandú – Über Straße", "Morning Tide", "Lantern Light (Video)"}));
    EXPECT_EQ(uint_of(road, "number"), 3u);
    EXPECT_EQ(str(find_item(road, "title", "Morning Tide"), "path"), "/iTunes_Control/Music/F00/QXLM.mp3");

    // A playlist without tracks keeps its place in the array with a count of 0; dropping it would
    // shift the indices of those after it.
    plist_t empty = plist_array_get_item(playlists.get(), 3);
    EXPECT_EQ(uint_of(empty, "number"), 0u);
    EXPECT_EQ(item_count(empty), 0u);
}

// Turns a whole list into text so that two reads can be compared in every key and value at once. A
// null list becomes "(null)", which keeps it apart from a list that exists but is empty.
std::string xml_of(plist_t node)
{
    if (!node)
        return "(null)";
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string out = xml ? std::string(xml, length) : std::string();
    // plist_to_xml allocates the buffer and leaves it to the caller, so it is freed after the copy
    // into out. If nothing was produced, xml is still null and free does nothing.
    free(xml);
    return out;
}

// The detection, export and thumbnail threads read lists of one table at
// the same time; each read must give what it gives alone.
TEST_F(SampleMedia, ListsReadOnSeveralThreadsAtOnceMatchSequentialReads)
{
    using Slot = plist_t (*PodDeviceOps::*)(PodDeviceOps*);
    const std::vector<Slot> slots = {&PodDeviceOps::list_music,       &PodDeviceOps::list_playlists,
                                     &PodDeviceOps::list_books,       &PodDeviceOps::list_voice_memos,
                                     &PodDeviceOps::list_camera_roll, &PodDeviceOps::list_photos};
    // The sequential reads come first and serve as the reference for the threaded ones.
    std::vector<std::string> alone;
    for (Slot slot : slots) {
        Plist list((ops()->*slot)(ops()));
        alone.push_back(xml_of(list.get()));
    }
    // Two threads per slot: with six slots there are 12 threads, and threads 0 and 6 both read the
    // music list. The vector gets its full size before any thread starts, and each thread writes
    // only its own element, so no lock is needed.
    std::vector<std::string> together(slots.size() * 2);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < together.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run. The rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, i] {
            const Slot slot = slots[i % slots.size()];
            Plist list((ops()->*slot)(ops()));
            together[i] = xml_of(list.get());
        });
    }
    // Every thread must be joined before the results are compared; until then an element may still
    // be being written.
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < together.size(); ++i)
        EXPECT_EQ(together[i], alone[i % slots.size()]) << "slot " << i % slots.size();
}

// Devices whose music database differs from the sample.
class AlteredDatabase : public ::testing::Test {
protected:
    // customise receives the host folder that holds the device's files and can change them before
    // the lists are read. An empty function, as in serve({}), leaves the sample as it is.
    void serve(const std::function<void(const std::string&)>& customise)
    {
        if (!device_.start(customise))
            GTEST_SKIP() << "sample device unavailable: " << device_.error();
    }
    PodDeviceOps* ops() { return device_.ops(); }
    // GoogleTest builds a new fixture object for each test, so every test has its own device and
    // may overwrite or delete files without disturbing the others.
    ServedDevice device_;
};

// Device paths start with a slash, so they can be appended directly to the host folder. The tests
// pick the database the phone seems to have by removing or overwriting the first of these two.
const char kCdb[] = "/iTunes_Control/iTunes/iTunesCDB";
const char kDb[] = "/iTunes_Control/iTunes/iTunesDB";

// The state shared by devices without a usable database: music still exists because purchases are
// read from their own files, and the other kinds are null, not empty lists. With no database
// tracks "number" is 0 + 3 + 3 = 6, while only 3 items are listed.
void expect_only_purchases(PodDeviceOps* ops)
{
    Plist music(ops->list_music(ops));
    ASSERT_TRUE(music);
    EXPECT_EQ(item_strings(music.get(), "title"),
              (std::vector<std::string>{"Open Water", "Evening Hymn", "Anthem for the Cape"}));
    // Counts every purchase entry, skipped ones included.
    EXPECT_EQ(uint_of(music.get(), "number"), 6u);
    for (auto slot : {&PodDeviceOps::list_movies, &PodDeviceOps::list_podcasts, &PodDeviceOps::list_tv_shows,
                      &PodDeviceOps::list_audiobooks, &PodDeviceOps::list_ringtones,
                      &PodDeviceOps::list_playlists}) {
        Plist list((ops->*slot)(ops));
        EXPECT_FALSE(list);
    }
}

TEST_F(AlteredDatabase, ZeroSizeCompressedDatabaseLeavesOnlyPurchases)
{
    // Only the compressed file is emptied. The uncompressed iTunesDB stays beside it, so the
    // expectations also show that the reader doesn't fall back to it.
    serve([](const std::string& root) { write_file(root + kCdb, ""); });
    expect_only_purchases(ops());
}

TEST_F(AlteredDatabase, OnlyUncompressedDatabaseGivesNullMediaListsButPurchasedMusic)
{
    serve([](const std::string& root) { std::remove((root + kCdb).c_str()); });
    expect_only_purchases(ops());
}

TEST_F(AlteredDatabase, WithoutPurchasesOrDatabaseMusicIsNull)
{
    // With the database and both purchase files gone there is nothing to list, so music is null
    // and not a list with zero items. The uncompressed iTunesDB is still there and must not be
    // used.
    serve([](const std::string& root) {
        std::remove((root + kCdb).c_str());
        std::remove((root + "/Purchases/MobileDB/TrackData.plist").c_str());
        std::remove((root + "/Purchases/StorePurchasesInfo.plist").c_str());
    });
    Plist music(ops()->list_music(ops()));
    EXPECT_FALSE(music);
}

TEST_F(AlteredDatabase, DatabaseLocationWinsOverLocationsFile)
{
    // The own book keeps its location in the database; the others come from
    // Locations.itdb. Without Locations.itdb only the book keeps a path.
    serve([](const std::string& root) {
        std::remove((root + "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb").c_str());
    });
    Plist music(ops()->list_music(ops()));
    ASSERT_TRUE(music);
    // The database tracks drop out because they have no path without Locations.itdb, while the
    // purchases bring their own paths. The book's path below shows that the database itself was
    // still parsed.
    EXPECT_EQ(item_strings(music.get(), "title"),
              (std::vector<std::string>{"Open Water", "Evening Hymn", "Anthem for the Cape"}));
    Plist books(ops()->list_books(ops()));
    ASSERT_TRUE(books);
    EXPECT_TRUE(find_item(plist_array_get_item(books.get(), 0), "path", "/Books/Sea Stories.epub"));
}

// Damaged compressed databases: each must give null lists with neither a
// crash nor a hang (the test's time limit catches a hang).
struct Damage {
    // apply takes the intact bytes and returns a changed copy, so damage never adds up from one
    // case to the next. The name is what a failure reports.
    const char* name;
    std::function<std::string(const std::string&)> apply;
};

// Writes value with its lowest byte first: 0x68 becomes the bytes 68 00 00 00. It overwrites four
// existing bytes and doesn't grow the string, so bytes must be at least at + 4 long.
void put_le32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

const std::vector<Damage>& damages()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The first case keeps two thirds of the file, so 900 bytes become 600; the second
    // keeps 0x60 = 96 bytes, which ends before the flag at offset 0xA8.
    static const std::vector<Damage> all = {
        {"truncated_payload", [](const std::string& b) { return b.substr(0, b.size() * 2 / 3); }},
        {"truncated_header", [](const std::string& b) { return b.substr(0, 0x60); }},
        {"random_bytes",
         [](const std::string& b) {
             std::string r(b.size(), '\0');
             // A fixed seed makes the same bytes on every run, so a failure can be repeated. The
             // byte is taken from bit 16 upwards because the low bits of such a generator repeat
             // after a short period.
             uint32_t x = 12345;
             for (char& c : r) {
                 x = x * 1103515245u + 12345u;
                 c = char(x >> 16);
             }
             return r;
         }},
        {"random_after_magic",
         [](const std::string& b) {
             std::string r = b;
             // Starts at offset 4 so that the file is still recognised by its first four bytes and
             // the reader goes on to the nonsense behind them. For i = 4 the value is 31676 >> 3 =
             // 3959, whose low byte is 0x77.
             for (size_t i = 4; i < r.size(); ++i)
                 r[i] = char((i * 7919) >> 3);
             return r;
         }},
        {"huge_declared_length",
         [](const std::string& b) {
             std::string r = b;
             put_le32(r, 8, 0xFFFFFFFFu);
             return r;
         }},
        {"header_longer_than_file",
         [](const std::string& b) {
             std::string r = b;
             // Offset 4 holds the header's length. Here it points 4096 bytes past the end of the
             // file, so a reader that trusted it would look for the payload outside the buffer.
             put_le32(r, 4, uint32_t(b.size() + 4096));
             return r;
         }},
        {"header_too_short",
         [](const std::string& b) {
             std::string r = b;
             // 0x68 is 104, so the header claims to end before the compression flag at 0xA8 = 168.
             put_le32(r, 4, 0x68);
             return r;
         }},
        {"corrupt_stream",
         [](const std::string& b) {
             std::string r = b;
             // The casts to uint8_t matter where char is signed: a byte such as 0xF4 would
             // otherwise be extended to a negative number and spoil the sum.
             const uint32_t header = uint32_t(uint8_t(r[4])) | uint32_t(uint8_t(r[5])) << 8;
             // The damage starts 20 bytes into the payload, which leaves the start of the stream
             // intact, so the error shows only once inflating is under way. It flips at most 40
             // bytes, and the size check keeps short files in range.
             for (size_t i = header + 20; i < r.size() && i < header + 60; ++i)
                 r[i] = char(~r[i]);
             return r;
         }},
        {"inflates_beyond_any_database",
         [](const std::string& b) {
             // A zlib stream of 300 MiB of zeros behind a valid header: one
             // flushed block of 1 MiB repeated (blocks after a full flush
             // stand alone), so the fixture itself stays cheap.
             const uint32_t header = uint32_t(uint8_t(b[4])) | uint32_t(uint8_t(b[5])) << 8;
             // Keeps the original header and replaces the whole payload behind it.
             std::string r = b.substr(0, header);
             z_stream zs{};
             deflateInit(&zs, 9);
             std::string zeros(1 << 20, '\0');
             std::string out(1 << 16, '\0');
             // Compresses the first n bytes of zeros and returns what came out. next_in is set
             // again on each call because deflate moves it forward. The loop repeats while the
             // output buffer was filled completely, since more output may then be waiting inside
             // zlib.
             auto feed = [&](int flush, size_t n) {
                 std::string produced;
                 zs.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
                 zs.avail_in = uInt(n);
                 do {
                     zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
                     zs.avail_out = uInt(out.size());
                     deflate(&zs, flush);
                     produced.append(out.data(), out.size() - zs.avail_out);
                 } while (zs.avail_out == 0);
                 return produced;
             };
             r += feed(Z_FULL_FLUSH, zeros.size());  // with the stream header
             // The second call gives a block without the stream header, so it can be repeated. The
             // loop below appends it 299 times, which with the first megabyte makes 300.
             const std::string block = feed(Z_FULL_FLUSH, zeros.size());
             for (int mb = 1; mb < 300; ++mb)
                 r += block;
             // No input is left at this point; this call only writes the end of the stream.
             r += feed(Z_FINISH, 0);
             deflateEnd(&zs);
             // The length at offset 8 is brought in line with the new file size, so this case
             // isn't turned away for a wrong declared length.
             put_le32(r, 8, uint32_t(r.size()));
             return r;
         }},
        {"unknown_compression_flag",
         [](const std::string& b) {
             std::string r = b;
             r[0xA8] = 7;
             return r;
         }},
    };
    return all;
}

TEST_F(AlteredDatabase, DamagedCompressedDatabaseGivesNull)
{
    serve({});
    const std::string original = read_file(device_.host_path(kCdb));
    // Several cases read or write fixed offsets up to 0xA8, so the sample must be longer than that
    // before any of them runs.
    ASSERT_GT(original.size(), 0xA9u);
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.name);
        // Each round starts again from the intact bytes and reuses the same device. The reconnect
        // is needed because a parsed database is kept until then, and the lists would otherwise
        // still come from the previous one.
        ASSERT_TRUE(write_file(device_.host_path(kCdb), d.apply(original)));
        ASSERT_EQ(device_.reconnect(), POD_CONNECT_READY);
        Plist movies(ops()->list_movies(ops()));
        Plist playlists(ops()->list_playlists(ops()));
        Plist music(ops()->list_music(ops()));
        EXPECT_FALSE(movies);
        EXPECT_FALSE(playlists);
        // Music has to exist before its items are counted. It survives each kind of damage because
        // the purchase files are untouched.
        ASSERT_TRUE(music);
        EXPECT_EQ(item_count(music.get()), 3u);  // the purchases only
    }
}

TEST_F(AlteredDatabase, PlainDatabaseUnderTheCompressedNameIsRead)
{
    // A handset may keep the uncompressed form (flag 0) under iTunesCDB; it
    // still carries its own locations.
    serve([](const std::string& root) { write_file(root + kCdb, read_file(root + kDb)); });
    Plist movies(ops()->list_movies(ops()));
    ASSERT_TRUE(movies);
    EXPECT_EQ(item_strings(movies.get(), "path"),
              (std::vector<std::string>{"/iTunes_Control/Music/F04/MOVA.m4v"}));
}

}  // namespace

namespace {

// The generator of the benchmark image, at a small size: every dbid is
// joined from Locations.itdb (about half are stored as negative numbers),
// and a camera roll long enough to be described over parallel connections
// keeps the database's order.
TEST_F(AlteredDatabase, GeneratedLibraryListsEveryTrackAndPicture)
{
    // The track count is a multiple of the 12 media-type slots, so each slot gets exactly 240 / 12
    // = 20 tracks.
    devicesim::LargeMediaOptions options;
    options.tracks = 240;
    options.playlists = 3;
    options.pictures = 150;
    // The generator is given root without its last five characters, so this depends on how the
    // root folder's name ends.
    serve([&](const std::string& root) {
        ASSERT_TRUE(devicesim::write_large_media(root.substr(0, root.size() - 5), options));
    });
    // Seven of the 12 slots go to music, 7 * 20 = 140, and the other five kinds take 20 each,
    // which accounts for all 240 tracks. The 3 added to music are the purchases.
    struct Expect {
        plist_t (*PodDeviceOps::*slot)(PodDeviceOps*);
        uint32_t items;
    };
    // Twelve media-type slots cycle over the tracks: six audio and one music
    // video go to music (plus the three purchases), one slot each elsewhere.
    for (const Expect& e : {Expect{&PodDeviceOps::list_music, 140 + 3}, Expect{&PodDeviceOps::list_movies, 20},
                            Expect{&PodDeviceOps::list_tv_shows, 20}, Expect{&PodDeviceOps::list_podcasts, 20},
                            Expect{&PodDeviceOps::list_audiobooks, 20}, Expect{&PodDeviceOps::list_ringtones, 20}}) {
        Plist list((ops()->*e.slot)(ops()));
        ASSERT_TRUE(list);
        EXPECT_EQ(item_count(list.get()), e.items);
        // An empty path would mean that a track's id found no match in Locations.itdb; ids stored
        // as negative numbers are the likely ones to fail.
        for (const std::string& path : item_strings(list.get(), "path"))
            EXPECT_FALSE(path.empty());
    }
    Plist playlists(ops()->list_playlists(ops()));
    ASSERT_TRUE(playlists);
    // The three playlists asked for, plus the master playlist.
    EXPECT_EQ(plist_array_get_size(playlists.get()), 4u);

    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    const std::vector<std::string> paths = item_strings(roll.get(), "path");
    ASSERT_EQ(paths.size(), 150u);
    // File numbers start at 1, so index 0 must be IMG_0001.JPG and index 149 IMG_0150.JPG.
    // Checking each position shows that the parallel connections didn't mix up the order.
    for (int i = 0; i < 150; ++i) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "/DCIM/100APPLE/IMG_%04d.JPG", i + 1);
        EXPECT_EQ(paths[size_t(i)], expected);
    }
    uint64_t total = 0;
    for (const std::string& path : paths)
        total += file_size(device_.host_path(path));
    EXPECT_EQ(uint_of(roll.get(), "total"), total);

    // Without the database the camera folder is walked; its many pictures
    // are described over parallel connections too.
    std::remove(device_.host_path("/PhotoData/Photos.sqlite").c_str());
    ASSERT_EQ(device_.reconnect(), POD_CONNECT_READY);
    Plist walked(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(walked);
    // A set is used because the order of a folder walk isn't part of what is checked.
    std::set<std::string> on_device;
    for (const auto& entry : std::filesystem::directory_iterator(device_.host_path("/DCIM/100APPLE")))
        on_device.insert("/DCIM/100APPLE/" + entry.path().filename().string());
    const std::vector<std::string> walked_paths = item_strings(walked.get(), "path");
    // The counts are compared as well, since turning the paths into a set would hide a picture
    // that was listed twice.
    EXPECT_EQ(walked_paths.size(), on_device.size());
    EXPECT_EQ(std::set<std::string>(walked_paths.begin(), walked_paths.end()), on_device);
    for (uint32_t i = 0; i < item_count(walked.get()); ++i) {
        plist_t item = plist_array_get_item(items_of(walked.get()), i);
        // Checks each picture's size against its own file, which would show a size that one
        // connection attached to another's item.
        EXPECT_EQ(uint_of(item, "size"), file_size(device_.host_path(str(item, "path"))));
    }
}

// The lists of a table share one parse of the database; a reconnect drops
// it, so a library the phone rewrote meanwhile is what the next lists show,
// while the lists before it keep giving the copy they were parsed from.
TEST_F(AlteredDatabase, ListsAfterAReconnectReadTheNewDatabase)
{
    serve({});
    Plist movies_before(ops()->list_movies(ops()));
    ASSERT_TRUE(movies_before);
    // The sample has one movie and the library written below has three, so the count tells which
    // database a list came from.
    EXPECT_EQ(item_count(movies_before.get()), 1u);

    devicesim::LargeMediaOptions options;
    options.tracks = 36;
    options.playlists = 2;
    options.pictures = 0;
    const std::string root = device_.root();
    // Rewrites the library while the device stays connected. Until the reconnect the lists must
    // still give the old paths.
    ASSERT_TRUE(devicesim::write_large_media(root.substr(0, root.size() - 5), options));
    Plist movies_still(ops()->list_movies(ops()));
    ASSERT_TRUE(movies_still);
    EXPECT_EQ(item_strings(movies_still.get(), "path"), item_strings(movies_before.get(), "path"));

    ASSERT_EQ(device_.reconnect(), POD_CONNECT_READY);
    Plist movies(ops()->list_movies(ops()));
    Plist music(ops()->list_music(ops()));
    Plist playlists(ops()->list_playlists(ops()));
    ASSERT_TRUE(movies);
    ASSERT_TRUE(music);
    ASSERT_TRUE(playlists);
    // 36 tracks over 12 slots are 3 per slot: 3 movies, 7 * 3 = 21 music tracks plus 3 purchases,
    // and 2 playlists plus the master.
    EXPECT_EQ(item_count(movies.get()), 3u);
    EXPECT_EQ(item_count(music.get()), 21u + 3u);  // the purchases stay
    EXPECT_EQ(plist_array_get_size(playlists.get()), 3u);

    // The database disappears: the next connect leaves no parse behind.
    std::remove(device_.host_path(kCdb).c_str());
    ASSERT_EQ(device_.reconnect(), POD_CONNECT_READY);
    Plist gone(ops()->list_movies(ops()));
    EXPECT_FALSE(gone);
}

}  // namespace

namespace {

// Runs body with this process's standard error sent to a file and returns
// what was written there.
template <typename Body>
std::string captured_stderr(const std::string& file, Body&& body)
{
    // Flushed before the switch so that text already buffered goes to the old target and not into
    // the capture.
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Replaces descriptor 2 itself, so output from C libraries is caught as well as output through
    // stdio. fd can be closed right after, because descriptor 2 now refers to the file.
    dup2(fd, 2);
    close(fd);
    body();
    // Flushed again while descriptor 2 still points to the file; buffered text would otherwise
    // come out on the terminal after the switch back.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_file(file);
}

// libgpod parses damaged plain databases with GLib warnings ("Illegal seek
// ..."); none of them may reach the terminal.
TEST_F(AlteredDatabase, ParserWarningsStayOffTheTerminal)
{
    serve({});
    const std::string plain = read_file(device_.host_path(kDb));
    ASSERT_GT(plain.size(), 0x200u);
    simtest::TempDir scratch;
    const std::string text = captured_stderr(scratch.path() + "/stderr", [&] {
        // Twelve fixed seeds give twelve repeatable patterns of damage. Seed 0 starts with x = 0,
        // which is no problem because each step adds 12345.
        for (uint32_t seed = 0; seed < 12; ++seed) {
            std::string damaged = plain;
            uint32_t x = seed * 2654435761u;
            for (int j = 0; j < 30; ++j) {
                x = x * 1103515245u + 12345u;
                // Positions start at 0xA9, so the flag and everything before it stay intact and
                // the file is still read as a plain database. The | 1 makes sure that each step
                // changes its byte. For seed 0 the first x is 12345: the position is 169 + 48 =
                // 217 and the byte is XORed with 0x39.
                damaged[0xA9 + (x >> 8) % (damaged.size() - 0xA9)] ^= char(x | 1);
            }
            write_file(device_.host_path(kCdb), damaged);
            ASSERT_EQ(device_.reconnect(), POD_CONNECT_READY);
            // The lists are read only to run the parser; whether they are null doesn't matter
            // here, only that nothing was written to standard error.
            Plist movies(ops()->list_movies(ops()));
            Plist playlists(ops()->list_playlists(ops()));
        }
    });
    EXPECT_EQ(text, "");
}

}  // namespace
