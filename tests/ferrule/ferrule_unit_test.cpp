// Rules of the library's parts that need no device: property-list
// conversion, the contact and message builders, the archive layer and the
// Messages database reader.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "archive_builder.h"
#include "extract.h"
#include "ios_device.h"
#include "log.h"
#include "readers.h"
#include "records.h"
#include "sim_harness.h"
#include "sync_exchange.h"
#include "text.h"
#include "value.h"

// Checks the library in-process by feeding hand-made inputs to single functions and comparing what
// comes back. Expected property-list values live in one checker that the XML and the binary test
// both call, so the two formats cannot drift apart. Archive and database tests run in fixtures
// that build their input files in a temporary folder before calling the library. Time zone,
// environment variables and the module's lock count belong to the whole process, so tests that
// change the first two put them back, and the lock test compares against a count taken at its
// start.
extern "C" int ferrule_c_api_check(void);

using namespace ferrule;
using ferrule_test::CpioBuilder;
using ferrule_test::Exists;
using ferrule_test::ReadFile;
using ferrule_test::WriteFile;

namespace {

// Turns UTF-16 results into UTF-8 so they compare with plain literals and print readably when a
// check fails.
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
public:
    // The old value is copied before setenv, because the pointer from getenv may no longer be
    // valid once the variable changes. tzset makes the C library's local time functions take up
    // the new zone.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // A variable that was unset is removed again rather than set to an empty string, which would
    // be a different state for later tests. The second tzset is needed for the same reason as the
    // first.
    ~ScopedTimeZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from one that was set to an empty string; old_ is empty in both cases.
    bool had_ = false;
    std::string old_;
};

// One array holding each value type in both positions that matter: as an array element and as a
// dictionary entry. The dictionary's keys are deliberately out of order, so a parser that kept
// document order would fail the key check.
const char* kMixedXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><array>
<string>text</string><string></string><integer>7</integer><date>2014-01-01T00:00:00Z</date>
<real>1.5</real><data>AAE=</data><true/>
<dict>
 <key>s</key><string>x</string><key>empty</key><string></string><key>date</key><date>2014-01-01T00:00:00Z</date>
 <key>real</key><real>2.5</real><key>data</key><data>AAE=</data><key>i</key><integer>-5</integer>
 <key>big</key><integer>4294967297</integer><key>b</key><false/><key>a</key><array><string>1</string></array>
 <key>n</key><dict><key>k</key><string>v</string></dict>
 <key>10</key><string>ten</string><key>2</key><string>two</string><key>1</key><string>one</string>
 <key>ü</key><string>umlaut</string>
</dict>
</array></plist>)";

// The ASSERT checks guard the indexing and pointer use after them. A failed one leaves only this
// function, so callers make it their last step.
void CheckMixed(const IOSValue& parsed) {
    ASSERT_TRUE(parsed.IsArray());
    ASSERT_EQ(parsed.Array().size(), 1u) << "the message's top level sits at index 0";
    const IOSValue& top = parsed.Array()[0];
    ASSERT_TRUE(top.IsArray());
    const auto& a = top.Array();
    // Types without a converted value still take a slot in an array, as Empty. If they were
    // skipped, the integer 7 would move from index 2 to index 1 and later elements would shift as
    // well.
    ASSERT_EQ(a.size(), 8u) << "every array element keeps its position";
    EXPECT_EQ(U8(a[0].String()), "text");
    EXPECT_EQ(a[1].kind(), IOSValue::Kind::Empty) << "empty string stays as an empty element";
    EXPECT_EQ(a[2].kind(), IOSValue::Kind::Int32);
    EXPECT_EQ(a[2].Int32(), 7);
    EXPECT_EQ(a[3].kind(), IOSValue::Kind::Empty) << "date";
    EXPECT_EQ(a[4].kind(), IOSValue::Kind::Empty) << "real";
    EXPECT_EQ(a[5].kind(), IOSValue::Kind::Empty) << "data";
    EXPECT_EQ(a[6].kind(), IOSValue::Kind::Bool);
    EXPECT_TRUE(a[6].Bool());
    ASSERT_TRUE(a[7].IsDictionary());
    const CIOSDictionary* d = a[7].Dictionary();
    std::vector<std::string> keys;
    for (const auto& e : d->Entries()) keys.push_back(e.first);
    // Of the 14 keys in the XML, 10 survive: empty, date, real and data are gone. Unlike an array,
    // a dictionary needs no placeholder, since its entries are found by key. The two UTF-8 bytes
    // of ü sort after the ASCII keys because bytes compare as unsigned.
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "2", "a", "b", "big", "i", "n", "s", "\xC3\xBC"}))
        << "dates, reals, data and empty strings are dropped; keys in byte order";
    EXPECT_EQ(d->Lookup("i")->Int32(), -5);
    // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1.
    EXPECT_EQ(d->Lookup("big")->Int32(), 1) << "integers keep their low 32 bits";
    EXPECT_FALSE(d->Lookup("b")->Bool());
    EXPECT_EQ(U8(d->Lookup("a")->Array()[0].String()), "1");
    EXPECT_EQ(U8(DictString(d->Lookup("n")->Dictionary(), "k")), "v");
}

}  // namespace

