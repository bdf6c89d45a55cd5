// Rows of the content lists built from small property-list fixtures, the
// snapshot's search and filter matching, and the filter values.
#include "content_rows.h"
#include "device_info_view.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <memory>

namespace {

// Lets a unique_ptr own a whole tree: freeing the root frees its children. A node already put into
// a list or dictionary must therefore not get a Plist of its own, or it would be freed twice.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Builds one media item, with time in milliseconds and size in bytes. A null text leaves its key
// out, while "" stores an empty string, so tests can tell a missing key from an empty value. The
// caller owns the result until it hands it to a list.
plist_t Item(const char* title, uint64_t time, uint64_t size, const char* genre, const char* artist,
             const char* album, const char* path)
{
    plist_t item = plist_new_dict();
    if (title != nullptr)
        plist_dict_set_item(item, "title", plist_new_string(title));
    plist_dict_set_item(item, "time", plist_new_uint(time));
    plist_dict_set_item(item, "size", plist_new_uint(size));
    if (genre != nullptr)
        plist_dict_set_item(item, "genre", plist_new_string(genre));
    if (artist != nullptr)
        plist_dict_set_item(item, "artist", plist_new_string(artist));
    if (album != nullptr)
        plist_dict_set_item(item, "album", plist_new_string(album));
    if (path != nullptr)
        plist_dict_set_item(item, "path", plist_new_string(path));
    return item;
}

// A MediaList {"number", "total", "item"} of the given items (taken).
plist_t MediaList(std::initializer_list<plist_t> items)
{
    plist_t list = plist_new_dict();
    plist_t array = plist_new_array();
    // Appending moves ownership of each item into the array, so callers free only the finished
    // list.
    for (plist_t item : items)
        plist_array_append_item(array, item);
    plist_dict_set_item(list, "number", plist_new_uint(items.size()));
    plist_dict_set_item(list, "total", plist_new_uint(0));
    plist_dict_set_item(list, "item", array);
    return list;
}

// Starts from an empty vector, so the size of the result is exactly what one AppendMediaRows call
// added. The node is only borrowed and stays with the caller.
std::vector<ContentRow> Rows(int kind, plist_t node)
{
    std::vector<ContentRow> rows;
    AppendMediaRows(kind, node, rows);
    return rows;
}

struct SizeCase {
    uint64_t bytes;
    uint64_t milliseconds;
    const char* size_text;
    const char* time_text;
};

class MusicCellTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MusicCellTest, SizeAndDurationTexts)
{
    const SizeCase& c = GetParam();
    // The size and time come from the case and the other fields are fixed, so a failure points at
    // the number formatting.
    Plist list(MediaList({Item("T", c.milliseconds, c.bytes, "g", "a", "b", "/p.mp3")}));
    const std::vector<ContentRow> rows = Rows(kRowMusic, list.get());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Text(kMediaSize), c.size_text);
    EXPECT_EQ(rows[0].Text(kMediaTime), c.time_text);
    EXPECT_EQ(rows[0].size, c.bytes);
    EXPECT_EQ(rows[0].Path(), "/p.mp3");
    EXPECT_EQ(rows[0].kind, kRowMusic);
    EXPECT_FALSE(rows[0].checked);
}

// 59999 ms gives 59 seconds because the rest is dropped, not rounded up to a minute. 3725000 ms is
// 3725 s, or 1 h 2 min 5 s, written without leading zeros. 1536 / 1024 is 1.50, and zero bytes
// read "0KB" without decimals. 3221225472 is 3 * 1024 * 1024 * 1024, which is above the signed
// 32-bit range.
INSTANTIATE_TEST_SUITE_P(Edges, MusicCellTest,
                         ::testing::Values(SizeCase{0, 59999, "0KB", "0:0:59"},
                                           SizeCase{1536, 3600000, "1.50KB", "1:0:0"},
                                           SizeCase{3221225472ull, 3725000, "3.00GB", "1:2:5"}));

TEST(MediaRows, AMissingKeyGivesAnEmptyCellAndNoRowIsSkipped)
{
    // This item has no keys at all, while the second one has time and size but no texts. Both must
    // still give a row, so that row numbers keep matching positions in the item array.
    plist_t bare = plist_new_dict();
    Plist list(MediaList({bare, Item(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr)}));
    const std::vector<ContentRow> rows = Rows(kRowMovies, list.get());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Text(kMediaTitle), "");
    EXPECT_EQ(rows[0].Text(kMediaSize), "0KB");
    EXPECT_EQ(rows[0].Path(), "");
    EXPECT_EQ(rows[1].kind, kRowMovies);
}

