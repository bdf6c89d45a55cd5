// The progress dialog (timer refresh, end before the first tick, cancel,
// summary), the about box (close, minimise, drag) and the link commands.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/srchctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <thread>

#include "about_dialog.h"
#include "app_events.h"
#include "gui_env.h"
#include "links.h"
#include "progress_dialog.h"
#include "shell_env.h"
#include "theme_images.h"
#include "tool_bar.h"
#include "zl_menu_bar.h"
#include "transfer_frame.h"

namespace {

// Runs the progress dialog, about box, link commands and tool bar without a real export, browser
// or user. The tests play the missing parts themselves: they set progress and outcome as a worker
// would, send mouse, button and menu events by hand, and install a launcher that records commands.
// Nothing in the windows moves unless events are pumped, either by this helper and PumpEvents or
// by a modal loop. The theme archive path and the link launcher are settings shared by the whole
// process, so tests that set them put them back at the end.
void PumpFor(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        // Timer ticks are delivered through the event loop, so simply sleeping for the whole time
        // would leave them unhandled and the dialog unchanged.
        PumpEvents();
        // The short pause keeps the loop from using a full core. The wait can overrun by one pause
        // plus the time spent on events, so it is a minimum, not an exact time.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Holds the two objects a dialog is attached to: the progress that a worker writes and the job
// that can be cancelled or finished. No worker thread is started; the tests call both from the
// main thread.
class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetThemeArchivePath(QFF_THEME_ARCHIVE);
        progress = std::make_shared<ExportProgress>();
        // The job is marked as running by hand because no export is started that would do it.
        control = std::make_shared<ExportJob>();
        control->MarkRunning();
    }
    void TearDown() override { SetThemeArchivePath(wxEmptyString); }
    ExportProgressRef progress;
    ExportJobRef control;
};

TEST_F(ProgressDialogTest, LabelAndGaugeChangeOnlyOnTheTimer)
{
    // Allocated on the heap because the dialog is shown without a modal loop and later removed
    // with Destroy(), which deletes it. The PumpEvents() at the end gives that delayed deletion a
    // chance to run.
    auto* dialog = new DhProgressDialog(nullptr, "Export");
    dialog->Attach(progress, control);
    bool started = false;
    // The callback is only stored here. It runs once the loop goes idle, which is why started is
    // checked after Show() and a round of events.
    dialog->StartOnFirstIdle([&] {
        started = true;
        return true;
    });
    dialog->Show();
    PumpEvents();
    ASSERT_TRUE(started);
    EXPECT_TRUE(dialog->IsTimerRunning());
    EXPECT_EQ(dialog->GetLabelText(), "Exporting...");
    // The worker reports far more often than the dialog shows.
    progress->SetProgressText("Exporting 1 of 2 items: A");
    progress->SetProgressValue(30);
    // This wait has to stay well below kRefreshMs. Within it the reported text and the value 30
    // must not show yet, so the label and a gauge of 0 prove that reports do not reach the window
    // directly.
    PumpFor(100);
    EXPECT_EQ(dialog->GetLabelText(), "Exporting...");
    EXPECT_EQ(dialog->GetGaugeValue(), 0);
    // One full period plus 200 ms of slack, so at least one tick falls inside the wait even on a
    // slow machine.
    PumpFor(DhProgressDialog::kRefreshMs + 200);
    EXPECT_EQ(dialog->GetLabelText(), "Exporting 1 of 2 items: A");
    EXPECT_EQ(dialog->GetGaugeValue(), 30);
    control->Finish();
    dialog->Destroy();
    PumpEvents();
}

TEST_F(ProgressDialogTest, TheEndBeforeTheFirstTickClosesTheDialog)
{
    DhProgressDialog dialog(nullptr, "Export");
    dialog.Attach(progress, control);
    // The worker ends at once: its end event arrives before any tick.
    dialog.StartOnFirstIdle([&] {
        control->Finish();
        // Queued after Finish(), so the job has already ended by the time the dialog handles the
        // event.
        progress->QueueExportDone();
        return true;
    });
    // No outcome with missed items was set, so the dialog has to close by itself without passing
    // through the summary.
    bool summary = false;
    dialog.SetSummaryCallback([&](DhProgressDialog&) { summary = true; });
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog.EndModal(1); });
    // Keeps a failure from hanging the run: if the end event is lost, the guard closes the dialog
    // after 20 seconds with 1, and the comparison with 0 fails.
    guard.StartOnce(20000);
    EXPECT_EQ(dialog.ShowModal(), 0);
    EXPECT_FALSE(dialog.IsTimerRunning());
    EXPECT_FALSE(summary);
}

