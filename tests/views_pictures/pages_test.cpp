// The picture, message, contact, note and bookmark pages inside the real
// main window against the simulated handset: filled from the chosen device,
// thumbnails arriving through the navigation pane, list and icon views
// switched by the tool bar, searched, summarised, and exported (picture
// files; contacts, conversations, notes and bookmarks as HTML documents).
#include "views_env.h"

#include "content_list.h"
#include "content_rows.h"
#include "device_content_view.h"
#include "export_command.h"
#include "job_control.h"
#include "left_pane.h"
#include "message_view.h"
#include "personal_rows.h"
#include "picture_grid.h"
#include "progress_dialog.h"
#include "right_pane.h"
#include "status_bar.h"
#include "tool_bar.h"
#include "transfer_app.h"
#include "transfer_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using viewtest::PumpFor;
using viewtest::PumpUntil;

// Sorted because a directory iterator promises no order, so the result can be compared with a
// literal list. Only the names are returned, without the folder.
std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps the bytes as they are, so an exported picture can be compared exactly with its
// source. A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Each test gets a newly opened main window with a device already shown, and drives it through the
// navigation pane, the tool bar and the content view. The pointers are borrowed from the window
// and are valid only until TearDown closes it.
class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (viewtest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        SetExportCommandHooks({});
        frame = viewtest::OpenFrame();
        // The panes are reached through the application object, so the frame has to be open first.
        // The casts give null if a pane has another type, and the assertions then end the setup
        // before content is read from it.
        left = dynamic_cast<LeftPane*>(GetTransferApp()->GetLeftPane());
        right = dynamic_cast<RightPane*>(GetTransferApp()->GetRightPane());
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        ASSERT_TRUE(left->GetShownDevice());
        content = right->GetContentView();
    }
    void TearDown() override
    {
        // The hooks made by ExportInto capture this fixture, so they are removed before it goes
        // away.
        SetExportCommandHooks({});
        viewtest::CloseFrame(frame);
        // Thumbnail workers may still be running when the frame closes. Waiting up to five seconds
        // for them to end keeps them from running on into the next test, which counts workers too.
        PumpUntil([] { return RunningWorkerCount() == 0; }, 5000);
    }

    // Sends the button event straight to the tool bar, without mouse input. The handler has run
    // when this returns, so tests look at the page or the exported files directly after the call.
    void ClickToolBar(int id)
    {
        wxCommandEvent click(wxEVT_BUTTON, id);
        ToolBar* tool_bar = frame->GetSkinToolBar();
        click.SetEventObject(tool_bar);
        tool_bar->ProcessWindowEvent(click);
    }
    wxString StatusText() { return frame->GetSkinStatusBar()->GetText(); }

    // Export hooks: the folder chooser answers `folder`; a summary fails.
    std::string ExportInto(const std::string& name)
    {
        const std::string folder = viewtest::NewFolder(name);
        ExportCommandHooks hooks;
        // The folder is captured by value because the hook is called after ExportInto has
        // returned. The counter lives in the fixture, so it goes on counting when a later
        // ExportInto installs new hooks.
        hooks.choose_folder = [folder, this](wxWindow*, wxString* chosen) {
            ++chooser_calls;
            *chosen = wxString::FromUTF8(folder.c_str());
            return true;
        };
        // Keeps the summary text and closes the dialog, which would otherwise wait for a user.
        // Tests expect the list of summaries to stay empty after a good export.
        hooks.on_summary = [this](DhProgressDialog& dialog) {
            summaries.push_back(Utf8(dialog.GetSummaryText()));
            dialog.EndModal(0);
        };
        SetExportCommandHooks(hooks);
        return folder;
    }

    // Loaded means that a worker has answered, not that there is an image: the video ends as
    // failed and still counts. An empty grid gives true, so the number of cells has to be checked
    // separately.
    static bool AllReported(const PictureGrid* grid)
    {
        for (size_t i = 0; i < grid->GetCount(); ++i) {
            if (!grid->GetData(i).loaded)
                return false;
        }
        return true;
    }
    static int IndexOf(const PictureGrid* grid, const char* name)
    {
        for (size_t i = 0; i < grid->GetCount(); ++i) {
            if (grid->GetData(i).name == name)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Looks only at the rows the list has now, so a search changes what is found and an index
    // should be taken after it. Returns the first exact match or -1, which callers rule out before
    // converting to unsigned.
    static int RowOf(const ContentListCtrl* list, int column, const char* text)
    {
        for (unsigned int row = 0; row < list->RowCount(); ++row) {
            if (list->GetContentModel()->RowAt(row).TextUtf8(column) == text)
                return static_cast<int>(row);
        }
        return -1;
    }

    TransferFrame* frame = nullptr;
    LeftPane* left = nullptr;
    RightPane* right = nullptr;
    DeviceContentView* content = nullptr;
    int chooser_calls = 0;
    std::vector<std::string> summaries;
};

TEST_F(PagesTest, BothPictureCategoriesFillWithPlaceholdersAndThumbnailsArrive)
{
    // Filled again as the device choice does: every cell starts waiting.
    content->FillPictures(left->GetShownDevice());
    PictureGrid* camera_roll = content->GetCameraRollIcons();
    PictureGrid* photos = content->GetPhotoIcons();
    ASSERT_EQ(camera_roll->GetCount(), 4u);
    ASSERT_EQ(photos->GetCount(), 4u);
    EXPECT_EQ(content->GetCameraRollList()->RowCount(), 4u);
    EXPECT_EQ(content->GetPhotoList()->RowCount(), 4u);
    // This comes before any events are pumped, so results delivered through the event loop cannot
    // have changed a cell yet.
    for (const PictureGrid* grid : {camera_roll, photos}) {
        for (size_t i = 0; i < grid->GetCount(); ++i)
            EXPECT_EQ(grid->GetThumbnailState(i), PictureGrid::kWaiting);
    }

    ASSERT_TRUE(left->SelectCategory(kNavCameraRoll));
    EXPECT_EQ(right->GetPage(), RightPane::kCameraRollIconsPage);
    // Only the camera roll has been selected, yet both grids must finish: loading does not depend
    // on which category is in view.
    ASSERT_TRUE(PumpUntil([&] { return AllReported(camera_roll) && AllReported(photos); }))
        << "the workers of both categories report every picture";
    for (const char* name : {"IMG_0001", "IMG_0002", "IMG_0005"})
        EXPECT_EQ(camera_roll->GetThumbnailState(static_cast<size_t>(IndexOf(camera_roll, name))),
                  PictureGrid::kCached)
            << name;
    EXPECT_EQ(camera_roll->GetThumbnailState(static_cast<size_t>(IndexOf(camera_roll, "IMG_0003"))),
              PictureGrid::kFailed)
        << "the video keeps its placeholder";
    EXPECT_EQ(photos->GetThumbnailState(static_cast<size_t>(IndexOf(photos, "IMG_8001"))), PictureGrid::kCached);
    EXPECT_TRUE(PumpUntil([] { return RunningWorkerCount() == 0; }, 5000)) << "both workers end when done";
}

TEST_F(PagesTest, RefreshWhileThumbnailsLoadEndsTheOldWorkersAndStartsOver)
{
    content->FillPictures(left->GetShownDevice());
    // Taken before the new detection starts. The wait below needs a higher count as well as an
    // idle pane, so the detection done earlier cannot satisfy it.
    const int before = left->GetDetectionCount();
    left->StartDetection();
    // Checked without pumping events, so StartDetection itself has to empty the grid.
    EXPECT_EQ(content->GetCameraRollIcons()->GetCount(), 0u) << "the old pictures go at once";
    ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > before && !left->IsDetecting(); }, 60000));
    PictureGrid* camera_roll = content->GetCameraRollIcons();
    ASSERT_EQ(camera_roll->GetCount(), 4u);
    ASSERT_TRUE(PumpUntil([&] { return AllReported(camera_roll) && AllReported(content->GetPhotoIcons()); }));
    // Three of the four cells; the video has no thumbnail to cache.
    EXPECT_EQ(camera_roll->GetCachedCount(), 3u);
    EXPECT_TRUE(PumpUntil([] { return RunningWorkerCount() == 0; }, 5000));
}

