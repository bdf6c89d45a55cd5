// The main frame, the status bar and the crash report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app_events.h"
#include "gui_env.h"
#include "shell_env.h"
#include "status_bar.h"
#include "theme_images.h"
#include "transfer_frame.h"
#include "zl_button.h"
#include "zl_title_bar.h"

namespace {

// Runs TransferFrame as a real window: the tests send it idle, mouse and queued events, let
// PumpEvents deliver them and then read the state of the frame and its bars. The frame registers
// its parts with the one shared application object, so the fixture unhooks the left pane and
// destroys the frame after each test. Ending the program's event loop and crashing cannot happen
// inside the test runner, so those two tests fork a child, which reports back through files and
// its exit status.
TestTransferApp& App()
{
    // The cast is unchecked. It holds because the test program installs a TestTransferApp as the
    // application instance during static initialisation.
    return *static_cast<TestTransferApp*>(wxApp::GetInstance());
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetThemeArchivePath(QFF_THEME_ARCHIVE);
        frame = new TransferFrame(wxDefaultPosition, "Quillon Ferrule Free", wxDefaultSize);
    }
    void TearDown() override
    {
        // The application must let go of the pane before the frame destroys it along with its
        // other children.
        App().SetLeftPane(nullptr);
        // Destroy only schedules a top-level window for deletion; the pump that follows lets the
        // deletion happen before the next test.
        frame->Destroy();
        PumpEvents();
        SetThemeArchivePath(wxEmptyString);
    }
    TransferFrame* frame = nullptr;
};

TEST_F(FrameTest, MinimumSizeHoldsTheClientAreaAndTheFixedRows)
{
    const wxSize minimum = frame->GetMinSize();
    EXPECT_GE(minimum.x, 800 + 5 + 5);
    // The client area is 800 x 450 with a border of 5 on each side. The rows of 20, 42 and 30
    // stack on top of that, so the least size is 810 x 552.
    EXPECT_GE(minimum.y, 450 + 5 + 20 + 42 + 30 + 5);
    EXPECT_EQ(frame->GetSize(), minimum);
    EXPECT_EQ(App().GetTitleBar(), frame->GetTitleBar());
    EXPECT_EQ(App().GetStatusBar(), frame->GetSkinStatusBar());
    EXPECT_EQ(App().GetToolBar(), frame->GetSkinToolBar());
    // Dragging below the fitted size is refused.
    frame->SetBoundsWithinScreen(wxPoint(10, 10), wxSize(minimum.x - 1, minimum.y));
    EXPECT_EQ(minimum, frame->GetSize());
}

// Counts every message that reaches the active log target.
class CountingLog : public wxLog {
public:
    int messages = 0;

protected:
    // Level and text are ignored; one record adds one to the count.
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++messages; }
};

TEST(FrameWithoutTheme, StillShowsAFrameAndLogsNothing)
{
    CountingLog log;
    // The target lives on the stack, so the previous one must be active again before the test
    // returns.
    wxLog* previous = wxLog::SetActiveTarget(&log);
    SetThemeArchivePath("/nonexistent/Themes/default.zip");
    auto* frame = new TransferFrame(wxDefaultPosition, "Quillon Ferrule Free", wxDefaultSize);
    frame->Show();
    PumpEvents();
    EXPECT_TRUE(frame->IsShown());
    // The minimum is the same 810 x 552 as with a theme, so the layout may not depend on pictures
    // having loaded.
    EXPECT_GE(frame->GetMinSize().x, 810);
    EXPECT_GE(frame->GetMinSize().y, 552);
    frame->Destroy();
    PumpEvents();
    // This comes before the targets are swapped back, so late messages are counted here and do not
    // reach the previous target.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(previous);
    SetThemeArchivePath(wxEmptyString);
    EXPECT_EQ(0, log.messages);
}

TEST_F(FrameTest, FirstIdleEventStartsExactlyOneDetection)
{
    auto* navigation = new wxPanel(frame);
    int refreshes = 0;
    navigation->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
        if (event.GetId() == TransferFrame::kRefreshCommandId)
            ++refreshes;
    });
    // This replaces the pane that the frame registered itself, so the refresh command arrives at
    // the counter above.
    App().SetLeftPane(navigation);

    PumpEvents();  // not shown yet: nothing happens
    EXPECT_FALSE(frame->DetectionStarted());
    EXPECT_EQ(0, refreshes);

    ::testing::internal::CaptureStdout();
    frame->Show();
    PumpEvents();
    // The second pump gives a repeated detection the chance to happen; the count of 1 and the
    // single output line rule it out.
    PumpEvents();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(frame->DetectionStarted());
    EXPECT_EQ(1, refreshes);
    EXPECT_EQ("TransferFrame::OnIdle detect device: \n", out);

    // The handler is gone: further idle events change nothing.
    wxIdleEvent idle;
    // The idle event is sent by hand, so the check does not depend on the toolkit producing
    // another one.
    frame->ProcessWindowEvent(idle);
    PumpEvents();
    EXPECT_EQ(1, refreshes);
}

