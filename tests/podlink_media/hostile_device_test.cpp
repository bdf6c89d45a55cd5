// A hostile or broken handset against the media lists: device databases
// whose tables are endless views or whose rows hold impossible names,
// property lists nested beyond any stack or expanding into billions of
// nodes, catalogue entries that are not books, and photo folders with links
// to themselves. Every list ends quickly with a result or a clean null.
// Each fixture is written here, into a copy of the sample handset.
#include "media_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace mediatest;

namespace {

// ---------------------------------------------------------------------------
// fixture writers

// Runs sql on a new database at path (an existing file is replaced).
bool write_database(const std::string& path, const std::string& sql)
{
    // Errors in ec are not looked at: a folder that could not be made shows up as a failed open
    // below. Removing the old file matters, because creating a table or view whose name already
    // exists in the database would fail.
    std::error_code ec;
    fs::remove(path, ec);
    fs::create_directories(fs::path(path).parent_path(), ec);
    sqlite3* db = nullptr;
    // sqlite3_exec runs the statements in turn and stops at the first that fails. CREATE VIEW
    // stores its SELECT without running it, so writing an endless view here returns at once; the
    // query would start only when somebody reads the view.
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed on failure too, since sqlite3_open normally hands out a handle even when it reports
    // an error; closing a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

// Runs sql on an existing database.
bool alter_database(const std::string& path, const std::string& sql)
{
    // Opened without SQLITE_OPEN_CREATE, so a missing file makes the call return false instead of
    // leaving a new empty database behind. A test that relies on a database of the sample notices
    // when it is not there.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// An endless recursive query with the given columns, for a view that
// replaces a table.
std::string endless_rows(const std::string& columns)
{
    // The recursive step has no WHERE or LIMIT, so r never runs out of rows. The text of columns
    // is pasted in as it stands and may use n, which counts 1, 2, 3 and so on, to give each row a
    // different value.
    return "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT " + columns + " FROM r";
}

// Appends the lowest `bytes` bytes of value, highest first, as binary property lists store their
// numbers. The value 0x0102 in 4 bytes becomes 00 00 01 02. Higher bits that do not fit are
// dropped, so the caller picks a width that is large enough.
void append_be(std::string& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// Binary property lists written object by object, every reference and
// offset four bytes wide; object 0 is the root.
struct BinaryPlist {
    // Encoded objects in file order. A reference is an index into this vector, so entries may be
    // replaced in place but not removed or reordered once another object refers to them.
    std::vector<std::string> objects;

    // Returns the index by which other objects refer to this one. A builder that needs an index
    // before the content is known adds an empty string and assigns the encoded object later; each
    // such placeholder must be filled before bytes() is called.
    uint32_t add(std::string object)
    {
        objects.push_back(std::move(object));
        return uint32_t(objects.size() - 1);
    }
    // Start of an object: the type in the high four bits and the count in the low four. Counts
    // from 15 up do not fit there, so 0x0F announces an integer object that follows. An array of 3
    // starts with A3, an array of 16 with AF 12 00 00 00 10.
    static std::string count_marker(uint8_t type, size_t count)
    {
        std::string out;
        if (count < 15) {
            out.push_back(char(type | count));
        } else {
            out.push_back(char(type | 0x0F));
            // 0x12 marks an integer of 2^2 = 4 bytes, which is why exactly four bytes of count
            // follow.
            out.push_back(char(0x12));
            append_be(out, count, 4);
        }
        return out;
    }
    static std::string ascii(const std::string& text) { return count_marker(0x50, text.size()) + text; }
    // Writes the indexes without checking them, so a reference may point forward to an object that
    // is added later. The builders below depend on this.
    static std::string array(const std::vector<uint32_t>& refs)
    {
        std::string out = count_marker(0xA0, refs.size());
        for (uint32_t r : refs)
            append_be(out, r, 4);
        return out;
    }
    // The format wants the whole run of key references first and then the values, not pairs. Both
    // vectors must have the same length, because the marker holds the number of keys only and a
    // reader takes the same number of values.
    static std::string dict(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values)
    {
        std::string out = count_marker(0xD0, keys.size());
        for (uint32_t k : keys)
            append_be(out, k, 4);
        for (uint32_t v : values)
            append_be(out, v, 4);
        return out;
    }
    std::string bytes() const
    {
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const std::string& object : objects) {
            // Taken before the object is appended, so it is where the object starts, counted from
            // the beginning of the file. The first object follows the 8-byte header and gets
            // offset 8.
            offsets.push_back(out.size());
            out += object;
        }
        // The offset table begins right after the last object, and its position goes into the last
        // field of the trailer.
        const uint64_t table = out.size();
        for (uint64_t offset : offsets)
            append_be(out, offset, 4);
        // The trailer is 32 bytes and is found from the end of the file: 6 filler bytes, two
        // single-byte sizes and three 8-byte numbers. The two sizes must agree with the 4 passed
        // to append_be for offsets and references.
        out.append(6, '\0');
        out.push_back(4);  // offset size
        out.push_back(4);  // reference size
        append_be(out, objects.size(), 8);
        append_be(out, 0, 8);  // root
        append_be(out, table, 8);
        return out;
    }
};

// {"Books": [[[...]]]}: arrays nested `levels` deep, as a binary list.
std::string deep_binary_books(int levels)
{
    // With levels = 3 the objects are 0 root, 1 key, 2 array of {3}, 3 array of {4} and 4 the
    // empty array. The chain is built by a loop, so the builder itself needs no deep recursion
    // however large levels is.
    BinaryPlist plist;
    plist.add("");  // the root, written last
    const uint32_t key = plist.add(BinaryPlist::ascii("Books"));
    const uint32_t first = uint32_t(plist.objects.size());
    for (int i = 0; i < levels - 1; ++i)
        plist.add(BinaryPlist::array({first + uint32_t(i) + 1}));
    // The innermost array counts as a level, hence the levels - 1 arrays above it. It has index
    // first + levels - 1, which is what the last array of the loop refers to.
    plist.add(BinaryPlist::array({}));
    plist.objects[0] = BinaryPlist::dict({key}, {first});
    return plist.bytes();
}

// The same as XML.
std::string deep_xml_books(int levels)
{
    // The text repeats one tag, so its size grows in step with levels: each level costs 15
    // characters, 7 to open and 8 to close.
    std::string out = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Books</key>";
    for (int i = 0; i < levels; ++i)
        out += "<array>";
    for (int i = 0; i < levels; ++i)
        out += "</array>";
    return out + "</dict></plist>\n";
}

// {"Books": A1} where each Ai holds 16 references to Ai+1: a few hundred
// bytes that expand to 16^levels nodes.
std::string expanding_binary_books(int levels)
{
    BinaryPlist plist;
    plist.add("");
    const uint32_t key = plist.add(BinaryPlist::ascii("Books"));
    // Index of the outermost array. Array i names index first + i + 1 sixteen times, so every
    // level is stored once but reached 16 times as often as the one above it. With levels = 2 the
    // string at the end is reached 16 * 16 = 256 times.
    const uint32_t first = uint32_t(plist.objects.size());
    for (int i = 0; i < levels; ++i)
        plist.add(BinaryPlist::array(std::vector<uint32_t>(16, first + uint32_t(i) + 1)));
    // Takes index first + levels, the target of the last array's references, so the chain ends in
    // a real object.
    plist.add(BinaryPlist::ascii("x"));
    plist.objects[0] = BinaryPlist::dict({key}, {first});
    return plist.bytes();
}

// A catalogue with one book whose "Extra" value nests `extra_levels`
// arrays: the whole list is 3 + extra_levels levels deep.
std::string books_with_nested_extra(int extra_levels, bool binary)
{
    // The three fixed levels are the root dictionary, the "Books" array and the book's dictionary.
    // Both forms describe the same book, so one expected path serves for either.
    if (!binary) {
        std::string out = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Books</key><array><dict>"
                          "<key>Name</key><string>Deep Book</string><key>Path</key><string>Deep.pdf</string>"
                          "<key>Extra</key>";
        for (int i = 0; i < extra_levels - 1; ++i)
            out += "<array>";
        // The innermost array is written as an empty element and is the last of the extra_levels,
        // so the loops around it open and close one fewer. extra_levels must be at least 1.
        out += "<array/>";
        for (int i = 0; i < extra_levels - 1; ++i)
            out += "</array>";
        return out + "</dict></array></dict></plist>\n";
    }
    BinaryPlist plist;
    plist.add("");
    const uint32_t books_key = plist.add(BinaryPlist::ascii("Books"));
    // books and book are placeholders: their indexes are needed now, but their content refers to
    // objects added further down. They are filled in after the chain is complete.
    const uint32_t books = plist.add("");
    const uint32_t book = plist.add("");
    const uint32_t name_key = plist.add(BinaryPlist::ascii("Name"));
    const uint32_t name = plist.add(BinaryPlist::ascii("Deep Book"));
    const uint32_t path_key = plist.add(BinaryPlist::ascii("Path"));
    const uint32_t path = plist.add(BinaryPlist::ascii("Deep.pdf"));
    const uint32_t extra_key = plist.add(BinaryPlist::ascii("Extra"));
    const uint32_t first = uint32_t(plist.objects.size());
    for (int i = 0; i < extra_levels - 1; ++i)
        plist.add(BinaryPlist::array({first + uint32_t(i) + 1}));
    plist.add(BinaryPlist::array({}));
    plist.objects[0] = BinaryPlist::dict({books_key}, {books});
    plist.objects[books] = BinaryPlist::array({book});
    plist.objects[book] = BinaryPlist::dict({name_key, path_key, extra_key}, {name, path, first});
    return plist.bytes();
}

// The buffer comes from libplist and is released with free(). Both variables start out empty, so a
// conversion that sets neither gives an empty string.
std::string xml_of(plist_t node)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string out(xml ? xml : "", length);
    free(xml);
    return out;
}

// ---------------------------------------------------------------------------

class HostileDevice : public ::testing::Test {
protected:
    // customise gets the folder that stands for the root of the handset and changes files in it.
    // It returns void because the ASSERT_ macros of GoogleTest can only be used in functions that
    // return nothing.
    void serve(const std::function<void(const std::string&)>& customise)
    {
        if (!device_.start(customise))
            GTEST_SKIP() << "sample device unavailable: " << device_.error();
    }
    PodDeviceOps* ops() { return device_.ops(); }
    // A member, so that it lives until the test body has finished using the pointer from ops().
    ServedDevice device_;
};

// Works on its own copy and keeps duplicates, so a picture that is listed twice still makes a
// comparison with the expected list fail.
std::vector<std::string> sorted(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    return items;
}

// The sample's camera roll, sorted (a folder walk keeps the device's
// listing order).
const std::vector<std::string> kSampleRoll = {"/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0002.PNG",
                                              "/DCIM/100APPLE/IMG_0003.MOV", "/DCIM/100APPLE/IMG_0005.JPG"};

// --- device databases ---------------------------------------------------------

using DeviceDatabases = HostileDevice;

// Views are switched off for device databases: the view's query never
// runs, the database counts as unreadable, and the camera roll comes from
// the camera folders.
TEST_F(DeviceDatabases, EndlessViewInPlaceOfThePhotoTableFallsBackToTheFolders)
{
    // The view offers the columns directory and filename and names a picture that really exists.
    // Rows taken from it would therefore look valid; it takes the full four-picture roll to show
    // that the folders were used instead.
    serve([](const std::string& root) {
        ASSERT_TRUE(write_database(root + "/PhotoData/Photos.sqlite",
                                   "CREATE VIEW Photo AS " +
                                       endless_rows("'DCIM/100APPLE' AS directory, 'IMG_0001.JPG' AS filename") +
                                       ";"));
    });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    EXPECT_EQ(sorted(item_strings(roll.get(), "path")), kSampleRoll);
}

// The recording named by the view, 20140106 101500.m4a, is missing from the expected paths, so
// even a single row read from it would fail the test.
TEST_F(DeviceDatabases, EndlessViewInPlaceOfTheRecordingsTableLeavesThatSourceOut)
{
    serve([](const std::string& root) {
        ASSERT_TRUE(write_database(root + "/Recordings/Recordings.db",
                                   "CREATE VIEW ZRECORDING AS " +
                                       endless_rows("1.0 AS ZDURATION, '/x/Recordings/20140106 101500.m4a' AS ZPATH, "
                                                    "NULL AS ZCUSTOMLABEL") +
                                       ";"));
    });
    Plist memos(ops()->list_voice_memos(ops()));
    ASSERT_TRUE(memos);
    // The music database's memo and the manifest's two; the recordings
    // database gave nothing, so the manifest's entry has no size.
    EXPECT_EQ(item_strings(memos.get(), "path"),
              (std::vector<std::string>{"/Recordings/20131224 180000.m4a", "/Recordings/20140105 093000.m4a",
                                        "/Recordings/20140107 080000.m4a"}));
    EXPECT_EQ(uint_of(find_item(memos.get(), "path", "/Recordings/20140105 093000.m4a"), "size"), 0u);
}

TEST_F(DeviceDatabases, EndlessViewInPlaceOfTheTrackLocationsLeavesTracksWithoutThem)
{
    serve([](const std::string& root) {
        // The sample's database is altered in place, so its other tables stay as they were. The
        // table has to be dropped first, because a view cannot share its name.
        ASSERT_TRUE(alter_database(root + "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb",
                                   "DROP TABLE location; CREATE VIEW location AS " +
                                       endless_rows("n AS item_pid, 0 AS sub_id, 1 AS base_location_id, "
                                                    "0 AS location_type, 'x.mp3' AS location, 0 AS extension, "
                                                    "0 AS kind_id") +
                                       ";"));
    });
    Plist music(ops()->list_music(ops()));
    ASSERT_TRUE(music);
    // Tracks without a location belong to no list; the purchases remain.
    for (const std::string& path : item_strings(music.get(), "path"))
        EXPECT_EQ(path.rfind("/Purchases/", 0), 0u) << path;
    // Comparing the whole title list catches both a track that should have gone and a purchase
    // that was lost along with the locations.
    EXPECT_EQ(item_strings(music.get(), "title"),
              (std::vector<std::string>{"Open Water", "Evening Hymn", "Anthem for the Cape"}));
}

// Rows whose folder or file name is empty, holds a NUL byte or is not a
// plain name name no picture: they are skipped, and the device root or a
// folder is never listed as a picture.
TEST_F(DeviceDatabases, PhotoRowsWithoutPlainNamesAreSkipped)
{
    serve([](const std::string& root) {
        const std::string path = root + "/PhotoData/Photos.sqlite";
        ASSERT_TRUE(write_database(path, "CREATE TABLE Photo (directory TEXT, filename TEXT);"));
        // Opened again to insert with bound parameters: sqlite3_exec takes a zero-terminated
        // string, so SQL text passed to it could not carry the NUL bytes.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Photo VALUES (?, ?)", -1, &insert, nullptr), SQLITE_OK);
        // Only the first row is good. The lengths 16 and 13 keep the bytes after a NUL, which a
        // plain literal would lose. Cut at the NUL, the second row would name the real
        // IMG_0002.PNG and the third the folder itself. The last four rows lead to the real
        // IMG_0005.JPG once joined and resolved, so a lenient reader would list it.
        const std::vector<std::pair<std::string, std::string>> rows = {
            {"DCIM/100APPLE", "IMG_0001.JPG"},
            {std::string("DCIM/100APPLE\0/x", 16), "IMG_0002.PNG"},
            {"DCIM/100APPLE", std::string("\0IMG_0003.MOV", 13)},
            {"", ""},
            {"DCIM", ""},
            {"DCIM", "100APPLE"},
            {"DCIM", ".."},
            {"DCIM/100APPLE", "."},
            {"DCIM/../DCIM/100APPLE", "IMG_0005.JPG"},
            {"/DCIM/100APPLE", "IMG_0005.JPG"},
            {"DCIM//100APPLE", "IMG_0005.JPG"},
            {"DCIM", "100APPLE/IMG_0005.JPG"},
        };
        for (const auto& row : rows) {
            // The length is given in bytes, because a length of -1 would end the text at the first
            // NUL. SQLITE_TRANSIENT makes SQLite keep its own copy.
            sqlite3_bind_text(insert, 1, row.first.data(), int(row.first.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, row.second.data(), int(row.second.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            // A statement that has been stepped must be reset before new values can be bound for
            // the next row.
            sqlite3_reset(insert);
        }
        // The statement goes first, since sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(insert);
        sqlite3_close(db);
    });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    // A single path also shows that the table was read: the fallback to the camera folders would
    // have given the four pictures of kSampleRoll.
    EXPECT_EQ(item_strings(roll.get(), "path"), (std::vector<std::string>{"/DCIM/100APPLE/IMG_0001.JPG"}));
}

// --- property lists -------------------------------------------------------------

struct PlistCase {
    const char* name;
    // A function instead of the finished bytes, so the large lists are built when their test runs
    // and not when the cases are registered.
    std::function<std::string()> bytes;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of PlistCase. Without
// it a failure message would show the raw bytes of the struct.
void PrintTo(const PlistCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because HostileDevice already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class HostileCatalogue : public HostileDevice, public ::testing::WithParamInterface<PlistCase> {};

// A catalogue that libplist could not parse without overflowing the stack
// or memory is not parsed: the books of the music database remain.
TEST_P(HostileCatalogue, IsLeftOutAndTheOtherSourcesRemain)
{
    const std::string bytes = GetParam().bytes();
    serve([&](const std::string& root) { ASSERT_TRUE(write_file(root + "/Books/Books.plist", bytes)); });
    Plist books(ops()->list_books(ops()));
    ASSERT_TRUE(books);
    // The list has two groups: entry 0 with the handset's own books and entry 1 with the purchased
    // ones. The catalogue feeds entry 0, whose "number" is the count of its books.
    ASSERT_EQ(plist_array_get_size(books.get()), 2u);
    plist_t own = plist_array_get_item(books.get(), 0);
    EXPECT_EQ(item_strings(own, "path"), (std::vector<std::string>{"/Books/Sea Stories.epub"}));
    EXPECT_EQ(uint_of(own, "number"), 1u);
}

// The first three cases are extreme in depth or in node count (16^40 is 2^160). The last two are
// small and miss the limit by one: 3 + 510 = 513 levels against 512 accepted. The names become
// part of the test names, so they may hold only letters, digits and underscores and must differ.
INSTANTIATE_TEST_SUITE_P(
    Lists, HostileCatalogue,
    ::testing::Values(PlistCase{"BinaryNested100000Levels", [] { return deep_binary_books(100000); }},
                      PlistCase{"XmlNested1000000Levels", [] { return deep_xml_books(1000000); }},
                      PlistCase{"BinaryExpandingTo16Pow40Nodes", [] { return expanding_binary_books(40); }},
                      PlistCase{"BinaryOneLevelTooDeep", [] { return books_with_nested_extra(510, true); }},
                      PlistCase{"XmlOneLevelTooDeep", [] { return books_with_nested_extra(510, false); }}),
    [](const ::testing::TestParamInfo<PlistCase>& info) { return std::string(info.param.name); });

class CatalogueAtTheDepthBound : public HostileDevice, public ::testing::WithParamInterface<bool> {};

// 512 levels, the deepest accepted, are read.
TEST_P(CatalogueAtTheDepthBound, IsRead)
{
    // 3 + 509 = 512 levels. Together with the 510 of HostileCatalogue this fixes the limit from
    // both sides, so the two numbers have to move together when the limit changes.
    const std::string bytes = books_with_nested_extra(509, GetParam());
    serve([&](const std::string& root) { ASSERT_TRUE(write_file(root + "/Books/Books.plist", bytes)); });
    Plist books(ops()->list_books(ops()));
    ASSERT_TRUE(books);
    // The catalogue gives "Deep.pdf", which the list reports below the folder of the catalogue as
    // "/Books/Deep.pdf".
    EXPECT_TRUE(find_item(plist_array_get_item(books.get(), 0), "path", "/Books/Deep.pdf"));
}

INSTANTIATE_TEST_SUITE_P(Forms, CatalogueAtTheDepthBound, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The parameter is the `binary` argument of books_with_nested_extra.
                             return std::string(info.param ? "Binary" : "Xml");
                         });

// The real book stands between entries of other types, with a string and a number before it and an
// array after it. Reading must go on past a bad entry, not stop at it.
TEST_F(HostileDevice, CatalogueEntriesThatAreNotDictionariesAreSkipped)
{
    serve([](const std::string& root) {
        Plist catalogue(plist_new_dict());
        plist_t list = plist_new_array();
        plist_array_append_item(list, plist_new_string("Just Text.pdf"));
        plist_array_append_item(list, plist_new_uint(42));
        plist_t book = plist_new_dict();
        plist_dict_set_item(book, "Name", plist_new_string("Real Book"));
        plist_dict_set_item(book, "Path", plist_new_string("Real.pdf"));
        plist_array_append_item(list, book);
        plist_array_append_item(list, plist_new_array());
        // Setting or appending a node hands it over to its container, so catalogue alone frees the
        // whole tree.
        plist_dict_set_item(catalogue.get(), "Books", list);
        ASSERT_TRUE(write_file(root + "/Books/Books.plist", xml_of(catalogue.get())));
    });
    Plist books(ops()->list_books(ops()));
    ASSERT_TRUE(books);
    plist_t own = plist_array_get_item(books.get(), 0);
    EXPECT_EQ(item_strings(own, "path"), (std::vector<std::string>{"/Books/Sea Stories.epub", "/Books/Real.pdf"}));
    // Counts the book from the music database and the one real entry; the three skipped entries
    // must not be included.
    EXPECT_EQ(uint_of(own, "number"), 2u);
}

// Puts an unreadable file into four places that feed three different lists. Each list must still
// come back, without the entries that those files supplied.
TEST_F(HostileDevice, DeepPurchaseFilesAndRecordsAreLeftOut)
{
    serve([](const std::string& root) {
        ASSERT_TRUE(write_file(root + "/Purchases/MobileDB/TrackData.plist", deep_binary_books(100000)));
        // A purchase record read from the device during the list.
        ASSERT_TRUE(write_file(root + "/Purchases/Records/2001.plist", deep_binary_books(100000)));
        ASSERT_TRUE(write_file(root + "/Books/Purchases/Purchases.plist", deep_xml_books(1000000)));
        ASSERT_TRUE(write_file(root + "/Recordings/AssetManifest.plist", deep_binary_books(100000)));
    });
    Plist music(ops()->list_music(ops()));
    ASSERT_TRUE(music);
    EXPECT_FALSE(find_item(music.get(), "title", "Open Water"));
    EXPECT_FALSE(find_item(music.get(), "title", "Evening Hymn"));
    EXPECT_TRUE(find_item(music.get(), "title", "Anthem for the Cape"));

    Plist books(ops()->list_books(ops()));
    ASSERT_TRUE(books);
    EXPECT_FALSE(find_item(plist_array_get_item(books.get(), 1), "path", "/Books/Purchases/Harbor Lights.epub"));

    Plist memos(ops()->list_voice_memos(ops()));
    ASSERT_TRUE(memos);
    // This memo is known from the manifest alone, so its absence shows that the manifest was left
    // out.
    EXPECT_FALSE(find_item(memos.get(), "path", "/Recordings/20140107 080000.m4a"));
}

// Sizes, dates and identifiers of property lists keep their 64 bits.
TEST_F(HostileDevice, PurchaseIdentifiersAndSizesKeepSixtyFourBits)
{
    // Cut to 32 bits this would be 7, and the size below, 5368709121, would be 1073741825, so a
    // narrow variable on the way changes the result visibly.
    const uint64_t id = (uint64_t(1) << 40) + 7;
    const uint64_t size = 5ull * 1024 * 1024 * 1024 + 1;
    serve([&](const std::string& root) {
        Plist data(plist_new_dict());
        plist_t by_name = plist_new_dict();
        plist_t entry = plist_new_dict();
        plist_t download = plist_new_dict();
        plist_dict_set_item(download, "mediaAssetFilename", plist_new_string("1001.m4a"));
        plist_dict_set_item(entry, "com.apple.iTunesStore.downloadInfo", download);
        plist_dict_set_item(entry, "itemId", plist_new_uint(id));
        plist_dict_set_item(entry, "itemName", plist_new_string("Big Id"));
        plist_dict_set_item(by_name, "1001.xml", entry);
        plist_dict_set_item(data.get(), "contentInfoByXMLFilename", by_name);
        // This file is written as XML and the record below as a binary list, so 64-bit integers
        // are checked through both forms.
        ASSERT_TRUE(write_file(root + "/Purchases/MobileDB/TrackData.plist", xml_of(data.get())));

        Plist record(plist_new_dict());
        plist_t record_download = plist_new_dict();
        plist_dict_set_item(record_download, "mediaAssetFilename", plist_new_string("2001.mp3"));
        plist_dict_set_item(record.get(), "com.apple.iTunesStore.downloadInfo", record_download);
        plist_dict_set_item(record.get(), "itemId", plist_new_uint(id + 1));
        plist_dict_set_item(record.get(), "itemName", plist_new_string("Big File"));
        plist_t asset = plist_new_dict();
        plist_dict_set_item(asset, "file-size", plist_new_uint(size));
        plist_dict_set_item(record.get(), "asset-info", asset);
        char* bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(record.get(), &bin, &length);
        ASSERT_TRUE(write_file(root + "/Purchases/Records/2001.plist", std::string(bin, length)));
        // plist_to_bin allocates the buffer and leaves it to the caller; the string passed to
        // write_file was a copy.
        free(bin);
    });
    Plist music(ops()->list_music(ops()));
    ASSERT_TRUE(music);
    EXPECT_EQ(uint_of(find_item(music.get(), "title", "Big Id"), "id"), id);
    plist_t big = find_item(music.get(), "title", "Big File");
    EXPECT_EQ(uint_of(big, "id"), id + 1);
    EXPECT_EQ(uint_of(big, "size"), size);
    // A 32-bit total stays below 4294967296 and could not exceed size. The strict comparison also
    // requires that other tracks are counted besides the big one.
    EXPECT_GT(uint_of(music.get(), "total"), size);
}

// --- photo folders with links -----------------------------------------------------

using LinkedPhotoFolders = HostileDevice;

// Two links to their own folder: followed, they would make 2^33 listings.
TEST_F(LinkedPhotoFolders, SelfLinksInAPhotoFolderAreNotFollowed)
{
    serve([](const std::string& root) {
        // The target "." is resolved from the folder that holds the link, so a and b both lead
        // back to F01 and each further step down offers both again.
        fs::create_directory_symlink(".", root + "/Photos/Thumbs/F01/a");
        fs::create_directory_symlink(".", root + "/Photos/Thumbs/F01/b");
        // A link with a picture's name is no picture either.
        fs::create_symlink("thumb_0001.jpg", root + "/Photos/Thumbs/F01/alias.jpg");
    });
    Plist photos(ops()->list_photos(ops()));
    ASSERT_TRUE(photos);
    // thumb_0001.jpg must appear once under its own path, with no copy reached through a or b and
    // no alias.jpg.
    EXPECT_EQ(sorted(item_strings(photos.get(), "path")),
              (std::vector<std::string>{"/PhotoData/Sync/100SYNCD/IMG_8001.JPG",
                                        "/PhotoStreamsData/1234567890/100APPLE/IMG_7001.jpeg",
                                        "/Photos/Thumbs/F01/thumb_0001.jpg", "/Photos/Thumbs/F02/Deep/thumb_0002.png"}));
}

TEST_F(LinkedPhotoFolders, CameraFoldersAreWalkedWithoutFollowingLinks)
{
    serve([](const std::string& root) {
        // With the photo database gone the roll has to come from walking the camera folders, which
        // is the code this test is after.
        std::remove((root + "/PhotoData/Photos.sqlite").c_str());
        fs::create_directory_symlink(".", root + "/DCIM/100APPLE/a");
        fs::create_directory_symlink(".", root + "/DCIM/100APPLE/b");
        // A camera folder that is a link is not walked.
        fs::create_directory_symlink("100APPLE", root + "/DCIM/200APPLE");
    });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    EXPECT_EQ(sorted(item_strings(roll.get(), "path")), kSampleRoll);
}

}  // namespace