// The function is declared with C linkage, so it is linked under its plain name; any nonzero
// result passes.
TEST(FerruleHeader, IsPlainC) { EXPECT_TRUE(ferrule_c_api_check()); }

TEST(PropertyListValues, XmlFollowsTheConversionRules) {
    IOSValue v;
    ASSERT_TRUE(ParsePropertyList(kMixedXml, strlen(kMixedXml), &v));
    CheckMixed(v);
}

// Builds the binary form from the same XML by way of a plist node, so both tests start from
// identical content. The binary buffer is freed before the values are checked, so a parsed value
// must not point into its input.
TEST(PropertyListValues, BinaryGivesTheSameValuesAsXml) {
    plist_t node = nullptr;
    plist_from_xml(kMixedXml, static_cast<uint32_t>(strlen(kMixedXml)), &node);
    ASSERT_NE(node, nullptr);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &bin, &len);
    plist_free(node);
    IOSValue v;
    ASSERT_TRUE(ParsePropertyList(bin, len, &v));
    free(bin);
    CheckMixed(v);
}

// Keys go in as 2, 10, 1 and come out as 1, 10, 2: they compare as text, so 10 comes before 2.
// Code that walks record identifiers must not expect numeric order.
TEST(PropertyListValues, RecordIdentifiersIterateInByteOrder) {
    CIOSDictionary* d = CIOSDictionary::Create();
    for (const char* k : {"2", "10", "1"}) d->GetOrInsert(k) = IOSValue(u"x");
    std::string order;
    for (const auto& e : d->Entries()) order += e.first + ",";
    EXPECT_EQ(order, "1,10,2,");
    d->Release();
}

// The XML holds an outer and a nested dictionary, which accounts for the rise by 2; the array
// wrapped around the top level adds nothing. The inner block ends the life of both the value and
// its copy before the last check, which shows that sharing does not leave a lock behind.
TEST(PropertyListValues, DictionariesHoldTheModuleWhileAlive) {
    long before = CFerruleModule::LockCount();
    {
        IOSValue v;
        const char* xml = "<plist version=\"1.0\"><dict><key>a</key><dict/></dict></plist>";
        ASSERT_TRUE(ParsePropertyList(xml, strlen(xml), &v));
        EXPECT_EQ(CFerruleModule::LockCount(), before + 2);
        IOSValue copy = v;
        EXPECT_EQ(CFerruleModule::LockCount(), before + 2) << "copies share the dictionary";
    }
    EXPECT_EQ(CFerruleModule::LockCount(), before);
}

