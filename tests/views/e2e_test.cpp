// The program driven as a person drives it: real pointer clicks and key
// presses through the X server (XTest) on the main window, the toolkit's
// own folder chooser answered from the keyboard, and the progress dialog's
// own buttons. Against devicesim serving the sample device.
#include "views_env.h"

#include "content_list.h"
#include "content_rows.h"
#include "dh_word_button.h"
#include "device_content_view.h"
#include "export_command.h"
#include "job_control.h"
#include "left_pane.h"
#include "progress_dialog.h"
#include "right_pane.h"
#include "tool_bar.h"
#include "transfer_app.h"
#include "transfer_frame.h"
#include "zl_button.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// A shown top-level window of type T, or null.
template <typename T>
T* ShownWindow()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* found = dynamic_cast<T*>(window);
        if (found != nullptr && found->IsShown())
            return found;
    }
    return nullptr;
}

// Whether the toolkit's folder chooser is on the screen. It is a native
// dialog that the toolkit does not list among its own windows.
bool ChooserShown()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget))
            shown = true;
    }
    g_list_free(windows);
    return shown;
}

wxPoint CentreOnScreen(wxWindow* window, const wxRect& client_rect)
{
    return window->ClientToScreen(client_rect.GetPosition() + client_rect.GetSize() / 2);
}

// Steps that run from a timer, so that they go on inside the modal loops
// the program opens (folder chooser, progress dialog): each step waits
// until its condition holds, then acts once.
class Script : public wxTimer {
public:
    struct Step {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}

    void Notify() override
    {
        if (next_ >= steps_.size())
            return;
        Step& step = steps_[next_];
        if (!step.ready || step.ready()) {
            ++next_;
            if (std::getenv("QFF_E2E_TRACE") != nullptr)
                std::fprintf(stderr, "e2e step: %s\n", step.name.c_str());
            // The action runs from a timer of its own: the simulator waits
            // until its input is handled, and a handler may open a modal
            // loop that must not block this timer.
            if (step.act) {
                actions_.push_back(std::make_unique<Action>(step.act));
                actions_.back()->StartOnce(1);
            }
        }
    }
    bool Done() const { return next_ >= steps_.size(); }
    // The step that has not run yet (for failure messages).
    std::string Waiting() const { return Done() ? std::string() : steps_[next_].name; }

private:
    class Action : public wxTimer {
    public:
        explicit Action(std::function<void()> act) : act_(std::move(act)) {}
        void Notify() override { act_(); }

    private:
        std::function<void()> act_;
    };

    std::vector<Step> steps_;
    std::vector<std::unique_ptr<Action>> actions_;
    size_t next_ = 0;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (viewtest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        // The real folder chooser: no hooks.
        SetExportCommandHooks({});
        frame = viewtest::OpenFrame();
        left = dynamic_cast<LeftPane*>(GetTransferApp()->GetLeftPane());
        right = dynamic_cast<RightPane*>(GetTransferApp()->GetRightPane());
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        ASSERT_TRUE(left->GetShownDevice());
        content = right->GetContentView();
        frame->Raise();
        viewtest::PumpFor(200);
        // Typed into the chooser: keep the path free of characters that
        // need a shifted key on some layouts.
        exports = "/tmp/qffe2e" + std::to_string(getpid());
        fs::create_directories(exports);
    }
    void TearDown() override
    {
        for (const std::string& udid : attached)
            viewtest::Sim()->control("detach " + udid);
        viewtest::CloseFrame(frame);
        if (!exports.empty())
            fs::remove_all(exports);
    }

    std::string NewExportFolder(const std::string& name)
    {
        const std::string folder = exports + "/" + name;
        fs::create_directories(folder);
        return folder;
    }

    // Runs the steps until they are done (false after `timeout_ms`).
    bool Run(std::vector<Script::Step> steps, int timeout_ms = 60000)
    {
        Script script(std::move(steps));
        script.Start(50);
        const bool done = viewtest::PumpUntil([&] { return script.Done(); }, timeout_ms);
        script.Stop();
        if (!done)
            ADD_FAILURE() << "stuck before step: " << script.Waiting();
        return done;
    }

    void Click(const wxPoint& screen)
    {
        pointer.MouseMove(screen);
        viewtest::PumpFor(30);
        pointer.MouseClick();
    }