TEST_F(PagesTest, ListViewAndFilterViewSwitchBetweenListAndIcons)
{
    ASSERT_TRUE(left->SelectCategory(kNavPhotos));
    EXPECT_EQ(content->GetShownInnerPage(), DeviceContentView::kPhotoIconsPage);
    ClickToolBar(ToolBar::kListView);
    EXPECT_EQ(content->GetShownInnerPage(), DeviceContentView::kPhotoListPage);
    // A second click must leave the list in place, since the button chooses a view and does not
    // toggle.
    ClickToolBar(ToolBar::kListView);
    EXPECT_EQ(content->GetShownInnerPage(), DeviceContentView::kPhotoListPage);
    ClickToolBar(ToolBar::kFilterView);
    EXPECT_EQ(content->GetShownInnerPage(), DeviceContentView::kPhotoIconsPage);
    ASSERT_TRUE(left->SelectCategory(kNavCameraRoll));
    ClickToolBar(ToolBar::kListView);
    EXPECT_EQ(content->GetShownInnerPage(), DeviceContentView::kCameraRollListPage);
    // Picture pages are not searched.
    content->Search("IMG_0001");
    // A search that did filter this page would leave a single row.
    EXPECT_EQ(content->GetCameraRollList()->RowCount(), 4u);
}