// Covers no input, text that is no property list, XML that stops inside an element, a binary
// header with too little after it for the 32-byte trailer, and one whose trailer is present but
// filled with 0xFF, so its offsets and counts are impossibly large.
TEST(PropertyListValues, MalformedInputYieldsNoValue) {
    const std::vector<std::string> bad = {"", "garbage", "<plist><array><string>open", "bplist00\x01\x02",
                                          std::string("bplist00") + std::string(40, '\xff')};
    for (const std::string& b : bad) {
        IOSValue v;
        EXPECT_FALSE(ParsePropertyList(b.data(), b.size(), &v)) << b;
    }
}

// Plain short text is taken as it stands. Text with a character outside ASCII and text of 300
// characters are refused, and for those the output value is not looked at. Data becomes upper-case
// hex, two digits a byte, so the bytes 01 and AB give 01AB.
TEST(LockdownValues, ScalarRules) {
    struct Case {
        plist_t node;
        bool taken;
        std::string text;
    } cases[] = {
        {plist_new_string("7.1.2"), true, "7.1.2"},
        {plist_new_string("Eleanor\xE2\x80\x99s iPhone"), false, ""},
        {plist_new_string(std::string(300, 'a').c_str()), false, ""},
        {plist_new_data("\x01\xAB", 2), true, "01AB"},
    };
    for (auto& c : cases) {
        IOSValue v;
        EXPECT_EQ(ConvertLockdownValue(c.node, &v), c.taken);
        if (c.taken) {
            EXPECT_EQ(U8(v.String()), c.text);
        }
        plist_free(c.node);
    }
    // The top bit is set, so the same 64 bits read as signed give -9223372036854775807. Integers
    // here keep their full width, whereas property-list conversion cuts them to 32 bits.
    plist_t chip = plist_new_uint(0x8000000000000001ull);
    IOSValue v;
    ASSERT_TRUE(ConvertLockdownValue(chip, &v));
    EXPECT_EQ(v.kind(), IOSValue::Kind::Int64);
    EXPECT_LT(v.Int64(), 0) << "read as signed";
    plist_free(chip);
}

// Only the first two parts count: 7.1.2 gives 7 * 10 + 1 = 71. A missing minor part counts as 0,
// so 8 gives 80, and a major part that is no number also counts as 0, so x.1 gives 1. Results
// compare correctly as integers while the minor part stays below 10.
TEST(DeviceVersion, MajorTimesTenPlusMinor) {
    struct {
        const char16_t* text;
        int expected;
    } cases[] = {{u"7.1.2", 71}, {u"4.1", 41}, {u"4.2.1", 42}, {u"3.2", 32}, {u"10.0", 100},
                 {u"8", 80},     {u"x.1", 1},  {u"", 0}};
    for (auto& c : cases) EXPECT_EQ(CIOSDevice::VersionNumber(c.text), c.expected) << U8(c.text);
}

// Only the two ends are trimmed; the blank between two names stays. A name made up of nothing but
// such characters becomes empty.
TEST(ContactBuilders, NameIsTrimmedOfBlanksTabsAndReturns) {
    EXPECT_EQ(U8(TrimName(u" Akiko")), "Akiko");
    EXPECT_EQ(U8(TrimName(u"  Rossi Marco\t")), "Rossi Marco");
    EXPECT_EQ(U8(TrimName(u"\r \t")), "");
    EXPECT_EQ(U8(TrimName(u"Müller Jürgen")), "Müller Jürgen");
}

// Plus, star, hash, comma and semicolon survive beside the digits, while blanks, brackets,
// hyphens, dots and letters go. The semicolon separates numbers, so it stays even when nothing is
// left around it.
TEST(ContactBuilders, PhoneKeepsDigitsAndDialSymbols) {
    EXPECT_EQ(U8(CleanPhone(u"+1 (415) 555-0132;415.555.0199")), "+14155550132;4155550199");
    EXPECT_EQ(U8(CleanPhone(u"*31#, 12 ext")), "*31#,12");
    EXPECT_EQ(U8(CleanPhone(u";")), ";");
}

