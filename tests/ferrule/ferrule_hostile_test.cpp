// What a hostile or broken handset can send to the parts of libferrule that
// need no device: property lists nested or shared beyond any parser's
// means, Messages databases whose tables are endless views or far too
// large, archives that expand without end. Every case must end in bounded
// time and memory with a clean failure. Each fixture is built here.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "extract.h"
#include "log.h"
#include "plist_bounds.h"
#include "plist_builder.h"
#include "readers.h"
#include "records.h"
#include "sim_harness.h"
#include "text.h"
#include "value.h"

using namespace ferrule;
using ferrule_test::BinaryPlistBuilder;
using ferrule_test::CpioBuilder;
using ferrule_test::Exists;
using ferrule_test::NestedXml;
using ferrule_test::ReadFile;
using ferrule_test::WriteFile;

namespace {

// Has the same signature as NestedXml, int in and bytes out, so either can be the function pointer
// of an Encoding and the depth tests run unchanged on both formats.
std::string NestedBinary(int depth) {
    BinaryPlistBuilder b;
    uint32_t root = b.Nested(depth);
    return b.Build(root);
}

// Drops the parsed value, so a false result says only that the input was refused, not why. The
// length is passed explicitly, which lets inputs with NUL bytes reach the parser whole.
bool Parses(const std::string& bytes) {
    IOSValue v;
    return ParsePropertyList(bytes.data(), bytes.size(), &v);
}

// The number of array levels of a parsed value's element 0.
int Depth(const IOSValue& parsed) {
    int depth = 0;
    // The parser hands back the document's root as element 0 of an outer array, so that wrapper is
    // skipped here. The element is read unchecked: call this only after a successful parse.
    const IOSValue* v = &parsed.Array()[0];
    // An empty array ends the walk uncounted: [[true]] gives 2, [[]] gives 1.
    while (v->IsArray() && !v->Array().empty()) {
        ++depth;
        v = &v->Array()[0];
    }
    return depth;
}

// One test parameter: a label that becomes the test name's suffix, and the function that builds a
// list nested to a given depth in that format.
struct Encoding {
    const char* name;
    std::string (*nested)(int depth);
};

class NestingDepth : public ::testing::TestWithParam<Encoding> {};

}  // namespace

// libplist recursed once per level and overflowed the stack at 100,000
// levels (a 1.1 MB message); our conversion recursed too.
TEST_P(NestingDepth, HundredThousandLevelsAreRefusedWithoutCrashing) {
    EXPECT_FALSE(Parses(GetParam().nested(100000)));
}

TEST_P(NestingDepth, TheBoundIsInclusive) {
    IOSValue v;
    // Exactly kMaxPlistDepth levels must still parse, and one more must fail. The pair pins the
    // comparison, so an off-by-one change in either direction breaks this test.
    std::string ok = GetParam().nested(static_cast<int>(kMaxPlistDepth));
    ASSERT_TRUE(ParsePropertyList(ok.data(), ok.size(), &v));
    // Shows that the accepted list was converted down to its last level, not cut short on the way.
    EXPECT_EQ(Depth(v), static_cast<int>(kMaxPlistDepth));
    EXPECT_FALSE(Parses(GetParam().nested(static_cast<int>(kMaxPlistDepth) + 1)));
}

