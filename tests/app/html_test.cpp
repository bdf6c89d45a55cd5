// Personal-data HTML export: rows, escaping, the note sanitiser, the
// template renderer and the worker's finishing handshake.
#include "app_test_support.h"

#include "app_events.h"
#include "bookmark_walk.h"
#include "export_engine.h"
#include "ferrule.h"
#include "html_sanitizer.h"
#include "language.h"
#include "paths.h"
#include "personal_export.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The copy comes from malloc, as record strings must when the Ferrule free functions release them.
// Null stays null, so a test can tell a missing field from an empty one.
char* Dup(const char* text) { return text ? strdup(text) : nullptr; }

// Zeroed memory stands in for a constructor, so links and strings a test does not set are null and
// numbers are 0. It fits plain C structs alone, since no constructor runs.
template <typename T>
T* New()
{
    return static_cast<T*>(calloc(1, sizeof(T)));
}

// Builds one contact with three values in the fixed order phone, email, address. An empty string
// still makes a value node, which is how a test gets a value row with nothing in it. The contact's
// own next and prev stay null until the caller links it into a list.
ContactRecord* Contact(const char* name, const char* phone, const char* email, const char* address)
{
    ContactRecord* contact = New<ContactRecord>();
    contact->name = Dup(name);
    const char* kinds[3] = {"phone", "email", "address"};
    const char* values[3] = {phone, email, address};
    ContactValue* last = nullptr;
    for (int i = 0; i < 3; ++i) {
        ContactValue* value = New<ContactValue>();
        value->kind = Dup(kinds[i]);
        value->value = Dup(values[i]);
        // The conditional below picks the pointer to fill: on the first pass last is null and the
        // node becomes the head of contact->values, later it is hung on last->next. Both
        // directions must be set, because the list is doubly linked.
        value->prev = last;
        (last ? last->next : contact->values) = value;
        last = value;
    }
    return contact;
}

// Leaves the list links null; the caller joins messages to each other and to their chat. A null
// text or date is kept as null.
MessageRecord* Message(const char* text, const char* date, int from_me)
{
    MessageRecord* message = New<MessageRecord>();
    message->text = Dup(text);
    message->date = Dup(date);
    message->is_from_me = from_me;
    return message;
}

// Gives each test its own temporary folder, which holds the template and also receives the
// exported documents. A folder listing therefore shows template.html beside whatever the export
// wrote.
class HtmlExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = out_.path();
        template_ = folder_ + "/template.html";
        // The title and table tags stand on lines of their own because RenderTemplate inserts its
        // text after the line holding the opening tag. The unnamed stream is destroyed at the end
        // of this statement, so the file is flushed and closed before a test reads it.
        std::ofstream(template_) << "<html>\n<head>\n<title>\n</title>\n</head>\n<body>\n<table>\n</table>\n</body>\n</html>";
    }
    // The selected numbers are zero-based positions in rows, not record IDs. The job takes over
    // the pointers and not the records behind them, so the records have to outlive the export. The
    // progress and control members are left alone here; the worker test sets them itself.
    PersonalExportJob MakeJob(int kind, const std::vector<void*>* rows, std::vector<int> selected)
    {
        PersonalExportJob job;
        job.kind = kind;
        job.row_data = *rows;
        job.selected_rows = std::move(selected);
        job.target_folder = wxString::FromUTF8(folder_.c_str());
        return job;
    }
    std::string Read(const std::string& name) { return apptest::ReadFile(folder_ + "/" + name); }

    simtest::TempDir out_;
    std::string folder_;
    std::string template_;
};