TEST(ContactBuilders, AddressFormatFollowsTheCountryCode) {
    // The order is street, city, state, postal code, country name, country code, label. The
    // country code starts empty because the loop fills it in for each case.
    AddressFields a{u"Street 1", u"City", u"State", u"12345", u"Country", u"", u"home"};
    struct {
        const char16_t* cc;
        const char* expected;
    } cases[] = {
        {u"us", "home: Street 1 City State 12345 Country(us)"},
        {u"gb", "home: Street 1 City State 12345 Country(gb)"},
        {u"nl", "home: Street 1 City State 12345 Country(nl)"},
        {u"US", "home: Street 1 City State 12345 Country(US)"},
        {u"de", "home: Street 1 12345 City Country(de)"},
        {u"fr", "home: Street 1 12345 City Country(fr)"},
        {u"it", "home: Street 1 12345 City State Country(it)"},
        {u"jp", "home: 12345 State City Street 1 Country(jp)"},
        {u"cn", "home: Country(cn) State City Street 1 12345"},
    };
    // Only the code changes between cases, so a difference in the text comes from the layout
    // alone. The code is printed as given: US keeps its capitals but has the same layout as us.
    // The de and fr layouts leave out the state, which it keeps.
    for (auto& c : cases) {
        a.country_code = c.cc;
        EXPECT_EQ(U8(FormatAddress(a)), c.expected);
    }
    AddressFields no_state{u"500 Howard St", u"San Francisco", u"", u"94105", u"USA", u"us", u"work"};
    // An empty state still leaves its separator, hence two blanks before 94105.
    EXPECT_EQ(U8(FormatAddress(no_state)), "work: 500 Howard St San Francisco  94105 USA(us)");
}

TEST(MessageDates, SecondsAfter2001InLocalTime) {
    {
        // Each zone sits in its own block, so the former one is restored before the next is set.
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(MessageDate(0), "2001-01-01 00:00:00");
        EXPECT_EQ(MessageDate(-50), "2001-01-01 00:00:00") << "negative counts as 0";
        // 420000000 seconds are 4861 days and 9600 seconds; the 9600 seconds are the 02:40 in the
        // result.
        EXPECT_EQ(MessageDate(420000000), "2014-04-24 02:40:00");
        // Moving from a 2001 base to the 1970 base of time_t adds to the value, which would
        // overflow here without a limit. Only a non-empty text is asked for, not a certain date.
        EXPECT_FALSE(MessageDate(LLONG_MAX).empty()) << "no overflow";
    }
    {
        // POSIX zone strings count hours west of UTC, so -9 means nine hours ahead.
        ScopedTimeZone tz("JST-9");
        EXPECT_EQ(MessageDate(0), "2001-01-01 09:00:00");
    }
}

// The text is local clock time followed by the zone's offset from UTC. Time 0 covers both signs of
// that offset, and west of UTC it falls on the day before.
TEST(ComputerAnchor, StandardOffsetInWholeHours) {
    {
        ScopedTimeZone tz("JST-9");
        EXPECT_EQ(ComputerAnchor(0), "1970-01-01 09:00:00 +0900");
    }
    {
        ScopedTimeZone tz("EST5");
        EXPECT_EQ(ComputerAnchor(0), "1969-12-31 19:00:00 -0500");
    }
    {
        ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
        // 1404000000 is midnight UTC on 2014-06-29. The clock part does follow summer time and
        // reads 02:00, while the offset printed after it stays at the standard +0100.
        EXPECT_EQ(ComputerAnchor(1404000000), "2014-06-29 02:00:00 +0100") << "daylight time is not counted";
    }
}