    // The steps that open a category from the tree by a click.
    Script::Step OpenCategory(int kind, int page)
    {
        return {"open category " + std::to_string(kind), [] { return true; },
                [this, kind, page] {
                    wxTreeCtrl* tree = left->GetNavigationTree();
                    const wxTreeItemId item = left->GetCategoryItem(kind);
                    ASSERT_TRUE(item.IsOk());
                    tree->EnsureVisible(item);
                    wxRect rect;
                    ASSERT_TRUE(tree->GetBoundingRect(item, rect, true));
                    Click(CentreOnScreen(tree, rect));
                    expected_page = page;
                }};
    }
    Script::Step PageShown()
    {
        return {"page shown", [this] { return right->GetPage() == expected_page && right->IsShownOnScreen(); },
                nullptr};
    }
    Script::Step CheckRow(ContentListCtrl* list, unsigned int row)
    {
        return {"check row " + std::to_string(row),
                [list, row] { return list->IsShownOnScreen() && list->RowCount() > row; },
                [this, list, row] {
                    ContentListModel* model = list->GetContentModel();
                    const wxRect cell = list->GetItemRect(model->GetItem(row), list->GetColumn(0));
                    Click(CentreOnScreen(list->GetMainWindow(), cell));
                }};
    }
    Script::Step RowChecked(ContentListCtrl* list, unsigned int row)
    {
        return {"row " + std::to_string(row) + " checked", [list, row] { return list->GetContentModel()->IsChecked(row); },
                nullptr};
    }
    Script::Step ClickExport()
    {
        return {"export", [this] { return frame->GetSkinToolBar()->CommandsEnabled(); },
                [this] {
                    wxWindow* button = frame->GetSkinToolBar()->GetExportButton();
                    Click(CentreOnScreen(button, wxRect(button->GetClientSize())));
                }};
    }
    // The folder chooser: the location typed after Ctrl+L, then Enter.
    std::vector<Script::Step> AnswerChooser(const std::string& folder)
    {
        return {
            {"chooser shown", [] { return ChooserShown(); }, nullptr},
            // The chooser opens on its recent files, where no folder can
            // be chosen: Alt+Home browses the home folder first.
            {"chooser settled", Pause(10), [this] { pointer.Char(WXK_HOME, wxMOD_ALT); }},
            {"chooser browses", Pause(6), [this] { pointer.Char('l', wxMOD_CONTROL); }},
            {"location typed", Pause(6),
             [this, folder] {
                 pointer.Text(folder.c_str());
             }},
            {"chooser accepted", Pause(6), [this] { pointer.Char(WXK_RETURN); }},
            // A chooser that only went into the folder takes a second Enter.
            {"chooser gone",
             [this] {
                 if (!ChooserShown())
                     return true;
                 if (++chooser_waits % 40 == 0)
                     pointer.Char(WXK_RETURN);
                 return false;
             },
             nullptr},
        };
    }
    Script::Step ExportEnded()
    {
        return {"export ended",
                [this] { return ShownWindow<DhProgressDialog>() == nullptr && !left->IsExportRunning(); }, nullptr};
    }
    // True after `ticks` timer ticks of waiting.
    std::function<bool()> Pause(int ticks)
    {
        auto waited = std::make_shared<int>(0);
        return [waited, ticks] { return ++*waited >= ticks; };
    }

    static std::vector<Script::Step> Join(std::initializer_list<std::vector<Script::Step>> parts)
    {
        std::vector<Script::Step> steps;
        for (const auto& part : parts)
            steps.insert(steps.end(), part.begin(), part.end());
        return steps;
    }

    TransferFrame* frame = nullptr;
    LeftPane* left = nullptr;
    RightPane* right = nullptr;
    DeviceContentView* content = nullptr;
    wxUIActionSimulator pointer;
    std::string exports;
    std::vector<std::string> attached;
    int expected_page = -1;
    int chooser_waits = 0;
};

TEST_F(EndToEnd, TwoCheckedSongsExportUnderTheirTitles)
{
    ContentListCtrl* music = content->GetMediaList();
    const std::string folder = NewExportFolder("music");
    ASSERT_TRUE(Run(Join({
        {OpenCategory(kNavMusic, RightPane::kMediaPage), PageShown()},
        {CheckRow(music, 0), RowChecked(music, 0), CheckRow(music, 2), RowChecked(music, 2), ClickExport()},
        AnswerChooser(folder),
        {ExportEnded()},
    })));
    ContentListModel* model = music->GetContentModel();
    std::vector<std::string> expected;
    for (unsigned int row : {0u, 2u}) {
        const ContentRow& data = model->RowAt(row);
        const std::string name =
            Utf8(data.Text(kMediaTitle)) + fs::path(std::string(data.PathUtf8())).extension().string();
        expected.push_back(name);
        EXPECT_EQ(ReadFile(folder + "/" + name),
                  ReadFile(viewtest::SampleImage() + "/root" + std::string(data.PathUtf8())))
            << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(folder), expected);
}