TEST(MediaRows, AVoiceMemoWithoutANameShowsItsTitle)
{
    plist_t named = Item("Recording 1", 1000, 10, nullptr, nullptr, nullptr, "/Recordings/1.m4a");
    plist_dict_set_item(named, "name", plist_new_string("Kitchen plans"));
    plist_t unnamed = Item("Recording 2", 1000, 10, nullptr, nullptr, nullptr, "/Recordings/2.m4a");
    // An empty name counts as no name, so this row falls back to its title, while the first memo's
    // name wins over its title.
    plist_dict_set_item(unnamed, "name", plist_new_string(""));
    Plist list(MediaList({named, unnamed}));
    const std::vector<ContentRow> rows = Rows(kRowVoiceMemos, list.get());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Text(kMediaTitle), "Kitchen plans");
    EXPECT_EQ(rows[1].Text(kMediaTitle), "Recording 2");
    EXPECT_EQ(rows[1].Text(kMediaGenre), "");
}

TEST(MediaRows, BooksHaveNoTimeOrSizeAndCarryTheirCatalog)
{
    // The item does hold a size of 999, so the empty size text and the zero size expected below
    // show that the book kind ignores the value rather than lacking it.
    plist_t catalog = MediaList({Item("Sea Stories", 0, 999, "Fiction", "R. Ballard", "", "/Books/s.epub")});
    plist_dict_set_item(catalog, "catalog", plist_new_string("UserBook"));
    plist_t other = MediaList({Item("Harbor Lights", 0, 5, "", "", "", "/Books/h.pdf")});
    plist_dict_set_item(other, "catalog", plist_new_string("PurchaseBook"));
    Plist books(plist_new_array());
    plist_array_append_item(books.get(), catalog);
    plist_array_append_item(books.get(), other);

    // The outer node is an array of catalogs whose items become one flat run of rows, and each row
    // keeps its catalog's name as its group.
    const std::vector<ContentRow> rows = Rows(kRowBooks, books.get());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Text(kMediaTime), "");
    EXPECT_EQ(rows[0].Text(kMediaSize), "");
    EXPECT_EQ(rows[0].size, 0u);
    EXPECT_EQ(rows[0].Group(), "UserBook");
    EXPECT_EQ(rows[1].Group(), "PurchaseBook");
    EXPECT_EQ(rows[0].kind, kRowBooks);
    // One catalog on its own.
    const std::vector<ContentRow> one = Rows(kRowBookCatalog, other);
    // The same catalog node, passed directly and not inside an array, gives its single row under
    // the other kind. It still belongs to books, so it is not freed here.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].kind, kRowBookCatalog);
    EXPECT_EQ(one[0].Group(), "PurchaseBook");
}

TEST(MediaRows, PlaylistsCarryTheirNames)
{
    plist_t road = MediaList({Item("A", 1, 1, "", "", "", "/a.mp3"), Item("B", 1, 1, "", "", "", "/b.mp3")});
    plist_dict_set_item(road, "name", plist_new_string("Road Trip"));
    Plist playlists(plist_new_array());
    plist_array_append_item(playlists.get(), road);
    const std::vector<ContentRow> rows = Rows(kRowPlaylists, playlists.get());
    ASSERT_EQ(rows.size(), 2u);
    // Looks at the second row, since the playlist's name has to reach each of its rows and not
    // just the first.
    EXPECT_EQ(rows[1].Group(), "Road Trip");
    EXPECT_EQ(rows[1].kind, kRowPlaylists);
}

TEST(MediaRows, HostileNodesAddNothing)
{
    EXPECT_TRUE(Rows(kRowMusic, nullptr).empty());
    Plist text(plist_new_string("not a list"));
    EXPECT_TRUE(Rows(kRowMusic, text.get()).empty());
    EXPECT_TRUE(Rows(kRowBooks, text.get()).empty());
    Plist list(MediaList({plist_new_string("not an item")}));
    EXPECT_EQ(Rows(kRowMusic, list.get()).size(), 1u);  // an empty row, not a crash
    // A kind outside the known ones adds no rows, even though the list itself holds an item.
    EXPECT_TRUE(Rows(99, list.get()).empty());
}

// MediaRowCount (the number beside a tree item) against the rows a fill
// builds, for every kind of node. The music list says "number" 5 but holds
// two items, as a list with skipped store purchases does.
struct RowCountCase {
    const char* name;
    int kind;
    // A function rather than a node, so that each test builds a fresh tree and frees it itself,
    // and registering the cases allocates none.
    plist_t (*node)();
    size_t rows;
};