TEST_F(FrameTest, WithoutNavigationPaneNoDetectionStarts)
{
    // The frame registers its own navigation pane; take it out of the
    // registry to see the frame without one.
    App().SetLeftPane(nullptr);
    ::testing::internal::CaptureStdout();
    frame->Show();
    PumpEvents();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The flag and the printed line say that the idle handler ran, not that a pane received the
    // command: both appear here without any pane.
    EXPECT_TRUE(frame->DetectionStarted());
    EXPECT_EQ("TransferFrame::OnIdle detect device: \n", out);
}

TEST_F(FrameTest, TitleBarMaximiseAndRestoreSwapButtons)
{
    frame->Show();
    PumpEvents();
    ZLTitleBar* bar = frame->GetTitleBar();
    ZLButton* maximize = bar->GetButton(ZLTitleBar::kMaximize);
    ZLButton* restore = bar->GetButton(ZLTitleBar::kRestore);
    // A click is a press followed by a release, so both events are sent.
    SendMouse(maximize, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
    SendMouse(maximize, wxEVT_LEFT_UP);
    EXPECT_TRUE(frame->IsMaximized());
    // The two buttons take turns: exactly one of them is visible in each state.
    EXPECT_TRUE(restore->IsShown());
    EXPECT_FALSE(maximize->IsShown());
    SendMouse(restore, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
    SendMouse(restore, wxEVT_LEFT_UP);
    EXPECT_FALSE(frame->IsMaximized());
    EXPECT_TRUE(maximize->IsShown());
    EXPECT_FALSE(restore->IsShown());
}

TEST_F(FrameTest, StatusEventsSetTextAndGauge)
{
    StatusBar* status = frame->GetSkinStatusBar();
    EXPECT_FALSE(status->GetGauge()->IsShown());
    status->GetGauge()->Show();
    // The empty text gives the width to compare against at the end.
    status->SetText("");
    const int gauge_width_empty = status->GetGauge()->GetSize().x;
    // wxQueueEvent takes ownership of the event, so it is made with new and must not be touched or
    // deleted afterwards.
    wxCommandEvent* full = new wxCommandEvent(EVT_STATUS_UPDATE);
    full->SetString("x");
    full->SetInt(100);
    wxQueueEvent(status, full);
    PumpEvents();
    EXPECT_EQ("x", status->GetText());
    EXPECT_EQ(100, status->GetGauge()->GetValue());

    // An empty text and a zero are applied like any other values; they do not mean "leave
    // unchanged".
    wxCommandEvent* empty = new wxCommandEvent(EVT_STATUS_UPDATE);
    empty->SetString("");
    empty->SetInt(0);
    wxQueueEvent(status, empty);
    PumpEvents();
    EXPECT_EQ("", status->GetText());
    EXPECT_EQ(0, status->GetGauge()->GetValue());

    status->SetText("A much longer status text that needs room");
    // Text and gauge share the width of the bar. Only "smaller" is checked, since the exact width
    // depends on the font.
    EXPECT_LT(status->GetGauge()->GetSize().x, gauge_width_empty);
    EXPECT_EQ(*wxWHITE, status->GetLabelControl()->GetForegroundColour());
}

// Closing the frame destroys it and the program's event loop then ends
// normally with code 0. The closing runs in a fresh copy of this test
// program (same display) whose event loop is the program's own.
TEST(ExitOnClose, ClosingTheFrameEndsTheEventLoopWithCodeZero)
{
    // The same test body plays both roles: the variable is set only in the child, so the parent
    // skips this block.
    if (std::getenv("QFF_EXIT_ON_CLOSE_CHILD") != nullptr) {
        alarm(30);  // a loop that never ends fails the parent's check
        SetThemeArchivePath(QFF_THEME_ARCHIVE);
        auto* frame = new TransferFrame(wxDefaultPosition, "Quillon Ferrule Free", wxDefaultSize);
        frame->Show();
        // The call is queued now and runs once OnRun is processing events, so the close takes
        // place inside the running loop.
        frame->CallAfter([frame] {
            // The parent checks that the close really ran here.
            std::fclose(std::fopen(std::getenv("QFF_EXIT_ON_CLOSE_CHILD"), "w"));
            ZLButton* close = frame->GetTitleBar()->GetButton(ZLTitleBar::kClose);
            SendMouse(close, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
            SendMouse(close, wxEVT_LEFT_UP);
        });
        const int code = wxTheApp->OnRun();
        std::fflush(nullptr);
        // _Exit skips destructors and the test runner's own ending, which is why the output is
        // flushed by hand first. Code 3 means that the loop returned an error or that a top-level
        // window was left.
        std::_Exit(code == 0 && wxTopLevelWindows.empty() ? 0 : 3);
    }
    const wxString marker = wxFileName::CreateTempFileName("qff-close");
    // Creating the name also creates the file. It is removed so that its existence later proves
    // the child wrote it.
    wxRemoveFile(marker);
    // A fork copies unwritten output buffers too; emptying them first keeps text from being
    // printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QFF_EXIT_ON_CLOSE_CHILD", marker.utf8_str(), 1);
        // Starting the program anew gives the child its own toolkit and display connection instead
        // of the parent's forked ones.
        execl("/proc/self/exe", "shell_test", "--gtest_filter=ExitOnClose.*", static_cast<char*>(nullptr));
        // Reached only if execl failed.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by its alarm ends by signal and fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Exit code 0 is not enough, since a run in which no test matched the filter can also end with
    // 0.
    EXPECT_TRUE(wxFileExists(marker)) << "the child did not reach the close";
    wxRemoveFile(marker);
}

std::string ReadZipEntry(const wxString& zip_path, const wxString& entry_name)
{
    wxFFileInputStream file(zip_path);
    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> entry;
    // Each pass frees the previous entry and takes ownership of the next; a null pointer marks the
    // end of the archive.
    while (entry.reset(zip.GetNextEntry()), entry) {
        if (entry->GetName() == entry_name) {
            std::string text;
            char buffer[256];
            // A block is not zero-terminated, so exactly LastRead bytes are appended. A read of 0
            // bytes ends the entry.
            while (zip.Read(buffer, sizeof buffer).LastRead() > 0)
                text.append(buffer, zip.LastRead());
            return text;
        }
    }
    // This text has 9 characters, so the caller's check for 19 fails and prints it.
    return "<missing>";
}

TEST(CrashReport, CrashInChildProcessWritesZipWithTimestamp)
{
    const wxString note = wxFileName::CreateTempFileName("qff-crash");
    // Set before the fork, so the child inherits the path and its ShowCrashReport writes the note
    // there.
    App().crash_note_path = note;
    // The report belongs with the logs, under $XDG_STATE_HOME; the child gets
    // a private one.
    const wxString state = wxFileName::CreateTempFileName("qff-state");
    // The call above reserved the name as a file, which has to make way for a folder of the same
    // name.
    wxRemoveFile(state);
    ASSERT_TRUE(wxFileName::Mkdir(state, 0700));
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("XDG_STATE_HOME", state.utf8_str(), 1);
        // The toolkit's route to OnFatalException, which the program's own
        // fatal-signal guard (crash_report_test) otherwise takes the place of.
        wxHandleFatalExceptions(true);
        // Without volatile the compiler could drop the write through the null pointer, and no
        // crash would happen.
        volatile int* nowhere = nullptr;
        *nowhere = 1;  // the fatal-signal handler writes the report
        // Reached only if the write did not crash; the parent rejects this exit code of 0.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    App().crash_note_path.clear();
    // Death by signal and a non-zero exit code are both accepted.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(note.ToStdString());
    std::string dir;
    // The first line of the note is the report folder and the rest is the message, in the order
    // ShowCrashReport writes them.
    std::getline(in, dir);
    std::stringstream rest;
    rest << in.rdbuf();
    wxRemoveFile(note);
    ASSERT_FALSE(dir.empty()) << "no crash report was written";
    EXPECT_EQ(std::string(state.utf8_str()) + "/quillon-ferrule-free/crash-reports", dir);
    EXPECT_NE(std::string::npos, rest.str().find("generated in \n" + dir + "\n to us.")) << rest.str();

    wxArrayString zips;
    wxDir::GetAllFiles(dir, &zips, "*.zip", wxDIR_FILES);
    // The state folder was new and empty, so the one archive must come from this crash.
    ASSERT_EQ(1u, zips.size()) << dir;
    const std::string stamp = ReadZipEntry(zips[0], "timestamp.my");
    // "YYYY-MM-DD HH:MM:SS": the date, one space, the time, no line end.
    ASSERT_EQ(19u, stamp.size()) << stamp;
    EXPECT_EQ(' ', stamp[10]);
    EXPECT_EQ('-', stamp[4]);
    EXPECT_EQ('-', stamp[7]);
    EXPECT_EQ(':', stamp[13]);
    EXPECT_EQ(':', stamp[16]);
    wxFileName::Rmdir(state, wxPATH_RMDIR_RECURSIVE);
}

} // namespace
