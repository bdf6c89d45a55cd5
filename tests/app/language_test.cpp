// The language choice: the stored file's rules, the mapping of stored
// identifiers to the toolkit's languages by canonical name, and the locale
// that loads each shipped catalogue from the staged "Language" folder.
#include "language.h"

#include <wx/init.h>
#include <wx/intl.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Owns one uniquely named folder under the system's temporary directory and deletes it with its
// contents on scope exit, so tests cannot see each other's files.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the final name over the six X in place, which is why the pattern is a
        // mutable string. If it fails, path_ stays empty.
        std::string pattern = (fs::temp_directory_path() / "qff-lang-XXXXXX").string();
        path_ = ::mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ec;
        // Gives the owner's rights on the folder back first, since entries cannot be deleted from
        // a folder without them. Both calls report through ec, as a filesystem exception must not
        // leave a destructor.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Copies the bytes out of the temporary conversion buffer, so that texts compare byte for byte
// with the UTF-8 literals below.
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Reads in binary so that line ends and NUL bytes come back unchanged. A file that cannot be
// opened gives an empty string, just like an empty file.
std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the content is on file
// before the caller reads it back.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ---------------------------------------------------------------- the file

struct FileCase {
    // Becomes the suffix of the test name, so it must be unique in the suite and made of letters,
    // digits or underscores.
    const char* name;
    // A std::string rather than a char pointer, because one case carries a NUL byte in the middle.
    std::string content;
    int id;
};

class StoredLanguageFileTest : public testing::TestWithParam<FileCase> {
protected:
    // Must stay declared before path_, whose initializer already needs the folder; members are
    // initialized in declaration order.
    TempFolder folder_;
    std::string path_ = folder_.path() + "/language.txt";
};

TEST_P(StoredLanguageFileTest, ReadsLikeWtoiFromTheFirstEightBytes)
{
    WriteFile(path_, GetParam().content);
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(path_)), GetParam().id);
    EXPECT_EQ(FileText(path_), GetParam().content) << "reading must not change the file";
}

// Seven blanks and "89" make nine bytes, so only the 8 is left after the cut at eight. The byte
// order mark is no digit and gives 0. Two literals are split on purpose: "\xBF89" would be read as
// one long hex escape, and "\06" as one octal escape instead of a NUL and a 6.
INSTANTIATE_TEST_SUITE_P(
    Contents, StoredLanguageFileTest,
    testing::Values(FileCase{"German", "89", 89}, FileCase{"Japanese", "112", 112},
                    FileCase{"SystemDefault", "0", 0}, FileCase{"NineDigitsReadAsEight", "123456789", 12345678},
                    FileCase{"BlanksCountTowardsTheEight", "       89", 8}, FileCase{"LeadingBlanks", " \t58", 58},
                    FileCase{"LineEnd", "80\r\n", 80}, FileCase{"TrailingText", "110xyz", 110},
                    FileCase{"PlusSign", "+46", 46}, FileCase{"MinusSign", "-47", -47},
                    FileCase{"NotNumeric", "Deutsch", 0}, FileCase{"Empty", "", 0},
                    FileCase{"ByteOrderMark", "\xEF\xBB\xBF" "89", 0},
                    FileCase{"NulInside", std::string("4\0" "6", 3), 4}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(StoredLanguageTest, MissingFileIsCreatedWithEnglish)
{
    TempFolder folder;
    const std::string path = folder.path() + "/language.txt";
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(path)), 58);
    EXPECT_EQ(FileText(path), "58");
    // This time the file exists, so the same answer comes from the stored digits and not from the
    // default.
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(path)), 58);
}

// The default must not depend on whether it could be stored: three folder levels are missing here,
// and the answer is still 58.
TEST(StoredLanguageTest, MissingFileInAFolderThatCannotBeMadeStillGivesEnglish)
{
    TempFolder folder;
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(folder.path() + "/no/such/folder/language.txt")), 58);
}

