// The picture grid without a device: names, layout, the visible-first
// choice, the bounded thumbnail cache, selection by mouse and keyboard.
#include "picture_grid.h"
#include "picture_items.h"
#include "views_gui_env.h"

#include <wx/sizer.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// --- Names and items ---------------------------------------------------------

struct NameCase {
    // Both texts are UTF-8 and go through wxString::FromUTF8 before the comparison, which the
    // accented case needs.
    const char* path;
    const char* name;
};

class PictureNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PictureNameTest, NameIsTheFileNameWithoutItsLastExtension)
{
    EXPECT_EQ(PictureNameFromPath(wxString::FromUTF8(GetParam().path)), wxString::FromUTF8(GetParam().name));
}

// The cases fix these rules: either slash ends a folder, even mixed in one path; only the last
// extension goes, so a.b.c gives a.b; a leading dot starts a name, not an extension; a dot in a
// folder name does not count; an empty path gives an empty name.
INSTANTIATE_TEST_SUITE_P(Paths, PictureNameTest,
                         ::testing::Values(NameCase{"/DCIM/100APPLE/IMG_0001.JPG", "IMG_0001"},
                                           NameCase{"\\DCIM\\100APPLE\\IMG_0001.JPG", "IMG_0001"},
                                           NameCase{"/DCIM\\100APPLE/IMG_0001.JPG", "IMG_0001"},
                                           NameCase{"/PhotoData/Sync/a.b.c", "a.b"},
                                           NameCase{"/PhotoData/.hidden", ".hidden"},
                                           NameCase{"/PhotoData/noext", "noext"},
                                           NameCase{"/dir.d/file", "file"},
                                           NameCase{"/Photos/Été.jpeg", "Été"},
                                           NameCase{"", ""}));

TEST(PictureItemsTest, ItemsKeepOrderSizesAndTimes)
{
    plist_t list = plist_new_dict();
    plist_t array = plist_new_array();
    plist_t first = plist_new_dict();
    // The size is an integer here and the string "77" in the second item; the reader has to take
    // both.
    plist_dict_set_item(first, "size", plist_new_uint(2048));
    plist_dict_set_item(first, "path", plist_new_string("/DCIM/100APPLE/IMG_0002.PNG"));
    plist_dict_set_item(first, "time", plist_new_string("2014/01/05 09:30:00"));
    // The array takes ownership of the appended node, as the dictionary does of its values, so one
    // plist_free of the list releases everything.
    plist_array_append_item(array, first);
    plist_t second = plist_new_dict();
    plist_dict_set_item(second, "size", plist_new_string("77"));
    plist_dict_set_item(second, "path", plist_new_string("\\Photos\\Thumbs\\x.jpg"));
    plist_array_append_item(array, second);
    // The malformed entry still takes position 2, which keeps item indices equal to positions in
    // the list.
    plist_array_append_item(array, plist_new_string("not a dictionary"));
    plist_dict_set_item(list, "item", array);

    const std::vector<PictureItem> items = ReadPictureItems(list);
    // The list is freed before the checks, so the items must hold their own copies of the texts.
    plist_free(list);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "IMG_0002");
    EXPECT_EQ(items[0].size, 2048u);
    EXPECT_EQ(items[0].time, "2014/01/05 09:30:00");
    EXPECT_EQ(items[1].name, "x");
    EXPECT_EQ(items[1].path, "\\Photos\\Thumbs\\x.jpg");
    EXPECT_EQ(items[1].size, 77u);
    EXPECT_TRUE(items[1].time.empty());
    EXPECT_TRUE(items[2].path.empty()) << "a malformed item still has its cell";
    EXPECT_TRUE(ReadPictureItems(nullptr).empty());
}

// --- The grid ----------------------------------------------------------------

std::vector<PictureItem> MakeItems(int count)
{
    std::vector<PictureItem> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        items[static_cast<size_t>(i)].path = wxString::Format("/DCIM/100APPLE/IMG_%04d.JPG", i);
        items[static_cast<size_t>(i)].name = wxString::Format("IMG_%04d", i);
        // Item i has size 1000 x (i + 1), so sums can be told from indices: items 7 to 12 have
        // 8000 to 13000.
        items[static_cast<size_t>(i)].size = 1000u * static_cast<unsigned>(i + 1);
    }
    return items;
}

wxImage Thumbnail(unsigned char shade)
{
    // The image already has the cell's thumbnail size, so only the test with a 640 x 480 image
    // needs scaling.
    wxImage image(PictureGrid::kThumbnailSize, PictureGrid::kThumbnailSize);
    image.SetRGB(wxRect(0, 0, image.GetWidth(), image.GetHeight()), shade, 80, 160);
    return image;
}