TEST(Requests, ArrayRequestIsCompactXml) {
    // The flag in each item picks the field that is used: false writes the text as a string, true
    // writes the number as an integer and ignores the text.
    std::string xml = BuildArrayRequest({{false, "DLMessageVersionExchange", 0}, {false, "a<b&c", 0}, {true, "", 100}});
    EXPECT_NE(xml.find("<plist version=\"1.0\"><array><string>DLMessageVersionExchange</string>"
                       "<string>a&lt;b&amp;c</string><integer>100</integer></array></plist>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find('\n'), std::string::npos);
    // Reading the request back proves that the escaping is undone to the same text. Index 0 is the
    // wrapper around the top level, index 1 the second item of the request.
    IOSValue v;
    ASSERT_TRUE(ParsePropertyList(xml.data(), xml.size(), &v));
    EXPECT_EQ(U8(v.Array()[0].Array()[1].String()), "a<b&c");
}

// GoogleTest makes a new fixture object for each test, so each one works in a dir_ of its own.
class ArchiveLayer : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
    simtest::TempDir dir_;
};

// Nothing here creates UNZIP1, so ExtractSingle has to make the parent folder of its target. The
// second payload is shorter than the first, so an overwrite that failed to cut the old file would
// leave its tail visible.
TEST_F(ArchiveLayer, GzipEntryIsWrittenUnderTheGivenName) {
    ASSERT_TRUE(WriteFile(Path("userdata.gzip"), CpioBuilder::Gzip("payload bytes")));
    ASSERT_TRUE(ExtractSingle(Path("userdata.gzip"), Path("UNZIP1/userdata.cpio"), ""));
    EXPECT_EQ(ReadFile(Path("UNZIP1/userdata.cpio")), "payload bytes");
    // An existing target is replaced, not appended to.
    ASSERT_TRUE(WriteFile(Path("userdata.gzip"), CpioBuilder::Gzip("new")));
    ASSERT_TRUE(ExtractSingle(Path("userdata.gzip"), Path("UNZIP1/userdata.cpio"), ""));
    EXPECT_EQ(ReadFile(Path("UNZIP1/userdata.cpio")), "new");
}

// The first two inputs hold intact archive data and fail only because of their names: a gzip
// called .zip and a cpio without an extension. The third has an accepted name but the wrong
// content, so name and content must both fit. A refused extraction must not leave an output file
// either.
TEST_F(ArchiveLayer, FormatFollowsTheExtension) {
    std::string cpio = CpioBuilder().file("a.txt", "A").cpio();
    ASSERT_TRUE(WriteFile(Path("archive.zip"), CpioBuilder::Gzip(cpio)));
    EXPECT_FALSE(ExtractSingle(Path("archive.zip"), Path("out"), ""));
    ASSERT_TRUE(WriteFile(Path("noext"), cpio));
    EXPECT_FALSE(ExtractAll("", Path("tree"), Path("noext")));
    ASSERT_TRUE(WriteFile(Path("plain.gzip"), cpio));
    EXPECT_FALSE(ExtractSingle(Path("plain.gzip"), Path("out"), "")) << "a .gzip that is not gzip";
    EXPECT_FALSE(Exists(Path("out")));
}

// A leading ./ is dropped from entry names. Library and SMS have no folder entries of their own,
// so the parents of a file must come from its path.
TEST_F(ArchiveLayer, CpioKeepsFolderStructure) {
    std::string cpio = CpioBuilder()
                           .folder("var")
                           .folder("var/mobile")
                           .folder("var/empty")
                           .file("./var/mobile/Library/SMS/sms.db", "db")
                           .file("top.txt", "top")
                           .cpio();
    ASSERT_TRUE(WriteFile(Path("u.cpio"), cpio));
    ASSERT_TRUE(ExtractAll("", Path("UNZIP2"), Path("u.cpio")));
    EXPECT_EQ(ReadFile(Path("UNZIP2/var/mobile/Library/SMS/sms.db")), "db");
    EXPECT_EQ(ReadFile(Path("UNZIP2/top.txt")), "top");
    EXPECT_FALSE(Exists(Path("UNZIP2/var/empty"))) << "folder entries create nothing by themselves";
}

TEST_F(ArchiveLayer, HostileEntriesWriteNothingOutsideTheTarget) {
    std::string outside = Path("outside");
    mkdir(outside.c_str(), 0700);
    // The order matters: the link to the outside folder comes before a file whose path runs
    // through it, so creating the link would send that file outside. The other entries try an
    // absolute path, paths that climb with .., and special files.
    std::string cpio = CpioBuilder()
                           .file(outside + "/absolute.txt", "abs")
                           .file("../escape.txt", "up")
                           .file("var/../../escape2.txt", "up2")
                           .add("link", S_IFLNK | 0777, outside)
                           .file("link/through-link.txt", "via link")
                           .add("hard", S_IFREG | 0644, "")
                           .add("fifo", S_IFIFO | 0644)
                           .add("dev", S_IFCHR | 0644)
                           .file("var/ok.txt", "fine")
                           .cpio();
    ASSERT_TRUE(WriteFile(Path("h.cpio"), cpio));
    // The extraction folder lies one level further down, so ../escape.txt would land in target,
    // still within the test's folder, where its absence can be checked.
    ASSERT_TRUE(mkdir(Path("target").c_str(), 0700) == 0);
    // The result is ignored on purpose: what counts is which files exist. The good entry comes
    // last, so finding it shows that the refused ones before it do not end the extraction.
    ExtractAll("", Path("target/UNZIP2"), Path("h.cpio"));
    EXPECT_EQ(ReadFile(Path("target/UNZIP2/var/ok.txt")), "fine");
    EXPECT_FALSE(Exists(outside + "/absolute.txt"));
    EXPECT_FALSE(Exists(outside + "/through-link.txt"));
    EXPECT_FALSE(Exists(Path("target/escape.txt")));
    EXPECT_FALSE(Exists(Path("escape.txt")));
    EXPECT_FALSE(Exists(Path("escape2.txt")));
    struct stat st;
    // lstat looks at the entry itself, where stat would follow a link. An ordinary folder of that
    // name is allowed, since the file below link/ may have caused one.
    EXPECT_TRUE(lstat(Path("target/UNZIP2/link").c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        << "no link is ever created";
    EXPECT_FALSE(Exists(Path("target/UNZIP2/fifo")));
    EXPECT_FALSE(Exists(Path("target/UNZIP2/dev")));
}

TEST_F(ArchiveLayer, DamagedArchivesFailWithoutCrashing) {
    std::string good = CpioBuilder().file("a/b.txt", std::string(5000, 'x')).file("c.txt", "c").cpio();
    std::string gz = CpioBuilder::Gzip(good);
    // The cut at 200 bytes falls inside the 5000-byte content of the first entry. The garbage gzip
    // repeats the first byte of the gzip signature but never has the second. In the huge case the
    // 11 octal digits at offset 65, the file size in the portable cpio header, become all sevens:
    // 8589934591 bytes promised with none following.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"trunc.gzip", gz.substr(0, gz.size() / 2)},
        {"garbage.gzip", std::string(1000, '\x1f')},
        {"empty.gzip", ""},
        {"trunc.cpio", good.substr(0, 200)},
        {"garbage.cpio", "0707070000000000000000000000000000zzzzzz"},
        {"huge.cpio", CpioBuilder().add("f", S_IFREG | 0644, "").cpio().replace(65, 11, "77777777777")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFile(Path(c.first), c.second));
        // The name chooses the function under test, because a gzip holds a single stream and a
        // cpio a whole tree.
        if (c.first.find(".gzip") != std::string::npos)
            EXPECT_FALSE(ExtractSingle(Path(c.first), Path("single/" + c.first), "")) << c.first;
        else
            EXPECT_FALSE(ExtractAll("", Path("all"), Path(c.first))) << c.first;
    }
}

// The identifier becomes part of a path, so separators and dots could lead to another folder.
// Letters, digits and hyphens appear in the accepted forms; an empty result means refusal, and
// callers must check for it.
TEST(WorkingFolder, OnlyPlainIdentifiersBecomeFolders) {
    EXPECT_FALSE(DhSms::WorkingFolder(u"0123456789abcdef0123456789abcdef01234567").empty());
    EXPECT_FALSE(DhSms::WorkingFolder(u"00008030-001A2B3C4D5E").empty());
    for (const char16_t* bad : {u"", u"..", u"../x", u"a/b", u"a b", u"ü", u"a.b", u"a\\b"})
        EXPECT_TRUE(DhSms::WorkingFolder(bad).empty()) << U8(bad);
}

// Without FERRULE_LOG the log joins the program's logs under the state base
// folder; a relative XDG_STATE_HOME is ignored for ~/.local/state.
TEST(LibraryLog, GoesToTheProgramsStateFolder) {
    const char* names[] = {"FERRULE_LOG", "XDG_STATE_HOME", "HOME"};
    // Keeps whether each variable was set along with a copy of its value, so an unset one can be
    // unset again.
    std::vector<std::pair<bool, std::string>> saved;
    for (const char* name : names) {
        const char* value = getenv(name);
        saved.emplace_back(value != nullptr, value ? value : "");
    }
    simtest::TempDir state, home;
    unsetenv("FERRULE_LOG");
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
    // The folder must be worked out anew on each call: the next line goes elsewhere after only the
    // environment has changed. Caching the path would put both lines into the first file.
    ferrule::Log("first line\n");
    setenv("XDG_STATE_HOME", "relative/state", 1);
    ferrule::Log("second line\n");
    // The environment is restored before the checks, so a failing one cannot leave later tests
    // with the temporary folders.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].first)
            setenv(names[i], saved[i].second.c_str(), 1);
        else
            unsetenv(names[i]);
    }
    EXPECT_EQ(ReadFile(state.path() + "/quillon-ferrule-free/ferrule.log"), "first line\n");
    EXPECT_EQ(ReadFile(home.path() + "/.local/state/quillon-ferrule-free/ferrule.log"), "second line\n");
    EXPECT_NE(access("relative", F_OK), 0);
}

// SetUp only chooses the path and creates no file, so a test that never calls Create starts with a
// missing database.
class MessagesDatabase : public ::testing::Test {
protected:
    void SetUp() override { db_ = dir_.path() + "/sms.db"; }
    // Writes the database through SQLite itself and closes it, so the reader opens a finished
    // file. A failed ASSERT ends only this helper, not the test that called it.
    void Create(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_close(db);
    }
    // Builds the linked list by hand in the form the library uses, one phone value for each
    // person. calloc leaves unset pointers null, which ends the lists, and the caller hands the
    // result to FerruleFreeContactList.
    static ContactRecord* Contacts(const std::vector<std::pair<const char*, const char*>>& people) {
        ContactRecord* head = nullptr;
        ContactRecord* tail = nullptr;
        for (const auto& p : people) {
            auto* r = static_cast<ContactRecord*>(calloc(1, sizeof(ContactRecord)));
            r->name = DupString(std::string(p.first));
            auto* v = static_cast<ContactValue*>(calloc(1, sizeof(ContactValue)));
            v->kind = DupString(std::string("phone"));
            v->value = DupString(std::string(p.second));
            r->values = v;
            AppendIndexed(&head, &tail, r);
        }
        return head;
    }

    simtest::TempDir dir_;
    std::string db_;
};

// There is no table joining chats to messages: a chat reaches its messages through the handle that
// both refer to.
const char* kSchema =
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT, country TEXT, service TEXT);"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, guid TEXT);"
    "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, handle_id INTEGER, date INTEGER, "
    "is_from_me INTEGER);";