// Something that exists but cannot be read as a file counts differently from a missing file: 0
// instead of 58.
TEST(StoredLanguageTest, FolderInPlaceOfTheFileGivesTheSystemLanguage)
{
    TempFolder folder;
    const std::string directory = folder.path() + "/language.txt";
    fs::create_directory(directory);
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(directory)), 0);
}

TEST(StoredLanguageTest, FifoInPlaceOfTheFileGivesTheSystemLanguageWithoutWaiting)
{
    TempFolder folder;
    const std::string fifo = folder.path() + "/language.txt";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(fifo)), 0);
}

TEST(StoredLanguageTest, UnreadableFileGivesTheSystemLanguage)
{
    TempFolder folder;
    const std::string locked = folder.path() + "/language.txt";
    // The content is a valid 89, so a result of 0 can only mean that the file was not read.
    WriteFile(locked, "89");
    fs::permissions(locked, fs::perms::none);
    // Root may read a file whatever its mode bits say, and the case cannot be set up then.
    if (::access(locked.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with privileges that read any file";
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(locked)), 0);
}

TEST(StoredLanguageTest, WriteReplacesTheWholeFileWithDigitsOnly)
{
    TempFolder folder;
    const std::string path = folder.path() + "/language.txt";
    // The old content is longer than the new one on purpose: writing 89 over it without truncating
    // would leave "893456789" and the line end.
    WriteFile(path, "123456789\n");
    EXPECT_TRUE(WriteStoredLanguage(89, wxString::FromUTF8(path)));
    EXPECT_EQ(FileText(path), "89");
    EXPECT_TRUE(WriteStoredLanguage(0, wxString::FromUTF8(path)));
    EXPECT_EQ(FileText(path), "0");
    EXPECT_EQ(ReadStoredLanguage(wxString::FromUTF8(path)), 0);
    // The parent folder does not exist, and the caller learns of the failure from the return
    // value.
    EXPECT_FALSE(WriteStoredLanguage(89, wxString::FromUTF8(folder.path() + "/missing/language.txt")));
}

TEST(StoredLanguageTest, DefaultPathIsTheConfigFolder)
{
    TempFolder home;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer only tells whether the variable was set at all.
    const std::string saved_value = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    EXPECT_EQ(ReadStoredLanguage(), 58);
    // The home folder starts empty, so the first read had to make the program's subfolder as well
    // as the file.
    EXPECT_EQ(FileText(home.path() + "/quillon-ferrule-free/language.txt"), "58");
    EXPECT_TRUE(WriteStoredLanguage(112));
    EXPECT_EQ(ReadStoredLanguage(), 112);
    if (saved)
        setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// ------------------------------------------------------------- the mapping

struct MappingCase {
    int id;
    const char* canonical_name;
    const char* menu_label;
};

// Holds no state. The plain tests further down share its name, but the instantiated cases are
// listed apart under the "Offered/" prefix.
class LanguageMappingTest : public testing::TestWithParam<MappingCase> {};

TEST_P(LanguageMappingTest, StoredNumberMapsByCanonicalName)
{
    const MappingCase& c = GetParam();
    const OfferedLanguage* offered = FindOfferedLanguage(c.id);
    // Stops here on an unknown number, as the next lines dereference the entry.
    ASSERT_NE(offered, nullptr);
    EXPECT_STREQ(offered->canonical_name, c.canonical_name);
    EXPECT_STREQ(offered->menu_label, c.menu_label);

    const int language = ToolkitLanguage(c.id);
    const wxLanguageInfo* info = wxLocale::GetLanguageInfo(language);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Utf8(info->CanonicalName), c.canonical_name);
    // The stored number is 3.0's; the linked toolkit's number for the same
    // language is another one, and its own number c.id is another language.
    EXPECT_NE(language, c.id);
    const wxLanguageInfo* same_number = wxLocale::GetLanguageInfo(c.id);
    // Null is fine too: the number then names no language at all in the linked toolkit.
    if (same_number != nullptr) {
        EXPECT_NE(Utf8(same_number->CanonicalName), c.canonical_name);
    }
}

