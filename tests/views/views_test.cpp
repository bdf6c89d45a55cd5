// The main window against the simulated handset: detection, the chooser and
// the tree, the media list with its filters, search and check header, the
// export command with its folder seam, progress dialog and end summary,
// cancelled and failing exports, a passcode-locked device, two devices and
// plug-started detections. Every test drives the real windows.
#include "views_env.h"

#include "client.h"
#include "content_list.h"
#include "content_rows.h"
#include "detect_thread.h"
#include "disk_test_support.h"
#include "device_content_view.h"
#include "device_info_view.h"
#include "device_slots.h"
#include "export_command.h"
#include "export_records.h"
#include "filter_list.h"
#include "job_control.h"
#include "picture_grid.h"
#include "left_pane.h"
#include "progress_dialog.h"
#include "right_pane.h"
#include "status_bar.h"
#include "text_util.h"
#include "tool_bar.h"
#include "transfer_app.h"
#include "transfer_frame.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/srchctrl.h>
#include <wx/splitter.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using viewtest::PumpFor;
using viewtest::PumpUntil;

std::vector<std::string> Files(const std::string& folder)
{
    // The directory iterator gives no fixed order, so the names are sorted to compare with a
    // literal list. Only the names directly inside the folder are returned.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as empty, so two missing files would compare equal. Check
    // that the file exists, as the export test does through Files, before trusting a match.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// Each test starts with a fresh main frame that has finished its first detection of the sample
// device. Extra devices are attached by the tests and taken away in TearDown, so that the shared
// simulator serves the next test the same way.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (viewtest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        // The hooks are global and outlive the frame, so they are emptied before the window opens.
        SetExportCommandHooks({});
        frame = viewtest::OpenFrame();
        left = dynamic_cast<LeftPane*>(GetTransferApp()->GetLeftPane());
        right = dynamic_cast<RightPane*>(GetTransferApp()->GetRightPane());
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        content = right->GetContentView();
        media = content->GetMediaList();
        // Replaces the sink from OpenFrame, which only prints. `warnings` therefore holds what was
        // reported after the first detection had ended.
        left->SetWarningSink([this](const wxString& text) { warnings.push_back(Utf8(text)); });
        ASSERT_GE(left->GetDetectionCount(), 1);
        ASSERT_FALSE(left->IsDetecting());
    }
    void TearDown() override
    {
        // A test's hooks capture its local variables by reference, and those are gone by now; the
        // hooks must not survive the test.
        SetExportCommandHooks({});
        // Detaching comes before closing because it can start a detection of its own, and
        // CloseFrame waits for a running one. Devices that a test detached itself are no longer in
        // the list.
        for (const std::string& udid : attached)
            viewtest::Sim()->control("detach " + udid);
        viewtest::CloseFrame(frame);
    }

    // Attaches an image through the control socket and remembers to detach it.
    std::string Attach(const std::string& image)
    {
        const std::string answer = viewtest::Sim()->control("attach " + image);
        // The simulator answers "ok " followed by the identifier. rfind with position 0 matches
        // only at the start, and the identifier is what follows the three characters.
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        const std::string udid = answer.size() > 3 ? answer.substr(3) : "";
        attached.push_back(udid);
        return udid;
    }
    void Detach(const std::string& udid)
    {
        EXPECT_EQ(viewtest::Sim()->control("detach " + udid), "ok");
        // Forgetting the identifier here keeps TearDown from detaching the device a second time.
        attached.erase(std::remove(attached.begin(), attached.end(), udid), attached.end());
    }

    // Presses Refresh and waits for the detection to end.
    void Refresh()
    {
        // The count is read before the click, since afterwards a quick detection could not be told
        // from an earlier one.
        const int before = left->GetDetectionCount();
        wxCommandEvent click(wxEVT_BUTTON, LeftPane::kRefreshId);
        click.SetEventObject(left->GetRefreshButton());
        left->GetRefreshButton()->ProcessWindowEvent(click);
        // Both conditions are needed: the higher count shows that a new run took place, and the
        // other that none is still working on the lists.
        ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > before && !left->IsDetecting(); }));
    }

    // The chooser entry of the device with identifier `udid`, or -1.
    int EntryOf(const std::string& udid)
    {
        wxComboBox* choice = left->GetDeviceChoice();
        for (unsigned int i = 0; i < choice->GetCount(); ++i) {
            // Entries are matched by the identifier in their attached data and not by their text,
            // because the text is a device name: two handsets may share one, and a long one is
            // shortened. Entries without data are passed over.
            auto* data = static_cast<SelectionComboBoxData*>(choice->GetClientObject(i));
            if (data != nullptr && Utf8(data->slot->id) == udid)
                return static_cast<int>(i);
        }
        return -1;
    }

    void ShowMusic()
    {
        ASSERT_TRUE(left->SelectCategory(kNavMusic));
        PumpFor(20);
        // Tests that go on to use `media` depend on this page being the visible one, as exports
        // and searches act on what is shown.
        ASSERT_EQ(right->GetPage(), RightPane::kMediaPage);
    }

    void ClickToolBar(int id)
    {
        // The command goes straight to the tool bar with the button's id, as if the button had
        // passed it on. Handlers run before this function returns, including a whole export.
        wxCommandEvent click(wxEVT_BUTTON, id);
        ToolBar* tool_bar = frame->GetSkinToolBar();
        click.SetEventObject(tool_bar);
        tool_bar->ProcessWindowEvent(click);
    }

    wxString StatusText() { return frame->GetSkinStatusBar()->GetText(); }

    std::vector<wxString> Titles()
    {
        std::vector<wxString> titles;
        for (unsigned int row = 0; row < media->RowCount(); ++row)
            titles.push_back(media->GetContentModel()->RowAt(row).Text(kMediaTitle));
        return titles;
    }

    TransferFrame* frame = nullptr;
    LeftPane* left = nullptr;
    RightPane* right = nullptr;
    DeviceContentView* content = nullptr;
    ContentListCtrl* media = nullptr;
    std::vector<std::string> warnings;
    std::vector<std::string> attached;
};

size_t ItemCount(plist_t list)
{
    // A null list and a list without an "item" array both count as 0. The nodes are borrowed from
    // the list and must not be freed here.
    plist_t items = list != nullptr ? plist_dict_get_item(list, "item") : nullptr;
    return items != nullptr ? plist_array_get_size(items) : 0;
}

// The items of every list of an array (book catalogs, playlists).
size_t ItemCountOfAll(plist_t array)
{
    // Adds up the entries of the inner lists, not the number of lists: two playlists with 15 and 3
    // items give 18.
    size_t count = 0;
    for (uint32_t i = 0; i < plist_array_get_size(array); ++i)
        count += ItemCount(plist_array_get_item(array, i));
    return count;
}