// Hosts a grid of known size in a real frame and counts its callbacks. Fill and Repaint bring it
// to a painted state, ServeAll plays the part of the loader, and Click and Key send input through
// the event handler.
class PictureGridTest : public ::testing::Test {
protected:
    // 5 columns: (6 + 5 x 120) = 606 pixels; 3 whole rows and a part of a
    // fourth in 400 pixels.
    static constexpr int kWidth = 606;
    static constexpr int kHeight = 400;

    void SetUp() override
    {
        frame_ = viewtest::MakeFrame(kWidth, kHeight);
        grid_ = new PictureGrid(frame_, 305, "cameraRollIcons");
        // The grid is the stretching item of the frame's sizer, so it takes the client width on
        // which the column count depends.
        frame_->GetSizer()->Add(grid_, 1, wxEXPAND);
        frame_->Layout();
        grid_->SetSelectionChangedCallback([this] { ++selection_changes_; });
        grid_->SetLoadNeededCallback([this] { ++load_needed_; });
        // The size may reach the grid only through events, so wait for it; a test that began
        // earlier could count other columns than 5.
        viewtest::PumpUntil([this] { return grid_->GetClientSize().GetWidth() == kWidth; }, 3000);
    }
    void TearDown() override
    {
        // Destroy only schedules a top-level window for deletion, so events are pumped afterwards
        // to let it happen. The grid goes with its parent frame.
        frame_->Destroy();
        viewtest::PumpFor(20);
    }

    void Fill(int count)
    {
        grid_->Fill(MakeItems(count));
        Repaint();
    }
    void Repaint()
    {
        // Refresh only marks the window for painting and Update paints it at once. Tests depend on
        // a real paint: it asks for missing thumbnails and renews which cells were shown last.
        grid_->Refresh();
        grid_->Update();
        viewtest::PumpFor(30);
    }
    // Serves the grid's choices with thumbnails until it has nothing more to
    // fetch; returns the indices served, in order.
    std::vector<int> ServeAll()
    {
        std::vector<int> served;
        int index = -1;
        // Both kNextNone (cache full) and kNextFinished (nothing left) end the loop.
        while (grid_->ChooseNextPicture(&index) == PictureGrid::kNextIndex) {
            served.push_back(index);
            // Storing the thumbnail takes the cell out of the waiting state, so the next choice
            // moves on. The shade wraps above 255, so index 300 gets 44, which does no harm as no
            // test reads the colour.
            grid_->SetThumbnail(index, Thumbnail(static_cast<unsigned char>(index)));
            // A bound against an endless loop if the grid kept offering pictures.
            if (served.size() > 100000)
                break;
        }
        return served;
    }
    void Click(int index, bool ctrl = false, bool shift = false)
    {
        const wxRect rect = grid_->GetCellRect(index);
        wxMouseEvent event(wxEVT_LEFT_DOWN);
        event.SetEventObject(grid_);
        // Aims at the middle of the cell, away from the gaps between cells.
        event.SetPosition(rect.GetTopLeft() + wxPoint(rect.width / 2, rect.height / 2));
        event.SetControlDown(ctrl);
        event.SetShiftDown(shift);
        event.m_leftDown = true;
        // ProcessEvent runs the handler before it returns, so a test can check the selection right
        // after the click without pumping events.
        grid_->GetEventHandler()->ProcessEvent(event);
    }
    void Key(int code, bool ctrl = false, bool shift = false)
    {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.SetEventObject(grid_);
        // The constructor takes only the event type, so the key code is written to the public
        // member.
        event.m_keyCode = code;
        event.SetControlDown(ctrl);
        event.SetShiftDown(shift);
        grid_->GetEventHandler()->ProcessEvent(event);
    }

    wxFrame* frame_ = nullptr;
    PictureGrid* grid_ = nullptr;
    // Both counters only grow unless a test resets them, so a check has to allow for the calls
    // made before it.
    int selection_changes_ = 0;
    int load_needed_ = 0;
};