INSTANTIATE_TEST_SUITE_P(Offered, LanguageMappingTest,
                         testing::Values(MappingCase{46, "zh_CN", "中文简体"}, MappingCase{47, "zh_TW", "中文繁体"},
                                         MappingCase{89, "de", "Deutsch"}, MappingCase{58, "en", "English"},
                                         MappingCase{80, "fr", "Français"}, MappingCase{110, "it", "Italiano"},
                                         MappingCase{112, "ja", "日本語"}),
                         [](const testing::TestParamInfo<MappingCase>& info) {
                             return std::string(info.param.canonical_name);
                         });

TEST(LanguageMappingTest, MenuOrderIsFixed)
{
    const int order[] = {46, 47, 89, 58, 80, 110, 112};
    // Has to be an ASSERT: with more entries than seven the loop would read past the end of order.
    ASSERT_EQ(kOfferedLanguageCount, 7u);
    for (size_t i = 0; i < kOfferedLanguageCount; ++i)
        EXPECT_EQ(kOfferedLanguages[i].id, order[i]) << i;
}

// Zero has no menu entry, just like an unknown number, but it maps to the toolkit's default and
// not to English.
TEST(LanguageMappingTest, ZeroIsTheSystemLanguage)
{
    EXPECT_EQ(FindOfferedLanguage(0), nullptr);
    EXPECT_EQ(ToolkitLanguage(0), wxLANGUAGE_DEFAULT);
}

TEST(LanguageMappingTest, UnknownNumbersShowEnglish)
{
    // Mostly direct neighbours of offered numbers, such as 57 and 59 around 58, to catch range
    // checks or off-by-one matches. 12345678 is what the file reader makes of "123456789".
    for (int id : {-1, 1, 45, 57, 59, 90, 111, 113, 12345678, 2147483647}) {
        EXPECT_EQ(FindOfferedLanguage(id), nullptr) << id;
        EXPECT_EQ(ToolkitLanguage(id), wxLANGUAGE_ENGLISH) << id;
    }
}

// -------------------------------------------------------- the catalogues

// One string of every catalogue and its translation there, as po/<lang>.po
// has it; the two Chinese ones differ, so one cannot stand in for the other.
struct CatalogCase {
    int id;
    const char* folder;
    const char* search;
    const char* quit;
};

// Shares one toolkit initialization among all its cases, set up before the first and released
// after the last.
class LanguageCatalogTest : public testing::TestWithParam<CatalogCase> {
protected:
    static void SetUpTestSuite() { toolkit_ = new wxInitializer; }
    static void TearDownTestSuite()
    {
        delete toolkit_;
        toolkit_ = nullptr;
    }
    static wxInitializer* toolkit_;
};

wxInitializer* LanguageCatalogTest::toolkit_ = nullptr;

TEST_P(LanguageCatalogTest, CompiledCatalogueLoadsFromItsCanonicalFolder)
{
    const CatalogCase& c = GetParam();
    const std::string mo = std::string(QFF_LANGUAGE_FOLDER) + "/" + c.folder + "/LC_MESSAGES/language.mo";
    // Checked first so that a catalogue that was not staged fails with its path instead of as a
    // wrong translation.
    ASSERT_TRUE(fs::is_regular_file(mo)) << mo;

    LanguageLocale locale(QFF_LANGUAGE_FOLDER);
    EXPECT_TRUE(locale.Apply(c.id));
    EXPECT_EQ(locale.Id(), c.id);
    EXPECT_EQ(ShownLanguage(), c.id);
    EXPECT_EQ(Utf8(_("Search")), c.search);
    EXPECT_EQ(Utf8(_("Quit")), c.quit);
    // The lookup meant for worker threads must agree with _(), here called from the test's own
    // thread.
    EXPECT_EQ(Utf8(TranslateOnWorker("Quit")), c.quit);
}