TEST_F(WindowTest, DetectionFillsTheChooserAndTheTreeWithCounts)
{
    const DeviceSlotRef slot = GetDeviceSlot(0);
    ASSERT_TRUE(slot);
    ASSERT_EQ(left->GetDeviceChoice()->GetCount(), 1u);
    EXPECT_EQ(Utf8(left->GetDeviceChoice()->GetString(0)), "Eleanor's iPhone");
    wxTreeCtrl* tree = left->GetNavigationTree();
    EXPECT_EQ(Utf8(tree->GetItemText(tree->GetRootItem())), "Eleanor's iPhone");

    // The expected counts are taken from the slot's own lists, so this table checks that tree and
    // data agree whatever the sample holds. The fixed "Music (8)" further down pins one of them to
    // a known number.
    const struct {
        int kind;
        const char* name;
        plist_t list;
    } media_lists[] = {
        {kNavMusic, "Music", slot->music},         {kNavMovies, "Movies", slot->movies},
        {kNavTvShows, "TV Shows", slot->tv_shows}, {kNavPodcasts, "Podcasts", slot->podcasts},
        {kNavAudiobooks, "Audiobooks", slot->audiobooks}, {kNavRingtones, "Ringtones", slot->ringtones},
        {kNavVoiceMemos, "Voice Memos", slot->voice_memos}, {kNavCameraRoll, "Camera Roll", slot->camera_roll},
        {kNavPhotos, "Photos", slot->photos},
    };
    for (const auto& entry : media_lists) {
        ASSERT_NE(entry.list, nullptr) << entry.name;
        const wxTreeItemId item = left->GetCategoryItem(entry.kind);
        ASSERT_TRUE(item.IsOk()) << entry.name;
        EXPECT_EQ(Utf8(tree->GetItemText(item)),
                  std::string(entry.name) + " (" + std::to_string(ItemCount(entry.list)) + ")");
    }
    // Not the music list's "number": that counts store purchases the phone
    // does not hold.
    EXPECT_EQ(Utf8(tree->GetItemText(left->GetCategoryItem(kNavMusic))), "Music (8)");
    EXPECT_EQ(Utf8(tree->GetItemText(left->GetCategoryItem(kNavBooks))),
              "Books (" + std::to_string(ItemCountOfAll(slot->books)) + ")");
    EXPECT_EQ(Utf8(tree->GetItemText(left->GetCategoryItem(kNavPlaylists))),
              "Playlists (" + std::to_string(ItemCountOfAll(slot->playlists)) + ")");
    EXPECT_EQ(Utf8(tree->GetItemText(left->GetCategoryItem(kNavContacts))),
              "Contacts (" + std::to_string(slot->contact_count) + ")");
    EXPECT_EQ(Utf8(tree->GetItemText(left->GetCategoryItem(kNavMessages))),
              "Messages (" + std::to_string(slot->message_count) + ")");
    EXPECT_EQ(Utf8(tree->GetItemText(left->GetCategoryItem(kNavNotes))),
              "Notes (" + std::to_string(slot->note_count) + ")");
    EXPECT_EQ(Utf8(tree->GetItemText(left->GetCategoryItem(kNavSafari))),
              "Safari (" + std::to_string(slot->bookmark_count) + ")");
    // Playlist children keep the label "name (number)".
    wxTreeItemIdValue cookie;
    // The first child is a playlist of the device itself, so its label carries the device's name
    // and its own number, independent of the sum beside "Playlists".
    const wxTreeItemId first_playlist = tree->GetFirstChild(left->GetCategoryItem(kNavPlaylists), cookie);
    ASSERT_TRUE(first_playlist.IsOk());
    EXPECT_EQ(Utf8(tree->GetItemText(first_playlist)), "Eleanor's iPhone (15)");

    // The summary shows the device.
    EXPECT_EQ(right->GetPage(), RightPane::kDeviceInfoPage);
    DeviceInfoView* info = right->GetDeviceInfoView();
    EXPECT_EQ(Utf8(info->GetNameText()), "Eleanor's iPhone");
    EXPECT_EQ(Utf8(info->GetVersionValue()), "7.1.2");
    EXPECT_EQ(Utf8(info->GetSerialValue()), "F2LMX0AAFF9R");
    EXPECT_EQ(info->GetDeviceImageName(), "image/client/device-info/iphone.png");
    EXPECT_EQ(info->GetCapacityText(), info->GetCapacityValue());
    EXPECT_NE(Utf8(info->GetCapacityText()), "unknown");
    EXPECT_TRUE(info->GetCloudNote().empty()) << "the sample keeps no picture in iCloud only";
    // The detection's gauge is gone, the commands are usable again.
    EXPECT_FALSE(frame->GetSkinStatusBar()->GetGauge()->IsShown());
    EXPECT_TRUE(frame->GetSkinToolBar()->CommandsEnabled());
    EXPECT_TRUE(left->GetRefreshButton()->IsEnabled());
    EXPECT_TRUE(warnings.empty());
}

// Every number beside a tree item is the number of rows its page lists, on
// both sample devices: the classic one (with store purchases that are not
// on the phone, book catalogs and playlists) and the modern one (media
// library, photo library with items kept in iCloud only).
class TreeCountTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // Rows the page of the selected tree item lists.
    size_t PageRows(int kind)
    {
        // Maps a tree item's kind to the control that lists it. The two picture categories have an
        // icon view and a list view of the same items, and both must hold the same number.
        switch (kind) {
        case kNavCameraRoll:
            EXPECT_EQ(content->GetCameraRollList()->RowCount(), content->GetCameraRollIcons()->GetCount());
            return content->GetCameraRollIcons()->GetCount();
        case kNavPhotos:
            EXPECT_EQ(content->GetPhotoList()->RowCount(), content->GetPhotoIcons()->GetCount());
            return content->GetPhotoIcons()->GetCount();
        case kNavContacts:
            return content->GetContactList()->RowCount();
        case kNavMessages:
            return content->GetMessageList()->RowCount();
        case kNavNotes:
            return content->GetNoteList()->RowCount();
        case kNavSafari:
            return content->GetBookmarkList()->RowCount();
        // Music, films, books, playlists and the children of the last two share one list, so
        // `media` must be read after the item was selected; before that it still holds the
        // previous rows.
        default:
            return media->RowCount();
        }
    }

    // Selects `item` as a click would and checks that its label ends in the
    // number of rows its page then lists.
    void ExpectLabelCountsPageRows(const wxTreeItemId& item, int kind)
    {
        wxTreeCtrl* tree = left->GetNavigationTree();
        // The label is read before the selection, so it is the number the person saw before
        // clicking. The trace puts it into the message of each failure below.
        const std::string label = Utf8(tree->GetItemText(item));
        SCOPED_TRACE(label);
        // Selecting sends the tree's change event, and that event fills the page. The rows can be
        // counted only after it.
        tree->SelectItem(item);
        PumpFor(10);
        const size_t rows = PageRows(kind);
        const std::string suffix = " (" + std::to_string(rows) + ")";
        // Guards the subtraction in the next line, which would wrap around for a label shorter
        // than the suffix. With 15 rows the suffix is " (15)", and "Eleanor's iPhone (15)" passes.
        ASSERT_GE(label.size(), suffix.size());
        EXPECT_EQ(label.substr(label.size() - suffix.size()), suffix);
        auto* data = static_cast<NavigationTreeCtrlData*>(tree->GetItemData(item));
        ASSERT_NE(data, nullptr);
        // The number kept with the item must agree as well as the text, so a label cannot be right
        // while its data is stale.
        EXPECT_EQ(static_cast<size_t>(data->count), rows);
    }
};

