// The shared base: installation root, the person's folders, link configuration,
// text helpers and the worker event target.
#include "app_events.h"
#include "domain_option.h"
#include "xml_depth.h"
#include "paths.h"
#include "product.h"
#include "text_util.h"

#include <wx/init.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary directory, removed with its contents when the object
// goes.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer. On
        // failure path_ is empty.
        std::string pattern = (fs::temp_directory_path() / "qff-base-XXXXXX").string();
        path_ = ::mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~TempFolder()
    {
        // The error_code overload keeps remove_all from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// These are plain literals, so a change of version or name in the program has to be made here too.
TEST(ProductTest, DisplayNameReplacesPlusAndSlash)
{
    EXPECT_EQ(GetProductDisplayName(), "Quillon Ferrule Free");
    EXPECT_STREQ(kProgramVersion, "1.0.17");
    EXPECT_STREQ(kMakerName, "Quillon");
}

// The root is the path with its last two parts cut off and backslashes turned into slashes:
// "C:\A\B\bin\app.exe" loses "bin\app.exe". With nothing left above the folder, or no folder at
// all, it is the empty string and not "/".
TEST(PathsTest, InstallRootIsTheFolderAboveTheExecutablesFolder)
{
    struct Case {
        const char* exe;
        const char* root;
    } cases[] = {
        {"C:\\A\\B\\bin\\app.exe", "C:/A/B"},
        {"/opt/quillon/bin/quillon-ferrule-free", "/opt/quillon"},
        {"/bin/app", ""},
        {"app", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstallRootFromExecutable(c.exe), c.root) << c.exe;
}

TEST(PathsTest, InstallRootComesFromTheRealExecutablePath)
{
    // This test program lives in <build>/tests/, so its root is <build>.
    const fs::path exe = fs::canonical("/proc/self/exe");
    // The first parent_path() removes the program's name, the second its folder. canonical() has
    // already resolved the /proc link to the real file.
    EXPECT_EQ(std::string(GetInstallRoot().utf8_str()), exe.parent_path().parent_path().string());
    EXPECT_TRUE(GetTemplatePath().EndsWith("/template.html"));
    EXPECT_TRUE(GetOptionFilePath().EndsWith("/option.cfg"));
    EXPECT_TRUE(GetThemeArchivePath().EndsWith("/Themes/default.zip"));
    EXPECT_TRUE(GetFaceFilePath().EndsWith("/Themes/face.xml"));
}

// The person's folders, with HOME pointed at a private folder and the XDG
// variables unset; the previous environment comes back afterwards.
class UserFolderEnvironment {
public:
    // Saves and clears the four variables, then sets HOME. HOME is itself one of the four, so
    // setting it before the loop would store the private folder as the value to restore.
    UserFolderEnvironment()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The flag tells an unset variable from one set to "", so each comes back as it was.
            // The text is copied at once because the pointer from getenv needn't survive unsetenv.
            saved_.emplace_back(value != nullptr, value ? value : "");
            unsetenv(name);
        }
        setenv("HOME", home_.path().c_str(), 1);
    }
    // Runs before the members are destroyed, so HOME is back to its old value by the time the
    // private folder is removed.
    ~UserFolderEnvironment()
    {
        for (size_t i = 0; i < kNames.size(); ++i) {
            if (saved_[i].first)
                setenv(kNames[i], saved_[i].second.c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    const std::string& home() const { return home_.path(); }

private:
    // saved_ is filled in this order and read back by the same index.
    static constexpr std::array<const char*, 4> kNames = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                          "XDG_STATE_HOME"};
    TempFolder home_;
    std::vector<std::pair<bool, std::string>> saved_;
};

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Demands exactly mode 0700: 0750 fails, and so does 0500. The mask leaves out the set-id and
// sticky bits. A missing path gives false.
bool IsPrivateFolder(const std::string& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::is_directory(status) && (status.permissions() & fs::perms::all) == fs::perms::owner_all;
}

// One folder function with the variable that overrides its base and the default base relative to
// HOME, written without a leading slash.
struct BaseFolderCase {
    const char* name;
    wxString (*folder)();
    const char* variable;
    const char* default_under_home;
};

// GoogleTest finds this by argument type and prints the name in failure messages, where it would
// otherwise dump the struct's bytes.
void PrintTo(const BaseFolderCase& c, std::ostream* out) { *out << c.name; }

class BaseFolderTest : public ::testing::TestWithParam<BaseFolderCase> {
protected:
    // GoogleTest makes a new fixture for each test, so every case starts with an empty home and
    // unset XDG variables.
    UserFolderEnvironment env_;
};

TEST_P(BaseFolderTest, DefaultIsUnderHomeAndEveryMissingLevelIsPrivate)
{
    const BaseFolderCase& c = GetParam();
    const std::string folder = Utf8(c.folder());
    const std::string base = env_.home() + "/" + c.default_under_home;
    EXPECT_EQ(folder, base + "/quillon-ferrule-free");
    EXPECT_TRUE(IsPrivateFolder(folder)) << folder;
    // Climbs from the base to just below home by comparing lengths. For ".local/state" it checks
    // both that folder and ".local"; for ".cache" there is a single level.
    for (fs::path level = base; level.string().size() > env_.home().size(); level = level.parent_path())
        EXPECT_TRUE(IsPrivateFolder(level.string())) << level;
}

TEST_P(BaseFolderTest, AbsoluteVariableIsUsed)
{
    const BaseFolderCase& c = GetParam();
    const std::string base = env_.home() + "/elsewhere/base";
    // The trailing slash is deliberate: the expected path below has no doubled slash. Neither
    // "elsewhere" nor "base" exists yet, so the call has to create them.
    setenv(c.variable, (base + "/").c_str(), 1);
    const std::string folder = Utf8(c.folder());
    EXPECT_EQ(folder, base + "/quillon-ferrule-free");
    EXPECT_TRUE(IsPrivateFolder(folder)) << folder;
    // With the variable in force, the default location must not be created as a side effect.
    EXPECT_FALSE(fs::exists(env_.home() + "/" + c.default_under_home));
}

// A variable that isn't an absolute path falls back to the default under HOME. "~/tilde-base"
// counts as relative, because expanding the tilde is the shell's work.
TEST_P(BaseFolderTest, RelativeOrEmptyVariableIsIgnored)
{
    const BaseFolderCase& c = GetParam();
    const std::string expected = env_.home() + "/" + c.default_under_home + "/quillon-ferrule-free";
    for (const char* value : {"relative-base/dir", "", "~/tilde-base"}) {
        setenv(c.variable, value, 1);
        EXPECT_EQ(Utf8(c.folder()), expected) << "'" << value << "'";
    }
    // Relative paths would resolve against the working directory, so these two checks show that
    // nothing was created there.
    EXPECT_FALSE(fs::exists("relative-base"));
    EXPECT_FALSE(fs::exists("~"));
}

// The names become part of the test names, so they must be unique and consist of letters, digits
// or underscores.
const BaseFolderCase kBaseFolders[] = {
    {"Config", GetConfigFolder, "XDG_CONFIG_HOME", ".config"},
    {"Cache", GetCacheFolder, "XDG_CACHE_HOME", ".cache"},
    {"State", GetStateFolder, "XDG_STATE_HOME", ".local/state"},
};

INSTANTIATE_TEST_SUITE_P(PathsTest, BaseFolderTest, ::testing::ValuesIn(kBaseFolders),
                         [](const ::testing::TestParamInfo<BaseFolderCase>& info) { return info.param.name; });

// Three different bases are set at once, so a function that used the wrong variable would show a
// wrong letter in its path. User data shares the cache base, and the documents folder stays under
// HOME.
TEST(PathsTest, EachFileLivesInItsBaseFolder)
{
    UserFolderEnvironment env;
    setenv("XDG_CONFIG_HOME", (env.home() + "/c").c_str(), 1);
    setenv("XDG_CACHE_HOME", (env.home() + "/k").c_str(), 1);
    setenv("XDG_STATE_HOME", (env.home() + "/s").c_str(), 1);
    EXPECT_EQ(Utf8(GetLanguageFilePath()), env.home() + "/c/quillon-ferrule-free/language.txt");
    EXPECT_EQ(Utf8(GetUserDataFolder()), env.home() + "/k/quillon-ferrule-free");
    EXPECT_EQ(Utf8(GetCrashReportFolder()), env.home() + "/s/quillon-ferrule-free/crash-reports");
    EXPECT_TRUE(IsPrivateFolder(env.home() + "/s/quillon-ferrule-free/crash-reports"));
    EXPECT_EQ(Utf8(GetDocumentsFolder()), env.home() + "/Documents");
}

// Mode 0700 is for folders the program creates. One that already exists with 0750 is used as it is
// and not tightened.
TEST(PathsTest, ExistingFolderKeepsItsMode)
{
    UserFolderEnvironment env;
    const std::string folder = env.home() + "/.cache/quillon-ferrule-free";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(Utf8(GetCacheFolder()), folder);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The documents folder from user-dirs.dirs as `xdg-user-dir DOCUMENTS` reads
// it. "@" in a case stands for the private home folder.
struct DocumentsCase {
    const char* name;
    const char* user_dirs;  // null: no file
    // The expected result, with "@" replaced in the same way as in user_dirs.
    const char* folder;
};

void PrintTo(const DocumentsCase& c, std::ostream* out) { *out << c.name; }

class DocumentsFolderTest : public ::testing::TestWithParam<DocumentsCase> {
protected:
    static std::string AtHome(std::string text, const std::string& home)
    {
        // The search resumes behind the inserted text, so an "@" inside the home path itself isn't
        // replaced again and the loop ends. With home "/tmp/h", "@/Papers" becomes
        // "/tmp/h/Papers".
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + home.size()))
            text.replace(at, 1, home);
        return text;
    }
    UserFolderEnvironment env_;
};

// Writes the file where the default configuration base is, since XDG_CONFIG_HOME is unset here,
// then compares the folder returned.
TEST_P(DocumentsFolderTest, FolderFollowsUserDirs)
{
    const DocumentsCase& c = GetParam();
    if (c.user_dirs != nullptr) {
        fs::create_directories(env_.home() + "/.config");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the program reads the file.
        std::ofstream(env_.home() + "/.config/user-dirs.dirs") << AtHome(c.user_dirs, env_.home());
    }
    const std::string expected = AtHome(c.folder, env_.home());
    EXPECT_EQ(Utf8(GetDocumentsFolder()), expected);
    // The test creates none of the named folders itself, so this also requires the call to have
    // made them.
    EXPECT_TRUE(fs::is_directory(expected));
}

// The rows cover three outcomes: a usable value is taken, the last of several wins, and a
// relative, unclosed or differently named entry falls back to Documents. "$HOME/" alone gives the
// home folder without a trailing slash, and backslash-escaped quotes lose their backslashes.
const DocumentsCase kDocumentsCases[] = {
    {"NoFile", nullptr, "@/Documents"},
    {"UnderHome", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "@/Papers"},
    {"Absolute", "XDG_DOCUMENTS_DIR=\"@/abs docs\"\n", "@/abs docs"},
    {"CommentsAndOtherKeysAreSkipped",
     "# XDG_DOCUMENTS_DIR=\"$HOME/No\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
     "@/Docs"},
    {"LastLineCounts", "XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", "@/Second"},
    {"BlanksAndEscapes", "  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"\n", "@/My \"Docs\""},
    {"HomeItself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "@"},
    {"RelativeIsIgnored", "XDG_DOCUMENTS_DIR=\"Docs\"\n", "@/Documents"},
    {"UnclosedQuoteIsIgnored", "XDG_DOCUMENTS_DIR=\"$HOME/Broken\n", "@/Documents"},
    {"OtherVariableIsIgnored", "XDG_DOCUMENTS_DIRS=\"$HOME/Plural\"\n$HOMEX=1\n", "@/Documents"},
};

INSTANTIATE_TEST_SUITE_P(PathsTest, DocumentsFolderTest, ::testing::ValuesIn(kDocumentsCases),
                         [](const ::testing::TestParamInfo<DocumentsCase>& info) { return info.param.name; });

// The file lies directly in the configuration base, not in the product's own folder below it.
TEST(PathsTest, UserDirsFileIsReadFromTheConfigBase)
{
    UserFolderEnvironment env;
    const std::string config = env.home() + "/conf";
    fs::create_directories(config);
    std::ofstream(config + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/FromConf\"\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(Utf8(GetDocumentsFolder()), env.home() + "/FromConf");
}

// The unit follows the byte count before rounding: one byte less than 2^30 is still MB and rounds
// up to "1024.00MB". One byte is 1/1024 KB and shows as "0.00KB", whereas zero has a form of its
// own without decimals. GB is the largest unit, so 5 * 2^40 bytes give 5120.
TEST(TextTest, SizeText)
{
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0KB"},
        {1, "0.00KB"},
        {1536, "1.50KB"},
        {1u << 20, "1.00MB"},
        {(1u << 20) * 12 + (1u << 19), "12.50MB"},
        {1ull << 30, "1.00GB"},
        {(1ull << 30) - 1, "1024.00MB"},
        {5ull << 40, "5120.00GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
}

// Milliseconds are cut off, not rounded: 999 gives 0 seconds and 59999 gives 59. The parts have no
// leading zeros, so 3725 seconds read "1:2:5", and hours run on past 24.
TEST(TextTest, DurationText)
{
    EXPECT_EQ(DurationText((3600 + 120 + 5) * 1000ull), "1:2:5");
    EXPECT_EQ(DurationText(999), "0:0:0");
    EXPECT_EQ(DurationText(0), "0:0:0");
    EXPECT_EQ(DurationText(100ull * 3600 * 1000 + 59999), "100:0:59");
}

// Each of the nine characters becomes one underscore, so the length stays the same. Spaces, the
// dot and the accented letter are kept.
TEST(TextTest, CleaningReplacesEachForbiddenCharacterOnly)
{
    wxString name = wxString::FromUTF8("a\\b/c:d*e?f\"g<h>i|j é.mp3");
    CleanFileName(name);
    EXPECT_EQ(name, wxString::FromUTF8("a_b_c_d_e_f_g_h_i_j é.mp3"));
    wxString colon = "Track: One?";
    CleanFileName(colon);
    EXPECT_EQ(colon, "Track_ One_");
}

// A separator is added only when the folder doesn't end in one. A final backslash counts as one
// too, so the third case gets no slash.
TEST(TextTest, JoinFolder)
{
    EXPECT_EQ(JoinFolder("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(JoinFolder("/a/b/", "c"), "/a/b/c");
    EXPECT_EQ(JoinFolder("C:\\a\\", "c"), "C:\\a\\c");
}

TEST(TextTest, Utf8Conversion)
{
    EXPECT_EQ(WxFromUtf8(nullptr), wxString());
    EXPECT_EQ(WxFromUtf8("Caf\xc3\xa9"), wxString(L"Caf\u00e9"));
    // The literal is split because a hex escape takes in every hex digit that follows, and "a" and
    // "b" are both hex digits. Four characters are expected: one for each invalid byte, then the
    // two letters.
    EXPECT_EQ(WxFromUtf8("\xff\xfe" "ab").length(), 4u) << "invalid UTF-8 is kept, not dropped";
    EXPECT_EQ(ToUtf8(wxString::FromUTF8("\xc3\xa9")), "\xc3\xa9");
}

class DomainOptionTest : public ::testing::Test {
protected:
    // Every call writes the same option.cfg, so a second call in a test replaces the first text.
    // The stream is closed before the path is returned.
    std::string Write(const std::string& text)
    {
        std::string path = folder_.path() + "/option.cfg";
        std::ofstream(path) << text;
        return path;
    }
    TempFolder folder_;
};

// Entries count from 0 by position in the first group: GetEntry(1) is the second element. The tag
// names x7, x14 up to x63 show that names play no part. Comments, a tenth element and a second
// group are passed over.
TEST_F(DomainOptionTest, NineEntriesByPositionWhateverTheirNames)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><!-- c --><g>";
    for (int i = 1; i <= 9; ++i)
        xml += "<x" + std::to_string(i * 7) + ">e" + std::to_string(i) + "</x" + std::to_string(i * 7) + ">";
    xml += "<extra>ignored</extra></g><second><a>no</a></second></r>";
    DomainOption option(Write(xml));
    EXPECT_EQ(option.GetHelpUrl(), "e1");
    EXPECT_EQ(option.GetEntry(1), "e2");
    EXPECT_EQ(option.GetSupportUrl(), "e3");
    // The update address is the fifth entry with "-update.xml" added by the getter, so the file
    // holds just the stem.
    EXPECT_EQ(option.GetUpdateUrl(), "e5-update.xml");
    EXPECT_EQ(option.GetHomeUrl(), "e6");
    EXPECT_EQ(option.GetFacebookUrl(), "e7");
    EXPECT_EQ(option.GetTwitterUrl(), "e8");
    EXPECT_EQ(option.GetGooglePlusUrl(), "e9");
    // Index 9 is one past the last entry and gives an empty string.
    EXPECT_EQ(option.GetEntry(9), "");
}

TEST_F(DomainOptionTest, FewerEntriesFillWhatTheyHave)
{
    DomainOption option(Write("<r><g><a>help</a><b>two</b></g></r>"));
    EXPECT_EQ(option.GetHelpUrl(), "help");
    EXPECT_EQ(option.GetSupportUrl(), "");
    // With no fifth entry the result is empty, not the suffix on its own.
    EXPECT_EQ(option.GetUpdateUrl(), "");
}

TEST_F(DomainOptionTest, MissingOrMalformedFileLeavesEverythingEmpty)
{
    DomainOption missing(folder_.path() + "/none.cfg");
    EXPECT_EQ(missing.GetHelpUrl(), "");
    // The first entry is complete but two tags stay open. Nothing of it may be kept, which the
    // loop over all entries checks.
    DomainOption broken(Write("<r><g><a>help</a>"));
    EXPECT_FALSE(broken.Load());
    for (int i = 0; i < DomainOption::kEntryCount; ++i)
        EXPECT_EQ(broken.GetEntry(i), "");
    // Without a path there is nothing to read, so Load() reports failure.
    DomainOption none;
    EXPECT_EQ(none.GetPath(), "");
    EXPECT_FALSE(none.Load());
}

// wxXmlDocument builds and frees its tree recursively: a file nested this
// deep overflowed the stack. It is refused before the toolkit reads it.
TEST_F(DomainOptionTest, DeeplyNestedFileIsRefusedWithoutCrashing)
{
    const int levels = 300000;
    // The usable first entry stands before the nesting, and all tags are closed again below. The
    // empty help address therefore shows that the whole file was turned down for its depth and not
    // for a syntax error.
    std::string deep = "<r><g><a>help</a>";
    for (int i = 0; i < levels; ++i)
        deep += "<n>";
    for (int i = 0; i < levels; ++i)
        deep += "</n>";
    deep += "</g></r>";
    DomainOption option(Write(deep));
    EXPECT_FALSE(option.Load());
    EXPECT_EQ(option.GetHelpUrl(), "");
}

// The second argument is the greatest depth allowed.
TEST(XmlDepth, TagsCountWhereTheyNestAndNowhereElse)
{
    // The longest chain is a, c, d, hence 3 passes and 2 fails. The ">" inside both kinds of
    // quotes must not end the tag early.
    EXPECT_TRUE(XmlDepthWithin("<a><b/><c x=\"1>2\" y='>'><d></d></c></a>", 3));
    EXPECT_FALSE(XmlDepthWithin("<a><b/><c x=\"1>2\" y='>'><d></d></c></a>", 2));
    // Tags within the declaration, the comment and the CDATA section are text, so only the outer
    // element counts.
    EXPECT_TRUE(XmlDepthWithin("<?xml version=\"1.0\"?><!-- <a><a><a> --><a><![CDATA[<b><b>]]></a>", 1));
    EXPECT_TRUE(XmlDepthWithin("<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", 1));
    EXPECT_FALSE(XmlDepthWithin("<!DOCTYPE r [<!ENTITY e \"<a><a></a></a>\">]><r>&e;</r>", 256))
        << "entities could nest where no tag shows it";
    // A comment or quoted value that never closes is refused however high the limit is, as its
    // nesting can't be determined.
    EXPECT_FALSE(XmlDepthWithin("<a><!-- open", 256));
    EXPECT_FALSE(XmlDepthWithin("<a x=\"open>", 256));
}

// Loads the real option file through SHIPPED_OPTION, so an entry that is missing or lacks the
// "http" start fails here. The index in the message tells which one.
TEST_F(DomainOptionTest, ShippedFileHasNineAddresses)
{
    DomainOption option(SHIPPED_OPTION);
    for (int i = 0; i < DomainOption::kEntryCount; ++i)
        EXPECT_TRUE(option.GetEntry(i).StartsWith("http")) << i;
    EXPECT_TRUE(option.GetUpdateUrl().EndsWith("-update.xml"));
}

// Queuing reports whether a target was registered. The count stays at 1 after the second attempt,
// so nothing reaches the former target.
TEST(WorkerEventTargetTest, EventsReachTheRegisteredTargetOnlyWhileRegistered)
{
    wxEvtHandler target;
    int seen = 0;
    target.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        EXPECT_EQ(event.GetId(), ID_DETECT_FINISHED);
        ++seen;
    });
    SetWorkerEventTarget(&target);
    EXPECT_TRUE(QueueToWorkerEventTarget(new wxThreadEvent(wxEVT_THREAD, ID_DETECT_FINISHED)));
    // No event loop runs here, so a queued event is delivered only by this explicit call.
    target.ProcessPendingEvents();
    EXPECT_EQ(seen, 1);
    // target is local to this test, so it has to be unregistered before it goes out of scope.
    SetWorkerEventTarget(nullptr);
    EXPECT_FALSE(QueueToWorkerEventTarget(new wxThreadEvent(wxEVT_THREAD, ID_DETECT_FINISHED)));
    target.ProcessPendingEvents();
    EXPECT_EQ(seen, 1);
}

// Pins the numeric ids, so renumbering one of them fails here.
TEST(EventTypesTest, FourDistinctTypesAndFixedIds)
{
    EXPECT_NE(EVT_STATUS_UPDATE, EVT_EXPORT_DONE);
    EXPECT_NE(EVT_UPDATE_CHECK_RESULT, EVT_LANGUAGE_CHANGED);
    EXPECT_NE(EVT_STATUS_UPDATE, EVT_LANGUAGE_CHANGED);
    EXPECT_EQ(ID_DETECT_FINISHED, 204);
    EXPECT_EQ(ID_CAMERA_ROLL_NEXT, 205);
    EXPECT_EQ(ID_CAMERA_ROLL_READY, 206);
    EXPECT_EQ(ID_PHOTO_NEXT, 207);
    EXPECT_EQ(ID_PHOTO_READY, 208);
}

}  // namespace

// Sets no private HOME for the whole program. A test that calls a function which creates folders
// therefore needs a UserFolderEnvironment of its own, or it would work in the real user's home.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Lives until main returns, so the toolkit is up for every test. If it can't start, no test
    // runs and the exit code is 1.
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    return RUN_ALL_TESTS();
}