// English is left out because its texts are the source strings: Apply(58) returns false, as a
// later test checks.
INSTANTIATE_TEST_SUITE_P(Shipped, LanguageCatalogTest,
                         testing::Values(CatalogCase{46, "zh_CN", "搜索", "退出"},
                                         CatalogCase{47, "zh_TW", "搜尋", "結束"},
                                         CatalogCase{89, "de", "Suchen", "Beenden"},
                                         CatalogCase{80, "fr", "Rechercher", "Quitter"},
                                         CatalogCase{110, "it", "Cerca", "Esci"},
                                         CatalogCase{112, "ja", "検索", "終了"}),
                         [](const testing::TestParamInfo<CatalogCase>& info) {
                             return std::string(info.param.folder);
                         });

class LanguageLocaleTest : public testing::Test {
protected:
    // A fixture member outlives the locals of the test body, so each LanguageLocale is gone before
    // the toolkit shuts down.
    wxInitializer toolkit_;
};

TEST_F(LanguageLocaleTest, EnglishAndUnknownNumbersShowTheSourceTexts)
{
    LanguageLocale locale(QFF_LANGUAGE_FOLDER);
    for (int id : {58, 999, -3}) {
        // False means that no translation is in effect, not that the call left the old state: the
        // source texts show, and ShownLanguage() gives 58 even for 999 and -3.
        EXPECT_FALSE(locale.Apply(id)) << id;
        EXPECT_EQ(Utf8(_("Quit")), "Quit") << id;
        EXPECT_EQ(ShownLanguage(), 58) << id;
    }
}

TEST_F(LanguageLocaleTest, ReplacingTheLocaleSwitchesTheTexts)
{
    LanguageLocale locale(QFF_LANGUAGE_FOLDER);
    ASSERT_TRUE(locale.Apply(89));
    EXPECT_EQ(Utf8(_("Quit")), "Beenden");
    ASSERT_TRUE(locale.Apply(112));
    EXPECT_EQ(Utf8(_("Quit")), "終了");
    // Going back to English must also drop the Japanese texts, although Apply returns false; a
    // locale object still exists afterwards.
    EXPECT_FALSE(locale.Apply(58));
    EXPECT_EQ(Utf8(_("Quit")), "Quit");
    EXPECT_NE(locale.Locale(), nullptr);
}