TEST_F(MessagesDatabase, ContactsMatchByPhoneSuffixBothWays) {
    // Chat 4 shares handle 1 with chat 1, chat 5 has no handle at all, and chat 6 has a handle
    // that is empty once cleaned.
    std::string sql = std::string(kSchema) +
                      "INSERT INTO handle VALUES (1,'30 123-4567','de','SMS'),(2,'+81 90 1234 5678','jp','SMS'),"
                      "(3,'x@example.com',NULL,'iMessage'),(4,'-',NULL,'SMS');"
                      "INSERT INTO chat VALUES (1,'a'),(2,'b'),(3,'c'),(4,'d'),(5,'e'),(6,'f');"
                      "INSERT INTO chat_handle_join VALUES (1,1),(2,2),(3,3),(4,1),(6,4);"
                      "INSERT INTO message VALUES (1,'hallo',1,10,0),(2,NULL,2,5,1),(3,'mail',3,20,NULL),"
                      "(4,'dash',4,30,0);";
    Create(sql.c_str());
    // The contact with an empty phone comes first on purpose: every number ends with an empty
    // text, so without a guard it would take each match. The third phone starts with a separator,
    // which must not spoil the comparison.
    ContactRecord* contacts = Contacts({{"Empty", ""}, {"Jürgen", "+49301234567"}, {"Akiko", ";9012345678"}});
    // Starts at -1 so that a count the reader never wrote cannot pass for a result.
    int count = -1;
    ChatRecord* chats = DhSms::ReadDatabase(db_, &count, contacts);
    ASSERT_NE(chats, nullptr);
    ASSERT_EQ(count, 6);
    std::vector<ChatRecord*> c;
    for (ChatRecord* r = chats; r; r = r->next) c.push_back(r);
    ASSERT_EQ(c.size(), 6u);
    // 30 123-4567 is cleaned to 301234567, which is the end of +49301234567. For the second chat
    // it is the other way round: +819012345678 ends with 9012345678.
    EXPECT_STREQ(c[0]->title, "301234567");
    EXPECT_STREQ(c[0]->contact_name, "Jürgen") << "contact phone ends with the handle";
    EXPECT_STREQ(c[1]->title, "+819012345678");
    EXPECT_STREQ(c[1]->contact_name, "Akiko") << "handle ends with the contact phone";
    // A null text stays a null pointer and does not become an empty string, so readers of the list
    // must check it.
    EXPECT_EQ(c[1]->first_message->text, nullptr);
    EXPECT_EQ(c[1]->first_message->is_from_me, 1);
    EXPECT_STREQ(c[2]->title, "x@example.com");
    EXPECT_EQ(c[2]->contact_name, nullptr) << "e-mail handles are not compared";
    EXPECT_EQ(c[2]->first_message->is_from_me, 0) << "null counts as received";
    EXPECT_STREQ(c[3]->contact_name, "Jürgen") << "same handle, same name";
    // No handle gives a null title, while a handle that cleans to nothing gives an empty one, as
    // the last chat shows. Such a chat stays in the list with no messages.
    EXPECT_EQ(c[4]->title, nullptr);
    EXPECT_EQ(c[4]->message_count, 0);
    EXPECT_EQ(c[4]->first_message, nullptr);
    EXPECT_STREQ(c[5]->title, "");
    EXPECT_EQ(c[5]->contact_name, nullptr) << "an empty title matches nobody";
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i]->index, static_cast<int>(i));
    FerruleFreeChatList(chats);
    FerruleFreeContactList(contacts);
}

// The chat table has a row, so the null result comes from the missing handle tables and columns,
// not from an empty database. The count is still written, as 0.
TEST_F(MessagesDatabase, OlderLayoutGivesNothing) {
    Create("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, address TEXT, date INTEGER);"
           "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY);"
           "INSERT INTO chat VALUES (1);");
    int count = -1;
    EXPECT_EQ(DhSms::ReadDatabase(db_, &count, nullptr), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(MessagesDatabase, MissingOrDamagedFileGivesNothing) {
    int count = -1;
    EXPECT_EQ(DhSms::ReadDatabase(db_, &count, nullptr), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Exists(db_)) << "read-only open creates nothing";
    // The text matches SQLite's signature up to its 16th byte, which should be zero and is 7 here,
    // so the file looks right only at first sight.
    ASSERT_TRUE(WriteFile(db_, std::string("SQLite format 3") + std::string(200, '\x07')));
    EXPECT_EQ(DhSms::ReadDatabase(db_, &count, nullptr), nullptr);
    EXPECT_EQ(count, 0);
}