TEST_F(PictureGridTest, FillGivesEveryPictureAWaitingCellInRowsOfTheWidth)
{
    Fill(23);
    EXPECT_EQ(grid_->GetCount(), 23u);
    EXPECT_EQ(grid_->GetColumnCount(), 5);
    // 23 pictures in 5 columns fill four rows and put three in a fifth.
    EXPECT_EQ(grid_->GetRowCount(), 5u);
    for (size_t i = 0; i < grid_->GetCount(); ++i) {
        EXPECT_EQ(grid_->GetThumbnailState(i), PictureGrid::kWaiting);
        EXPECT_FALSE(grid_->GetData(i).loaded);
    }
    EXPECT_EQ(grid_->GetData(22).name, "IMG_0022");
    // The last item has index 22, hence 1000 x 23.
    EXPECT_EQ(grid_->GetData(22).size, 23000u);
    EXPECT_EQ(grid_->GetCachedCount(), 0u);
    EXPECT_GT(load_needed_, 0) << "placeholders in view ask for thumbnails";
}

TEST_F(PictureGridTest, HitTestFindsTheCellOfEveryPointOfIt)
{
    Fill(40);
    // Index 10 starts the third row, so it can become the first visible cell.
    grid_->ScrollToIndex(10);
    Repaint();
    EXPECT_EQ(grid_->GetFirstVisibleIndex(), 10);
    // The samples cover the first and last cell of a row (10 and 14), the start of the next (15),
    // one in the middle (22) and the end of the last whole row in view for a grid scrolled to 10
    // plus one (29).
    for (int index : {10, 14, 15, 22, 29}) {
        const wxRect rect = grid_->GetCellRect(index);
        EXPECT_EQ(grid_->HitTest(rect.GetTopLeft()), index);
        // GetBottomRight of a wxRect is the last pixel inside it, so it still belongs to the cell.
        EXPECT_EQ(grid_->HitTest(rect.GetBottomRight()), index);
    }
    EXPECT_EQ(grid_->HitTest(wxPoint(2, 10)), -1) << "the left margin";
    EXPECT_EQ(grid_->HitTest(wxPoint(kWidth - 1 + 200, 10)), -1) << "right of the last column";
}