TEST_P(TreeCountTest, EveryCategoryCountsTheRowsItsPageLists)
{
    std::string udid = viewtest::SampleUdid();
    if (std::string(GetParam()) == "modern") {
        static std::string modern;
        // Building the image is needed once per process; a repeated run of the test finds the path
        // set and uses the same folder again.
        if (modern.empty()) {
            modern = viewtest::NewFolder("modern") + "/image";
            ASSERT_TRUE(simtest::make_modern_sample_image(modern));
        }
        // Read before Attach, because plugging in starts the detection without a Refresh, and the
        // wait below needs the older count.
        const int before = left->GetDetectionCount();
        udid = Attach(modern);
        ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > before && !left->IsDetecting(); }, 60000));
    }
    const int entry = EntryOf(udid);
    ASSERT_GE(entry, 0);
    // The modern image is an additional device beside the classic one, so the entry wanted has to
    // be chosen by hand.
    left->SelectDevice(entry);
    ASSERT_TRUE(left->GetShownDevice());

    const struct {
        int kind;
        const char* name;
        int child_kind;  // kind of the children, 0 when there are none
    } categories[] = {
        {kNavMusic, "Music", 0},
        {kNavMovies, "Movies", 0},
        {kNavTvShows, "TV Shows", 0},
        {kNavPodcasts, "Podcasts", 0},
        {kNavAudiobooks, "Audiobooks", 0},
        {kNavBooks, "Books", kNavBookCatalog},
        {kNavRingtones, "Ringtones", 0},
        {kNavPlaylists, "Playlists", kNavPlaylist},
        {kNavVoiceMemos, "Voice Memos", 0},
        {kNavCameraRoll, "Camera Roll", 0},
        {kNavPhotos, "Photos", 0},
        {kNavContacts, "Contacts", 0},
        {kNavMessages, "Messages", 0},
        {kNavNotes, "Notes", 0},
        {kNavSafari, "Safari", 0},
    };
    wxTreeCtrl* tree = left->GetNavigationTree();
    int shown = 0;
    for (const auto& category : categories) {
        const wxTreeItemId item = left->GetCategoryItem(category.kind);
        // A device may lack a category, and its missing item is not an error by itself. The
        // minimum at the end keeps such gaps from emptying the test.
        if (!item.IsOk())
            continue;
        ++shown;
        ExpectLabelCountsPageRows(item, category.kind);
        EXPECT_EQ(Utf8(tree->GetItemText(item)).rfind(std::string(category.name) + " (", 0), 0u);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
             child = tree->GetNextChild(item, cookie)) {
            // A child under a category that is listed with 0 fails here, so new kinds of children
            // have to be added to the table above.
            ASSERT_NE(category.child_kind, 0) << category.name;
            ExpectLabelCountsPageRows(child, category.child_kind);
        }
    }
    // Both samples show most categories.
    EXPECT_GE(shown, 12);
}

// The parameter doubles as the test's name, which gtest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Samples, TreeCountTest, ::testing::Values("classic", "modern"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The sash follows the navigation pane's best width between the default
// place for the width (200 at the minimum width, plus the gravity's share of
// extra width) and 35 % of the width.
struct SashCase {
    // `wanted` is the width the labels would like, `position` the sash place that is expected for
    // a window of `width`.
    int width;
    int wanted;
    int position;
};

class SashPlaceTest : public ::testing::TestWithParam<SashCase> {};

TEST_P(SashPlaceTest, FollowsTheBestWidthWithinBounds)
{
    EXPECT_EQ(Client::SashPositionFor(GetParam().width, GetParam().wanted), GetParam().position);
}

// At 1280 the default is 200 plus a fifth of the 480 extra pixels, which is 296, and the cap is
// 448. At 800 the cap is 280. At 500 the cap would be 175, less than the default of 200, and the
// default wins.
INSTANTIATE_TEST_SUITE_P(Widths, SashPlaceTest,
                         ::testing::Values(SashCase{800, 150, 200},   // narrow labels: the default place
                                           SashCase{800, 250, 250},   // the labels' width
                                           SashCase{800, 600, 280},   // at most 35 %
                                           SashCase{1280, 250, 296},  // the default grows with the width
                                           SashCase{1280, 400, 400},
                                           SashCase{1280, 900, 448},
                                           SashCase{500, 900, 200}));  // never left of the default

TEST_F(WindowTest, ALongDeviceNameIsShortenedAtMinimumSizeAndWholeWhenThereIsRoom)
{
    const std::string image = viewtest::MakeImage("long-name", 7);
    const std::string long_name = "Harbour Office Phone of Eleanor Marsh";
    plist_t name = plist_new_string(long_name.c_str());
    // The name is written into the image before it is attached, since the detection started by the
    // plug reads it. The caller still owns the node and frees it afterwards.
    simtest::set_lockdown_value(image, "DeviceName", name);
    plist_free(name);
    const int before = left->GetDetectionCount();
    const std::string udid = Attach(image);
    ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > before && !left->IsDetecting(); }, 30000));
    const int entry = EntryOf(udid);
    ASSERT_GE(entry, 0);
    left->SelectDevice(entry);
    PumpFor(100);

    auto* client = dynamic_cast<Client*>(left->GetParent());
    ASSERT_NE(client, nullptr);
    wxTreeCtrl* tree = left->GetNavigationTree();
    wxComboBox* chooser = left->GetDeviceChoice();
    DeviceInfoView* info = right->GetDeviceInfoView();
    const wxTreeItemId root = tree->GetRootItem();
    // Sends the event the tree sends when the pointer rests on an item. A handler that vetoes it
    // means "no tooltip", which is returned as an empty string.
    auto tree_tooltip = [&](const wxTreeItemId& item) {
        wxTreeEvent event(wxEVT_TREE_ITEM_GETTOOLTIP, tree, item);
        tree->ProcessWindowEvent(event);
        return event.IsAllowed() ? Utf8(event.GetToolTip()) : std::string();
    };
    auto tooltip = [](wxWindow* window) {
        return window->GetToolTip() != nullptr ? Utf8(window->GetToolTipText()) : std::string();
    };

    // The window opens at its minimum size: the pane takes what it may and
    // the name is shortened in the chooser, the tree and the summary, each
    // with the whole name as its tooltip.
    const int width = client->GetClientSize().x;
    // This is the premise of the first half: the labels want more room than the sash gives them.
    // If a font made them fit, the checks for shortened text would have nothing to show.
    EXPECT_GT(left->GetBestPaneWidth(), client->GetSashPosition());
    EXPECT_EQ(client->GetSashPosition(), Client::SashPositionFor(width, left->GetBestPaneWidth()));
    EXPECT_EQ(Utf8(left->GetFullLabel(root)), long_name);
    const std::string shown = Utf8(tree->GetItemText(root));
    EXPECT_NE(shown, long_name);
    // The tree's text must end in three dots, while its first part is left open because it depends
    // on the font.
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(tree_tooltip(root), long_name);
    // Six characters are certain to fit before the dots; how many more do depends on the font, so
    // only these are compared.
    EXPECT_EQ(Utf8(chooser->GetString(static_cast<unsigned>(entry))).substr(0, 6), "Harbou");
    EXPECT_NE(Utf8(chooser->GetString(static_cast<unsigned>(entry))), long_name);
    EXPECT_EQ(tooltip(chooser), long_name);
    EXPECT_EQ(Utf8(info->GetNameText()), long_name);
    EXPECT_NE(Utf8(info->GetShownName()), long_name);
    EXPECT_EQ(Utf8(info->GetNameToolTip()), long_name);
    // A label that fits is shown whole, without a tooltip.
    const wxTreeItemId music = left->GetCategoryItem(kNavMusic);
    // The counterpart in the same narrow pane: shortening is decided for each label, not for the
    // whole tree.
    EXPECT_EQ(tree->GetItemText(music), left->GetFullLabel(music));
    EXPECT_EQ(tree_tooltip(music), "");

    // At 1280x800 everything fits and nothing is shortened.
    frame->SetSize(wxSize(1280, 800));
    // The window manager may apply the new size later, so the test waits until the client area is
    // more than 300 pixels wider. The pause after it lets the layout and the labels follow.
    ASSERT_TRUE(PumpUntil([&] { return client->GetClientSize().x > width + 300; }, 5000));
    PumpFor(100);
    // The position is computed from the new width, since both the default place and the cap grow
    // with it.
    EXPECT_EQ(client->GetSashPosition(), Client::SashPositionFor(client->GetClientSize().x, left->GetBestPaneWidth()));
    EXPECT_EQ(Utf8(tree->GetItemText(root)), long_name);
    EXPECT_EQ(tree_tooltip(root), "");
    EXPECT_EQ(Utf8(chooser->GetString(static_cast<unsigned>(entry))), long_name);
    EXPECT_EQ(tooltip(chooser), "");
    EXPECT_EQ(Utf8(info->GetShownName()), long_name);
    EXPECT_EQ(Utf8(info->GetNameToolTip()), "");
}