TEST_F(ProgressDialogTest, CancelAsksTheJobAndTheEndShowsTheSummary)
{
    DhProgressDialog dialog(nullptr, "Export");
    dialog.Attach(progress, control);
    // Returning true reports a successful start although nothing runs; the started callback below
    // then plays the worker.
    dialog.StartOnFirstIdle([] { return true; });
    wxString summary;
    dialog.SetStartedCallback([&](DhProgressDialog& d) {
        // The close box asks for cancellation; the dialog stays.
        d.Close();
        EXPECT_TRUE(control->IsCancelled());
        EXPECT_TRUE(d.IsShown());
        EXPECT_EQ(d.GetLabelText(), "Cancelling...");
        // Disabled after the first request, so cancellation cannot be asked for twice. The same
        // button comes back as "Close" once the summary is shown.
        EXPECT_FALSE(d.GetCancelButton()->IsEnabled());
        // The worker ends with one item done and one cancelled.
        ExportOutcome outcome;
        outcome.exported = 1;
        outcome.skipped = 1;
        outcome.missed = {{"Second", EXPORT_FAILURE_CANCELLED}};
        progress->SetOutcome(outcome);
        control->Finish();
        progress->QueueExportDone();
    });
    dialog.SetSummaryCallback([&](DhProgressDialog& d) {
        summary = d.GetSummaryText();
        EXPECT_EQ(d.GetCancelButton()->GetLabel(), "Close");
        // Pressing the button in its second role ends the dialog. With a summary on display it
        // does not close by itself, so this press is what lets ShowModal() return.
        wxCommandEvent close(wxEVT_BUTTON, DhProgressDialog::kCancelId);
        close.SetEventObject(d.GetCancelButton());
        d.GetCancelButton()->ProcessWindowEvent(close);
    });
    dialog.ShowModal();
    // One exported and one skipped item make the total of 2, of which 1 was missed. The bytes e2
    // 80 94 are a dash in UTF-8, and FromUTF8 reads them the same way in every locale.
    EXPECT_EQ(summary, wxString::FromUTF8("Not exported: 1 of 2 items.\nSecond \xe2\x80\x94 cancelled"));
}

TEST(ExportSummary, NothingWhenEverythingWasExported)
{
    ExportOutcome all;
    all.exported = 3;
    EXPECT_EQ(DhProgressDialog::SummaryText(all), "");
    ExportOutcome one;
    // No exported and one failed item give "1 of 1", which needs the singular "item". The empty
    // name is replaced by "(untitled)" so that the line still has a subject.
    one.failed = 1;
    one.missed = {{"", EXPORT_FAILURE_DISK_FULL}};
    EXPECT_EQ(DhProgressDialog::SummaryText(one),
              wxString::FromUTF8("Not exported: 1 of 1 item.\n(untitled) \xe2\x80\x94 disk full"));
    ExportOutcome mixed;
    // Two exported plus two failed give the total of 4, and the missed items are listed in the
    // order in which they were stored.
    mixed.exported = 2;
    mixed.failed = 2;
    mixed.missed = {{"A", EXPORT_FAILURE_DEVICE_GONE}, {"B", EXPORT_FAILURE_READ}};
    EXPECT_EQ(DhProgressDialog::SummaryText(mixed),
              wxString::FromUTF8("Not exported: 2 of 4 items.\nA \xe2\x80\x94 device gone\nB \xe2\x80\x94 could not read"));
}

// A top window that records being minimised (no window manager here).
class RecordingFrame : public wxFrame {
public:
    RecordingFrame() : wxFrame(nullptr, wxID_ANY, "top") {}
    // The base class is not called, so the frame itself does not change; the flag keeps the last
    // value that was asked for.
    void Iconize(bool iconize) override { iconized = iconize; }
    bool iconized = false;
};

class AboutBoxTest : public ::testing::Test {
protected:
    void SetUp() override { SetThemeArchivePath(QFF_THEME_ARCHIVE); }
    void TearDown() override { SetThemeArchivePath(wxEmptyString); }
};

