// The end of an update check as the person sees it: the message for each
// published version, Yes and No of the new-version dialog, the frame's
// result event and the Help menu's command without a configured address.
#include <gtest/gtest.h>

#include <wx/file.h>
#include <wx/filename.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_events.h"
#include "gui_env.h"
#include "links.h"
#include "theme_images.h"
#include "tool_bar.h"
#include "transfer_frame.h"
#include "update_result.h"

namespace {

// Follows an update check from the published version to what the person sees: MakeUpdateMessage
// turns the version into a verdict and a text, and ShowUpdateResult shows it and may open the
// download page. Message boxes and link launching go through replaceable hooks, which the helper
// objects set in their constructors and reset in their destructors, so no dialog waits for input
// and no browser starts. The last test takes the same path through a real frame and its event
// queue.
struct Box {
    wxString text;
    wxString caption;
    long style;
};

// Answers every message box with `answer` and keeps what it was shown.
class AnsweredBoxes {
public:
    explicit AnsweredBoxes(int answer)
    {
        // The hook keeps a pointer to this object, so the object must stay where it is and outlive
        // every box shown; the destructor takes the hook out again.
        SetUpdateMessageBoxes([this, answer](const wxString& text, const wxString& caption, long style) {
            shown.push_back({text, caption, style});
            return answer;
        });
    }
    ~AnsweredBoxes() { SetUpdateMessageBoxes(nullptr); }
    std::vector<Box> shown;
};

class RecordedLinks {
public:
    RecordedLinks()
    {
        SetLinkLauncher([this](const std::vector<wxString>& argv) {
            launched.push_back(argv);
            // Reports a successful launch although nothing was started.
            return true;
        });
    }
    ~RecordedLinks() { SetLinkLauncher(nullptr); }
    std::vector<std::vector<wxString>> launched;
};

// An option file whose download page (entry 6) is `home`; removed at the end.
class OptionFile {
public:
    // Creating the temporary name already creates the file; the body then fills it. The wxFile
    // closes at the end of the constructor, so the text is on disk before path() can be used.
    explicit OptionFile(const char* home) : path_(wxFileName::CreateTempFileName("qff-option"))
    {
        wxFile file(path_, wxFile::write);
        // The address goes into the XML as it is, so it must not contain characters such as & or
        // <.
        file.Write(wxString("<option><links><a/><b/><c/><d/><e/><home>") + home +
                   "</home><f/><g/><h/></links></option>");
    }
    ~OptionFile() { wxRemoveFile(path_); }
    const wxString& path() const { return path_; }

private:
    wxString path_;
};

struct VerdictCase {
    const char* published;
    UpdateVerdict verdict;
    const char* text;
};

class UpdateMessageTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(UpdateMessageTest, TextNamesTheRightVersion)
{
    const UpdateMessage message = MakeUpdateMessage(GetParam().published);
    EXPECT_EQ(message.verdict, GetParam().verdict);
    EXPECT_EQ(std::string(message.text.utf8_str()), GetParam().text);
}

const char kFailed[] = "Update failed!Please check if the network is available.";
const char kLatest[] = "This version of Quillon Ferrule Free(1.0.17) is the latest version.";

// The rows lie on both sides of 1.0.17. The parts are compared as numbers from the left: 1.0.9 is
// older because 9 < 17, though it would sort later as text, and 0.9.99 is older because its first
// part decides. "2" is newer with a single part, and "1.0.x" fails just like an empty version.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateMessageTest,
    ::testing::Values(
        VerdictCase{"", kUpdateFailed, kFailed}, VerdictCase{"1.0.x", kUpdateFailed, kFailed},
        VerdictCase{"1.0.18", kUpdateNewer,
                    "A new version of Quillon Ferrule Free(1.0.18) is available. Click Yes to open download page."},
        VerdictCase{"1.1.0", kUpdateNewer,
                    "A new version of Quillon Ferrule Free(1.1.0) is available. Click Yes to open download page."},
        VerdictCase{"2", kUpdateNewer,
                    "A new version of Quillon Ferrule Free(2) is available. Click Yes to open download page."},
        VerdictCase{"1.0.17", kUpdateLatest, kLatest}, VerdictCase{"1.0.9", kUpdateLatest, kLatest},
        VerdictCase{"0.9.99", kUpdateLatest, kLatest}));

