// Rows of the picture lists and of the contacts, conversations, notes and
// bookmarks lists, built from small record fixtures written here.
#include "personal_rows.h"

#include "ferrule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Null stays null, so a fixture can leave a field missing, which differs from Dup("") and its
// allocated empty string.
char* Dup(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

template <typename T>
T* New()
{
    // calloc zeroes the block, so every link and text a test does not set reads as null. No
    // constructor runs, so T has to be a plain C struct.
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Copying into a std::string makes EXPECT_EQ compare characters with a literal instead of
// pointers.
std::string Cell(const ContentRow& row, int column) { return std::string(row.TextUtf8(column)); }

ContactRecord* Contact(const char* name, const char* phone, const char* email, const char* address)
{
    // The contact gets one value node per kind, in the order phone, email, address, even for an
    // empty text: Contact("Rossi Marco", "", "", "") has three nodes with empty strings.
    ContactRecord* contact = New<ContactRecord>();
    contact->name = Dup(name);
    const char* kinds[3] = {"phone", "email", "address"};
    const char* values[3] = {phone, email, address};
    ContactValue* last = nullptr;
    for (int i = 0; i < 3; ++i) {
        ContactValue* value = New<ContactValue>();
        value->kind = Dup(kinds[i]);
        value->value = Dup(values[i]);
        // The conditional below picks the pointer to fill: contact->values on the first pass, when
        // last is null, and the previous node's next after that.
        value->prev = last;
        (last != nullptr ? last->next : contact->values) = value;
        last = value;
    }
    return contact;
}

BookmarkNode* Node(BookmarkNode* parent, const char* name, const char* url)
{
    // The node is appended as the last child, so the order of the calls is the order of siblings
    // that the row checks rely on. A null parent makes a root.
    BookmarkNode* node = New<BookmarkNode>();
    node->name = Dup(name);
    node->url = Dup(url);
    node->parent = parent;
    if (parent != nullptr) {
        // The old last_child is needed twice, for prev and to decide between next and first_child,
        // so it may be replaced only after both.
        node->prev = parent->last_child;
        (parent->last_child != nullptr ? parent->last_child->next : parent->first_child) = node;
        parent->last_child = node;
    }
    return node;
}

TEST(PersonalRowsTest, PictureRowsShowNameTimeAndSizeAndKeepPathAndCategory)
{
    std::vector<PictureItem> pictures(2);
    // 12800 / 1024 is 12.5, shown with two decimals as 12.50KB.
    pictures[0] = {"IMG_0001", "/DCIM/100APPLE/IMG_0001.JPG", "2014/01/05 09:30:00", 12800};
    // An empty time and a zero size are valid input; zero shows as 0KB without decimals.
    pictures[1] = {wxString::FromUTF8("Été"), wxString::FromUTF8("/Photos/Été.jpeg"), "", 0};
    // The 12 is not a count: it comes back as the kind of the row.
    const std::vector<ContentRow> rows = PictureRows(pictures, 12);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Cell(rows[0], kPictureTitle), "IMG_0001");
    EXPECT_EQ(Cell(rows[0], kPictureTime), "2014/01/05 09:30:00");
    EXPECT_EQ(Cell(rows[0], kPictureSize), "12.50KB");
    EXPECT_EQ(rows[0].Path(), "/DCIM/100APPLE/IMG_0001.JPG");
    EXPECT_EQ(rows[0].size, 12800u);
    EXPECT_EQ(rows[0].kind, 12);
    EXPECT_EQ(rows[1].Text(kPictureTitle), wxString::FromUTF8("Été"));
    EXPECT_EQ(Cell(rows[1], kPictureSize), "0KB");
}

TEST(PersonalRowsTest, ContactWithoutValuesShowsItsNameAndThreeEmptyCells)
{
    ContactRecord* bare = Contact("Rossi Marco", "", "", "");
    ContactRecord* full = Contact("Vance Eleanor", "+14155550132;41555", "eleanor@example.com", "home: 1 Market St");
    // The null sits in the middle, so bare is entry 2 here but row 1 below; row numbers do not
    // follow the index.
    const std::vector<ContactRecord*> index = {full, nullptr, bare};
    const std::vector<ContentRow> rows = ContactRows(index);
    ASSERT_EQ(rows.size(), 2u) << "a null entry has no row";
    EXPECT_EQ(Cell(rows[0], kContactName), "Vance Eleanor");
    EXPECT_EQ(Cell(rows[0], kContactPhone), "+14155550132;41555");
    EXPECT_EQ(Cell(rows[0], kContactEmail), "eleanor@example.com");
    EXPECT_EQ(Cell(rows[0], kContactAddress), "home: 1 Market St");
    // row_data is the record's own address, so the records are released only after the last check.
    EXPECT_EQ(rows[0].row_data, full);
    EXPECT_EQ(Cell(rows[1], kContactName), "Rossi Marco");
    for (int column : {kContactPhone, kContactEmail, kContactAddress})
        EXPECT_EQ(Cell(rows[1], column), "") << column;
    EXPECT_EQ(rows[1].row_data, bare);
    // The two contacts are not linked to each other, so each needs its own call.
    FerruleFreeContactList(full);
    FerruleFreeContactList(bare);
}

TEST(PersonalRowsTest, ConversationRowsShowNameAndHandleAndMissingTextsAsEmptyCells)
{
    ChatRecord* first = New<ChatRecord>();
    first->contact_name = Dup("Müller Jürgen");
    first->title = Dup("301234567");
    ChatRecord* second = New<ChatRecord>();  // no messages: no title, no name
    first->next = second;
    second->prev = first;
    const std::vector<ContentRow> rows = ConversationRows(first);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Text(kConversationName), wxString::FromUTF8("Müller Jürgen"));
    EXPECT_EQ(Cell(rows[0], kConversationPhone), "301234567");
    EXPECT_EQ(rows[0].row_data, first);
    // The null name and title left by calloc must come out as empty cells.
    EXPECT_EQ(Cell(rows[1], kConversationName), "");
    EXPECT_EQ(Cell(rows[1], kConversationPhone), "");
    EXPECT_EQ(rows[1].row_data, second);
    // The second record hangs on first->next, so the head alone is passed.
    FerruleFreeChatList(first);
}