// The toolkit keeps every lookup folder ever added for the rest of the
// process, so this runs in a fresh process that never saw the staged folder.
TEST(LanguageLocaleDeathTest, MissingCatalogueFolderIsSilentAndEnglish)
{
    // This style starts the test program anew for the child instead of only forking, so the child
    // does not inherit lookup folders added by earlier tests.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The exit code tells what went wrong: 1 for an Apply that claimed success, 2 for a translated
    // text, 3 for both. The inner braces are needed because std::exit does not destroy locals;
    // they let the locale, the folder and the toolkit go first, in that order.
    EXPECT_EXIT(
        {
            int code = 0;
            {
                wxInitializer toolkit;
                TempFolder empty;
                LanguageLocale locale(wxString::FromUTF8(empty.path()));
                if (locale.Apply(89))
                    code |= 1;
                if (_("Quit") != "Quit")
                    code |= 2;
            }
            std::exit(code);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(LanguageLocaleTest, SystemDefaultFollowsTheEnvironment)
{
    // These variables can all decide the message language, so they are cleared before LANG is set;
    // otherwise the machine's own settings could win.
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<bool, std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // The flag keeps an unset variable apart from one set to an empty string, so that each is
        // restored as it was.
        saved.emplace_back(value != nullptr, value ? value : "");
        unsetenv(name);
    }
    setenv("LANG", "fr_FR.UTF-8", 1);
    {
        LanguageLocale locale(QFF_LANGUAGE_FOLDER);
        EXPECT_TRUE(locale.Apply(0));
        EXPECT_EQ(Utf8(_("Quit")), "Quitter");
        // The number reported is that of the language found, 80, not the 0 that was asked for.
        EXPECT_EQ(ShownLanguage(), 80);
    }
    // Whatever the environment, the menu checks the language that shows.
    const std::map<int, std::string> quit = {{46, "退出"}, {47, "結束"}, {58, "Quit"}, {80, "Quitter"},
                                             {89, "Beenden"}, {110, "Esci"}, {112, "終了"}};
    // The list mixes languages that have a catalogue with some that have none of their own, such
    // as pt_BR, and the plain C locale.
    for (const char* lang : {"zh_TW.UTF-8", "de_CH.UTF-8", "zh_HK.UTF-8", "pt_BR.UTF-8", "C"}) {
        for (const char* preferences : {"", "es:zh_HK:it:fr"}) {
            setenv("LANG", lang, 1);
            setenv("LANGUAGE", preferences, 1);
            LanguageLocale locale(QFF_LANGUAGE_FOLDER);
            locale.Apply(0);
            // Does not say which language should win, only that the text and the reported number
            // belong together. A number outside the map makes at() throw, which fails the test as
            // well.
            EXPECT_EQ(Utf8(_("Quit")), quit.at(ShownLanguage())) << lang << " " << preferences;
        }
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].first)
            setenv(names[i], saved[i].second.c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

// With the system's German locale present (compiled here into a private
// LOCPATH), the locale really switches, yet numbers keep the C form.
TEST_F(LanguageLocaleTest, NumbersKeepTheDecimalPointWhenTheSystemLocaleSwitches)
{
    TempFolder locales;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + locales.path() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(locales.path() + "/de_DE.UTF-8"))
        GTEST_SKIP() << "localedef could not build the German locale";
    const char* saved = std::getenv("LOCPATH");
    const std::string saved_value = saved ? saved : "";
    // Must be set before Apply, as the C library looks for locale data there when the locale is
    // switched.
    setenv("LOCPATH", locales.path().c_str(), 1);
    {
        LanguageLocale locale(QFF_LANGUAGE_FOLDER);
        EXPECT_TRUE(locale.Apply(89));
        // A null argument only queries the current setting and changes nothing.
        EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8");
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        char text[16];
        // With German number rules this would print "1,50", and atof would stop at the point and
        // return 1.
        std::snprintf(text, sizeof text, "%.2f", 1.5);
        EXPECT_STREQ(text, "1.50");
        EXPECT_EQ(std::atof("1.5"), 1.5);
        EXPECT_EQ(Utf8(_("Quit")), "Beenden");
    }
    // The LanguageLocale was destroyed at the end of the block above, which is what puts the old
    // setting back.
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C") << "the previous locale comes back";
    if (saved)
        setenv("LOCPATH", saved_value.c_str(), 1);
    else
        unsetenv("LOCPATH");
}

TEST_F(LanguageLocaleTest, WorkersTranslateWhileTheLanguageChanges)
{
    LanguageLocale locale(QFF_LANGUAGE_FOLDER);
    // Any ASSERT has to come before the thread starts, since returning with a thread not yet
    // joined would terminate the program.
    ASSERT_TRUE(locale.Apply(89));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> lookups{0};
    std::thread worker([&] {
        while (!stop) {
            const std::string text = Utf8(TranslateOnWorker("Quit"));
            // A lookup may fall before or after a switch, so each of the three complete texts is
            // right; anything else was read in the middle of a change.
            if (text != "Beenden" && text != "終了" && text != "Quit")
                ++wrong;
            ++lookups;
        }
    });
    // Cycles through German, Japanese and English: round 0 applies 89, round 1 applies 112, round
    // 2 applies 58, and round 39 ends on 89.
    for (int round = 0; round < 40; ++round)
        locale.Apply(round % 3 == 0 ? 89 : round % 3 == 1 ? 112 : 58);
    // Makes sure the worker really did look up texts; without the wait a slow start could leave
    // wrong at 0 with nothing tested.
    while (lookups < 100)
        std::this_thread::yield();
    // Must come before the join, as the worker loops until it sees the flag. The join in turn must
    // come before the captured locals go away.
    stop = true;
    worker.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