TEST_F(WindowTest, SummaryNotesCameraRollItemsKeptInICloudOnly)
{
    const DeviceSlotRef slot = left->GetShownDevice();
    ASSERT_TRUE(slot);
    DeviceInfoView* info = right->GetDeviceInfoView();
    // The view is fed directly with invented numbers because the sample has no such pictures. The
    // three values 3, 1 and 0 cover the plural sentence, the singular one and no note at all.
    StorageByKind by_kind;
    by_kind.cloud_only_pictures = 3;
    info->ShowDevice(slot->info, &by_kind);
    EXPECT_EQ(Utf8(info->GetCloudNote()),
              "3 pictures and videos of the camera roll are kept in iCloud only: they are not on the phone and are "
              "not listed.");
    by_kind.cloud_only_pictures = 1;
    info->ShowDevice(slot->info, &by_kind);
    EXPECT_EQ(Utf8(info->GetCloudNote()),
              "1 picture or video of the camera roll is kept in iCloud only: it is not on the phone and is not "
              "listed.");
    by_kind.cloud_only_pictures = 0;
    info->ShowDevice(slot->info, &by_kind);
    // Zero must also remove the note of the device shown before, so it comes last and not first.
    EXPECT_TRUE(info->GetCloudNote().empty());
}

TEST_F(WindowTest, ChoosingACategoryFillsItsList)
{
    ShowMusic();
    const DeviceSlotRef slot = left->GetShownDevice();
    ASSERT_EQ(media->RowCount(), ItemCount(slot->music));
    EXPECT_EQ(content->GetShownInnerPage(), DeviceContentView::kMediaPage);
    // The first item of the device's list must become row 0: the list keeps the order of its
    // source, and each text goes through the same formatting function that the row uses.
    plist_t first = plist_array_get_item(plist_dict_get_item(slot->music, "item"), 0);
    const ContentRow& row = media->GetContentModel()->RowAt(0);
    EXPECT_EQ(row.Text(kMediaTitle), PlistText(plist_dict_get_item(first, "title")));
    EXPECT_EQ(row.Text(kMediaSize), SizeText(PlistNumber(plist_dict_get_item(first, "size"))));
    EXPECT_EQ(row.Text(kMediaTime), DurationText(PlistNumber(plist_dict_get_item(first, "time"))));
    EXPECT_EQ(row.kind, kRowMusic);
    EXPECT_FALSE(media->GetContentModel()->IsChecked(0));
    // At least "(All)" and one genre. Row 0 of each filter is "(All)", and other tests select it
    // by that number.
    ASSERT_GE(content->GetGenreFilterList()->RowCount(), 2u);
    EXPECT_EQ(content->GetGenreFilterList()->ValueAt(0), "(All)");
    EXPECT_EQ(content->GetArtistFilterList()->ValueAt(0), "(All)");
    EXPECT_EQ(content->GetAlbumFilterList()->ValueAt(0), "(All)");

    // Another category replaces rows and filters.
    ASSERT_TRUE(left->SelectCategory(kNavVoiceMemos));
    // Equal counts show that the old rows were replaced and not added to.
    EXPECT_EQ(media->RowCount(), ItemCount(slot->voice_memos));
    EXPECT_EQ(content->GetGenreFilterList()->RowCount(), 2u);  // "(All)" and the empty genre
    // A page without a list yet shows its own (empty) page.
    ASSERT_TRUE(left->SelectCategory(kNavContacts));
    EXPECT_EQ(right->GetPage(), RightPane::kContactsPage);
    EXPECT_EQ(content->GetShownInnerPage(), DeviceContentView::kContactsPage);
}

TEST_F(WindowTest, AGenreFilterShowsItsRowsAndAllRestoresEveryRowUnchecked)
{
    ShowMusic();
    const unsigned int all = media->RowCount();
    // A row is checked before the filter is used, so that the count of 0 at the end proves that
    // changing the filter clears the checks. Without it the check would pass trivially.
    media->GetContentModel()->SetChecked(0, true);
    FilterListCtrl* genres = content->GetGenreFilterList();
    // 0 serves as "not found", which is possible because row 0 is always "(All)".
    unsigned int folk = 0;
    for (unsigned int i = 0; i < genres->RowCount(); ++i) {
        if (genres->ValueAt(i) == "Folk")
            folk = i;
    }
    ASSERT_GT(folk, 0u);
    genres->SelectRowAndNotify(folk);
    ASSERT_GT(media->RowCount(), 0u);
    EXPECT_LT(media->RowCount(), all);
    // The comparison ignores case, so rows tagged "folk" and "Folk" both belong to the one filter
    // entry.
    for (unsigned int row = 0; row < media->RowCount(); ++row)
        EXPECT_EQ(media->GetContentModel()->RowAt(row).Text(kMediaGenre).Lower(), "folk");

    genres->SelectRowAndNotify(0);
    EXPECT_EQ(media->RowCount(), all);
    EXPECT_EQ(media->GetContentModel()->CheckedCount(), 0);
    // With no row checked the status line has no selection to report.
    EXPECT_EQ(StatusText(), "");
}

TEST_F(WindowTest, SearchRefiltersOnEveryChangeAndCancelRestores)
{
    ShowMusic();
    const unsigned int all = media->RowCount();
    wxSearchCtrl* search = frame->GetSkinToolBar()->GetSearchBox();
    search->SetValue("lantern");  // sends the text event, as typing does
    PumpFor(10);
    ASSERT_GT(media->RowCount(), 0u);
    EXPECT_LT(media->RowCount(), all);
    for (unsigned int row = 0; row < media->RowCount(); ++row) {
        const ContentRow& r = media->GetContentModel()->RowAt(row);
        // The separator keeps a match from spanning two columns: a title ending in "lan" followed
        // by a genre starting with "tern" would not count as a hit.
        const wxString haystack =
            (r.Text(kMediaTitle) + "|" + r.Text(kMediaGenre) + "|" + r.Text(kMediaArtist) + "|" + r.Text(kMediaAlbum))
                .Lower();
        EXPECT_NE(haystack.find("lantern"), wxString::npos);
    }
    // Size and time are not searched.
    search->SetValue("kb");
    // Size texts carry units, so a search that looked at them would be likely to keep rows for
    // "kb". None may remain.
    EXPECT_EQ(media->RowCount(), 0u);

    // The cancel button is played by its event. The handler has to clear the text itself as well
    // as bring the rows back, and both are checked.
    wxCommandEvent cancel(wxEVT_SEARCH_CANCEL, ToolBar::kSearch);
    cancel.SetEventObject(search);
    search->ProcessWindowEvent(cancel);
    PumpFor(10);
    EXPECT_EQ(search->GetValue(), "");
    EXPECT_EQ(media->RowCount(), all);
}