TEST_F(AboutBoxTest, TheCloseButtonEndsTheBoxAndMinimiseMinimisesTheMainWindow)
{
    auto* top = new RecordingFrame();
    // The minimise button is expected to act on the application's top window, not on the box, so
    // the recording frame has to be registered before the click.
    wxTheApp->SetTopWindow(top);
    const wxBitmap background = ThemeBitmap("image/dialog/info_bg.png");
    ASSERT_TRUE(background.IsOk());
    AboutDialog dialog;
    ASSERT_TRUE(dialog.CreateDialog(background, nullptr, wxID_ANY, "About", wxDefaultPosition, background.GetSize(),
                                    wxBORDER_NONE | wxFRAME_SHAPED));
    EXPECT_EQ(dialog.GetClientSize(), background.GetSize());
    // Shown, it keeps that size (GTK shrinks a dialog it cannot measure).
    dialog.Show();
    PumpEvents();
    EXPECT_EQ(dialog.GetClientSize(), background.GetSize());
    dialog.Hide();
    EXPECT_EQ(dialog.GetNameText(), "Quillon Ferrule Free 1.0.17");
    EXPECT_TRUE(dialog.GetNoticeText().Contains("Quillon"));
    wxWindow* close = dialog.FindWindow(AboutDialogBase::kCloseId);
    wxWindow* minimise = dialog.FindWindow(AboutDialogBase::kMinimizeId);
    ASSERT_NE(close, nullptr);
    ASSERT_NE(minimise, nullptr);
    EXPECT_EQ(close->GetPosition().y, 2);
    // GetRight() is the last pixel inside the rectangle, so adding 1 gives the edge just past it.
    // In a client area 400 wide, for example, the close button would end at 396, leaving 4 pixels
    // free.
    EXPECT_EQ(close->GetRect().GetRight() + 1, dialog.GetClientSize().x - 4);
    EXPECT_EQ(minimise->GetRect().GetRight() + 1, close->GetPosition().x - 1);
    // The Ok button sits in the lower right corner.
    EXPECT_EQ(dialog.GetOkButton()->GetRect().GetRight() + 1, dialog.GetClientSize().x - 20);

    int result = -1;
    // ShowModal() blocks, so the clicks are queued beforehand and run inside its loop. Minimise
    // goes first because the close click ends the box.
    dialog.CallAfter([&] {
        SendMouse(minimise, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
        SendMouse(minimise, wxEVT_LEFT_UP);
        SendMouse(close, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
        SendMouse(close, wxEVT_LEFT_UP);
    });
    result = dialog.ShowModal();
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(top->iconized);
    // Unregistered before it is destroyed, so the application does not keep pointing at a window
    // that is about to be deleted.
    wxTheApp->SetTopWindow(nullptr);
    top->Destroy();
    PumpEvents();
}

TEST_F(AboutBoxTest, DraggingTheBackgroundMovesTheBox)
{
    AboutDialog dialog;
    ASSERT_TRUE(dialog.CreateDialog(wxNullBitmap, nullptr, wxID_ANY, "About", wxDefaultPosition, wxDefaultSize,
                                    wxBORDER_NONE | wxFRAME_SHAPED));
    // Without its picture the box keeps a usable size.
    EXPECT_EQ(dialog.GetClientSize(), wxSize(AboutDialogBase::kFallbackWidth, AboutDialogBase::kFallbackHeight));
    dialog.Move(100, 100);
    dialog.Show();
    PumpEvents();
    // Read back after showing instead of assuming (100, 100), since the window system may place
    // the box elsewhere.
    const wxPoint start = dialog.GetPosition();
    SendMouse(&dialog, wxEVT_LEFT_DOWN, wxPoint(50, 60), true);
    if (!dialog.HasCapture()) {
        dialog.Hide();
        GTEST_SKIP() << "the X server refused the pointer grab";
    }
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetEventObject(&dialog);
    motion.SetPosition(wxPoint(80, 100));
    // Marks the motion as a drag: without a pressed button, wxMouseEvent::Dragging() is false.
    motion.m_leftDown = true;
    dialog.ProcessWindowEvent(motion);
    PumpEvents();
    SendMouse(&dialog, wxEVT_LEFT_UP, wxPoint(80, 100));
    EXPECT_FALSE(dialog.HasCapture());
    // The pointer went from (50, 60) to (80, 100) inside the box, so the box must move by the
    // difference, (30, 40).
    EXPECT_EQ(dialog.GetPosition(), start + wxPoint(30, 40));
    dialog.Hide();
}

TEST(Links, OnlyWebAddressesAreOpenedByArgumentVector)
{
    std::vector<std::vector<wxString>> launched;
    // Replaces the real launcher, so no browser starts and each accepted address is kept as the
    // argument list it would be started with.
    SetLinkLauncher([&](const std::vector<wxString>& argv) {
        launched.push_back(argv);
        return true;
    });
    EXPECT_TRUE(OpenLinkInBrowser("https://quillon.example/help?a=1&b=$(id)"));
    EXPECT_FALSE(OpenLinkInBrowser(""));
    EXPECT_FALSE(OpenLinkInBrowser("--help"));
    EXPECT_FALSE(OpenLinkInBrowser("file:///etc/passwd"));
    EXPECT_FALSE(OpenLinkInBrowser("https://example.org/\nrm"));
    // Five calls but one launch: the refused addresses never reached the launcher, which the
    // return values alone would not show.
    ASSERT_EQ(launched.size(), 1u);
    // The address stays one argument, with "&" and "$(id)" unchanged, because no shell takes part
    // that would interpret them.
    EXPECT_EQ(launched[0], (std::vector<wxString>{"xdg-open", "https://quillon.example/help?a=1&b=$(id)"}));
    SetLinkLauncher(nullptr);
}

TEST(ToolBarCommands, HelpMenuOpensTheHelpAddressAndCommandsFollowTheDetection)
{
    SetThemeArchivePath(QFF_THEME_ARCHIVE);
    std::vector<std::vector<wxString>> launched;
    SetLinkLauncher([&](const std::vector<wxString>& argv) {
        launched.push_back(argv);
        return true;
    });
    auto* frame = new TransferFrame(wxDefaultPosition, "Quillon Ferrule Free", wxDefaultSize);
    ToolBar* tool_bar = frame->GetSkinToolBar();
    // Links of a configuration whose three social entries are empty.
    const wxString config = wxFileName::CreateTempFileName("qff-option");
    {
        // The inner block closes the file before DomainOption reads it, so the text is completely
        // written by then.
        wxFile file(config, wxFile::write);
        file.Write("<option><links><help>https://help.example/</help><r/><support>https://support.example/</support>"
                   "<r/><update/><home/><s1/><s2/><s3/></links></option>");
    }
    tool_bar->SetLinkOptions(DomainOption(config));
    // The file can go at once only because the options have been read from it by this point; the
    // checks below work from memory.
    wxRemoveFile(config);
    wxMenu* help_menu = tool_bar->GetMenuBar()->FindButton(ToolBar::kHelpMenu)->GetMenu();
    ASSERT_NE(help_menu, nullptr);
    ASSERT_GT(help_menu->GetMenuItemCount(), 0u);
    // It ends with the separator after "About".
    EXPECT_TRUE(help_menu->FindItemByPosition(help_menu->GetMenuItemCount() - 1)->IsSeparator());
    EXPECT_EQ(help_menu->FindItemByPosition(help_menu->GetMenuItemCount() - 2)->GetId(), wxID_ABOUT);
    // An empty social entry must leave no menu item behind, rather than one that leads nowhere.
    EXPECT_EQ(help_menu->FindItem(ToolBar::kSocial1), nullptr);

    // The command is sent straight to the tool bar, as choosing the item would do, without opening
    // the menu on screen.
    wxCommandEvent help(wxEVT_MENU, ToolBar::kHelpItem);
    help.SetEventObject(tool_bar);
    tool_bar->ProcessWindowEvent(help);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<wxString>{"xdg-open", "https://help.example/"}));

    // The switch is made on the frame and checked on the tool bar and its search box, which shows
    // that the frame passes the state on in both directions.
    frame->EnableCommands(false);
    EXPECT_FALSE(tool_bar->CommandsEnabled());
    EXPECT_FALSE(tool_bar->GetSearchBox()->IsEnabled());
    frame->EnableCommands(true);
    EXPECT_TRUE(tool_bar->GetSearchBox()->IsEnabled());
    SetLinkLauncher(nullptr);
    frame->Destroy();
    PumpEvents();
    SetThemeArchivePath(wxEmptyString);
}

}  // namespace