// FormatRow appends to the vector instead of replacing it, so two calls leave two entries. The
// flag chooses th cells when true and td cells when false, and a whole row is one string without a
// line break.
TEST(FormatRowTest, HeaderAndDataCellsAreEscapedOnOneLine)
{
    std::vector<std::string> rows;
    FormatRow(rows, true, {"A", "B"});
    FormatRow(rows, false, {"x<y", "\"q\" & r>"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "<tr><th>A</th><th>B</th></tr>");
    EXPECT_EQ(rows[1], "<tr><td>x&lt;y</td><td>&quot;q&quot; &amp; r&gt;</td></tr>");
}

TEST(SanitizerTest, HostileMarkupIsDroppedAndFormattingStays)
{
    // A case lists fragments that must be in the result and fragments that must not. Fragments are
    // used instead of whole results so that a case pins just the point it is about.
    struct Case {
        const char* input;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {"<p>Hi <b>bold</b> <i>it</i> <u>u</u></p>", {"<p>", "<b>bold</b>", "<i>it</i>", "<u>u</u>"}, {}},
        {"<script>alert(1)</script>ok", {"ok"}, {"script", "alert"}},
        {"<div onload=\"steal()\" align=\"center\">t</div>", {"<div align=\"center\">t</div>"}, {"onload", "steal"}},
        {"<img src=x onerror=alert(1)>after", {"after"}, {"onerror", "img"}},
        {"<a href=\"javascript:alert(1)\">l</a>", {">l</a>"}, {"javascript"}},
        {"<a href=\" \tJaVaScRiPt:alert(1)\">l</a>", {">l</a>"}, {"alert"}},
        {"<a href=\"data:text/html,x\">d</a>", {">d</a>"}, {"data:"}},
        {"<a href=\"https://ok.example/p?a=1&amp;b=2\">w</a>", {"href=\"https://ok.example/p?a=1&amp;b=2\""}, {}},
        {"<style>body{display:none}</style>seen", {"seen"}, {"style", "display"}},
        {"<iframe src=\"https://x.example\"></iframe><object data=x></object>rest", {"rest"}, {"iframe", "object"}},
        {"<p>k</p><embed src=x>", {"<p>k</p>"}, {"embed"}},
        {"<span style=\"background:url(javascript:x)\">r</span>", {"<span>r</span>"}, {"url("}},
        {"<svg onload=alert(1)><circle/></svg>x", {"x"}, {"svg", "onload"}},
        {"<html><head><title>T</title></head><body><strong>x</strong></body></html>", {"<strong>x</strong>"},
         {"title", "head"}},
        {"a < b & c", {"a &lt; b &amp; c"}, {}},
        {"<custom-tag>kept text</custom-tag>", {"kept text"}, {"custom-tag"}},
        {"<form action=x><input value=1>f</form>", {}, {"form", "input"}},
    };
    // Two kinds of removal are told apart here. For script and style the content goes with the
    // element, so "<script>alert(1)</script>ok" keeps "ok" but not "alert". For an unknown element
    // such as custom-tag just the tags go and "kept text" stays.
    for (const Case& c : cases) {
        const std::string out = SanitizeHtml(c.input);
        for (const char* text : c.present)
            EXPECT_NE(out.find(text), std::string::npos) << c.input << " -> " << out;
        // The search covers the whole result, text included, so a word listed as absent must not
        // also occur in text that the case expects to keep.
        for (const char* text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << c.input << " -> " << out;
    }
    // Empty input gives an empty string, with no wrapping html or body element added around it.
    EXPECT_EQ(SanitizeHtml(""), "");
}

// Inline CSS can fetch a remote picture as soon as the document is opened or
// lay a layer over the whole page; no style attribute survives, while the
// element that carried it (and so its formatting) stays.
TEST(SanitizerTest, EveryStyleAttributeIsDropped)
{
    // Whole results are compared here, unlike in the fragment cases, so a leftover space or an
    // empty style attribute would also fail. The cases include an upper-case STYLE and an empty
    // value, and they show that align and color on the same element are kept.
    struct Case {
        const char* input;
        const char* output;
    } cases[] = {
        {"<span style=\"background-image:-webkit-image-set('http://tracker.example/p.png' 1x)\">seen</span>",
         "<span>seen</span>"},
        {"<div style=\"position:fixed;top:0;left:0;width:100%;height:100%;background:#fff\">Pay here</div>",
         "<div>Pay here</div>"},
        {"<b style=\"color:red\">red</b>", "<b>red</b>"},
        {"<p STYLE=\"content:url(https://x.example/a)\" align=\"right\">r</p>", "<p align=\"right\">r</p>"},
        {"<font color=\"#c00\" style=\"\">kept colour</font>", "<font color=\"#c00\">kept colour</font>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SanitizeHtml(c.input), c.output) << c.input;
}

TEST(SanitizerTest, LineBreaksBecomeReferencesSoTheMarkupFitsOnOneLine)
{
    // A carriage return followed by a line feed counts as one break, so "two\r\nthree" gives a
    // single &#10; and not two.
    EXPECT_EQ(SanitizeHtml("<pre>one\ntwo\r\nthree</pre>"), "<pre>one&#10;two&#10;three</pre>");
    // The break between two elements matters as much as one inside text: a raw line feed left
    // there would split a table row over two lines of the document.
    EXPECT_EQ(SanitizeHtml("<p>a</p>\n<p>b</p>").find('\n'), std::string::npos);
}

// What a note's body becomes in the document, by its content type: only HTML
// goes through the sanitiser; everything else is text that must show as
// written, including what merely looks like a tag.
struct NoteBodyCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // characters GoogleTest accepts in a name.
    const char* name;
    // May be null for a note without a body, which is expected to give empty markup.
    const char* content;
    // Null and empty are both treated as plain text, so a note that does not state its type is
    // escaped and not parsed as markup.
    const char* content_type;
    const char* markup;
};

// GoogleTest finds this by argument-dependent lookup and uses it when it describes a parameter.
// Without it the struct would be printed as raw bytes.
void PrintTo(const NoteBodyCase& c, std::ostream* out) { *out << c.name; }

class NoteBodyTest : public ::testing::TestWithParam<NoteBodyCase> {};

TEST_P(NoteBodyTest, BodyIsSanitisedOnlyWhenItIsHtml)
{
    const NoteBodyCase& c = GetParam();
    EXPECT_EQ(NoteContentHtml(c.content, c.content_type), c.markup);
}

// The line break row traces as follows: the line feed, the carriage return with line feed and the
// lone carriage return give one <br> each, and the double line feed gives two, five in all. The
// type match ignores leading space, letter case and anything after the semicolon, so " Text/HTML;
// charset=utf-8" still counts as HTML.
const NoteBodyCase kNoteBodies[] = {
    {"ComparisonInPlainText", "if a<b then c>d", "text/plain", "if a&lt;b then c&gt;d"},
    {"AddressInAnglesInPlainText", "Mail Joe <joe@example.com>", "text/plain", "Mail Joe &lt;joe@example.com&gt;"},
    {"TagLikeTextInPlainText", "<b>not bold</b> & \"quoted\"", "text/plain",
     "&lt;b&gt;not bold&lt;/b&gt; &amp; &quot;quoted&quot;"},
    {"EveryKindOfLineBreak", "one\ntwo\r\nthree\rfour\n\nsix", "text/plain", "one<br>two<br>three<br>four<br><br>six"},
    {"EmptyContentTypeIsText", "x<y", "", "x&lt;y"},
    {"MissingContentTypeIsText", "x<y", nullptr, "x&lt;y"},
    {"OtherTypeIsText", "<i>t</i>", "text/rtf", "&lt;i&gt;t&lt;/i&gt;"},
    {"HtmlKeepsItsFormatting", "<b>bold</b> <i>it</i>", "text/html", "<b>bold</b> <i>it</i>"},
    {"HtmlTypeInAnyCaseWithParameters", "<u>u</u>", " Text/HTML; charset=utf-8", "<u>u</u>"},
    {"HtmlIsSanitised", "<b style=\"position:fixed\" onclick=\"x()\">b</b><script>x()</script>", "text/html",
     "<b>b</b>"},
    {"NoContent", nullptr, "text/plain", ""},
};

// The lambda replaces the default numeric suffix with the case's name, so a failure names the case
// and adding a row does not renumber the others.
INSTANTIATE_TEST_SUITE_P(Notes, NoteBodyTest, ::testing::ValuesIn(kNoteBodies),
                         [](const ::testing::TestParamInfo<NoteBodyCase>& info) { return info.param.name; });

TEST_F(HtmlExportTest, TitleFollowsTheTitleLineAndEveryTableGetsTheRows)
{
    // The opening tags here have company: title shares its line with its old text and closing tag,
    // and one table carries an attribute. Insertion works by line, so the new title lands after
    // the whole first line and the old one is not replaced.
    std::ofstream(template_) << "<head><title>Old</title></head>\n<table class=a>\n</table>\n<table>\n</table>";
    ASSERT_TRUE(RenderTemplate("Notes & more", template_, folder_ + "/out.html", {"<tr>1</tr>", "<tr>2</tr>"}));
    // The ampersand in the title comes out unchanged, so RenderTemplate writes title and rows as
    // given and escaping belongs to whoever builds them. Both tables receive the same two rows,
    // and the last line gains a line feed the template did not have.
    EXPECT_EQ(Read("out.html"),
              "<head><title>Old</title></head>\nNotes & more\n<table class=a>\n<tr>1</tr>\n<tr>2</tr>\n</table>\n"
              "<table>\n<tr>1</tr>\n<tr>2</tr>\n</table>\n");
}

TEST_F(HtmlExportTest, MissingTemplateWritesNothingAndKeepsTheOlderDocument)
{
    std::ofstream(folder_ + "/Notes.html") << "older";
    // The template has to be opened before the target is truncated; in the other order a missing
    // template would leave an empty file in place of the older document.
    EXPECT_FALSE(RenderTemplate("Note", folder_ + "/none.html", folder_ + "/Notes.html", {}));
    EXPECT_EQ(Read("Notes.html"), "older");
    // A target in a folder that does not exist is also reported as false, even though the template
    // is readable.
    EXPECT_FALSE(RenderTemplate("Note", template_, folder_ + "/no/such/Notes.html", {}));
}

TEST_F(HtmlExportTest, ContactWithThreeEmptyValuesGivesOneContactRowAndThreeValueRows)
{
    ContactRecord* first = Contact("Ann <Admin>", "", "", "");
    ContactRecord* second = Contact("Bob", "+1 555", "bob@example.com", "1 Harbour St");
    // Both links are set because the two contacts form one list, which is later freed from its
    // head. The rows vector holds the same records a second time as plain pointers and owns
    // nothing.
    first->next = second;
    second->prev = first;
    std::vector<void*> rows = {first, second};
    PersonalExportJob job = MakeJob(PERSONAL_CONTACTS, &rows, {0, 1});
    ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    const std::string doc = Read("Contacts.html");
    EXPECT_NE(doc.find("<title>\nContacts\n</title>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<tr><th>ID</th><th>Name</th><th>Type</th><th>Value</th></tr>"), std::string::npos);
    // A contact takes one row with its number, name and two dashes, followed by a row per value
    // whose first two cells are blank. The number is the position plus one, so selected row 0 is
    // shown as 1. Empty values are not skipped, which is why Ann has three value rows.
    EXPECT_NE(doc.find("<tr><td>1</td><td>Ann &lt;Admin&gt;</td><td>-</td><td>-</td></tr>\n"
                       "<tr><td></td><td></td><td>phone</td><td></td></tr>\n"
                       "<tr><td></td><td></td><td>email</td><td></td></tr>\n"
                       "<tr><td></td><td></td><td>address</td><td></td></tr>\n"
                       "<tr><td>2</td><td>Bob</td>"),
              std::string::npos)
        << doc;
    FerruleFreeContactList(first);
}

// The document's title, file name and column headers are looked up when the
// worker writes it, in the language chosen then.
TEST_F(HtmlExportTest, ExportInGermanNamesTheDocumentAndItsHeadersInGerman)
{
    ContactRecord* contact = Contact("Ann", "+1 555", "", "");
    std::vector<void*> rows = {contact};
    PersonalExportJob job = MakeJob(PERSONAL_CONTACTS, &rows, {0});
    {
        // The German locale object lives just for this block, so the export runs while it is
        // applied and the checks run after it is destroyed.
        LanguageLocale german(QFF_LANGUAGE_FOLDER);
        ASSERT_TRUE(german.Apply(kLanguageGerman));
        ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    }
    const std::string doc = Read("Kontakte.html");
    EXPECT_NE(doc.find("<title>\nKontakte\n</title>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<tr><th>Nr.</th><th>Name</th><th>Typ</th><th>Wert</th></tr>"), std::string::npos) << doc;
    // Guards against the document being written under its English name as well.
    EXPECT_FALSE(fs::exists(folder_ + "/Contacts.html"));
    FerruleFreeContactList(contact);
}

TEST_F(HtmlExportTest, ConversationOfTwoMessagesGivesThreeRowsWithEscapedText)
{
    ChatRecord* chat = New<ChatRecord>();
    chat->title = Dup("+15550100");
    chat->contact_name = nullptr;  // no matching contact: empty cell
    // The two messages differ in direction and in having text. The flag 1 must be shown as Sent
    // and 0 as Received, and the null text of the second must give an empty cell without dropping
    // its row.
    MessageRecord* sent = Message("see <b>this</b>", "2014-01-05 09:30:00", 1);
    MessageRecord* received = Message(nullptr, "2014-01-05 09:31:00", 0);
    sent->next = received;
    received->prev = sent;
    chat->first_message = sent;
    chat->last_message = received;
    std::vector<void*> rows = {chat};
    PersonalExportJob job = MakeJob(PERSONAL_MESSAGES, &rows, {0});
    ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    const std::string doc = Read("Messages.html");
    // The conversation's own row carries the number, the empty contact cell, the title and dashes
    // in the message columns. Message rows leave the first three cells blank. The closing table
    // tag at the end of the expected text proves that no fourth row follows.
    EXPECT_NE(doc.find("<tr><td>1</td><td></td><td>+15550100</td><td>-&gt;</td><td>-</td><td>-</td><td>-</td></tr>\n"
                       "<tr><td></td><td></td><td></td><td>-&gt;</td><td>2014-01-05 09:30:00</td><td>Sent</td>"
                       "<td>see &lt;b&gt;this&lt;/b&gt;</td></tr>\n"
                       "<tr><td></td><td></td><td></td><td>-&gt;</td><td>2014-01-05 09:31:00</td><td>Received</td>"
                       "<td></td></tr>\n</table>"),
              std::string::npos)
        << doc;
    FerruleFreeChatList(chat);
}

TEST_F(HtmlExportTest, HostileNoteIsHarmlessKeepsFormattingAndASecondExportReplaces)
{
    NoteRecord* note = New<NoteRecord>();
    note->subject = Dup("Plan <1>");
    // The body hides the same word in three places, an event attribute, a link target and a script
    // element, so one search for it later covers all three.
    note->content = Dup("<div onload=\"evil()\"><b>Bold</b> <a href=\"javascript:evil()\">x</a>"
                        "<script>evil()</script></div>");
    note->contentType = Dup("text/html");
    std::vector<void*> rows = {note};
    PersonalExportJob job = MakeJob(PERSONAL_NOTES, &rows, {0});
    ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    // Run twice on purpose: the second export meets the document of the first.
    ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    // The exact listing shows that the second run replaced the document and left neither a
    // numbered copy nor a temporary file behind.
    EXPECT_EQ(apptest::ListFolder(folder_), (std::vector<std::string>{"Notes.html", "template.html"}));
    const std::string doc = Read("Notes.html");
    // The title is the singular "Note" although the file is called Notes.html; the two names are
    // separate.
    EXPECT_NE(doc.find("<title>\nNote\n</title>"), std::string::npos);
    EXPECT_NE(doc.find("<td>Plan &lt;1&gt;</td>"), std::string::npos);
    EXPECT_NE(doc.find("<b>Bold</b>"), std::string::npos);
    EXPECT_EQ(doc.find("evil"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("script"), std::string::npos);
    EXPECT_NE(doc.find("<td>text/html</td>"), std::string::npos);
    FerruleFreeNoteList(note);
}

TEST_F(HtmlExportTest, PlainTextNotesKeepEveryCharacterAndTheirLineBreaks)
{
    NoteRecord* first = New<NoteRecord>();
    first->subject = Dup("Maths");
    first->content = Dup("if a<b then c>d");
    first->contentType = Dup("text/plain");
    NoteRecord* second = New<NoteRecord>();
    second->subject = Dup("Contact");
    second->content = Dup("Mail Joe <joe@example.com>\nor call");
    // An empty type must lead to the same escaping as text/plain, while its own cell in the row
    // stays empty.
    second->contentType = Dup("");
    first->next = second;
    second->prev = first;
    std::vector<void*> rows = {first, second};
    PersonalExportJob job = MakeJob(PERSONAL_NOTES, &rows, {0, 1});
    ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    const std::string doc = Read("Notes.html");
    // The line feed at the start and the table end tag pin the rows from both sides. The break
    // inside the second note has become <br>, which keeps that row on one line.
    EXPECT_NE(doc.find("\n<tr><td>1</td><td>Maths</td><td>if a&lt;b then c&gt;d</td><td>text/plain</td></tr>\n"
                       "<tr><td>2</td><td>Contact</td><td>Mail Joe &lt;joe@example.com&gt;<br>or call</td><td></td>"
                       "</tr>\n</table>"),
              std::string::npos)
        << doc;
    FerruleFreeNoteList(first);
}

TEST_F(HtmlExportTest, BookmarksNameTheirFolder)
{
    // The root gets a name to show that it is left out of the path: the bookmark inside News is
    // listed under "News", not "Bookmark/News".
    BookmarkNode* root = New<BookmarkNode>();
    root->name = Dup("Bookmark");
    BookmarkNode* folder = New<BookmarkNode>();
    folder->name = Dup("News");
    folder->url = Dup("");
    folder->parent = root;
    root->first_child = root->last_child = folder;
    BookmarkNode* mark = New<BookmarkNode>();
    mark->name = Dup("Tide tables");
    mark->url = Dup("https://tides.example/?a=1&b=2");
    mark->parent = folder;
    folder->first_child = folder->last_child = mark;
    // Has no parent at all, so its folder cell must be empty and the export must cope with a null
    // parent link.
    BookmarkNode* orphan = New<BookmarkNode>();
    orphan->name = Dup("Loose");
    orphan->url = Dup("https://loose.example/");
    std::vector<void*> rows = {mark, orphan};
    PersonalExportJob job = MakeJob(PERSONAL_BOOKMARKS, &rows, {0, 1});
    ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    const std::string doc = Read("Safari.html");
    EXPECT_NE(doc.find("<tr><th>Title</th><th>Folder</th><th>Url</th></tr>\n"
                       "<tr><td>Tide tables</td><td>News</td><td>https://tides.example/?a=1&amp;b=2</td></tr>\n"
                       "<tr><td>Loose</td><td></td><td>https://loose.example/</td></tr>"),
              std::string::npos)
        << doc;
    FerruleFreeBookmarkTree(root);
    // The orphan is not reachable from the root, so freeing the root's tree does not release it.
    FerruleFreeBookmarkTree(orphan);
}

// Bookmark tree of every depth: a bookmark under the root, folders nested
// three deep, a nameless grouping node and an empty folder.
BookmarkNode* Node(BookmarkNode* parent, const char* name, const char* url)
{
    // Creates a node and appends it as the last child of parent, so siblings keep the order of the
    // calls. A null parent makes a root. The parent owns the node from then on, and freeing the
    // root releases the whole tree.
    BookmarkNode* node = New<BookmarkNode>();
    node->name = Dup(name);
    node->url = Dup(url);
    node->parent = parent;
    if (parent != nullptr) {
        // The old last child has to be read before last_child is overwritten below. For a first
        // child it is null, and the node then becomes first_child; otherwise it is hung on the old
        // last child's next.
        node->prev = parent->last_child;
        (parent->last_child ? parent->last_child->next : parent->first_child) = node;
        parent->last_child = node;
    }
    return node;
}

// Nodes with a null or empty url act as folders here, the others as bookmarks. The call order
// fixes the sibling order that the tests expect, and the caller frees the root.
BookmarkNode* DeepBookmarks()
{
    BookmarkNode* root = Node(nullptr, "Bookmark", nullptr);
    Node(root, "Wikipedia", "https://www.wikipedia.org/");
    BookmarkNode* work = Node(root, "Work", "");
    BookmarkNode* projects = Node(work, "Projects", "");
    Node(projects, "Tracker", "https://tracker.example/");
    BookmarkNode* archive = Node(projects, "Archive", "");
    Node(archive, "Old <site>", "https://old.example/");
    Node(work, "Wiki", "https://wiki.example/");
    // A folder with neither name nor url, to see what path its child gets.
    BookmarkNode* grouping = Node(root, nullptr, nullptr);
    Node(grouping, "Lost", "https://lost.example/");
    Node(root, "Empty", "");
    return root;
}

TEST(BookmarkWalkTest, EveryBookmarkAtAnyDepthWithItsFolderPath)
{
    BookmarkNode* root = DeepBookmarks();
    const std::vector<const BookmarkNode*> bookmarks = CollectBookmarks(root);
    std::vector<std::string> names;
    std::vector<std::string> folders;
    for (const BookmarkNode* bookmark : bookmarks) {
        names.push_back(bookmark->name);
        folders.push_back(BookmarkFolderPath(bookmark));
    }
    // The walk is depth first in sibling order: Projects stands before Wiki under Work, so Tracker
    // and the archived page come out before Wiki. Folders are not listed, and the empty folder
    // leaves no trace.
    EXPECT_EQ(names, (std::vector<std::string>{"Wikipedia", "Tracker", "Old <site>", "Wiki", "Lost"}));
    // A bookmark directly under the root takes the root's name as its path, while deeper ones
    // leave the root out: Tracker gives "Work/Projects". The child of the nameless node gets an
    // empty path.
    EXPECT_EQ(folders,
              (std::vector<std::string>{"Bookmark", "Work/Projects", "Work/Projects/Archive", "Work", ""}));
    // A missing tree gives an empty list, and the root has no folder above it, so its path is
    // empty too.
    EXPECT_TRUE(CollectBookmarks(nullptr).empty());
    EXPECT_EQ(BookmarkFolderPath(root), "");
    FerruleFreeBookmarkTree(root);
}

TEST(BookmarkWalkTest, VeryDeepTreeIsListedWithoutRecursion)
{
    BookmarkNode* root = Node(nullptr, "Bookmark", nullptr);
    BookmarkNode* folder = root;
    // Each pass nests one folder inside the previous one. A walk using a stack frame or more per
    // level could exhaust the thread's stack at this depth, so the tree is walked with a loop.
    for (int depth = 0; depth < 50000; ++depth)
        folder = Node(folder, "f", "");
    Node(folder, "Bottom", "https://bottom.example/");
    const std::vector<const BookmarkNode*> bookmarks = CollectBookmarks(root);
    ASSERT_EQ(bookmarks.size(), 1u);
    EXPECT_EQ(std::string(bookmarks[0]->name), "Bottom");
    // The path consists of 50000 one-letter names with 49999 slashes between them, 99999
    // characters in all. The root's name is not part of it.
    EXPECT_EQ(BookmarkFolderPath(bookmarks[0]).size(), 50000u * 2 - 1);
    FerruleFreeBookmarkTree(root);
}

TEST_F(HtmlExportTest, BookmarksOfEveryDepthExportWithTheirFolderPath)
{
    BookmarkNode* root = DeepBookmarks();
    const std::vector<const BookmarkNode*> bookmarks = CollectBookmarks(root);
    // The job takes untyped, non-const pointers, hence the const_cast below. The rows still belong
    // to the tree, which is freed after the export.
    std::vector<void*> rows;
    for (const BookmarkNode* bookmark : bookmarks)
        rows.push_back(const_cast<BookmarkNode*>(bookmark));
    // In the collected order position 1 is Tracker, 2 is the archived page and 4 is Lost. Leaving
    // out 0 and 3 shows that the selection decides what is written, not the length of the row
    // list.
    PersonalExportJob job = MakeJob(PERSONAL_BOOKMARKS, &rows, {1, 2, 4});
    ASSERT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    const std::string doc = Read("Safari.html");
    EXPECT_NE(doc.find("<tr><td>Tracker</td><td>Work/Projects</td><td>https://tracker.example/</td></tr>\n"
                       "<tr><td>Old &lt;site&gt;</td><td>Work/Projects/Archive</td><td>https://old.example/</td></tr>\n"
                       "<tr><td>Lost</td><td></td><td>https://lost.example/</td></tr>\n"),
              std::string::npos)
        << doc;
    FerruleFreeBookmarkTree(root);
}

TEST_F(HtmlExportTest, NothingSelectedWritesNothing)
{
    std::vector<void*> rows;
    PersonalExportJob job = MakeJob(PERSONAL_NOTES, &rows, {});
    // An empty selection counts as success, because nothing was asked for and nothing failed. The
    // check below makes sure that no document with an empty table is left behind.
    EXPECT_TRUE(ExportPersonalRecords(job, wxString::FromUTF8(template_.c_str())));
    EXPECT_FALSE(apptest::FileExists(folder_ + "/Notes.html"));
}

TEST_F(HtmlExportTest, ShippedTemplateHasATitleLineAndATableLine)
{
    std::vector<std::string> rows;
    FormatRow(rows, true, {"Title"});
    // Runs the real template through the line-based insertion. If an edit put both title tags or
    // both table tags on one line, the inserted text would land behind the closing tag and these
    // checks would fail.
    ASSERT_TRUE(RenderTemplate("Safari", SHIPPED_TEMPLATE, folder_ + "/shipped.html", rows));
    const std::string doc = Read("shipped.html");
    EXPECT_NE(doc.find("<title>\nSafari\n</title>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<table>\n<tr><th>Title</th></tr>\n</table>"), std::string::npos) << doc;
}

TEST_F(HtmlExportTest, WorkerFinishesAndClosesTheDialogEvenWithoutTemplate)
{
    // The test relies on the export failing for lack of a template, so it makes no sense where one
    // is installed.
    if (apptest::FileExists(std::string(GetTemplatePath().utf8_str())))
        GTEST_SKIP() << "a template is installed beside this test program";
    apptest::EventRecorder recorder;
    auto progress = std::make_shared<ExportProgress>();
    // Set before the thread starts, so the finishing event has a receiver however early the worker
    // ends.
    progress->SetDoneHandler(&recorder);
    auto control = std::make_shared<ExportJob>();
    NoteRecord* note = New<NoteRecord>();
    note->subject = Dup("s");
    std::vector<void*> rows = {note};
    // Allocated on the heap because the thread receives it as an untyped pointer and must not
    // depend on this function's frame. The progress and control objects are shared, so the test
    // can still read them once the worker is done.
    auto* job = new PersonalExportJob(MakeJob(PERSONAL_NOTES, &rows, {0}));
    job->progress_dialog = progress;
    job->control = control;
    // Has to come before the thread runs, or the worker could report the end of a job that was not
    // yet marked as running.
    control->MarkRunning();
    auto* thread = new TaskThread([](void* argument) { RunPersonalExport(static_cast<PersonalExportJob*>(argument)); },
                                  job);
    ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    // The done event is delivered through this thread's event loop, so the test has to pump events
    // here; merely blocking would never let the handler run.
    ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.export_done; }, 10000));
    EXPECT_TRUE(control->WaitFinished(10000));
    // A missing template is an ordinary failure: it shows up in the outcome's failed count, and
    // the job is not marked as cancelled.
    EXPECT_FALSE(control->IsCancelled());
    EXPECT_EQ(progress->GetProgressValue(), 50);
    EXPECT_EQ(progress->GetProgressText(), "Note");
    EXPECT_EQ(progress->GetOutcome().failed, 1);
    EXPECT_FALSE(apptest::FileExists(folder_ + "/Notes.html"));
    // Freed last, because the worker reads the note through the row pointer until it has finished.
    FerruleFreeNoteList(note);
}

TEST_F(HtmlExportTest, SampleDeviceNotesAndContactsBecomeDocuments)
{
    if (apptest::Sim() == nullptr)
        GTEST_SKIP() << "devicesim did not start with the sample device";
    apptest::EventRecorder recorder;
    apptest::Detect(recorder);
    std::vector<void*> notes, contacts;
    // The rows gathered below point at the device's own records, so this reference is kept to the
    // end of the test and nothing is freed here.
    const DeviceSlotRef device = GetDeviceSlot(0);
    ASSERT_TRUE(device);
    for (NoteRecord* note = device->notes; note != nullptr; note = note->next)
        notes.push_back(note);
    for (ContactRecord* contact : device->contact_index)
        contacts.push_back(contact);
    ASSERT_FALSE(notes.empty());
    ASSERT_FALSE(contacts.empty());
    std::vector<int> all_notes, all_contacts;
    // Selects every position from 0 to size minus one, as if the user had ticked the whole list.
    for (size_t i = 0; i < notes.size(); ++i)
        all_notes.push_back(static_cast<int>(i));
    for (size_t i = 0; i < contacts.size(); ++i)
        all_contacts.push_back(static_cast<int>(i));
    ASSERT_TRUE(ExportPersonalRecords(MakeJob(PERSONAL_NOTES, &notes, all_notes), SHIPPED_TEMPLATE));
    ASSERT_TRUE(ExportPersonalRecords(MakeJob(PERSONAL_CONTACTS, &contacts, all_contacts), SHIPPED_TEMPLATE));
    // The subjects are escaped before the search, since the document holds the escaped form and a
    // raw subject with an ampersand would not be found.
    const std::string note_doc = Read("Notes.html");
    for (void* row : notes)
        EXPECT_NE(note_doc.find(EscapeHtml(static_cast<NoteRecord*>(row)->subject)), std::string::npos);
    const std::string contact_doc = Read("Contacts.html");
    EXPECT_NE(contact_doc.find("<td>" + EscapeHtml(static_cast<ContactRecord*>(contacts[0])->name) + "</td>"),
              std::string::npos);
}

}  // namespace