TEST_F(WindowTest, ClickingACheckBoxAndTheCheckHeader)
{
    ShowMusic();
    // A real mouse click lands on whatever window is on top at that place, so the frame is raised
    // and given time to get there.
    frame->Raise();
    PumpFor(200);
    ContentListModel* model = media->GetContentModel();
    ASSERT_GE(model->RowCount(), 3u);
    // A real click on the check box of row 1.
    const wxRect cell = media->GetItemRect(model->GetItem(1), media->GetColumn(0));
    ASSERT_FALSE(cell.IsEmpty());
    // The cell's rectangle belongs to the list's inner window. Its middle is converted to screen
    // coordinates because the simulated pointer moves on the screen.
    const wxPoint target = media->GetMainWindow()->ClientToScreen(cell.GetPosition() + cell.GetSize() / 2);
    wxUIActionSimulator sim;
    sim.MouseMove(target);
    PumpFor(50);
    sim.MouseClick();
    // The click passes through the display server and arrives later, so the test waits for the
    // check mark and does not look at once.
    ASSERT_TRUE(PumpUntil([&] { return model->IsChecked(1); }, 5000));
    EXPECT_EQ(model->CheckedCount(), 1);
    const uint64_t size = model->RowAt(1).size;
    // One row gives the singular "item", followed by the size of that row. The header test below
    // gets the plural.
    EXPECT_EQ(StatusText(), "Select 1 item, total " + SizeText(size));

    // Row 0 is unchecked: the header checks every row.
    wxDataViewEvent header(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, media, media->GetColumn(0));
    // The event is made by hand for column 0, since header clicks are hard to aim at. Row 1 is
    // checked and row 0 is not, which shows that row 0 decides.
    media->ProcessWindowEvent(header);
    EXPECT_EQ(model->CheckedCount(), static_cast<int>(model->RowCount()));
    // The text after the comma is the total size, which is not compared here.
    EXPECT_EQ(StatusText().BeforeFirst(','), wxString::Format("Select %u items", model->RowCount()));
    // Row 0 is checked now: the header unchecks every row.
    model->SetChecked(2, false);
    // Row 2 was unchecked first, so the selection is mixed. The header still unchecks everything
    // because it looks at row 0 alone.
    media->ProcessWindowEvent(header);
    EXPECT_EQ(model->CheckedCount(), 0);
    EXPECT_EQ(StatusText(), "");
    // Another header does nothing.
    wxDataViewEvent title_header(wxEVT_DATAVIEW_COLUMN_HEADER_CLICK, media, media->GetColumn(2));
    media->ProcessWindowEvent(title_header);
    EXPECT_EQ(model->CheckedCount(), 0);
}

TEST_F(WindowTest, ExportOfCheckedRowsLandsTheFilesWithNumberedNames)
{
    ShowMusic();
    const std::string folder = viewtest::NewFolder("export");
    int chooser_calls = 0;
    bool summary = false;
    ExportCommandHooks hooks;
    // Stands in for the folder dialog: true with a path means the person chose it, false means
    // they cancelled. No window opens, so the test cannot hang on it.
    hooks.choose_folder = [&](wxWindow*, wxString* chosen) {
        ++chooser_calls;
        *chosen = wxString::FromUTF8(folder.c_str());
        return true;
    };
    // A clean export shows no summary. Should one appear, this ends the modal dialog so that the
    // run goes on and the flag reports it.
    hooks.on_summary = [&](DhProgressDialog& dialog) {
        summary = true;
        dialog.EndModal(0);
    };
    SetExportCommandHooks(hooks);
    ContentListModel* model = media->GetContentModel();
    model->SetChecked(0, true);
    model->SetChecked(2, true);
    // Copies and not references, so the names stay readable whatever the exports do to the list.
    const ContentRow first = model->RowAt(0);
    const ContentRow third = model->RowAt(2);

    // Returns when the export has ended, so the files can be looked at directly.
    ClickToolBar(ToolBar::kExport);
    EXPECT_EQ(chooser_calls, 1);
    EXPECT_FALSE(summary);
    const std::string ext0 = fs::path(std::string(first.PathUtf8())).extension().string();
    const std::string ext2 = fs::path(std::string(third.PathUtf8())).extension().string();
    const std::string name0 = Utf8(first.Text(kMediaTitle));
    const std::string name2 = Utf8(third.Text(kMediaTitle));
    // File names are the title plus the extension of the path on the device. Files sorts its
    // result, so this list also relies on the title of row 0 sorting before that of row 2; keep
    // that in mind when changing the sample or the rows.
    EXPECT_EQ(Files(folder), (std::vector<std::string>{name0 + ext0, name2 + ext2}));
    // The simulator serves the image's "root" folder, so the source file can be read from disk and
    // compared byte for byte.
    EXPECT_EQ(ReadFile(folder + "/" + name0 + ext0), ReadFile(viewtest::SampleImage() + "/root" + std::string(first.PathUtf8())));
    EXPECT_EQ(Utf8(StatusText()), "Exported 2 items to " + folder);

    // The same rows again: new names, nothing overwritten.
    ClickToolBar(ToolBar::kExport);
    EXPECT_EQ(Files(folder).size(), 4u);
    // The number goes between title and extension, so the file type stays recognisable.
    EXPECT_TRUE(fs::exists(folder + "/" + name0 + "(1)" + ext0));
    EXPECT_TRUE(fs::exists(folder + "/" + name2 + "(1)" + ext2));
    EXPECT_FALSE(summary);
    // The export ran on the device the tree shows, and detection may run again.
    EXPECT_FALSE(left->IsExportRunning());
}

TEST_F(WindowTest, NothingToExportAsksForNoFolder)
{
    int chooser_calls = 0;
    ExportCommandHooks hooks;
    hooks.choose_folder = [&](wxWindow*, wxString*) {
        ++chooser_calls;
        return false;
    };
    SetExportCommandHooks(hooks);
    // A list searched down to no rows has nothing to export.
    ASSERT_TRUE(left->SelectCategory(kNavContacts));
    right->GetContentView()->Search("no contact is called like this");
    ASSERT_EQ(right->GetContentView()->GetContactList()->RowCount(), 0u);
    // The command must notice the empty list before it asks for a folder.
    EXPECT_EQ(RunExportCommand(), kExportNothing);
    ASSERT_TRUE(left->SelectCategory(kNavMusic));
    // With rows to export the chooser is asked, and its false ends the command. The count of 1
    // below therefore belongs to this call, not to the one before.
    EXPECT_EQ(RunExportCommand(), kExportFolderCancelled);
    EXPECT_EQ(chooser_calls, 1);
}

TEST_F(WindowTest, ExportFromTheSummaryTakesTheWholeMusicList)
{
    ASSERT_EQ(right->GetPage(), RightPane::kDeviceInfoPage);
    // The caller owns the job, so the pointer frees it when the test ends.
    std::unique_ptr<ExportCatalogInfo> job(BuildExportJob());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->category, kMusicExportCategory);
    // Nothing is checked and the summary page has no list, so the job takes all of the music from
    // the device the tree shows.
    EXPECT_EQ(job->items.size(), ItemCount(left->GetShownDevice()->music));
    EXPECT_EQ(job->device, left->GetShownDevice());
}

