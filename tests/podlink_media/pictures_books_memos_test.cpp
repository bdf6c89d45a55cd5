// Camera roll, synced photos, books and voice memos of the AFC backend
// against the sample handset and variants of it.
#include "media_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

using namespace mediatest;

namespace {

// Each test starts a served sample device through the shared fixture, often after a callback has
// deleted or overwritten files under its root, then asks the ops table for one listing and
// compares the returned property list with expected values and host files. serve() has to come
// before ops(), and changes to the sample belong in the callback. The suites reuse the fixture
// under alias names or by deriving from it. Between them they keep apart a listing that is merely
// short or empty and a null result, which is expected when no usable source is left.
bool remove_tree(const std::string& path)
{
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing. A path that does not
    // exist is not an error for remove_all, so removing an absent folder also returns true.
    std::filesystem::remove_all(path, ec);
    return !ec;
}

class Served : public ::testing::Test {
protected:
    // The callback receives the root folder of the sample, so a test names device files as root +
    // "/DCIM/...". The default is an empty function, which stands for the unchanged sample.
    void serve(const std::function<void(const std::string&)>& customise = {})
    {
        if (!device_.start(customise))
            GTEST_SKIP() << "sample device unavailable: " << device_.error();
    }
    PodDeviceOps* ops() { return device_.ops(); }
    // GoogleTest builds a new fixture object for every test, so each test has its own device
    // object and none is carried over to the next.
    ServedDevice device_;
};

// --- camera roll and photos -------------------------------------------------

using CameraRoll = Served;

TEST_F(CameraRoll, ListsDatabaseRowsWhoseFilesExist)
{
    serve();
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    // IMG_0004.JPG has a row but no file.
    EXPECT_EQ(item_strings(roll.get(), "path"),
              (std::vector<std::string>{"/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0002.PNG",
                                        "/DCIM/100APPLE/IMG_0003.MOV", "/DCIM/100APPLE/IMG_0005.JPG"}));
    // The number counts listed items, not database rows: 0001, 0002, 0003 and 0005 give 4,
    // although 0004 has a row as well.
    EXPECT_EQ(uint_of(roll.get(), "number"), 4u);
    uint64_t total = 0;
    // The expected total is summed from the host files of the listed paths, so it stays right if
    // the sample pictures are replaced by others of a different size.
    for (const std::string& path : item_strings(roll.get(), "path"))
        total += file_size(device_.host_path(path));
    EXPECT_EQ(uint_of(roll.get(), "total"), total);

    plist_t first = plist_array_get_item(items_of(roll.get()), 0);
    // Comparing vectors makes the order of the keys part of the check, not just their presence.
    EXPECT_EQ(dict_keys(first), (std::vector<std::string>{"size", "path", "time"}));
    EXPECT_EQ(uint_of(first, "size"), file_size(device_.host_path("/DCIM/100APPLE/IMG_0001.JPG")));
    // regex_match has to cover the whole string, so a value such as "2014/01/05 09:30:00" passes
    // while a trailing zone or fraction of a second would fail.
    EXPECT_TRUE(std::regex_match(str(first, "time"), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})")))
        << str(first, "time");
    // The sample pictures are real JPEG and PNG files.
    EXPECT_EQ(read_file(device_.host_path("/DCIM/100APPLE/IMG_0001.JPG")).substr(0, 3), "\xFF\xD8\xFF");
    // These eight bytes are the fixed signature that opens every PNG file.
    EXPECT_EQ(read_file(device_.host_path("/DCIM/100APPLE/IMG_0002.PNG")).substr(0, 8),
              std::string("\x89PNG\r\n\x1A\n", 8));
}

// One way of making the photo database unusable. Every case has to lead to the same folder walk,
// so the test body holds no branch per case.
struct FallbackCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void(const std::string&)> customise;
};