plist_t MusicWithSkippedPurchases()
{
    plist_t list = MediaList({Item("A", 1, 1, "", "", "", "/a.mp3"), Item("B", 1, 1, "", "", "", "/b.mp3")});
    // Replaces the true count of 2 that MediaList stored, so code that trusts "number" would
    // report 5 rows.
    plist_dict_set_item(list, "number", plist_new_uint(5));
    return list;
}

// An array with four entries: a catalog of two items that claims 9, a catalog of one, an empty
// one, and a string that is no catalog. The rows to expect are 2 + 1 + 0 + 0 = 3.
plist_t TwoCatalogs()
{
    plist_t books = plist_new_array();
    plist_t own = MediaList({Item("S", 0, 1, "", "", "", "/s.epub"), Item("T", 0, 1, "", "", "", "/t.epub")});
    plist_dict_set_item(own, "catalog", plist_new_string("UserBook"));
    plist_dict_set_item(own, "number", plist_new_uint(9));
    plist_array_append_item(books, own);
    plist_array_append_item(books, MediaList({Item("H", 0, 1, "", "", "", "/h.pdf")}));
    plist_array_append_item(books, MediaList({}));
    plist_array_append_item(books, plist_new_string("not a catalog"));
    return books;
}

plist_t OneCatalog()
{
    return MediaList({Item("S", 0, 1, "", "", "", "/s.epub"), Item("T", 0, 1, "", "", "", "/t.epub")});
}

plist_t NotAList()
{
    return plist_new_string("not a list");
}

// Unlike NotAList, the outer shape is valid here and only the items are of the wrong type, so each
// of them still counts as a row.
plist_t ListOfStrings()
{
    return MediaList({plist_new_string("not an item"), plist_new_string("nor this")});
}

class RowCountTest : public ::testing::TestWithParam<RowCountCase> {};

TEST_P(RowCountTest, CountsTheRowsAFillBuilds)
{
    const RowCountCase& c = GetParam();
    Plist node(c.node());
    // The fixed number comes first: comparing the count only with the built rows would pass if
    // both were wrong in the same way.
    EXPECT_EQ(MediaRowCount(c.kind, node.get()), c.rows);
    EXPECT_EQ(MediaRowCount(c.kind, node.get()), Rows(c.kind, node.get()).size());
}

// Some nodes appear under several kinds because the kind decides the shape that is expected.
// OneCatalog gives 2 rows as a single catalog or playlist but 0 as kRowBooks, which needs an array
// of catalogs at the top. The names become parts of the test names, so they must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Nodes, RowCountTest,
    ::testing::Values(RowCountCase{"MusicWithSkippedPurchases", kRowMusic, MusicWithSkippedPurchases, 2},
                      RowCountCase{"VoiceMemos", kRowVoiceMemos, MusicWithSkippedPurchases, 2},
                      RowCountCase{"BooksOfEveryCatalog", kRowBooks, TwoCatalogs, 3},
                      RowCountCase{"PlaylistsOfEveryPlaylist", kRowPlaylists, TwoCatalogs, 3},
                      RowCountCase{"OneCatalog", kRowBookCatalog, OneCatalog, 2},
                      RowCountCase{"OnePlaylist", kRowPlaylist, OneCatalog, 2},
                      RowCountCase{"AListGivenAsBooks", kRowBooks, OneCatalog, 0},
                      RowCountCase{"NotAList", kRowMusic, NotAList, 0},
                      RowCountCase{"NotAnArray", kRowPlaylists, NotAList, 0},
                      RowCountCase{"ItemsThatAreNotDictionaries", kRowMusic, ListOfStrings, 2},
                      RowCountCase{"UnknownKind", 99, OneCatalog, 0}),
    [](const ::testing::TestParamInfo<RowCountCase>& info) { return std::string(info.param.name); });

TEST(MediaRows, ListItemCountCountsTheItemArray)
{
    Plist list(MusicWithSkippedPurchases());
    // Takes no kind and gives 2, the length of the array, not the 5 stored under "number".
    EXPECT_EQ(ListItemCount(list.get()), 2u);
    EXPECT_EQ(ListItemCount(nullptr), 0u);
    Plist text(NotAList());
    EXPECT_EQ(ListItemCount(text.get()), 0u);
}

// Four songs in a fixed order; the tests compare row indexes 0 to 3, so adding or moving a song
// changes their expected values. The last one has only a title, to cover empty genre, artist and
// album.
class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Plist list(MediaList({
            Item("Morning Tide", 1000, 100, "Folk", "The Lanterns", "Harbour Songs", "/1.mp3"),
            Item("Evening Hymn", 1000, 100, "folk", "Cape Choir", "Hymns", "/2.mp3"),
            Item("Open Water", 1000, 100, "Pop", "Marina Cole", "Open Water", "/3.mp3"),
            Item("Quiet", 1000, 100, "", "", "", "/4.mp3"),
        }));
        // The list is freed when SetUp returns while the tests go on using the snapshot, so the
        // snapshot cannot lean on the plist nodes.
        snapshot.Assign(Rows(kRowMusic, list.get()), kMaxTextColumns, true);
    }
    ContentSnapshot snapshot;
};