TEST_F(WindowTest, ACancelledExportSaysSoAndLeavesNoPartialFile)
{
    // A slow link, so that the cancel arrives while files are copied.
    const std::string image = viewtest::MakeImage("slow", 1);
    // Written after the copy is made and before it is attached, so the device has the slow link
    // from its first connection. At 40000 bytes a second even a short song takes long enough for
    // the cancel to arrive in time.
    viewtest::SetBehaviourUint(image, "LinkBytesPerSecond", 40000);
    const std::string udid = Attach(image);
    Refresh();
    const int entry = EntryOf(udid);
    ASSERT_GE(entry, 0);
    left->SelectDevice(entry);
    ShowMusic();

    const std::string folder = viewtest::NewFolder("cancel");
    wxString summary;
    ExportCommandHooks hooks;
    hooks.choose_folder = [&](wxWindow*, wxString* chosen) {
        *chosen = wxString::FromUTF8(folder.c_str());
        return true;
    };
    // Cancels as soon as the dialog reports the start, which leaves most of the files uncopied.
    hooks.on_started = [](DhProgressDialog& dialog) { dialog.RequestCancel(); };
    // The text is copied out before EndModal, because the dialog is not available once the command
    // has returned.
    hooks.on_summary = [&](DhProgressDialog& dialog) {
        summary = dialog.GetSummaryText();
        dialog.EndModal(0);
    };
    SetExportCommandHooks(hooks);
    EXPECT_EQ(RunExportCommand(), kExportRan);
    ASSERT_FALSE(summary.empty());
    EXPECT_TRUE(summary.StartsWith("Not exported: ")) << summary;
    EXPECT_NE(summary.find(wxString::FromUTF8(" \xe2\x80\x94 cancelled")), wxString::npos) << summary;
    // Names with this prefix belong to copies that were not completed. Whole files may have landed
    // before the cancel, so the folder is not expected to be empty.
    for (const std::string& name : Files(folder))
        EXPECT_NE(name.rfind(".qff-", 0), 0u) << name;
    EXPECT_NE(Utf8(StatusText()).find("Exported "), std::string::npos);
}

TEST_F(WindowTest, ALinkCutMidCopyEndsInASummaryOfWhatWasNotRead)
{
    const std::string image = viewtest::MakeImage("cut", 2);
    std::string udid = Attach(image);
    Refresh();
    const int entry = EntryOf(udid);
    ASSERT_GE(entry, 0);
    left->SelectDevice(entry);
    // The list is filled while the link still works, since the broken one could not deliver it.
    ShowMusic();
    // The same device comes back with a link that breaks after every byte
    // of file data (the copy resumes on a new connection a few times, then
    // gives up); the set of devices is unchanged, so no detection runs.
    Detach(udid);
    // The switch has to be set while the device is detached, so that it takes effect when the
    // device comes back.
    viewtest::SetBehaviourUint(image, "DropAfterBytes", 1);
    udid = Attach(image);

    const std::string folder = viewtest::NewFolder("cut");
    wxString summary;
    ExportCommandHooks hooks;
    hooks.choose_folder = [&](wxWindow*, wxString* chosen) {
        *chosen = wxString::FromUTF8(folder.c_str());
        return true;
    };
    hooks.on_summary = [&](DhProgressDialog& dialog) {
        summary = dialog.GetSummaryText();
        dialog.EndModal(0);
    };
    SetExportCommandHooks(hooks);
    // No row is checked, so the whole list is exported and every item fails. With 8 rows the
    // summary begins "Not exported: 8 of 8 items."
    const unsigned int rows = media->RowCount();
    EXPECT_EQ(RunExportCommand(), kExportRan);
    ASSERT_FALSE(summary.empty()) << StatusText() << " files " << Files(folder).size();
    EXPECT_TRUE(summary.StartsWith(wxString::Format("Not exported: %u of %u items.", rows, rows))) << summary;
    EXPECT_NE(summary.find(media->GetContentModel()->RowAt(0).Text(kMediaTitle)), wxString::npos);
    EXPECT_NE(summary.find(wxString::FromUTF8(" \xe2\x80\x94 could not read")), wxString::npos) << summary;
    // Broken copies leave nothing behind, neither a final name nor a partial file.
    EXPECT_TRUE(Files(folder).empty());
    EXPECT_EQ(Utf8(StatusText()), "Exported 0 of " + std::to_string(rows) + " items to " + folder);
}

TEST_F(WindowTest, ADeviceUnpluggedBeforeTheExportIsReportedGone)
{
    const std::string image = viewtest::MakeImage("gone", 5);
    const std::string udid = Attach(image);
    Refresh();
    const int entry = EntryOf(udid);
    ASSERT_GE(entry, 0);
    left->SelectDevice(entry);
    ShowMusic();
    // No events are processed between this and the export, so the window has not yet reacted to
    // the plug and still lists the device's music.
    Detach(udid);

    const std::string folder = viewtest::NewFolder("gone");
    wxString summary;
    ExportCommandHooks hooks;
    hooks.choose_folder = [&](wxWindow*, wxString* chosen) {
        *chosen = wxString::FromUTF8(folder.c_str());
        return true;
    };
    hooks.on_summary = [&](DhProgressDialog& dialog) {
        summary = dialog.GetSummaryText();
        dialog.EndModal(0);
    };
    SetExportCommandHooks(hooks);
    media->GetContentModel()->SetChecked(0, true);
    EXPECT_EQ(RunExportCommand(), kExportRan);
    // The reason has to be "device gone" and not a plain read error, which is what separates this
    // case from the cut link.
    EXPECT_NE(summary.find(wxString::FromUTF8(" \xe2\x80\x94 device gone")), wxString::npos) << summary;
    EXPECT_TRUE(Files(folder).empty());
    // The plug event is followed by a detection once the export has ended.
    ASSERT_TRUE(PumpUntil([&] { return EntryOf(udid) == -1 && !left->IsDetecting(); }, 30000));
}

TEST_F(WindowTest, AFullTargetFolderEndsInADiskFullSummary)
{
    const std::string folder = viewtest::NewFolder("full");
    // A real, tiny file system is the simplest way to get a genuine "no space" error. Mounting
    // needs privileges, so without them the test is skipped and does not fail.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (needs CAP_SYS_ADMIN)";
    {
        // Fill it.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        // Up to 64 blocks of 4096 bytes are 256 KiB, four times the size of the file system. The
        // loop stops when a write fails, and the end of the scope closes the file before the
        // export begins.
        for (int i = 0; i < 64 && filler; ++i)
            filler << block;
    }
    ShowMusic();
    wxString summary;
    ExportCommandHooks hooks;
    hooks.choose_folder = [&](wxWindow*, wxString* chosen) {
        *chosen = wxString::FromUTF8(folder.c_str());
        return true;
    };
    hooks.on_summary = [&](DhProgressDialog& dialog) {
        summary = dialog.GetSummaryText();
        dialog.EndModal(0);
    };
    SetExportCommandHooks(hooks);
    media->GetContentModel()->SetChecked(0, true);
    EXPECT_EQ(RunExportCommand(), kExportRan);
    // Listed before the unmount, because afterwards the folder shows the empty directory below.
    // The expectations follow the unmount, so the mount is gone whatever they find.
    const std::vector<std::string> left_over = Files(folder);
    ::umount2(folder.c_str(), MNT_DETACH);
    EXPECT_NE(summary.find(wxString::FromUTF8(" \xe2\x80\x94 disk full")), wxString::npos) << summary;
    EXPECT_EQ(left_over, std::vector<std::string>{"filler"});
}