TEST(UpdateResult, YesOpensTheDownloadPage)
{
    AnsweredBoxes boxes(wxYES);
    RecordedLinks links;
    OptionFile options("https://www.example.com/download");
    ShowUpdateResult(nullptr, "1.0.18", options.path());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Quillon Ferrule Free");
    EXPECT_TRUE(boxes.shown[0].style & wxYES_NO);
    ASSERT_EQ(links.launched.size(), 1u);
    // The address is an argument of its own and not part of a command line, so no shell has to
    // split or quote it.
    EXPECT_EQ(links.launched[0], (std::vector<wxString>{"xdg-open", "https://www.example.com/download"}));
}

TEST(UpdateResult, NoOpensNothing)
{
    AnsweredBoxes boxes(wxNO);
    RecordedLinks links;
    OptionFile options("https://www.example.com/download");
    // 1.1.0 is newer too, so the question is asked; only the answer keeps the launcher idle.
    ShowUpdateResult(nullptr, "1.1.0", options.path());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(links.launched.empty());
}

TEST(UpdateResult, FailureAndLatestAreOkBoxesThatOpenNothing)
{
    AnsweredBoxes boxes(wxOK);
    RecordedLinks links;
    // A valid page is configured, so the empty launch list below cannot be due to a missing
    // address.
    OptionFile options("https://www.example.com/download");
    ShowUpdateResult(nullptr, "", options.path());
    // Both calls add to the same list in order: entry 0 is the failure and entry 1 the
    // latest-version text.
    ShowUpdateResult(nullptr, "1.0.17", options.path());
    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const Box& box : boxes.shown) {
        EXPECT_TRUE(box.style & wxOK);
        EXPECT_FALSE(box.style & wxYES_NO);
        EXPECT_EQ(box.caption, "Quillon Ferrule Free");
    }
    EXPECT_EQ(boxes.shown[0].text, kFailed);
    EXPECT_EQ(boxes.shown[1].text, kLatest);
    EXPECT_TRUE(links.launched.empty());
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0. The limit is checked between pumps only, so a long pump can overrun it. The short
// sleep keeps the loop from using a whole processor core.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(UpdateResult, TheFrameShowsTheResultEventAndTheMenuCommandEndsInIt)
{
    SetThemeArchivePath(QFF_THEME_ARCHIVE);
    AnsweredBoxes boxes(wxOK);
    auto* frame = new TransferFrame(wxDefaultPosition, "Quillon Ferrule Free", wxDefaultSize);
    // Kept so that the application gets its former top window back at the end.
    wxWindow* previous_top = wxTheApp->GetTopWindow();
    wxTheApp->SetTopWindow(frame);

    auto* result = new wxCommandEvent(EVT_UPDATE_CHECK_RESULT, 0);
    result->SetString("1.0.17");
    // The queue takes ownership of the event; the box appears only once events are pumped.
    frame->GetEventHandler()->QueueEvent(result);
    ASSERT_TRUE(PumpUntil([&] { return boxes.shown.size() == 1; }, 5000));
    EXPECT_EQ(boxes.shown[0].text, kLatest);

    // The test program has no option.cfg beside it: the address is empty,
    // so the check fails at once, without the network, and says so.
    wxCommandEvent check(wxEVT_MENU, ToolBar::kUpdateItem);
    check.SetEventObject(frame->GetSkinToolBar());
    frame->GetSkinToolBar()->ProcessWindowEvent(check);
    // The first box stays in the list, so the menu command's box brings the count to 2.
    ASSERT_TRUE(PumpUntil([&] { return boxes.shown.size() == 2; }, 10000));
    EXPECT_EQ(boxes.shown[1].text, kFailed);

    wxTheApp->SetTopWindow(previous_top);
    frame->Destroy();
    // Lets the scheduled deletion of the frame run while the box hook is still in place.
    PumpEvents();
    SetThemeArchivePath(wxEmptyString);
}

}  // namespace