TEST_F(PictureGridTest, ScrolledHalfWayLoadsFromTheFirstVisibleCellThenWrapsToTheTop)
{
    Fill(200);
    grid_->ScrollToIndex(100);
    Repaint();
    const int first = grid_->GetFirstVisibleIndex();
    // The end is one past the last cell in view: four rows of five from 100 give 120, the partly
    // visible row included.
    const int end = grid_->GetVisibleEndIndex();
    ASSERT_EQ(first, 100);
    ASSERT_EQ(end, 120) << "three whole rows and a part of a fourth";
    const std::vector<int> served = ServeAll();
    // All 200 get served only because the default cache has room for them; a smaller one would
    // stop the fetching ahead.
    ASSERT_EQ(served.size(), 200u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(served[static_cast<size_t>(i)], 100 + i) << "from the first visible cell onwards";
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(served[static_cast<size_t>(100 + i)], i) << "then the cells above";
    int index = -1;
    EXPECT_EQ(grid_->ChooseNextPicture(&index), PictureGrid::kNextFinished);
}

TEST_F(PictureGridTest, HiddenGridLoadsFromTheTop)
{
    Fill(200);
    grid_->ScrollToIndex(100);
    Repaint();
    // A hidden grid has nothing in view, so the scroll position must not steer the choice.
    grid_->Hide();
    int index = -1;
    ASSERT_EQ(grid_->ChooseNextPicture(&index), PictureGrid::kNextIndex);
    EXPECT_EQ(index, 0);
}

TEST_F(PictureGridTest, PictureWithoutThumbnailKeepsItsPlaceholderAndIsNotAskedForAgain)
{
    Fill(3);
    // An image without data is how a caller reports that there is no thumbnail. The cell then
    // counts as loaded although it has none, which is what keeps it from being chosen again.
    grid_->SetThumbnail(0, wxImage());
    EXPECT_EQ(grid_->GetThumbnailState(0), PictureGrid::kFailed);
    EXPECT_TRUE(grid_->GetData(0).loaded);
    const std::vector<int> served = ServeAll();
    EXPECT_EQ(served, (std::vector<int>{1, 2}));
    int index = -1;
    EXPECT_EQ(grid_->ChooseNextPicture(&index), PictureGrid::kNextFinished);
    Repaint();
    // Painting the failed cell must not raise a wxWidgets assertion.
    EXPECT_EQ(viewtest::AssertCount(), 0);
}

TEST_F(PictureGridTest, ThumbnailOfAnotherSizeIsScaledToTheCell)
{
    Fill(1);
    wxImage big(640, 480);
    grid_->SetThumbnail(0, big);
    EXPECT_EQ(grid_->GetThumbnailState(0), PictureGrid::kCached);
    grid_->SetThumbnail(5, big);  // out of range: ignored
    grid_->SetThumbnail(-1, big);
    // Still one, so neither of the two calls with a bad index left an entry in the cache.
    EXPECT_EQ(grid_->GetCachedCount(), 1u);
}

TEST_F(PictureGridTest, FullCacheStopsFetchingAheadAndDropsTheLeastRecentlyShown)
{
    Fill(400);
    grid_->SetCacheCapacity(0);  // the floor: three screens of cells
    const size_t capacity = grid_->GetCacheCapacity();
    ASSERT_EQ(capacity, 75u) << "5 columns x (3 + 2) rows x 3";

    // With the grid at the top this caches cells 0 to 74 in index order.
    std::vector<int> served = ServeAll();
    EXPECT_EQ(served.size(), capacity) << "fetching ahead stops when the cache is full";
    int index = -1;
    EXPECT_EQ(grid_->ChooseNextPicture(&index), PictureGrid::kNextNone) << "more will be needed later";
    Repaint();  // cells 0-19 are the most recently shown now

    grid_->ScrollToIndex(300);
    // Reset here so that the check below counts only requests made by the next paint.
    load_needed_ = 0;
    Repaint();
    EXPECT_GT(load_needed_, 0) << "placeholders came into view";
    served = ServeAll();
    ASSERT_EQ(served.size(), 20u) << "only what is in view";
    EXPECT_EQ(served.front(), 300);
    EXPECT_EQ(grid_->GetCachedCount(), capacity);
    // The 20 new thumbnails push out 20 old ones. Cells 0 to 19 survive because the repaint
    // renewed them; 20 to 39 go, being the oldest of the rest.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(i)), PictureGrid::kCached) << i;
    // kEvicted is a state of its own: the cell had a thumbnail and lost it, unlike one that is
    // still waiting.
    for (int i = 20; i < 40; ++i)
        EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(i)), PictureGrid::kEvicted) << i;
    for (int i = 300; i < 320; ++i)
        EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(i)), PictureGrid::kCached) << i;

    grid_->ScrollToIndex(20);
    Repaint();
    ASSERT_EQ(grid_->ChooseNextPicture(&index), PictureGrid::kNextIndex);
    EXPECT_EQ(index, 20) << "a dropped thumbnail back in view is fetched again";
    served = ServeAll();
    // Only the 20 dropped cells in view are fetched, and as many others make room, so the cached
    // count stays at the capacity.
    EXPECT_EQ(served.size(), 20u);
    for (int i = 20; i < 40; ++i)
        EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(i)), PictureGrid::kCached) << i;
    EXPECT_EQ(grid_->GetCachedCount(), capacity);
}