TEST_F(WindowTest, APasscodeLockedDeviceIsReportedAndNotListed)
{
    const std::string image = viewtest::MakeImage("locked", 3);
    // Set before Attach, so the device is locked from the moment it can be seen.
    viewtest::SetBehaviourBool(image, "PasscodeLocked", true);
    const std::string udid = Attach(image);
    Refresh();
    // Exactly one message: a device that cannot be read is reported once for the run.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Device is protected by passcode,unlock it first.");
    EXPECT_EQ(EntryOf(udid), -1);
    // One locked device must not keep the others out of the chooser.
    EXPECT_GE(EntryOf(viewtest::SampleUdid()), 0);
}

TEST_F(WindowTest, AHandsetWaitingForTrustSaysToTapTrust)
{
    const std::string image = viewtest::MakeImage("pending", 5);
    viewtest::SetBehaviourBool(image, "Paired", false);
    // The helpers write a bool or a number; this switch is a string, so the dictionary is built
    // here. The dictionary owns the string, and one call frees both.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "PairingDialogResponse", plist_new_string("Pending"));
    simtest::write_behaviour(image, dict);
    plist_free(dict);
    const std::string udid = Attach(image);
    Refresh();
    ASSERT_EQ(warnings.size(), 1u);
    // The wording differs from that of the locked device, since here the person has something to
    // tap on the phone.
    EXPECT_EQ(warnings[0], "Unlock the phone and tap \"Trust\" on its screen, then press Refresh.");
    EXPECT_EQ(EntryOf(udid), -1);
    EXPECT_GE(EntryOf(viewtest::SampleUdid()), 0);
}

TEST_F(WindowTest, ARefusedPairRecordIsPairedAgainWhenThePersonSaysYes)
{
    const std::string image = viewtest::MakeImage("refused", 6);
    viewtest::SetBehaviourBool(image, "HostIDRefused", true);
    std::vector<std::string> questions;
    bool answer = false;
    // The sink reads `answer` through a reference, so the test can change its mind later without
    // installing a new sink. It also replaces the question box, which would wait for a click.
    left->SetQuestionSink([&](const wxString& text) {
        questions.push_back(Utf8(text));
        return answer;
    });
    const std::string udid = Attach(image);

    // No: nothing is changed, and the question is the only message.
    Refresh();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "The phone no longer accepts this computer's pairing. Pair again now? Then tap \"Trust\" on the "
              "phone.");
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(EntryOf(udid), -1);
    // Taken after the run that asked, so that any further run within the pause would show.
    // Declining must not start one.
    const int after_no = left->GetDetectionCount();
    PumpFor(50);
    EXPECT_EQ(left->GetDetectionCount(), after_no) << "No starts nothing";

    // Yes: a second run pairs on the detection thread and reads the device.
    answer = true;
    const int before = left->GetDetectionCount();
    Refresh();
    // Two runs are expected: the one that Refresh starts asks the question, and the answer starts
    // another that pairs and reads the device. Waiting for one more than before would stop too
    // early.
    ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() >= before + 2 && !left->IsDetecting(); }));
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_GE(EntryOf(udid), 0);
    EXPECT_GE(EntryOf(viewtest::SampleUdid()), 0);

    // Later runs find it paired: no question.
    Refresh();
    // Still 2, so the new pairing was kept and the third Refresh did not ask.
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_GE(EntryOf(udid), 0);
}

TEST_F(WindowTest, WithoutUsbmuxdTheStatusLineSaysWhatToDo)
{
    const char* old = getenv("USBMUXD_SOCKET_ADDRESS");
    ASSERT_NE(old, nullptr);
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    const std::string saved = old;
    simtest::TempDir nowhere;
    // Points to a socket in a folder that was just made and is empty, so the connection fails as
    // it does when the service is not installed.
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + nowhere.path() + "/usbmuxd").c_str(), 1);
    Refresh();
    const std::string status = Utf8(StatusText());
    // Put back before the first expectation, so that neither the second Refresh nor a later test
    // looks for the missing socket.
    setenv("USBMUXD_SOCKET_ADDRESS", saved.c_str(), 1);
    EXPECT_TRUE(warnings.empty()) << "a hint, not a warning box";
    EXPECT_EQ(status,
              "Connect the phone by USB; if it still does not appear, install and start usbmuxd, then press Refresh.");
    EXPECT_EQ(left->GetDeviceChoice()->GetCount(), 0u);
    // Shows that the hint goes away and the device comes back without restarting the program.
    Refresh();
    EXPECT_EQ(Utf8(StatusText()), "");
    EXPECT_GE(EntryOf(viewtest::SampleUdid()), 0);
}

TEST_F(WindowTest, TwoDevicesInTheChooserAndPlugStartedDetections)
{
    const std::string image = viewtest::MakeImage("second", 4);
    plist_t name = plist_new_string("Second Phone");
    // Without its own name the copy could not be told from the sample in the checks on the tree
    // and the summary.
    simtest::set_lockdown_value(image, "DeviceName", name);
    plist_free(name);

    // Plugging in starts a detection without Refresh.
    const int before = left->GetDetectionCount();
    const std::string udid = Attach(image);
    ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > before && !left->IsDetecting(); }, 30000));
    ASSERT_EQ(left->GetDeviceChoice()->GetCount(), 2u);
    const int entry = EntryOf(udid);
    ASSERT_GE(entry, 0);
    left->SelectDevice(entry);
    wxTreeCtrl* tree = left->GetNavigationTree();
    EXPECT_EQ(Utf8(tree->GetItemText(tree->GetRootItem())), "Second Phone");
    // The current device is a slot number, which need not equal the position in the chooser. The
    // number is therefore read from the entry's data and not compared with `entry`.
    EXPECT_EQ(GetCurrentDeviceIndex(), static_cast<SelectionComboBoxData*>(
                                           left->GetDeviceChoice()->GetClientObject(entry))->slotIndex);
    EXPECT_EQ(Utf8(right->GetDeviceInfoView()->GetNameText()), "Second Phone");

    // No detection while an export runs; it follows when the export ends.
    left->SetExportRunning(true);
    const int during = left->GetDetectionCount();
    Detach(udid);
    // Waits a second longer than the delay after a plug event, so a detection that was going to
    // start would have done so by the next line.
    PumpFor(LeftPane::kHotplugDebounceMs + 1000);
    EXPECT_EQ(left->GetDetectionCount(), during);
    left->SetExportRunning(false);
    // The event is kept, not lost: once the export flag is cleared, the detection follows without
    // another plug.
    ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > during && !left->IsDetecting(); }, 30000));
    EXPECT_EQ(left->GetDeviceChoice()->GetCount(), 1u);
    EXPECT_EQ(EntryOf(udid), -1);
}

TEST_F(WindowTest, MountingAnIpodStartsADetectionThatShowsIt)
{
    simtest::TempDir drive;
    const std::string root = drive.path() + "/IPOD";
    ASSERT_TRUE(disktest::write_ipod(root, disktest::sample_ipod()));
    disktest::MountTable table(false);
    // The switch to the test table is itself a change: let it settle.
    PumpFor(LeftPane::kHotplugDebounceMs + 3000);
    // The wait above covers both the poll of the mount table and the delay after a change. Only
    // then is the count of devices a steady base for the comparisons below.
    ASSERT_TRUE(PumpUntil([&] { return !left->IsDetecting(); }, 30000));
    const size_t handsets = left->GetDeviceChoice()->GetCount();

    const int before = left->GetDetectionCount();
    table.set({root});
    ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > before && !left->IsDetecting(); }, 30000))
        << "mounting the iPod did not start a detection";
    ASSERT_EQ(left->GetDeviceChoice()->GetCount(), handsets + 1);
    // The iPod is added behind the handsets, so with one handset its entry has index 1.
    EXPECT_EQ(Utf8(left->GetDeviceChoice()->GetString(static_cast<unsigned>(handsets))), "Eleanor's iPod");

    const int mounted = left->GetDetectionCount();
    // An empty table stands for the unmount. The chooser must return to the number it had before
    // the iPod came.
    table.set({});
    ASSERT_TRUE(PumpUntil([&] { return left->GetDetectionCount() > mounted && !left->IsDetecting(); }, 30000))
        << "unmounting the iPod did not start a detection";
    EXPECT_EQ(left->GetDeviceChoice()->GetCount(), handsets);
}