// The lambda turns the label into the test name, so a failure reads as "binary" or "xml" instead
// of a number. GoogleTest accepts only letters, digits and underscores there, and each name must
// be unique.
INSTANTIATE_TEST_SUITE_P(BothEncodings, NestingDepth,
                         ::testing::Values(Encoding{"binary", NestedBinary}, Encoding{"xml", NestedXml}),
                         [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

TEST(PlistBounds, SharedContainersCannotExpandWithoutEnd) {
    // Each level holds the level below twice: 60 levels are 1.4 KB of
    // binary and 2^60 nodes once libplist copies every reference.
    BinaryPlistBuilder b;
    uint32_t level = b.True();
    // Both references are read before level is reassigned, so each new array points twice at the
    // object before it. Counted per reference, one leaf grows to 3 nodes, then 7, then 15, while
    // the file gains a single object each round.
    for (int i = 0; i < 60; ++i) level = b.Array({level, level});
    std::string bomb = b.Build(level);
    EXPECT_FALSE(Parses(bomb));
    PlistShape shape;
    // Asks the bounds check directly, because Parses would also be false for a failure of some
    // other kind.
    EXPECT_FALSE(CheckBinaryPlist(bomb.data(), bomb.size(), kMaxPlistDepth, kMaxPlistNodes, &shape));
}

TEST(PlistBounds, SharedLeavesAreCountedAtEveryReference) {
    BinaryPlistBuilder b;
    uint32_t key = b.String("k");
    uint32_t value = b.True();
    // One dictionary object of three nodes: itself, its key and its value. The root refers to it
    // twice, and the value is also a direct element of the root.
    uint32_t inner = b.Dict({{key, value}});
    uint32_t root = b.Array({inner, inner, value});
    std::string bytes = b.Build(root);
    PlistShape shape;
    ASSERT_TRUE(CheckBinaryPlist(bytes.data(), bytes.size(), 16, 100, &shape));
    // Only containers add depth: the root array is level 1 and the dictionaries inside it level 2,
    // while the strings and booleans add none.
    EXPECT_EQ(shape.depth, 2u);
    EXPECT_EQ(shape.nodes, 1u + 3u + 3u + 1u) << "root, two dictionaries of a key and a value, one leaf";
    // The list has 8 nodes, so a limit of 7 is the tightest failing one. The next check does the
    // same for depth, with a limit of 1 against 2 levels.
    EXPECT_FALSE(CheckBinaryPlist(bytes.data(), bytes.size(), 16, 7, &shape)) << "one node over";
    EXPECT_FALSE(CheckBinaryPlist(bytes.data(), bytes.size(), 1, 100, &shape)) << "one level over";
}

TEST(PlistBounds, ReferenceCyclesAreRefused) {
    BinaryPlistBuilder b;
    // An object can refer only to one that already has a number, so a starts out empty and gets
    // its element once c exists. The result is a holding c and c holding a.
    uint32_t a = b.Array({});
    uint32_t c = b.Array({a});
    b.Replace(a, {c});
    std::string bytes = b.Build(a);
    EXPECT_FALSE(CheckBinaryPlist(bytes.data(), bytes.size(), kMaxPlistDepth, kMaxPlistNodes));
    EXPECT_FALSE(Parses(bytes));
}

// Every shorter prefix and every single damaged byte of a valid list either
// parses or is refused; none may crash or hang (run under AddressSanitizer).
TEST(PlistBounds, EveryTruncationAndFlippedByteIsSafe) {
    BinaryPlistBuilder b;
    uint32_t names = b.Array({b.String("alpha"), b.String("beta"), b.True()});
    uint32_t root = b.KeyedDict({{"names", names}, {"nested", b.Nested(3)}});
    std::string good = b.Build(root);
    // The undamaged list has to parse first, otherwise the loops below would only be damaging
    // something already refused.
    ASSERT_TRUE(Parses(good));
    // The results are ignored on purpose, since a cut list may be either accepted or refused;
    // returning at all is the test. The loop starts at n = 0, the empty input.
    for (size_t n = 0; n < good.size(); ++n) Parses(good.substr(0, n));
    for (size_t i = 0; i < good.size(); ++i) {
        // The masks change the lowest bit, the low half, the top bit and the whole byte. A marker
        // 0xA3, an array of three, becomes 0xA2, 0xAC, 0x23 and 0x5C, so wrong counts and wrong
        // types both occur.
        for (unsigned char flip : {0x01, 0x0F, 0x80, 0xFF}) {
            // A fresh copy each time keeps the damage to a single byte instead of piling up over
            // the rounds.
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            Parses(bad);
        }
    }
}

// libplist asserts (ends the process) when it reads back a string or key
// holding a NUL character, so such lists are refused before it parses them.
TEST(PlistBounds, NulCharactersInStringsAndKeysAreRefused) {
    // Puts the pair in a dictionary inside an array, so the check has to look into nested
    // containers. The parameters are std::string because a plain C string would end at the first
    // NUL.
    auto binary = [](const std::string& key, const std::string& value) {
        BinaryPlistBuilder b;
        uint32_t entry = b.Dict({{b.String(key), b.String(value)}});
        return b.Build(b.Array({entry}));
    };
    const std::string good = binary("name", "Anna");
    EXPECT_TRUE(PlistWithinBounds(good.data(), good.size()));
    EXPECT_TRUE(Parses(good));
    // The length 5 is needed: without it the constructor would stop at the NUL and yield "An" or
    // "na", both harmless. One case damages the value, the other the key.
    for (const std::string& bad : {binary("name", std::string("An\0na", 5)), binary(std::string("na\0me", 5), "Anna")}) {
        EXPECT_FALSE(PlistWithinBounds(bad.data(), bad.size()));
        EXPECT_FALSE(Parses(bad));
    }
    // A UTF-16 string (marker 0x61, one unit) put in place of the
    // two-letter ASCII string: U+0041 passes, U+0000 is refused.
    BinaryPlistBuilder b;
    const std::string list = b.Build(b.Array({b.String("a"), b.String("xx")}));
    // In a binary list the byte 0x52 marks an ASCII string of length 2. Searching for the marker
    // together with its text finds the start of the whole object.
    const size_t at = list.find(std::string(1, '\x52') + "xx");
    ASSERT_NE(at, std::string::npos);
    std::string wide = list;
    // Three bytes replace three, marker plus one big-endian unit, so every later object stays
    // where the offset table says it is. The explicit length again keeps the zero byte.
    wide.replace(at, 3, std::string("\x61\0A", 3));
    EXPECT_TRUE(PlistWithinBounds(wide.data(), wide.size()));
    EXPECT_TRUE(Parses(wide));
    wide.replace(at, 3, std::string("\x61\0\0", 3));
    EXPECT_FALSE(PlistWithinBounds(wide.data(), wide.size()));
    EXPECT_FALSE(Parses(wide));

    const std::string head = "<plist version=\"1.0\"><dict><key>name</key><string>";
    const std::string tail = "</string></dict></plist>";
    // &#65; is the letter A. This good case shows that character references as such are allowed
    // and only those with the value zero are refused.
    const std::string xml_good = head + "An&#65;na" + tail;
    EXPECT_TRUE(PlistWithinBounds(xml_good.data(), xml_good.size()));
    // Three spellings of the same character: the raw byte, a decimal reference and a hexadecimal
    // one with extra zeros. A check that looked only for raw zero bytes would miss the last two.
    for (const std::string& middle : {std::string("An\0na", 5), std::string("An&#0;na"), std::string("An&#x000;na")}) {
        const std::string xml = head + middle + tail;
        EXPECT_FALSE(PlistWithinBounds(xml.data(), xml.size())) << middle;
        EXPECT_FALSE(Parses(xml));
    }
}

TEST(PlistBounds, XmlTagsInCommentsSectionsAndDeclarationsDoNotCount) {
    // A thousand opening tags that are never closed. Placed in a comment and in a CDATA section,
    // they would add levels and nodes if the scanner took them for elements.
    std::string deep_text;
    for (int i = 0; i < 1000; ++i) deep_text += "<array>";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/"
                      "PropertyList-1.0.dtd\"><!-- " + deep_text + " -->"
                      "<plist version=\"1.0\"><array><string><![CDATA[" + deep_text + "]]></string>"
                      "<array/><dict></dict></array></plist>";
    PlistShape shape;
    ASSERT_TRUE(CheckXmlPlist(xml.data(), xml.size(), kMaxPlistDepth, kMaxPlistNodes, &shape));
    EXPECT_EQ(shape.depth, 2u);
    EXPECT_EQ(shape.nodes, 4u) << "array, string, array, dict";
    IOSValue v;
    ASSERT_TRUE(ParsePropertyList(xml.data(), xml.size(), &v));
    // The text is plain ASCII, so its UTF-16 length equals its byte count: 1000 times the 7
    // characters of "<array>", or 7000.
    EXPECT_EQ(v.Array()[0].Array()[0].String().size(), deep_text.size()) << "the section is text";
    // The comment is never closed, so the scanner reaches the end of the input while still inside
    // it and has to refuse the list.
    const std::string unterminated = "<plist version=\"1.0\"><array><!-- <array>";
    EXPECT_FALSE(CheckXmlPlist(unterminated.data(), unterminated.size(), kMaxPlistDepth, kMaxPlistNodes));
}

// Looking array items up by index made this quadratic (40 s of CPU for
// 200,000 elements); every element keeps its place.
TEST(PlistBounds, LongArraysConvertWhole) {
    BinaryPlistBuilder b;
    std::vector<uint32_t> items;
    // Each element's value is its own index, so the spot checks at the start, middle and end would
    // show an element lost or moved.
    for (int i = 0; i < 200000; ++i) items.push_back(b.Integer(static_cast<uint64_t>(i)));
    std::string bytes = b.Build(b.Array(items));
    IOSValue v;
    ASSERT_TRUE(ParsePropertyList(bytes.data(), bytes.size(), &v));
    const std::vector<IOSValue>& values = v.Array()[0].Array();
    ASSERT_EQ(values.size(), 200000u);
    EXPECT_EQ(values[0].Int32(), 0);
    EXPECT_EQ(values[123456].Int32(), 123456);
    EXPECT_EQ(values[199999].Int32(), 199999);
}

TEST(PlistBounds, LargeIntegersKeepAllSixtyFourBits) {
    const char* xml = "<plist version=\"1.0\"><array><integer>4294967297</integer></array></plist>";
    IOSValue v;
    ASSERT_TRUE(ParsePropertyList(xml, strlen(xml), &v));
    // 4294967297 is 2^32 + 1, so its low 32 bits are exactly 1 and the two accessors must give
    // different answers.
    const IOSValue& big = v.Array()[0].Array()[0];
    EXPECT_EQ(big.Int32(), 1) << "the element rule keeps the low 32 bits";
    EXPECT_EQ(big.Int64(), 4294967297LL) << "sizes, dates and identifiers read all 64";
}

// Lockdown values come parsed by libimobiledevice; our own conversion of a
// deep one must neither recurse without bound nor keep the deep part.
TEST(LockdownValues, DeepContainersAreLeftOut) {
    plist_t root = plist_new_array();
    plist_t inner = root;
    for (int i = 0; i < 100000; ++i) {
        plist_t next = plist_new_array();
        // Appending passes ownership of next to inner, so the single plist_free(root) below
        // releases the whole chain.
        plist_array_append_item(inner, next);
        inner = next;
    }
    // Added after the deep chain, so it is element 1. It shows that dropping the deep part does
    // not cost the siblings that follow it.
    plist_array_append_item(root, plist_new_string("shallow"));
    IOSValue v;
    ASSERT_TRUE(ConvertLockdownValue(root, &v));
    // Freed before the checks, so v must hold its own copies and not point into the libplist tree.
    plist_free(root);
    ASSERT_TRUE(v.IsArray());
    ASSERT_EQ(v.Array().size(), 2u);
    // Starts at 1 because element 0 is itself an array. Unlike Depth, this also counts the
    // innermost array, which is empty once the rest is dropped. The root takes one level of the
    // bound, hence the minus one below.
    int depth = 1;
    for (const IOSValue* p = &v.Array()[0]; p->IsArray() && !p->Array().empty(); p = &p->Array()[0]) ++depth;
    EXPECT_EQ(depth, static_cast<int>(kMaxPlistDepth) - 1) << "the level beyond the bound is dropped";
    EXPECT_EQ(Utf16ToUtf8(v.Array()[1].String()), "shallow");
}

namespace {

// Gives each test a database path in its own temporary folder. A test fills the file with Create
// and then reads it through the library with Read.
class HostileMessagesDatabase : public ::testing::Test {
protected:
    void SetUp() override { db_ = dir_.path() + "/sms.db"; }
    // Runs a semicolon-separated script on a new database and closes it, so the reader opens a
    // finished file. A failing ASSERT leaves only this helper; the calling test goes on.
    void Create(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_close(db);
    }
    // A list that is returned belongs to the caller, who releases it with FerruleFreeChatList.
    // Leaving out limits tests the library's defaults.
    ChatRecord* Read(int* count, const DeviceDatabaseLimits& limits = DeviceDatabaseLimits()) {
        return DhSms::ReadDatabase(db_, count, nullptr, limits);
    }

    simtest::TempDir dir_;
    std::string db_;
};

// The order matters: index i means the same table here, in kEndlessViews and in the names of
// TableName. Change all three together.
const char* kTables[] = {
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, country TEXT, service TEXT)",
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT)",
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER)",
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, handle_id INTEGER, date INTEGER, "
    "is_from_me INTEGER)",
};