TEST_F(PictureGridTest, ClicksSelectOneToggleWithCtrlAndExtendWithShift)
{
    Fill(30);
    Click(3);
    EXPECT_EQ(grid_->GetSelectedIndices(), (std::vector<int>{3}));
    EXPECT_EQ(selection_changes_, 1);
    Click(3);
    EXPECT_EQ(selection_changes_, 1) << "clicking the only selected cell changes nothing";
    // Ctrl+click also moves the anchor to 7, so the Shift+click on 12 selects 7 to 12 and drops 3.
    Click(7, true);
    EXPECT_EQ(grid_->GetSelectedIndices(), (std::vector<int>{3, 7}));
    Click(12, false, true);
    EXPECT_EQ(grid_->GetSelectedIndices(), (std::vector<int>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(grid_->GetSelectedCount(), 6);
    EXPECT_EQ(grid_->GetSelectedSize(), 8000u + 9000 + 10000 + 11000 + 12000 + 13000);
    Click(7, true);
    EXPECT_EQ(grid_->GetSelectedIndices(), (std::vector<int>{8, 9, 10, 11, 12}));
    // Four changes from five clicks: 3, Ctrl 7, Shift 12 and Ctrl 7 count, the repeated click on 3
    // does not.
    EXPECT_EQ(selection_changes_, 4);

    wxMouseEvent outside(wxEVT_LEFT_DOWN);
    outside.SetEventObject(grid_);
    outside.SetPosition(wxPoint(2, 2));
    grid_->GetEventHandler()->ProcessEvent(outside);
    EXPECT_EQ(grid_->GetSelectedCount(), 0) << "a click beside the cells clears the selection";
    EXPECT_EQ(grid_->GetSelectedSize(), 0u);
    EXPECT_EQ(selection_changes_, 5);
}

TEST_F(PictureGridTest, KeysMoveTheCurrentCellAndSelect)
{
    Fill(30);
    // The click also makes 6 the current cell, from which the keys start.
    Click(6);
    Key(WXK_RIGHT);
    EXPECT_EQ(grid_->GetCurrent(), 7);
    EXPECT_EQ(grid_->GetSelectedIndices(), (std::vector<int>{7}));
    // Down adds one row, 7 + 5 = 12, and Shift selects from the anchor 7 up to it.
    Key(WXK_DOWN, false, true);
    EXPECT_EQ(grid_->GetCurrent(), 12);
    EXPECT_EQ(grid_->GetSelectedIndices(), (std::vector<int>{7, 8, 9, 10, 11, 12}));
    Key(WXK_LEFT, true);
    EXPECT_EQ(grid_->GetCurrent(), 11);
    EXPECT_EQ(grid_->GetSelectedCount(), 6) << "Ctrl moves without selecting";
    // Ctrl+Space toggles the current cell, and 11 was selected, so it is taken out.
    Key(WXK_SPACE, true);
    EXPECT_FALSE(grid_->IsSelected(11));
    Key(WXK_END);
    EXPECT_EQ(grid_->GetCurrent(), 29);
    EXPECT_EQ(grid_->GetSelectedIndices(), (std::vector<int>{29}));
    // Cell 29 is in the last of six rows and at most four rows show, so the first visible row must
    // be the third or later.
    EXPECT_GE(grid_->GetFirstVisibleIndex(), 10) << "the current cell is scrolled into view";
    Key(WXK_HOME);
    EXPECT_EQ(grid_->GetCurrent(), 0);
    EXPECT_EQ(grid_->GetFirstVisibleIndex(), 0);
    Key('A', true);
    EXPECT_EQ(grid_->GetSelectedCount(), 30);
}

TEST_F(PictureGridTest, WheelNotchScrollsOneRow)
{
    Fill(200);
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(grid_);
    // One notch is a rotation of one delta, negative for down. The three lines per action are set
    // to show that the grid still moves by a single row.
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    grid_->GetEventHandler()->ProcessEvent(wheel);
    viewtest::PumpFor(20);
    EXPECT_EQ(grid_->GetVisibleRowsBegin(), 1u);
}

TEST_F(PictureGridTest, ExportTakesTheSelectionOrEveryPicture)
{
    Fill(4);
    EXPECT_EQ(grid_->IndicesToExport(), (std::vector<int>{0, 1, 2, 3}));
    Click(2);
    Click(0, true);
    // The result is in index order, not in the order of the clicks, which was 2 and then 0.
    EXPECT_EQ(grid_->IndicesToExport(), (std::vector<int>{0, 2}));
}

TEST_F(PictureGridTest, WiderWindowKeepsTheFirstVisiblePictureInView)
{
    Fill(300);
    grid_->ScrollToIndex(100);
    Repaint();
    // 6 + 7 x 120 = 846, by the same sum as for kWidth.
    frame_->SetClientSize(846, kHeight);  // 7 columns
    viewtest::PumpUntil([this] { return grid_->GetColumnCount() == 7; }, 3000);
    ASSERT_EQ(grid_->GetColumnCount(), 7);
    // 300 / 7 leaves a remainder, so 42 whole rows and a shorter one.
    EXPECT_EQ(grid_->GetRowCount(), 43u);
    // The first visible index has to start a row, and 100 does not with 7 columns. Its row starts
    // at 98, and 98 <= 100 < 105 meets both checks.
    EXPECT_LE(grid_->GetFirstVisibleIndex(), 100);
    EXPECT_GT(grid_->GetFirstVisibleIndex() + 7, 100);
}

TEST_F(PictureGridTest, RefillForgetsThumbnailsAndSelection)
{
    Fill(10);
    // Thumbnails and a selection are put in place first, so that the refill has something to
    // forget.
    ServeAll();
    Click(4);
    grid_->Fill(MakeItems(2));
    EXPECT_EQ(grid_->GetCachedCount(), 0u);
    EXPECT_EQ(grid_->GetSelectedCount(), 0);
    EXPECT_EQ(grid_->GetThumbnailState(1), PictureGrid::kWaiting);
    grid_->Clear();
    EXPECT_EQ(grid_->GetCount(), 0u);
    int index = -1;
    // An empty grid reports finished, not none: nothing will be needed later.
    EXPECT_EQ(grid_->ChooseNextPicture(&index), PictureGrid::kNextFinished);
    Repaint();
}

}  // namespace