TEST_F(EndToEnd, ContactsExportAsOneHtmlDocument)
{
    const std::string folder = NewExportFolder("contacts");
    ASSERT_TRUE(Run(Join({
        {OpenCategory(kNavContacts, RightPane::kContactsPage), PageShown(), ClickExport()},
        AnswerChooser(folder),
        {ExportEnded()},
    })));
    const std::vector<std::string> files = Files(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".html");
    const std::string html = ReadFile(folder + "/" + files[0]);
    // Every listed contact's name is in the document.
    ContentListCtrl* list = content->GetPersonalList(DeviceContentView::kContactsPage);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->RowCount(), 0u);
    for (unsigned int row = 0; row < list->RowCount(); ++row) {
        const std::string name = Utf8(list->GetContentModel()->RowAt(row).Text(0));
        if (!name.empty()) {
            EXPECT_NE(html.find(name), std::string::npos) << name;
        }
    }
}

TEST_F(EndToEnd, ABookFolderExportsAsAnEpub)
{
    ContentListCtrl* books = content->GetMediaList();
    const std::string folder = NewExportFolder("books");
    ASSERT_TRUE(Run(Join({
        {OpenCategory(kNavBooks, RightPane::kMediaPage), PageShown()},
        {CheckRow(books, 0), RowChecked(books, 0), ClickExport()},
        AnswerChooser(folder),
        {ExportEnded()},
    })));
    const std::vector<std::string> files = Files(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".epub");
    const std::string epub = ReadFile(folder + "/" + files[0]);
    // A zip whose first entry is the uncompressed media type.
    ASSERT_GT(epub.size(), 60u);
    EXPECT_EQ(epub.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(epub.substr(30, 8), "mimetype");
    EXPECT_EQ(epub.substr(38, 20), "application/epub+zip");
}

TEST_F(EndToEnd, CancelInTheMiddleLeavesOnlyWholeFiles)
{
    // A slow copy of the sample, so that Cancel arrives mid-copy.
    const std::string image = viewtest::MakeImage("e2e-slow", 3);
    viewtest::SetBehaviourUint(image, "LinkBytesPerSecond", 40000);
    const std::string answer = viewtest::Sim()->control("attach " + image);
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    const std::string udid = answer.substr(3);
    attached.push_back(udid);
    // The plug starts a detection; choosing the device is a person's choice
    // in the chooser, which this test makes directly.
    ASSERT_TRUE(viewtest::PumpUntil([&] {
        wxComboBox* choice = left->GetDeviceChoice();
        return !left->IsDetecting() && choice->GetCount() >= 2;
    }));
    wxComboBox* choice = left->GetDeviceChoice();
    int entry = -1;
    for (unsigned int i = 0; i < choice->GetCount(); ++i) {
        auto* data = static_cast<SelectionComboBoxData*>(choice->GetClientObject(i));
        if (data != nullptr && Utf8(data->slot->id) == udid)
            entry = static_cast<int>(i);
    }
    ASSERT_GE(entry, 0);
    left->SelectDevice(entry);

    ContentListCtrl* music = content->GetMediaList();
    const std::string folder = NewExportFolder("cancel");
    wxString summary;
    ASSERT_TRUE(Run(Join({
        {OpenCategory(kNavMusic, RightPane::kMediaPage), PageShown()},
        {CheckRow(music, 0), RowChecked(music, 0), CheckRow(music, 1), RowChecked(music, 1), ClickExport()},
        AnswerChooser(folder),
        {
            {"progress shown", [] { return ShownWindow<DhProgressDialog>() != nullptr; }, nullptr},
            {"cancel", Pause(4),
             [this] {
                 wxButton* cancel = ShownWindow<DhProgressDialog>()->GetCancelButton();
                 Click(CentreOnScreen(cancel, wxRect(cancel->GetClientSize())));
             }},
            {"summary shown",
             [] {
                 DhProgressDialog* dialog = ShownWindow<DhProgressDialog>();
                 return dialog != nullptr && dialog->IsShowingSummary();
             },
             [&] {
                 DhProgressDialog* dialog = ShownWindow<DhProgressDialog>();
                 summary = dialog->GetSummaryText();
                 wxButton* close = dialog->GetCancelButton();
                 Click(CentreOnScreen(close, wxRect(close->GetClientSize())));
             }},
            ExportEnded(),
        },
    })));
    EXPECT_NE(summary.find("cancelled"), wxString::npos) << summary;
    // Whatever arrived before the cancel is whole; nothing half-copied stays.
    ContentListModel* model = music->GetContentModel();
    for (const std::string& name : Files(folder)) {
        EXPECT_NE(name.rfind(".qff-", 0), 0u) << name;
        bool whole = false;
        for (unsigned int row : {0u, 1u}) {
            const ContentRow& data = model->RowAt(row);
            if (ReadFile(folder + "/" + name) == ReadFile(image + "/root" + std::string(data.PathUtf8())))
                whole = true;
        }
        EXPECT_TRUE(whole) << name;
    }
}

}  // namespace