// Views that never end, with the columns of the table they replace.
const char* kEndlessViews[] = {
    "CREATE VIEW handle AS WITH RECURSIVE r(ROWID, id, country, service) AS (SELECT 1, 'x', 'us', 'SMS' "
    "UNION ALL SELECT ROWID + 1, id, country, service FROM r) SELECT * FROM r",
    "CREATE VIEW chat AS WITH RECURSIVE r(ROWID, guid) AS (SELECT 1, 'g' UNION ALL SELECT ROWID + 1, guid FROM r) "
    "SELECT * FROM r",
    "CREATE VIEW chat_handle_join AS WITH RECURSIVE r(chat_id, handle_id) AS (SELECT 1, 1 UNION ALL "
    "SELECT chat_id + 1, 1 FROM r) SELECT * FROM r",
    "CREATE VIEW message AS WITH RECURSIVE r(ROWID, text, handle_id, date, is_from_me) AS (SELECT 1, 'x', 1, 0, 0 "
    "UNION ALL SELECT ROWID + 1, text, handle_id, date + 1, is_from_me FROM r) SELECT * FROM r",
};

// WithParamInterface adds GetParam without a second ::testing::Test base, which the database
// fixture already brings in.
class EndlessView : public HostileMessagesDatabase, public ::testing::WithParamInterface<int> {};

}  // namespace