// Served already derives from ::testing::Test, so the parameter is added through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CameraRollFallback : public Served, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(CameraRollFallback, WalksFoldersEndingInApple)
{
    serve(GetParam().customise);
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    // 100APPLE is walked, APPLEX is not; the missing IMG_0004 is simply absent.
    EXPECT_EQ(uint_of(roll.get(), "number"), 4u);
    // rfind with start position 0 can only match at the beginning, which makes this a prefix test:
    // a path under another /DCIM folder gives npos and fails.
    for (const std::string& path : item_strings(roll.get(), "path"))
        EXPECT_EQ(path.rfind("/DCIM/100APPLE/", 0), 0u) << path;
    // The movie must be found too, so the walk may not be limited to still pictures.
    EXPECT_TRUE(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0003.MOV"));
}

INSTANTIATE_TEST_SUITE_P(
    Sample, CameraRollFallback,
    ::testing::Values(
        FallbackCase{"no_database",
                     [](const std::string& root) { std::remove((root + "/PhotoData/Photos.sqlite").c_str()); }},
        FallbackCase{"damaged_database",
                     [](const std::string& root) {
                         // The file exists but does not begin with the SQLite header, so this case
                         // differs from a missing file: the failure comes from the content.
                         write_file(root + "/PhotoData/Photos.sqlite", std::string(4096, '\x5A'));
                     }},
        FallbackCase{"database_without_photo_table",
                     [](const std::string& root) {
                         // A valid database of another application: the query fails.
                         write_file(root + "/PhotoData/Photos.sqlite",
                                    read_file(root + "/Recordings/Recordings.db"));
                     }}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST_F(CameraRoll, NullWithoutDatabaseAndCameraFolders)
{
    // Both ways of finding pictures are taken away: the database and the one folder that the
    // fallback walks. /DCIM itself is not removed, so null has to follow from there being nothing
    // to walk, even where the parent folder exists.
    serve([](const std::string& root) {
        std::remove((root + "/PhotoData/Photos.sqlite").c_str());
        remove_tree(root + "/DCIM/100APPLE");
    });
    Plist roll(ops()->list_camera_roll(ops()));
    EXPECT_FALSE(roll);
}

using Photos = Served;

TEST_F(Photos, SearchDescendsIntoSubfoldersOfThePhotoFolders)
{
    serve();
    Plist photos(ops()->list_photos(ops()));
    ASSERT_TRUE(photos);
    // The count and the loop below work together: four items in all and each of the four paths
    // found means nothing else is listed, whatever order the search returns.
    EXPECT_EQ(item_strings(photos.get(), "path").size(), 4u);
    for (const char* path : {"/Photos/Thumbs/F01/thumb_0001.jpg", "/Photos/Thumbs/F02/Deep/thumb_0002.png",
                             "/PhotoStreamsData/1234567890/100APPLE/IMG_7001.jpeg",
                             // Upper-case extension, spelled as the device spells it.
                             "/PhotoData/Sync/100SYNCD/IMG_8001.JPG"}) {
        plist_t item = find_item(photos.get(), "path", path);
        ASSERT_TRUE(item) << path;
        // The size is checked against the file at the exact listed path, which also shows that the
        // path leads back to a real file.
        EXPECT_EQ(uint_of(item, "size"), file_size(device_.host_path(path))) << path;
    }
    // Hidden folders, non-picture files and folders outside the three are not listed.
    EXPECT_FALSE(find_item(photos.get(), "path", "/Photos/Thumbs/.hidden/skip.jpg"));
    EXPECT_FALSE(find_item(photos.get(), "path", "/PhotoData/Sync/100SYNCD/notes.txt"));
    // The camera roll has its own listing, so its pictures must not appear here a second time.
    EXPECT_FALSE(find_item(photos.get(), "path", "/DCIM/100APPLE/IMG_0001.JPG"));
}

TEST_F(Photos, NullWhenThePhotoFoldersHoldNoPictures)
{
    // All three photo folders go, while /DCIM keeps its pictures. Those must not rescue the
    // listing, and the result is null rather than a list of zero items.
    serve([](const std::string& root) {
        remove_tree(root + "/Photos");
        remove_tree(root + "/PhotoStreamsData");
        remove_tree(root + "/PhotoData/Sync");
    });
    Plist photos(ops()->list_photos(ops()));
    EXPECT_FALSE(photos);
}

// --- books --------------------------------------------------------------------

using Books = Served;

TEST_F(Books, TwoCatalogsMergedFromDatabaseAndCatalogues)
{
    serve();
    Plist books(ops()->list_books(ops()));
    ASSERT_TRUE(books);
    // Unlike the other listings, which are read as one dictionary, this one is an array with a
    // dictionary per catalog. The positions are fixed: own books at 0, purchases at 1.
    ASSERT_EQ(plist_get_node_type(books.get()), PLIST_ARRAY);
    ASSERT_EQ(plist_array_get_size(books.get()), 2u);
    plist_t own = plist_array_get_item(books.get(), 0);
    plist_t bought = plist_array_get_item(books.get(), 1);
    EXPECT_EQ(str(own, "catalog"), "UserBook");
    EXPECT_EQ(str(bought, "catalog"), "PurchaseBook");
    EXPECT_EQ(dict_keys(own), (std::vector<std::string>{"catalog", "number", "item"}));

    // "Sea Stories" is in the database and in Books.plist under the same
    // path: listed once, with the database's keys.
    EXPECT_EQ(item_strings(own, "path"), (std::vector<std::string>{"/Books/Sea Stories.epub", "/Books/Bridges.pdf"}));
    EXPECT_EQ(uint_of(own, "number"), 2u);
    plist_t sea = find_item(own, "path", "/Books/Sea Stories.epub");
    // A leading "id" key marks an item that came from the database; the item taken from the
    // catalogue below starts with "title" and has no id. Checking the first key therefore shows
    // which source won for the duplicate.
    EXPECT_EQ(dict_keys(sea).front(), "id");
    EXPECT_EQ(str(sea, "title"), "Sea Stories");

    plist_t bridges = find_item(own, "path", "/Books/Bridges.pdf");
    ASSERT_TRUE(bridges);
    EXPECT_EQ(dict_keys(bridges),
              (std::vector<std::string>{"title", "time", "artist", "album", "rating", "genre", "path"}));
    EXPECT_EQ(str(bridges, "title"), "Notes on Bridges");
    // Two kinds of filler are expected in one item: "(None)" for artist and genre, but an empty
    // string for the time. Code that reads these items has to cope with both.
    EXPECT_EQ(str(bridges, "artist"), "(None)");
    EXPECT_EQ(str(bridges, "genre"), "(None)");
    EXPECT_EQ(str(bridges, "time"), "");

    EXPECT_EQ(item_strings(bought, "title"), (std::vector<std::string>{"Guide to Knots", "Harbor Lights"}));
    plist_t harbor = find_item(bought, "title", "Harbor Lights");
    EXPECT_EQ(str(harbor, "path"), "/Books/Purchases/Harbor Lights.epub");
    EXPECT_EQ(str(harbor, "album"), "Harbor Trilogy");
    EXPECT_EQ(uint_of(bought, "number"), 2u);
}

TEST_F(Books, DeviceWithoutBooksStillGivesBothCatalogs)
{
    // iTunesDB is left in place, which is the only difference from the next test. One remaining
    // source without books gives two empty catalogs; with that source gone as well the result is
    // null.
    serve([](const std::string& root) {
        std::remove((root + "/iTunes_Control/iTunes/iTunesCDB").c_str());
        std::remove((root + "/Books/Books.plist").c_str());
        std::remove((root + "/Books/Purchases/Purchases.plist").c_str());
    });
    Plist books(ops()->list_books(ops()));
    ASSERT_TRUE(books);
    ASSERT_EQ(plist_array_get_size(books.get()), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        plist_t catalog = plist_array_get_item(books.get(), i);
        // The stored number and the real length of the item array are checked separately, since
        // they could drift apart.
        EXPECT_EQ(uint_of(catalog, "number"), 0u);
        EXPECT_EQ(item_count(catalog), 0u);
    }
}

TEST_F(Books, NullWithoutAnyBookSource)
{
    serve([](const std::string& root) {
        std::remove((root + "/iTunes_Control/iTunes/iTunesCDB").c_str());
        std::remove((root + "/iTunes_Control/iTunes/iTunesDB").c_str());
        std::remove((root + "/Books/Books.plist").c_str());
        std::remove((root + "/Books/Purchases/Purchases.plist").c_str());
    });
    Plist books(ops()->list_books(ops()));
    EXPECT_FALSE(books);
}

// --- voice memos --------------------------------------------------------------

using VoiceMemos = Served;

TEST_F(VoiceMemos, ThreeSourcesMergedByDevicePath)
{
    serve();
    Plist memos(ops()->list_voice_memos(ops()));
    ASSERT_TRUE(memos);
    // The comparison depends on order. The names begin with year, month and day, so the expected
    // ascending order of paths is also the order of recording.
    EXPECT_EQ(item_strings(memos.get(), "path"),
              (std::vector<std::string>{"/Recordings/20131224 180000.m4a", "/Recordings/20140105 093000.m4a",
                                        "/Recordings/20140106 101500.m4a", "/Recordings/20140107 080000.m4a"}));
    EXPECT_EQ(uint_of(memos.get(), "number"), 4u);
    // The total stays 0 even though items carry a size of their own, unlike the camera roll, where
    // it is the sum of the sizes.
    EXPECT_EQ(uint_of(memos.get(), "total"), 0u);

    // From the music database.
    plist_t meeting = find_item(memos.get(), "path", "/Recordings/20131224 180000.m4a");
    EXPECT_EQ(str(meeting, "title"), "Harbour meeting");
    EXPECT_EQ(uint_of(meeting, "time"), 9000u);

    // Listed in the recordings database and the manifest: once, with the
    // database's size and length.
    plist_t lecture = find_item(memos.get(), "path", "/Recordings/20140105 093000.m4a");
    // The key order tells the sources apart: here time and size come before title and name, while
    // an item known only from the manifest has them at the end. A merge that let the manifest win
    // would fail on this line.
    EXPECT_EQ(dict_keys(lecture), (std::vector<std::string>{"id", "path", "time", "size", "title", "name"}));
    EXPECT_EQ(str(lecture, "title"), "Lecture notes");
    EXPECT_EQ(str(lecture, "name"), "Lecture notes");
    EXPECT_EQ(uint_of(lecture, "time"), 12500u);
    EXPECT_EQ(uint_of(lecture, "size"), file_size(device_.host_path("/Recordings/20140105 093000.m4a")));
    EXPECT_EQ(uint_of(lecture, "id"), 1u);

    // No custom label: the file name without extension.
    plist_t unlabeled = find_item(memos.get(), "path", "/Recordings/20140106 101500.m4a");
    // "20140106 101500.m4a" loses only its ".m4a"; the space between date and time stays in the
    // title.
    EXPECT_EQ(str(unlabeled, "title"), "20140106 101500");
    EXPECT_EQ(uint_of(unlabeled, "time"), 3250u);

    // Only in the manifest: no size, no length.
    plist_t manifest_only = find_item(memos.get(), "path", "/Recordings/20140107 080000.m4a");
    EXPECT_EQ(dict_keys(manifest_only), (std::vector<std::string>{"id", "path", "title", "name", "time", "size"}));
    EXPECT_EQ(uint_of(manifest_only, "size"), 0u);
    EXPECT_EQ(uint_of(manifest_only, "time"), 0u);
    EXPECT_EQ(str(manifest_only, "title"), "20140107 080000");

    // Outside "/Recordings/", or whose file is gone: not listed.
    EXPECT_FALSE(find_item(memos.get(), "title", "Outside"));
    // Looked up by title, because the title is what would identify the entry if it were wrongly
    // listed.
    EXPECT_FALSE(find_item(memos.get(), "title", "Deleted memo"));
}

TEST_F(VoiceMemos, NullWithoutRecordingSources)
{
    // Removing /Recordings takes away both Recordings.db and AssetManifest.plist, and the other
    // three lines remove the library files under iTunes_Control. As with books, having no source
    // at all gives null and not an empty list.
    serve([](const std::string& root) {
        std::remove((root + "/iTunes_Control/iTunes/iTunesCDB").c_str());
        std::remove((root + "/iTunes_Control/iTunes/iTunesDB").c_str());
        remove_tree(root + "/iTunes_Control/iTunes/iTunes Library.itlp");
        remove_tree(root + "/Recordings");
    });
    Plist memos(ops()->list_voice_memos(ops()));
    EXPECT_FALSE(memos);
}

TEST_F(VoiceMemos, DamagedSourcesAreSkipped)
{
    serve([](const std::string& root) {
        write_file(root + "/Recordings/Recordings.db", std::string(2048, '\x01'));
        // The text starts with the "bplist00" mark of a binary property list, so a look at the
        // first bytes alone would accept it; the damage only shows when the rest is parsed.
        write_file(root + "/Recordings/AssetManifest.plist", "bplist00\xFF\xFF garbage");
    });
    Plist memos(ops()->list_voice_memos(ops()));
    ASSERT_TRUE(memos);
    // With both recording sources damaged, the four memos shrink to the one from the music
    // database. A damaged source costs its own items but not the whole listing.
    EXPECT_EQ(item_strings(memos.get(), "path"), (std::vector<std::string>{"/Recordings/20131224 180000.m4a"}));
}

}  // namespace