TEST_F(PagesTest, CheckedPictureRowsAndSelectedIconsExportAsFiles)
{
    ASSERT_TRUE(left->SelectCategory(kNavCameraRoll));
    ClickToolBar(ToolBar::kListView);
    ContentListCtrl* list = content->GetCameraRollList();
    const int first = RowOf(list, kPictureTitle, "IMG_0001");
    const int fifth = RowOf(list, kPictureTitle, "IMG_0005");
    ASSERT_GE(first, 0);
    ASSERT_GE(fifth, 0);
    list->GetContentModel()->SetChecked(static_cast<unsigned int>(first), true);
    list->GetContentModel()->SetChecked(static_cast<unsigned int>(fifth), true);
    // The marks were set through the model and not by clicking, so the status text is brought up
    // to date explicitly.
    content->UpdateSelectionSummary();
    // Finding the text at position 0 makes this a test of the beginning only; the total is left
    // open.
    EXPECT_TRUE(Utf8(StatusText()).rfind("Select 2 items, total ", 0) == 0) << Utf8(StatusText());

    std::string folder = ExportInto("pictures");
    ClickToolBar(ToolBar::kExport);
    EXPECT_EQ(chooser_calls, 1);
    // Titles carry no extension, but the exported files keep that of the picture on the device.
    EXPECT_EQ(Files(folder), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0005.JPG"}));
    EXPECT_EQ(ReadFile(folder + "/IMG_0001.JPG"),
              ReadFile(viewtest::SampleImage() + "/root/DCIM/100APPLE/IMG_0001.JPG"));
    EXPECT_TRUE(summaries.empty());

    // The icon page exports its selection, not the rows checked in the list.
    ClickToolBar(ToolBar::kFilterView);
    PictureGrid* grid = content->GetCameraRollIcons();
    grid->Select(IndexOf(grid, "IMG_0002"), true);
    content->UpdateSelectionSummary();
    // One item takes the singular, and the total is the size of that picture alone.
    EXPECT_EQ(Utf8(StatusText()), "Select 1 item, total 8.09KB");
    folder = ExportInto("icons");
    ClickToolBar(ToolBar::kExport);
    EXPECT_EQ(Files(folder), (std::vector<std::string>{"IMG_0002.PNG"}));

    // Nothing selected: every picture, the video included.
    grid->ClearSelection();
    // A new folder for each export keeps earlier files out of the listing. The two rows checked in
    // the list are still checked here, so four files show that the icon page ignores them.
    folder = ExportInto("all-icons");
    ClickToolBar(ToolBar::kExport);
    EXPECT_EQ(Files(folder),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.PNG", "IMG_0003.MOV", "IMG_0005.JPG"}));
}

TEST_F(PagesTest, MessagesShowTheFirstConversationAsBubblesInOrderAndExport)
{
    ASSERT_TRUE(left->SelectCategory(kNavMessages));
    EXPECT_EQ(right->GetPage(), RightPane::kMessagesPage);
    ContentListCtrl* list = content->GetMessageList();
    const DeviceSlotRef device = left->GetShownDevice();
    // The device's message_count is compared with the rows of the list, one for each conversation.
    // The number of messages within a conversation is in its ChatRecord.
    ASSERT_EQ(list->RowCount(), static_cast<unsigned int>(device->message_count));
    DhKindMessageWindow* window = content->GetMessageWindow();
    ASSERT_TRUE(window->IsShownOnScreen());

    // Walks the linked records and the bubbles in step. The index outlives the loop, so the last
    // check also catches surplus bubbles. A failed ASSERT leaves only this lambda, and the test
    // goes on after it.
    auto expect_conversation = [&](const ChatRecord* chat) {
        const auto& bubbles = window->GetBubbles();
        size_t i = 0;
        for (const MessageRecord* message = chat->first_message; message != nullptr; message = message->next, ++i) {
            ASSERT_LT(i, bubbles.size());
            EXPECT_EQ(bubbles[i]->sent, message->is_from_me != 0);
            EXPECT_EQ(bubbles[i]->x, message->is_from_me ? 120 : 2);
            EXPECT_EQ(Utf8(bubbles[i]->date), message->date);
            if (i > 0) {
                EXPECT_EQ(bubbles[i]->y, bubbles[i - 1]->Bottom() + 20);
            }
        }
        EXPECT_EQ(i, bubbles.size());
    };
    const ChatRecord* first = device->messages;
    ASSERT_NE(first, nullptr);
    ASSERT_GE(first->message_count, 2);
    expect_conversation(first);
    bool sent = false;
    bool received = false;
    for (const auto& bubble : window->GetBubbles())
        (bubble->sent ? sent : received) = true;
    EXPECT_TRUE(sent && received) << "the sample's first conversation has both sides";

    // Choosing another conversation redraws the bubbles.
    const ChatRecord* third = first->next->next;
    list->UnselectAll();
    // Rows count from 0, so row 2 is the third conversation, provided that the list keeps the
    // order of the records.
    list->Select(list->GetContentModel()->GetItem(2));
    // The event is sent by hand, so the handler has run before the bubbles are compared.
    wxDataViewEvent changed(wxEVT_DATAVIEW_SELECTION_CHANGED, list, list->GetContentModel()->GetItem(2));
    list->ProcessWindowEvent(changed);
    expect_conversation(third);

    // Row 0 is checked while row 2 is selected. The document must follow the check mark, so it
    // holds the first conversation and not the one on screen.
    list->GetContentModel()->SetChecked(0, true);
    const std::string folder = ExportInto("messages");
    ClickToolBar(ToolBar::kExport);
    ASSERT_EQ(Files(folder), (std::vector<std::string>{"Messages.html"}));
    const std::string document = ReadFile(folder + "/Messages.html");
    // The first cell numbers the conversations from 1, which is why a cell with 2 would reveal a
    // second one.
    EXPECT_NE(document.find(std::string("<td>1</td><td>") + first->contact_name + "</td>"), std::string::npos)
        << document;
    EXPECT_NE(document.find(first->first_message->text), std::string::npos);
    EXPECT_EQ(document.find("<td>2</td>"), std::string::npos) << "only the checked conversation";
    EXPECT_TRUE(summaries.empty());
}

TEST_F(PagesTest, ContactsNotesAndBookmarksListTheirRecordsSearchAndExportAsDocuments)
{
    const DeviceSlotRef device = left->GetShownDevice();
    ASSERT_TRUE(left->SelectCategory(kNavContacts));
    ContentListCtrl* contacts = content->GetContactList();
    ASSERT_EQ(contacts->RowCount(), device->contact_index.size());
    EXPECT_EQ(contacts->GetContentModel()->RowAt(0).TextUtf8(kContactName), device->contact_index[0]->name);
    // Written in lower case although the name is stored as Vance Eleanor, so the search must
    // ignore case.
    content->Search("vance");
    EXPECT_EQ(contacts->RowCount(), 1u);
    // An empty search brings all rows back. Without it the list would still be filtered and Akiko
    // would not be found.
    content->Search("");
    const int akiko = RowOf(contacts, kContactName, "Akiko");
    const int vance = RowOf(contacts, kContactName, "Vance Eleanor");
    ASSERT_GE(akiko, 0);
    ASSERT_GE(vance, 0);
    contacts->GetContentModel()->SetChecked(static_cast<unsigned int>(akiko), true);
    contacts->GetContentModel()->SetChecked(static_cast<unsigned int>(vance), true);
    content->UpdateSelectionSummary();
    // Contacts have no size, so the text ends without the total that pictures show.
    EXPECT_EQ(Utf8(StatusText()), "Select 2 items");
    std::string folder = ExportInto("contacts");
    ClickToolBar(ToolBar::kExport);
    std::string document = ReadFile(folder + "/Contacts.html");
    EXPECT_NE(document.find("<td>Akiko</td>"), std::string::npos) << document;
    EXPECT_NE(document.find("<td>Vance Eleanor</td>"), std::string::npos);
    EXPECT_EQ(document.find("Baker Tom"), std::string::npos) << "only the checked contacts";

    ASSERT_TRUE(left->SelectCategory(kNavNotes));
    ContentListCtrl* notes = content->GetNoteList();
    ASSERT_EQ(notes->RowCount(), static_cast<unsigned int>(device->note_count));
    const int html = RowOf(notes, kNoteContentType, "text/html");
    ASSERT_GE(html, 0);
    EXPECT_EQ(notes->GetContentModel()->RowAt(static_cast<unsigned int>(html)).TextUtf8(kNoteContent).substr(0, 5),
              "<div>")
        << "an HTML note shows its source";
    folder = ExportInto("notes");
    ClickToolBar(ToolBar::kExport);
    document = ReadFile(folder + "/Notes.html");
    EXPECT_NE(document.find("<td>Shopping</td>"), std::string::npos) << document;
    EXPECT_NE(document.find("<td>Passwords hint</td>"), std::string::npos) << "nothing checked: every note";

    ASSERT_TRUE(left->SelectCategory(kNavSafari));
    ContentListCtrl* bookmarks = content->GetBookmarkList();
    ASSERT_EQ(bookmarks->RowCount(), static_cast<unsigned int>(device->bookmark_count))
        << "every bookmark of the tree, folders without rows";
    const int wikipedia = RowOf(bookmarks, kBookmarkTitle, "Wikipedia");
    ASSERT_GE(wikipedia, 0);
    // A folder gets no row of its own, but its name survives in this column of the bookmarks it
    // holds.
    EXPECT_EQ(bookmarks->GetContentModel()->RowAt(static_cast<unsigned int>(wikipedia)).TextUtf8(kBookmarkFolder),
              "Bookmark");
    EXPECT_GE(RowOf(bookmarks, kBookmarkTitle, "Tracker"), 0);
    folder = ExportInto("bookmarks");
    ClickToolBar(ToolBar::kExport);
    document = ReadFile(folder + "/Safari.html");
    // Matching the whole row fixes the order of the columns as title, folder and address.
    EXPECT_NE(document.find("<tr><td>Debian</td><td>Favorites</td><td>https://www.debian.org/</td></tr>"),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("https://tracker.example.com/"), std::string::npos);
    EXPECT_TRUE(summaries.empty());
    // One call for each of the three exports, contacts, notes and bookmarks: the folder is asked
    // for again each time.
    EXPECT_EQ(chooser_calls, 3);
}

TEST_F(PagesTest, ConversationsOfADeviceWithoutMessagesDoNotLinger)
{
    ASSERT_TRUE(left->SelectCategory(kNavMessages));
    // There must be bubbles to begin with, or finding none later would prove nothing.
    ASSERT_FALSE(content->GetMessageWindow()->GetBubbles().empty());
    // A null device has to clear the list and the message window together; otherwise the last
    // conversation would stay on screen beside an empty list.
    content->FillMessages(nullptr);
    EXPECT_EQ(content->GetMessageList()->RowCount(), 0u);
    EXPECT_TRUE(content->GetMessageWindow()->GetBubbles().empty());
    // The messages page is still selected, so the command acts on the emptied list. No chooser
    // hook is installed in this test; the result must be that there is nothing to export.
    EXPECT_EQ(RunExportCommand(), kExportNothing);
}

}  // namespace
