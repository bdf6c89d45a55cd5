// The shared base: installation root, user data folder, link configuration,
// text helpers and the worker event target.
#include "app_events.h"
#include "domain_option.h"
#include "paths.h"
#include "product.h"
#include "text_util.h"

#include <wx/init.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qff-base-XXXXXX").string();
        path_ = ::mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(ProductTest, DisplayNameReplacesPlusAndSlash)
{
    EXPECT_EQ(GetProductDisplayName(), "Quillon Ferrule Free");
    EXPECT_STREQ(kProgramVersion, "1.0.17");
    EXPECT_STREQ(kMakerName, "Quillon");
}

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
    EXPECT_EQ(std::string(GetInstallRoot().utf8_str()), exe.parent_path().parent_path().string());
    EXPECT_TRUE(GetTemplatePath().EndsWith("/template.html"));
    EXPECT_TRUE(GetOptionFilePath().EndsWith("/option.cfg"));
    EXPECT_TRUE(GetThemeArchivePath().EndsWith("/Themes/default.zip"));
    EXPECT_TRUE(GetFaceFilePath().EndsWith("/Themes/face.xml"));
}

TEST(PathsTest, UserDataFolderIsCreatedUnderTheDocumentsFolder)
{
    TempFolder home;
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    const wxString folder = GetUserDataFolder();
    const wxString language = GetLanguageFilePath();
    setenv("HOME", saved.c_str(), 1);

    const std::string path(folder.utf8_str());
    EXPECT_EQ(path.rfind(home.path(), 0), 0u) << path;
    EXPECT_TRUE(folder.EndsWith("/Quillon files/Quillon Ferrule Free")) << path;
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(language, folder + "/language.txt");
}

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

TEST(TextTest, DurationText)
{
    EXPECT_EQ(DurationText((3600 + 120 + 5) * 1000ull), "1:2:5");
    EXPECT_EQ(DurationText(999), "0:0:0");
    EXPECT_EQ(DurationText(0), "0:0:0");
    EXPECT_EQ(DurationText(100ull * 3600 * 1000 + 59999), "100:0:59");
}

TEST(TextTest, CleaningReplacesEachForbiddenCharacterOnly)
{
    wxString name = wxString::FromUTF8("a\\b/c:d*e?f\"g<h>i|j é.mp3");
    CleanFileName(name);
    EXPECT_EQ(name, wxString::FromUTF8("a_b_c_d_e_f_g_h_i_j é.mp3"));
    wxString colon = "Track: One?";
    CleanFileName(colon);
    EXPECT_EQ(colon, "Track_ One_");
}

TEST(TextTest, JoinFolder)
{
    EXPECT_EQ(JoinFolder("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(JoinFolder("/a/b/", "c"), "/a/b/c");
    EXPECT_EQ(JoinFolder("C:\\a\\", "c"), "C:\\a\\c");
}

TEST(TextTest, Utf8Conversion)
{
    wchar_t* empty = Utf8ToWide(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::wstring(empty), L"");
    FreeWide(empty);
    wchar_t* text = Utf8ToWide("Caf\xc3\xa9");
    EXPECT_EQ(std::wstring(text), L"Caf\u00e9");
    FreeWide(text);
    EXPECT_EQ(WxFromUtf8("\xff\xfe" "ab").length(), 4u) << "invalid UTF-8 is kept, not dropped";
    EXPECT_EQ(ToUtf8(wxString::FromUTF8("\xc3\xa9")), "\xc3\xa9");
}

class DomainOptionTest : public ::testing::Test {
protected:
    std::string Write(const std::string& text)
    {
        std::string path = folder_.path() + "/option.cfg";
        std::ofstream(path) << text;
        return path;
    }
    TempFolder folder_;
};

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
    EXPECT_EQ(option.GetUpdateUrl(), "e5-update.xml");
    EXPECT_EQ(option.GetHomeUrl(), "e6");
    EXPECT_EQ(option.GetFacebookUrl(), "e7");
    EXPECT_EQ(option.GetTwitterUrl(), "e8");
    EXPECT_EQ(option.GetGooglePlusUrl(), "e9");
    EXPECT_EQ(option.GetEntry(9), "");
}

TEST_F(DomainOptionTest, FewerEntriesFillWhatTheyHave)
{
    DomainOption option(Write("<r><g><a>help</a><b>two</b></g></r>"));
    EXPECT_EQ(option.GetHelpUrl(), "help");
    EXPECT_EQ(option.GetSupportUrl(), "");
    EXPECT_EQ(option.GetUpdateUrl(), "");
}

TEST_F(DomainOptionTest, MissingOrMalformedFileLeavesEverythingEmpty)
{
    DomainOption missing(folder_.path() + "/none.cfg");
    EXPECT_EQ(missing.GetHelpUrl(), "");
    DomainOption broken(Write("<r><g><a>help</a>"));
    EXPECT_FALSE(broken.Load());
    for (int i = 0; i < DomainOption::kEntryCount; ++i)
        EXPECT_EQ(broken.GetEntry(i), "");
    DomainOption none;
    EXPECT_EQ(none.GetPath(), "");
    EXPECT_FALSE(none.Load());
}

TEST_F(DomainOptionTest, ShippedFileHasNineAddresses)
{
    DomainOption option(SHIPPED_OPTION);
    for (int i = 0; i < DomainOption::kEntryCount; ++i)
        EXPECT_TRUE(option.GetEntry(i).StartsWith("http")) << i;
    EXPECT_TRUE(option.GetUpdateUrl().EndsWith("-update.xml"));
}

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
    target.ProcessPendingEvents();
    EXPECT_EQ(seen, 1);
    SetWorkerEventTarget(nullptr);
    EXPECT_FALSE(QueueToWorkerEventTarget(new wxThreadEvent(wxEVT_THREAD, ID_DETECT_FINISHED)));
    target.ProcessPendingEvents();
    EXPECT_EQ(seen, 1);
}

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

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    return RUN_ALL_TESTS();
}