TEST(PersonalRowsTest, NoteContentShowsItsSourceOnOneLineAndIsCutWhenLong)
{
    NoteRecord* html = New<NoteRecord>();
    html->subject = Dup("Meeting");
    html->content = Dup("<div><b>Agenda</b></div>\n<div>Budget &amp; plan</div>");
    html->contentType = Dup("text/html");
    NoteRecord* long_note = New<NoteRecord>();
    // 2000 characters of two UTF-8 bytes each make 4000 bytes, so a cut counted in bytes would
    // give another length than one counted in characters.
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "é";
    long_note->subject = Dup("Long");
    long_note->content = Dup(body.c_str());
    long_note->contentType = Dup("");
    NoteRecord* empty = New<NoteRecord>();
    html->next = long_note;
    long_note->prev = html;
    long_note->next = empty;
    empty->prev = long_note;

    const std::vector<ContentRow> rows = NoteRows(html);
    ASSERT_EQ(rows.size(), 3u);
    // Only the line break changes, to a space; tags and the &amp; entity stay as written.
    EXPECT_EQ(Cell(rows[0], kNoteContent), "<div><b>Agenda</b></div> <div>Budget &amp; plan</div>");
    EXPECT_EQ(Cell(rows[0], kNoteContentType), "text/html");
    EXPECT_EQ(rows[1].Text(kNoteContent).length(), kNoteCellLimit) << "cut at a character boundary";
    EXPECT_EQ(Cell(rows[2], kNoteTitle), "");
    EXPECT_EQ(Cell(rows[2], kNoteContent), "");
    EXPECT_EQ(rows[2].row_data, empty);
    FerruleFreeNoteList(html);
}

TEST(PersonalRowsTest, EveryBookmarkOfTheTreeHasARowWithItsFolderPath)
{
    // The root has a null url while the folders below have an empty one; both must count as
    // folders.
    BookmarkNode* root = Node(nullptr, "Bookmark", nullptr);
    Node(root, "Wikipedia", "https://www.wikipedia.org/");
    BookmarkNode* favorites = Node(root, "Favorites", "");
    Node(favorites, "Debian", "https://www.debian.org/");
    BookmarkNode* projects = Node(favorites, "Projects", "");
    Node(projects, "Tracker", "https://tracker.example/");
    // A folder without children adds nothing, so the expected count stays at three.
    Node(root, "Empty", "");

    const std::vector<ContentRow> rows = BookmarkRows(root);
    ASSERT_EQ(rows.size(), 3u) << "folders have no row of their own";
    // Rows follow the tree depth first: Wikipedia, then Debian inside Favorites, then Tracker
    // inside Projects.
    EXPECT_EQ(Cell(rows[0], kBookmarkTitle), "Wikipedia");
    EXPECT_EQ(Cell(rows[0], kBookmarkFolder), "Bookmark") << "directly under the root";
    EXPECT_EQ(Cell(rows[1], kBookmarkTitle), "Debian");
    // The root's name is left out below the first level: Bookmark, Favorites, Projects becomes
    // Favorites/Projects.
    EXPECT_EQ(Cell(rows[1], kBookmarkFolder), "Favorites");
    EXPECT_EQ(Cell(rows[2], kBookmarkTitle), "Tracker");
    EXPECT_EQ(Cell(rows[2], kBookmarkFolder), "Favorites/Projects") << "deeper than the second level";
    EXPECT_EQ(Cell(rows[2], kBookmarkUrl), "https://tracker.example/");
    EXPECT_TRUE(BookmarkRows(nullptr).empty());
    FerruleFreeBookmarkTree(root);
}

}  // namespace