// SQLite ran such a view as soon as a query named it: memory (or the
// sort's temporary files) grew without end. Views are switched off.
TEST_P(EndlessView, InPlaceOfATableEndsAtOnceWithNothing) {
    std::string sql;
    // Three real tables and one view, at the index under test, so each query meets the hostile
    // schema in turn.
    for (int i = 0; i < 4; ++i) sql += std::string(i == GetParam() ? kEndlessViews[i] : kTables[i]) + ";";
    // SQLite cannot insert into a view, so with chat as the view this statement would make Create
    // fail.
    if (GetParam() != 1) sql += "INSERT INTO chat VALUES (1, 'a');";
    Create(sql);
    // Starts at -1 so that the 0 expected below proves the reader set the count itself, even on
    // failure.
    int count = -1;
    EXPECT_EQ(Read(&count), nullptr);
    EXPECT_EQ(count, 0);
}

std::string TableName(const ::testing::TestParamInfo<int>& info) {
    static const char* const kNames[] = {"handle", "chat", "chat_handle_join", "message"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachTable, EndlessView, ::testing::Range(0, 4), TableName);

TEST_F(HostileMessagesDatabase, RowIdentifiersStaySixtyFourBit) {
    // 4294967297 is 1 in 32 bits: its messages must not land in chat 1.
    std::string sql;
    for (const char* t : kTables) sql += std::string(t) + ";";
    // Each large number collides with a small one if cut to 32 bits: handle 4294967298 becomes 2
    // and chat 4294967297 becomes 1, both of which exist here. A truncated join would therefore
    // mix up the two conversations.
    sql += "INSERT INTO handle VALUES (4294967298, '+1 415 555 0100', 'us', 'SMS'), (2, 'b@example.com', NULL, "
           "'iMessage');"
           "INSERT INTO chat VALUES (1, 'one'), (4294967297, 'big');"
           "INSERT INTO chat_handle_join VALUES (4294967297, 4294967298), (1, 2);"
           "INSERT INTO message VALUES (8589934593, 'to the big chat', 4294967298, 5, 1), (2, 'to chat one', 2, 6, 0);";
    Create(sql);
    int count = -1;
    ChatRecord* chats = Read(&count);
    ASSERT_NE(chats, nullptr);
    ASSERT_EQ(count, 2);
    ASSERT_NE(chats->next, nullptr);
    EXPECT_EQ(chats->rowid, 1);
    EXPECT_EQ(chats->next->rowid, 4294967297LL);
    ASSERT_EQ(chats->message_count, 1);
    EXPECT_STREQ(chats->first_message->text, "to chat one");
    // The title comes from the handle joined to the chat, so it checks the handle identifiers too.
    // For the phone number below, the spaces are taken out.
    EXPECT_STREQ(chats->title, "b@example.com");
    ASSERT_EQ(chats->next->message_count, 1);
    EXPECT_STREQ(chats->next->first_message->text, "to the big chat");
    EXPECT_STREQ(chats->next->title, "+14155550100");
    FerruleFreeChatList(chats);
}

namespace {

// n messages of one handle in one chat.
std::string Messages(int n) {
    std::string sql;
    for (const char* t : kTables) sql += std::string(t) + ";";
    // The recursive query yields i = 1 to n and uses it as row number and date, with sent and
    // received alternating. The first row comes before the test on n, so n must be at least 1.
    sql += "INSERT INTO handle VALUES (1, '+1 415 555 0100', 'us', 'SMS');"
           "INSERT INTO chat VALUES (1, 'a');"
           "INSERT INTO chat_handle_join VALUES (1, 1);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(n) +
           ") INSERT INTO message SELECT i, 'message ' || i, 1, i, i % 2 FROM n;";
    return sql;
}

}  // namespace

TEST_F(HostileMessagesDatabase, ListsAboveTheRowCapGiveNothing) {
    Create(Messages(11));
    DeviceDatabaseLimits limits;
    // Only the message table comes near this cap; the other three hold one row each.
    limits.rows_per_list = 11;
    int count = -1;
    ChatRecord* chats = Read(&count, limits);
    ASSERT_NE(chats, nullptr) << "at the cap";
    EXPECT_EQ(chats->message_count, 11);
    FerruleFreeChatList(chats);
    limits.rows_per_list = 10;
    // Going over the cap discards the whole result, and no list shortened to ten messages comes
    // back.
    EXPECT_EQ(Read(&count, limits), nullptr) << "one row above the cap";
    EXPECT_EQ(count, 0);
}

TEST_F(HostileMessagesDatabase, WorkBeyondTheBudgetIsInterrupted) {
    Create(Messages(20000));
    int count = -1;
    // The same file is first read in full, so the failure further down can come only from the
    // smaller budget.
    ChatRecord* chats = Read(&count);
    ASSERT_NE(chats, nullptr) << "the default budget is far above a real list";
    EXPECT_EQ(chats->message_count, 20000);
    FerruleFreeChatList(chats);
    DeviceDatabaseLimits limits;
    // Spread over 20,000 messages, this leaves 5 instructions a row.
    limits.instructions = 100000;
    EXPECT_EQ(Read(&count, limits), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(HostileMessagesDatabase, DatabaseBehindASymbolicLinkIsNotOpened) {
    Create(Messages(1));
    std::string link = dir_.path() + "/link.db";
    // The target is a valid database, so the refusal can only be due to the link.
    ASSERT_EQ(symlink(db_.c_str(), link.c_str()), 0);
    int count = -1;
    EXPECT_EQ(DhSms::ReadDatabase(link, &count, nullptr), nullptr);
    EXPECT_EQ(count, 0);
}

class ArchiveBounds : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    simtest::TempDir dir_;
};

// 20 MiB of zeros in about 20 KB: beyond 200 times the compressed size. The
// relay extraction used to write whatever came out.
TEST_F(ArchiveBounds, GzipBombIsRefusedAndLeavesNoFile) {
    std::string bomb = CpioBuilder::Gzip(std::string(20 << 20, '\0'));
    // Guards the fixture: 20,971,520 bytes divided by 200 is about 104,857, and an archive of that
    // size or more would no longer break the ratio.
    ASSERT_LT(bomb.size() * 200, 20u << 20);
    ASSERT_TRUE(WriteFile(Path("userdata.gzip"), bomb));
    EXPECT_FALSE(ExtractSingle(Path("userdata.gzip"), Path("UNZIP1/userdata.cpio"), ""));
    // Output written before the limit was noticed must not stay behind as a partial file.
    EXPECT_FALSE(Exists(Path("UNZIP1/userdata.cpio")));
    // The same bytes are fine where the ratio allows them.
    ExtractLimits generous;
    // Deflate cannot do much better than about 1000 to 1, so a ratio of 2000 never stops a gzip
    // file.
    generous.max_ratio = 2000;
    EXPECT_TRUE(ExtractSingle(Path("userdata.gzip"), Path("UNZIP1/userdata.cpio"), "", generous));
}

TEST_F(ArchiveBounds, AbsoluteBoundHoldsForAllEntriesTogether) {
    std::string cpio = CpioBuilder().file("a", std::string(600, 'a')).file("b", std::string(600, 'b')).cpio();
    ASSERT_TRUE(WriteFile(Path("u.cpio"), cpio));
    ExtractLimits limits;
    // Entry a brings the total to 600 and fits; b would bring it to 1200. A limit applied to each
    // entry alone would let both through.
    limits.max_bytes = 1000;
    EXPECT_FALSE(ExtractAll("", Path("tree"), Path("u.cpio"), limits));
    EXPECT_EQ(ReadFile(Path("tree/a")), std::string(600, 'a'));
    EXPECT_FALSE(Exists(Path("tree/b"))) << "the entry that passed the bound is removed";
    // Exactly the sum of both entries, so the bound is inclusive. A new folder keeps the leftovers
    // of the first run out of it.
    limits.max_bytes = 1200;
    EXPECT_TRUE(ExtractAll("", Path("tree2"), Path("u.cpio"), limits));
}

// One entry of a cpio archive in the new ASCII encoding ("070701"); the
// name size in the header may be forged.
std::string NewcEntry(const std::string& name, const std::string& body, uint32_t mode,
                      uint64_t claimed_name_size = 0) {
    // Zero means an honest header: the name's length plus its closing NUL, which this format
    // counts.
    const uint64_t name_size = claimed_name_size ? claimed_name_size : name.size() + 1;
    // The header is 6 characters of magic and 13 fields of 8 hexadecimal digits, 110 in all, plus
    // snprintf's NUL, which is not copied into the entry.
    char head[111];
    snprintf(head, sizeof head, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 1u, mode, 0u, 0u,
             1u, 0u, unsigned(body.size()), 0u, 0u, 0u, 0u, unsigned(name_size), 0u);
    std::string entry = std::string(head, 110) + name + '\0';
    // Header with name, and then the body, are padded to multiples of 4; the outer % 4 adds
    // nothing when already aligned. For "var" that is 110 + 4 = 114 bytes and 2 of padding.
    // Entries thus stay aligned when joined.
    entry.append((4 - entry.size() % 4) % 4, '\0');
    entry += body;
    entry.append((4 - entry.size() % 4) % 4, '\0');
    return entry;
}

// A header claiming a name of 2 GB made libarchive reserve 2 GB before it
// found the file too short; such an archive is refused before libarchive
// reads it, while the same archive with honest sizes extracts.
TEST_F(ArchiveBounds, CpioEntriesReachingBeyondTheFileAreRefusedBeforeReading) {
    const std::string trailer = NewcEntry("TRAILER!!!", "", 0);
    // The modes are octal: 040755 is a directory, 0100644 a regular file. The trailer entry marks
    // the end of the archive.
    const std::string good = NewcEntry("var", "", 040755) + NewcEntry("var/a.txt", "hello", 0100644) + trailer;
    ASSERT_TRUE(WriteFile(Path("good.cpio"), good));
    EXPECT_TRUE(ExtractAll("", Path("tree"), Path("good.cpio")));
    EXPECT_EQ(ReadFile(Path("tree/var/a.txt")), "hello");

    const std::string forged =
        NewcEntry("var", "", 040755) + NewcEntry("var/b.txt", "hello", 0100644, 0x80000016u) + trailer;
    ASSERT_TRUE(WriteFile(Path("forged.cpio"), forged));
    EXPECT_FALSE(ExtractAll("", Path("tree2"), Path("forged.cpio")));
    EXPECT_FALSE(Exists(Path("tree2/var/b.txt")));
    // A body longer than the rest of the file, in the old ASCII encoding.
    std::string odc = CpioBuilder().file("a.txt", "hello").cpio();
    // This encoding writes the body size as 11 octal digits, so the 5 bytes of "hello" appear as
    // this string.
    const size_t size_at = odc.find("00000000005");
    ASSERT_NE(size_at, std::string::npos);
    // The same width keeps the rest of the header in place. Eleven octal sevens claim
    // 8,589,934,591 bytes.
    odc.replace(size_at, 11, "77777777777");
    ASSERT_TRUE(WriteFile(Path("odc.cpio"), odc));
    EXPECT_FALSE(ExtractAll("", Path("tree3"), Path("odc.cpio")));
    EXPECT_FALSE(Exists(Path("tree3/a.txt")));
}

TEST_F(ArchiveBounds, NothingIsWrittenWithoutTheFreeSpaceReserve) {
    std::string cpio = CpioBuilder().file("var/a.txt", "a").cpio();
    ASSERT_TRUE(WriteFile(Path("u.cpio"), cpio));
    ASSERT_TRUE(WriteFile(Path("u.gzip"), CpioBuilder::Gzip(cpio)));
    uint64_t free_bytes = 0;
    ASSERT_TRUE(FreeSpace(dir_.path(), &free_bytes));
    ExtractLimits limits;
    // The extra 2^40 bytes keep the reserve out of reach even if other programs free space after
    // the measurement. The cast is needed because shifting a plain int by 40 is undefined.
    limits.free_space_reserve = free_bytes + (uint64_t(1) << 40);  // more than the disk has
    EXPECT_FALSE(ExtractSingle(Path("u.gzip"), Path("single/u.cpio"), "", limits));
    EXPECT_FALSE(Exists(Path("single/u.cpio")));
    EXPECT_FALSE(ExtractAll("", Path("tree"), Path("u.cpio"), limits));
    // Not even the entry's folder may appear, so the space check has to come before any entry is
    // created.
    EXPECT_FALSE(Exists(Path("tree/var")));
}

TEST(RecordRelease, NullIsIgnoredAndDeepTreesNeedNoStack) {
    FerruleFreeContactList(nullptr);
    FerruleFreeChatList(nullptr);
    FerruleFreeNoteList(nullptr);
    FerruleFreeBookmarkTree(nullptr);
    // A chain of folders a million deep, each with a sibling bookmark.
    BookmarkNode* root = NewNode<BookmarkNode>();
    root->name = DupString(std::string("Bookmark"));
    BookmarkNode* parent = root;
    for (int i = 0; i < 1000000; ++i) {
        BookmarkNode* folder = NewNode<BookmarkNode>();
        BookmarkNode* mark = NewNode<BookmarkNode>();
        folder->parent = mark->parent = parent;
        folder->name = DupString(std::string("f"));
        mark->url = DupString(std::string("https://example.org/"));
        folder->next = mark;
        mark->prev = folder;
        parent->first_child = folder;
        parent->last_child = mark;
        // Going down into the folder leaves its sibling bookmark still to be released at every
        // level. With the root this makes 2,000,001 nodes, and a release that recursed would need
        // a million frames.
        parent = folder;
    }
    FerruleFreeBookmarkTree(root);  // AddressSanitizer reports any leak
}

TEST(RecordRelease, ATreesSiblingsAreNotPartOfIt) {
    BookmarkNode* first = NewNode<BookmarkNode>();
    BookmarkNode* second = NewNode<BookmarkNode>();
    first->next = second;
    second->prev = first;
    // An only child is both first and last. It must go with its parent, while first, reached
    // through prev, must stay.
    second->first_child = second->last_child = NewNode<BookmarkNode>();
    second->first_child->parent = second;
    FerruleFreeBookmarkTree(second);
    EXPECT_EQ(first->next, second) << "untouched";
    // The link still holds the address of the released node, so it is cleared before first is
    // released in turn.
    first->next = nullptr;
    FerruleFreeBookmarkTree(first);
}

namespace {

// Sets or clears environment variables for one test.
class ScopedEnv {
public:
    void Set(const char* name, const char* value) {
        const char* old = getenv(name);
        // Copies the old value before the variable changes, since setenv may invalidate the
        // pointer from getenv. The flag tells an unset variable from an empty one.
        saved_.push_back({name, old ? old : "", old != nullptr});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // Goes backwards so that a variable set twice ends at its first saved value.
        // XDG_STATE_HOME below returns first to the temporary path and then to what it was before
        // the test.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

}  // namespace

TEST(LibraryLog, GoesToTheStateFolder) {
    simtest::TempDir dir;
    // Declared after dir and so destroyed first: the environment is restored before the folder
    // object goes away.
    ScopedEnv env;
    // Cleared first because this variable overrides the other two, as the last step shows; a value
    // from the caller's environment would divert the log.
    env.Set("FERRULE_LOG", nullptr);
    env.Set("XDG_STATE_HOME", (dir.path() + "/state").c_str());
    ASSERT_EQ(mkdir((dir.path() + "/state").c_str(), 0700), 0);
    Log("first line\n");
    // The test creates only the state folder, so the logger has to make the one below it.
    EXPECT_EQ(ReadFile(dir.path() + "/state/quillon-ferrule-free/ferrule.log"), "first line\n");

    env.Set("XDG_STATE_HOME", nullptr);
    env.Set("HOME", dir.path().c_str());
    // The path is worked out again at each call, so a logger that kept its first file open would
    // fail here.
    Log("second line\n");
    EXPECT_EQ(ReadFile(dir.path() + "/.local/state/quillon-ferrule-free/ferrule.log"), "second line\n");

    // HOME is still set at this point, which shows that the explicit path wins.
    env.Set("FERRULE_LOG", (dir.path() + "/chosen.log").c_str());
    Log("third line\n");
    EXPECT_EQ(ReadFile(dir.path() + "/chosen.log"), "third line\n");
}