TEST_F(WindowTest, RefreshShowsTheGettingStartedPageAtOnce)
{
    ShowMusic();
    // The click is sent directly because the Refresh helper waits for the end of the detection,
    // and this test is about the moment just after the click. No events are processed until the
    // wait further down.
    wxCommandEvent click(wxEVT_BUTTON, LeftPane::kRefreshId);
    click.SetEventObject(left->GetRefreshButton());
    left->GetRefreshButton()->ProcessWindowEvent(click);
    EXPECT_EQ(right->GetPage(), RightPane::kNoDevicePage);
    EXPECT_EQ(left->GetNavigationTree()->GetCount(), 0u);
    EXPECT_EQ(left->GetDeviceChoice()->GetCount(), 0u);
    // The rows of the old device go at once, so nothing can be checked or exported from a list
    // that is about to be read again.
    EXPECT_EQ(media->RowCount(), 0u);
    EXPECT_FALSE(left->GetRefreshButton()->IsEnabled());
    EXPECT_FALSE(frame->GetSkinToolBar()->CommandsEnabled());
    EXPECT_TRUE(frame->GetSkinStatusBar()->GetGauge()->IsShown());
    EXPECT_EQ(Utf8(StatusText()).rfind("Detecting", 0) == 0 || Utf8(StatusText()).find("(") != std::string::npos,
              true);
    // A second Refresh while detecting changes nothing.
    const int count = left->GetDetectionCount();
    // Called directly, since the button is disabled by now. The running detection has to turn a
    // second start away, whatever way it comes.
    left->StartDetection();
    EXPECT_EQ(left->GetDetectionCount(), count);
    ASSERT_TRUE(PumpUntil([&] { return !left->IsDetecting(); }));
    EXPECT_EQ(right->GetPage(), RightPane::kDeviceInfoPage);
    EXPECT_TRUE(frame->GetSkinToolBar()->CommandsEnabled());
}

TEST_F(WindowTest, ClosingTheWindowStopsARunningDetection)
{
    // A slow device keeps the detection busy for a while.
    const std::string image = viewtest::MakeImage("closing", 6);
    // 20 ms of delay on the link, so that the detection is still busy when the window is closed.
    viewtest::SetBehaviourUint(image, "LinkLatencyMicroseconds", 20000);
    Attach(image);
    wxCommandEvent click(wxEVT_BUTTON, LeftPane::kRefreshId);
    click.SetEventObject(left->GetRefreshButton());
    left->GetRefreshButton()->ProcessWindowEvent(click);
    // Without a running detection the rest of the test would prove nothing.
    ASSERT_TRUE(IsDetectionRunning());
    const auto t0 = std::chrono::steady_clock::now();
    frame->Close();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // No events were processed since Close returned, so Close itself waited for the thread.
    EXPECT_FALSE(IsDetectionRunning());
    // The frame's limit is converted from milliseconds to seconds, and one second is added for a
    // slow machine.
    EXPECT_LE(waited, TransferFrame::kCloseWaitMs / 1000.0 + 1.0);
    PumpFor(50);
    // TearDown would otherwise destroy a window that no longer exists. CloseFrame still empties
    // the registry for a null frame.
    frame = nullptr;  // closing destroyed it
}

TEST_F(WindowTest, ClosingTheWindowDuringAnExportStopsItAndDestroysTheWindow)
{
    const std::string image = viewtest::MakeImage("closing-export", 1);
    viewtest::SetBehaviourUint(image, "LinkBytesPerSecond", 40000);
    const std::string udid = Attach(image);
    Refresh();
    const int entry = EntryOf(udid);
    ASSERT_GE(entry, 0);
    left->SelectDevice(entry);
    ShowMusic();

    const std::string folder = viewtest::NewFolder("closing-export");
    bool summary_shown = false;
    ExportCommandHooks hooks;
    hooks.choose_folder = [&](wxWindow*, wxString* chosen) {
        *chosen = wxString::FromUTF8(folder.c_str());
        return true;
    };
    // The close arrives from the dialog's event loop, as the window
    // manager's would, while the first files are on the way.
    TransferFrame* closing = frame;
    // The pointer is captured by value because the call runs later. CallAfter posts it to the
    // dialog's queue, so Close arrives from inside the modal loop and not from within the start
    // callback.
    hooks.on_started = [closing](DhProgressDialog& dialog) { dialog.CallAfter([closing] { closing->Close(); }); };
    hooks.on_summary = [&](DhProgressDialog& dialog) {
        summary_shown = true;
        dialog.EndModal(0);
    };
    SetExportCommandHooks(hooks);
    EXPECT_EQ(RunExportCommand(), kExportRan);
    // With the window closing there is nobody left to read a summary, and its modal dialog would
    // hold the window open.
    EXPECT_FALSE(summary_shown);
    // The window goes on the next idle, with no worker left behind it.
    ASSERT_TRUE(PumpUntil([&] { return wxTopLevelWindows.Find(closing) == nullptr; }));
    // In the wait above the pointer is only compared with the list of top-level windows and never
    // followed, since the window may already be deleted.
    frame = nullptr;
    EXPECT_EQ(RunningWorkerCount(), 0);
    // Stopping by closing must clean up as a cancel does: finished files may stay, partial ones
    // may not.
    for (const std::string& name : Files(folder))
        EXPECT_NE(name.rfind(".qff-", 0), 0u) << name;
}

TEST_F(WindowTest, FilterViewSplitsOnceAndListViewUnsplits)
{
    ShowMusic();
    wxSplitterWindow* splitter = content->GetFilterSplitter();
    ASSERT_TRUE(splitter->IsSplit());
    const int height = splitter->GetClientSize().GetHeight();
    // The filters take the upper 40 % of the height; the tolerance of 3 pixels covers rounding and
    // the sash. For a height of 500 the sash belongs between 197 and 203.
    EXPECT_NEAR(splitter->GetSashPosition(), height * 0.4, 3);
    ClickToolBar(ToolBar::kListView);
    EXPECT_FALSE(splitter->IsSplit());
    // Removing the split must hide the filters and keep the list.
    EXPECT_TRUE(media->IsShown());
    ClickToolBar(ToolBar::kFilterView);
    ASSERT_TRUE(splitter->IsSplit());
    const int sash = splitter->GetSashPosition();
    // The old height is used again, because the window has not been resized in between.
    EXPECT_NEAR(sash, height * 0.4, 3);
    ClickToolBar(ToolBar::kFilterView);
    EXPECT_TRUE(splitter->IsSplit());
    // A second press on the button of the current view must neither split again nor move the sash.
    EXPECT_EQ(splitter->GetSashPosition(), sash);
    // On the summary the view buttons do nothing.
    left->GetNavigationTree()->SelectItem(left->GetNavigationTree()->GetRootItem());
    // The root item shows the summary, where there is no list to change. The splitter on the
    // hidden page must therefore stay split.
    ClickToolBar(ToolBar::kListView);
    EXPECT_TRUE(splitter->IsSplit());
}

}  // namespace