TEST_F(SnapshotTest, GenresDifferingInCaseAreTwoFilterRowsThatEachShowBoth)
{
    const std::vector<wxString> genres = BuildFilterValues(snapshot.Rows(), kMediaGenre);
    // The values keep their spelling and follow the order of the rows after the leading "(All)",
    // with the empty genre as an entry of its own. Matching ignores case, so either spelling
    // selects rows 0 and 1.
    EXPECT_EQ(genres, (std::vector<wxString>{"(All)", "Folk", "folk", "Pop", ""}));
    EXPECT_EQ(snapshot.FilterEquals(kMediaGenre, "Folk"), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(snapshot.FilterEquals(kMediaGenre, "folk"), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(snapshot.FilterEquals(kMediaGenre, ""), (std::vector<uint32_t>{3}));
    EXPECT_EQ(snapshot.FilterEquals(kMediaAlbum, "open water"), (std::vector<uint32_t>{2}));
}

TEST_F(SnapshotTest, SearchLooksAtTitleGenreArtistAndAlbumOnly)
{
    EXPECT_EQ(snapshot.Search("LANTERN"), (std::vector<uint32_t>{0}));
    // Row 2 matches in both its title and its album but is listed once.
    EXPECT_EQ(snapshot.Search("water"), (std::vector<uint32_t>{2}));
    EXPECT_EQ(snapshot.Search("e"), (std::vector<uint32_t>{0, 1, 2, 3}));
    // Each fixture song has 100 bytes and 1000 ms, so its size text ends in KB and its time reads
    // 0:0:1. Searching those columns would return all four rows instead of none.
    EXPECT_TRUE(snapshot.Search("kb").empty());     // the size column
    EXPECT_TRUE(snapshot.Search("0:0:1").empty());  // the time column
    // An empty search text is no restriction and returns every row.
    EXPECT_EQ(snapshot.Search("").size(), 4u);
}

TEST(Snapshot, PersonalListsSearchEveryShownText)
{
    std::vector<ContentRow> rows(2);
    const std::string_view ada[kMaxTextColumns] = {"Ada", "", "ada@example.org", "", "", ""};
    const std::string_view bo[kMaxTextColumns] = {"Bo", "", "", "hidden beyond the shown columns", "", ""};
    rows[0].SetTexts(ada, "", "");
    rows[1].SetTexts(bo, "", "");
    ContentSnapshot snapshot;
    // With three shown columns only indexes 0 to 2 are searched. The mail address sits at index 2
    // and is found; the text at index 3 is not.
    snapshot.Assign(rows, 3, false);
    EXPECT_EQ(snapshot.Search("example"), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(snapshot.Search("hidden").empty());
}

TEST(FilterValues, TheAllRowIsNeverRepeated)
{
    std::vector<ContentRow> rows(3);
    // The artist is the fifth text. Here it equals the label that BuildFilterValues puts first, so
    // three rows with "(All)", "B" and "B" must give just two entries.
    const std::string_view all[kMaxTextColumns] = {"", "", "", "", "(All)", ""};
    const std::string_view b[kMaxTextColumns] = {"", "", "", "", "B", ""};
    rows[0].SetTexts(all, "", "");
    rows[1].SetTexts(b, "", "");
    rows[2].SetTexts(b, "", "");
    EXPECT_EQ(BuildFilterValues(rows, kMediaArtist), (std::vector<wxString>{"(All)", "B"}));
}

struct TypeCase {
    const char* type;
    int index;
};
class DeviceTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DeviceTypeTest, PictureByTypeText)
{
    EXPECT_EQ(DeviceTypeIndex(GetParam().type), GetParam().index);
}

// Index 3 is the fallback for text that names none of the three types, the empty string included.
// Lower-case "iphone" lands there too, so the match respects case. The last case holds both names
// and expects 1: "iPhone" wins over "iPod" even though it comes later in the text, so the order of
// the checks matters.
INSTANTIATE_TEST_SUITE_P(Types, DeviceTypeTest,
                         ::testing::Values(TypeCase{"iPad4,1", 0}, TypeCase{"iPhone6,1", 1}, TypeCase{"iPod5,1", 2},
                                           TypeCase{"iphone", 3}, TypeCase{"", 3}, TypeCase{"Watch", 3},
                                           TypeCase{"iPod with iPhone in its name", 1}));

}  // namespace
