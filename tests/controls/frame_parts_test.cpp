// Borders, the shaped frame's bounds checks, the title bar, the menu bar's
// pointer decisions and the transparent labels.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/custombgwin.h>
#include <wx/dcscreen.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "dh_transparent.h"
#include "gui_env.h"
#include "zl_border.h"
#include "zl_button.h"
#include "zl_frame.h"
#include "zl_menu_bar.h"
#include "zl_title_bar.h"

namespace {

// Gives a bitmap of one colour, for tests where only the size of a picture matters.
wxBitmap Solid(int width, int height, const wxColour& colour)
{
    wxBitmap bitmap(width, height);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    return bitmap;
}

// One row of the drag table. The anchor is the point of the frame that stays put while the
// opposite side or corner follows the mouse. The frame's far corner is (100 + 400, 100 + 300) =
// (500, 400), which is the anchor when the top left corner moves.
struct DragCase {
    int kind;
    wxPoint anchor;        // expected anchor for frame (100, 100, 400, 300)
    wxPoint mouse;         // drag to
    wxRect expected;       // new frame rectangle
};

// Frame at (100, 100) sized 400 x 300.
const DragCase kDragCases[] = {
    {ZLBorder::kTopLeft, {500, 400}, {90, 80}, {90, 80, 410, 320}},
    {ZLBorder::kTop, {500, 400}, {250, 80}, {100, 80, 400, 320}},
    {ZLBorder::kTopRight, {100, 400}, {520, 80}, {100, 80, 420, 320}},
    {ZLBorder::kLeft, {500, 400}, {90, 250}, {90, 100, 410, 300}},
    {ZLBorder::kRight, {100, 100}, {520, 250}, {100, 100, 420, 300}},
    {ZLBorder::kBottomLeft, {500, 100}, {90, 420}, {90, 100, 410, 320}},
    {ZLBorder::kBottom, {100, 100}, {250, 420}, {100, 100, 400, 320}},
    {ZLBorder::kBottomRight, {100, 100}, {520, 420}, {100, 100, 420, 320}},
};

// Needs no window: AnchorFor and DragRect are static and work on plain numbers.
class BorderDragTable : public ::testing::TestWithParam<DragCase> {};

TEST_P(BorderDragTable, AnchorAndNewRectangleFollowTheKind)
{
    const DragCase& c = GetParam();
    const wxRect frame(100, 100, 400, 300);
    const wxPoint anchor = ZLBorder::AnchorFor(c.kind, frame);
    EXPECT_EQ(c.anchor, anchor);
    // DragRect gets the frame's size but not its position, so the position has to come from the
    // anchor. For kTopLeft the mouse at (90, 80) gives 500 - 90 = 410 by 400 - 80 = 320. For kTop
    // the mouse's x 250 is ignored: the width stays 400 and the left edge is 500 - 400 = 100.
    EXPECT_EQ(c.expected, ZLBorder::DragRect(c.kind, anchor, c.mouse, frame.GetSize()));
}

// Makes one test for each row, so another case needs only another row in kDragCases.
INSTANTIATE_TEST_SUITE_P(EveryKind, BorderDragTable, ::testing::ValuesIn(kDragCases));

// A borderless, shaped frame for the tests below. The window is made by Create() in the
// constructor body, and BindShape() and SetMinSize() follow once it exists. The 300 x 200 minimum
// is the limit that the resize tests probe.
class ShapedFrame : public ZLResizableFrameBase {
public:
    ShapedFrame()
    {
        Create(nullptr, wxID_ANY, "frame", wxPoint(100, 100), wxSize(400, 300),
               wxBORDER_NONE | wxFRAME_SHAPED);
        BindShape();
        SetMinSize(wxSize(300, 200));
    }
};

class FramePartsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new ShapedFrame;
        frame->Show();
        PumpEvents();
        // A window manager may place or size a frame its own way when it is first shown. The
        // bounds are set again after that, because the tests calculate from 400 x 300.
        frame->SetSize(100, 100, 400, 300);
        PumpEvents();
    }
    void TearDown() override
    {
        frame->Destroy();
        PumpEvents();
    }
    ShapedFrame* frame = nullptr;
};

// Each refused call breaks a single limit by one pixel: width 299 against 300, height 199 against
// 200, one more than the screen width, and x at -1. A refused request is dropped whole and not
// trimmed to fit, so the rectangle must stay exactly as it was.
TEST_F(FramePartsTest, BoundsOutsideMinimumOrScreenAreIgnored)
{
    const wxSize screen = ZLResizableFrameBase::ScreenSize();
    const wxRect before = frame->GetRect();
    frame->SetBoundsWithinScreen(wxPoint(100, 100), wxSize(299, 300));  // below minimum width
    EXPECT_EQ(before, frame->GetRect());
    frame->SetBoundsWithinScreen(wxPoint(100, 100), wxSize(400, 199));  // below minimum height
    EXPECT_EQ(before, frame->GetRect());
    frame->SetBoundsWithinScreen(wxPoint(100, 100), wxSize(screen.x + 1, 300));
    EXPECT_EQ(before, frame->GetRect());
    frame->SetBoundsWithinScreen(wxPoint(-1, 100), wxSize(400, 300));
    EXPECT_EQ(before, frame->GetRect());
    // A request within all limits must go through; without it, a method that did nothing would
    // pass the checks above.
    frame->SetBoundsWithinScreen(wxPoint(120, 110), wxSize(420, 310));
    EXPECT_EQ(wxSize(420, 310), frame->GetSize());
}

TEST_F(FramePartsTest, MoveOffTheScreenLeavesTheFrame)
{
    const wxPoint before = frame->GetPosition();
    frame->MoveWithinScreen(wxPoint(-5, 10));
    EXPECT_EQ(before, frame->GetPosition());
    // Rows count from 0, so y equal to the screen height is the first row below the screen. As
    // with the negative x before, the frame stays where it is and is not pushed back to the edge.
    frame->MoveWithinScreen(wxPoint(10, ZLResizableFrameBase::ScreenSize().y));
    EXPECT_EQ(before, frame->GetPosition());
}

TEST_F(FramePartsTest, DraggingBottomRightBorderResizesWithinLimits)
{
    auto* border = new ZLBorder(ZLBorder::kBottomRight, frame, frame, wxPoint(390, 290), wxSize(5, 5));
    border->SetLinked(true);
    const wxPoint frame_origin = frame->GetPosition();
    SendMouse(border, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
    // The drag depends on the border holding the mouse capture, which the display can refuse.
    // Skipping ends the test here, but TearDown still destroys the frame.
    if (!border->HasCapture())
        GTEST_SKIP() << "the X server refused the pointer grab";
    // Mouse positions are in border coordinates; aim at screen points.
    auto drag_to = [&](const wxPoint& screen) {
        // The conversion is done anew for each call, since the border's place on the screen can
        // change when the frame does.
        SendMouse(border, wxEVT_MOTION, border->ScreenToClient(screen), true);
    };
    // For the bottom right border the anchor is the frame's top left corner, so the new size is
    // the mouse position minus the frame origin: 450 x 330.
    drag_to(frame_origin + wxPoint(450, 330));
    EXPECT_EQ(wxSize(450, 330), frame->GetSize());
    drag_to(frame_origin + wxPoint(100, 100));  // below the minimum size
    EXPECT_EQ(wxSize(450, 330), frame->GetSize());
    // Minus the frame origin this asks for a width of screen width + 10, wider than the screen, so
    // the last good size is kept.
    drag_to(wxPoint(ZLResizableFrameBase::ScreenSize().x + frame_origin.x + 10, frame_origin.y + 330));
    EXPECT_EQ(wxSize(450, 330), frame->GetSize());
    frame->Maximize(true);
    const wxSize maximised = frame->GetSize();
    // 500 x 350 is above the minimum size, but a maximised frame must not react to the border at
    // all, even with the drag still going on.
    drag_to(frame_origin + wxPoint(500, 350));
    EXPECT_EQ(maximised, frame->GetSize());
    frame->Maximize(false);
    SendMouse(border, wxEVT_LEFT_UP);
    EXPECT_FALSE(border->HasCapture());
}

// Declared here because the title bar drag test calls it before its definition.
ZLTitleBar* MakeTitleBar(ZLResizableFrameBase* frame);

TEST(FrameShape, TopCornersRoundedBottomCornersSquareUnlessAllAreRounded)
{
    // The window is where the outline is not black (edges may be smoothed).
    const wxImage top_only = ZLResizableFrameBase::MakeShapeBitmap(wxSize(100, 60), 8.0, false).ConvertToImage();
    EXPECT_EQ(0, top_only.GetRed(0, 0));     // top-left corner cut
    EXPECT_EQ(0, top_only.GetRed(99, 0));    // top-right corner cut
    // An edge pixel may be smoothed to a grey, so the test asks only for more than 0. The pixel in
    // the middle, (50, 30), has no edge near it and must be full 255.
    EXPECT_GT(top_only.GetRed(0, 59), 0);    // bottom corners square
    EXPECT_GT(top_only.GetRed(99, 59), 0);
    EXPECT_EQ(255, top_only.GetRed(50, 30));
    const wxImage all = ZLResizableFrameBase::MakeShapeBitmap(wxSize(100, 60), 8.0, true).ConvertToImage();
    EXPECT_EQ(0, all.GetRed(0, 59));
    EXPECT_EQ(0, all.GetRed(99, 59));
    // The middle of the bottom edge is still part of the window, so rounding takes away the
    // corners and not the whole last row.
    EXPECT_GT(all.GetRed(50, 59), 0);
}

TEST_F(FramePartsTest, DraggingTheTitleBarMovesTheFrameOnlyOnTheScreen)
{
    ZLTitleBar* bar = MakeTitleBar(frame);
    const wxPoint start = frame->GetPosition();
    SendMouse(bar, wxEVT_LEFT_DOWN, wxPoint(100, 5), true);
    if (!bar->HasCapture())
        GTEST_SKIP() << "the X server refused the pointer grab";
    // Event positions are in bar coordinates, which move with the frame.
    auto drag_to = [&](const wxPoint& screen) {
        SendMouse(bar, wxEVT_MOTION, bar->ScreenToClient(screen), true);
    };
    // Taken before the first move, this is the screen point that was pressed. Moving the pointer
    // from it by (30, 20) must move the frame by the same amount.
    const wxPoint grab = bar->ClientToScreen(wxPoint(100, 5));
    drag_to(grab + wxPoint(30, 20));
    EXPECT_EQ(start + wxPoint(30, 20), frame->GetPosition());
    const wxPoint moved = frame->GetPosition();
    // The grabbed spot stays under the pointer. With the pointer at grab - start the frame would
    // sit at (0, 0), so 10 pixels further left would put its corner at x -10, and the move is
    // refused.
    drag_to(grab - start - wxPoint(10, 0));  // top-left corner would be at x -10
    EXPECT_EQ(moved, frame->GetPosition());
    SendMouse(bar, wxEVT_LEFT_UP);
    EXPECT_FALSE(bar->HasCapture());
}

// Builds a bar whose layout can be worked out by hand: 400 x 20 in size, a 16 x 16 icon, one 30 x
// 20 bitmap for every button face and margins of 5. The frame is its parent and deletes it.
ZLTitleBar* MakeTitleBar(ZLResizableFrameBase* frame)
{
    const wxBitmap bg = Solid(16, 20, *wxBLACK);
    const wxBitmap b = Solid(30, 20, *wxRED);
    auto* bar = new ZLTitleBar(bg, Solid(16, 16, *wxBLUE), b, b, b, b, b, b, b, b, b, b, b, b, frame,
                               "Title", wxPoint(0, 0), wxSize(400, 20), wxPoint(5, 5), wxPoint(5, 5));
    bar->SetFrame(frame);
    bar->SetLinked(true);
    return bar;
}

TEST_F(FramePartsTest, TitleBarPlacesIconTitleAndButtonsFromTheMargins)
{
    ZLTitleBar* bar = MakeTitleBar(frame);
    bar->SetSize(400, 20);
    bar->LayoutChildren();
    // Centred vertically, the 16 pixel icon in the 20 pixel bar starts at (20 - 16) / 2 = 2. The
    // title follows after margin, icon and margin: 5 + 16 + 5 = 26.
    EXPECT_EQ(wxPoint(5, 2), bar->GetIconControl()->GetPosition());
    EXPECT_EQ(wxPoint(5 + 16 + 5, 2), bar->GetTitleControl()->GetPosition());
    EXPECT_EQ(wxPoint(400 - 5 - 30, 0), bar->GetButton(ZLTitleBar::kClose)->GetPosition());
    // Buttons are placed from the right edge, 30 pixels each: close at 365, then 335, then 305.
    // Maximise and restore share x 335, since only one of them is shown at a time.
    EXPECT_EQ(wxPoint(335, 0), bar->GetButton(ZLTitleBar::kMaximize)->GetPosition());
    EXPECT_EQ(wxPoint(335, 0), bar->GetButton(ZLTitleBar::kRestore)->GetPosition());
    EXPECT_EQ(wxPoint(305, 0), bar->GetButton(ZLTitleBar::kMinimize)->GetPosition());
    bar->SetVerticalCentring(false);
    bar->LayoutChildren();
    // With centring off, y is the margin's own 5 for the icon as well as for the buttons.
    EXPECT_EQ(wxPoint(5, 5), bar->GetIconControl()->GetPosition());
    EXPECT_EQ(wxPoint(365, 5), bar->GetButton(ZLTitleBar::kClose)->GetPosition());
}

TEST_F(FramePartsTest, MaximiseSwapsForRestoreAndBack)
{
    ZLTitleBar* bar = MakeTitleBar(frame);
    ZLButton* maximize = bar->GetButton(ZLTitleBar::kMaximize);
    ZLButton* restore = bar->GetButton(ZLTitleBar::kRestore);
    EXPECT_TRUE(maximize->IsShown());
    EXPECT_FALSE(restore->IsShown());
    // Kept so that the end of the test can check that restoring brings back position and size
    // exactly.
    const wxRect normal = frame->GetRect();

    // A ZLButton clicks on release, so both events are needed to maximise.
    SendMouse(maximize, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
    SendMouse(maximize, wxEVT_LEFT_UP);
    EXPECT_TRUE(frame->IsMaximized());
    EXPECT_FALSE(maximize->IsShown());
    EXPECT_TRUE(restore->IsShown());

    // While maximised the title bar does not move the frame.
    const wxPoint maximised_at = frame->GetPosition();
    SendMouse(bar, wxEVT_LEFT_DOWN, wxPoint(100, 5), true);
    // On a normal frame this drag would ask for a move by (50, 35).
    SendMouse(bar, wxEVT_MOTION, wxPoint(150, 40), true);
    EXPECT_EQ(maximised_at, frame->GetPosition());
    SendMouse(bar, wxEVT_LEFT_UP, wxPoint(150, 40));

    // Restore is a button of its own in the same place. Its click must undo the maximising and
    // swap the two buttons back.
    SendMouse(restore, wxEVT_LEFT_DOWN, wxPoint(1, 1), true);
    SendMouse(restore, wxEVT_LEFT_UP);
    EXPECT_FALSE(frame->IsMaximized());
    EXPECT_TRUE(maximize->IsShown());
    EXPECT_FALSE(restore->IsShown());
    EXPECT_EQ(normal, frame->GetRect());
}

TEST_F(FramePartsTest, MenuBarDecidesFromThePointer)
{
    auto* bar = new ZLMenuBar(new wxBitmap(Solid(8, 16, *wxBLACK)), frame, wxPoint(0, 0));
    bar->AddMenu(235, new wxMenu, "File", *wxWHITE, *wxRED);
    bar->AddMenu(236, new wxMenu, "Edit", *wxWHITE, *wxRED);
    // An ASSERT, because the next two lines index the list and must not run if a button is absent.
    ASSERT_EQ(2u, bar->GetButtons().size());
    ZlMenuButton* file = bar->GetButtons()[0];
    ZlMenuButton* edit = bar->GetButtons()[1];
    EXPECT_EQ(file->GetSize().x, edit->GetPosition().x);
    // A menu button is its text width plus 16 pixels; its height, 16, equals that of the bar's
    // picture. Buttons stand side by side without a gap, so the bar is as wide as the two
    // together.
    EXPECT_EQ(file->GetTextExtent("File").x + 16, file->GetSize().x);
    EXPECT_EQ(16, file->GetSize().y);
    EXPECT_EQ(wxSize(file->GetSize().x + edit->GetSize().x, 16), bar->GetSize());

    const wxPoint on_file = file->GetScreenPosition() + wxPoint(2, 2);
    const wxPoint on_edit = edit->GetScreenPosition() + wxPoint(2, 2);
    const wxPoint below = file->GetScreenPosition() + wxPoint(2, 60);
    // With menu 235 given as the current one, the answer is -2 over its own button, the other
    // menu's id over that menu's button, and -1 elsewhere. The point below is at y 60, well under
    // the 16 pixel high bar.
    EXPECT_EQ(-2, bar->DecideForPointer(on_file, 235));
    EXPECT_EQ(236, bar->DecideForPointer(on_edit, 235));
    EXPECT_EQ(-1, bar->DecideForPointer(below, 235));

    bar->RemoveAllMenus();
    EXPECT_TRUE(bar->GetButtons().empty());
}

TEST_F(FramePartsTest, TransparentLabelCutsItsPieceAndReusesIt)
{
    // Background: a gradient so that pieces are distinguishable.
    wxImage gradient(100, 40);
    // Red is twice x and green five times y, so a pixel's colour tells where it was cut from. The
    // largest values are 198 and 195, which fit in a byte.
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 40; ++y)
            gradient.SetRGB(x, y, static_cast<unsigned char>(x * 2), static_cast<unsigned char>(y * 5), 0);
    const wxBitmap background(gradient);
    auto* label = new DhStaticText;
    ASSERT_TRUE(label->Create(frame, wxID_ANY, "label", wxPoint(10, 5), wxSize(30, 12)));
    EXPECT_EQ(*wxWHITE, label->GetForegroundColour());
    label->SetBackgroundPicture(&background);

    // The getter returns a const reference, but Update() changes the piece. The cast lets the test
    // call it directly, without waiting for a paint event.
    DhBackgroundPiece& piece = const_cast<DhBackgroundPiece&>(label->GetBackgroundPiece());
    EXPECT_TRUE(piece.Update(label->GetRect()));
    EXPECT_EQ(wxSize(30, 12), piece.GetPiece().GetSize());
    // The label starts at x 10, so the piece's first pixel is the background's column 10, with red
    // 10 * 2 = 20.
    EXPECT_EQ(20, piece.GetPiece().ConvertToImage().GetRed(0, 0));  // x 10 on the background
    EXPECT_FALSE(piece.Update(label->GetRect()));                 // same rectangle: reused

    // The picture is 100 x 40, so 100 - 80 = 20 columns and 40 - 30 = 10 rows are left under the
    // label.
    label->Move(80, 30);  // partly outside: clipped to 20 x 10
    EXPECT_TRUE(piece.Update(label->GetRect()));
    EXPECT_EQ(wxSize(20, 10), piece.GetPiece().GetSize());

    // x 120 is past the 100 pixel wide picture. The earlier piece must not be kept, or the label
    // would show a stale part.
    label->Move(120, 5);  // starts outside: nothing to draw
    piece.Update(label->GetRect());
    EXPECT_FALSE(piece.GetPiece().IsOk());
}

TEST_F(FramePartsTest, TransparentLabelShowsThePictureAroundItsGlyphs)
{
    // Red holds x and blue falls by 3 for each row, from 200 down to 23, so neither wraps and each
    // pixel gives its own position.
    wxImage gradient(200, 60);
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 60; ++y)
            gradient.SetRGB(x, y, static_cast<unsigned char>(x), 90, static_cast<unsigned char>(200 - 3 * y));
    const wxBitmap background(gradient);
    auto* panel = new wxCustomBackgroundWindow<wxPanel>();
    panel->Create(frame, wxID_ANY, wxPoint(0, 0), wxSize(200, 60));
    panel->SetBackgroundBitmap(background);
    auto* label = new DhStaticText;
    ASSERT_TRUE(label->Create(panel, wxID_ANY, "Il", wxPoint(50, 20), wxSize(60, 20)));
    // The panel paints this same bitmap as its background, so a label that cuts the right piece
    // blends in without a seam.
    label->SetBackgroundPicture(&background);
    // The test reads real screen pixels, so the frame must be on top and already painted. Raise,
    // Update, the pumping and the short wait give the display time to get there.
    frame->Raise();
    panel->Refresh();
    panel->Update();
    PumpEvents();
    wxMilliSleep(100);
    PumpEvents();

    // Read the screen under the label's right part, where no glyph is.
    const wxPoint origin = label->GetScreenPosition();
    wxBitmap shot(10, 10);
    {
        // The inner block ends the memory DC's life before the bitmap is read, since a bitmap
        // should not be in use by a DC when it is converted.
        wxMemoryDC memory(shot);
        wxScreenDC screen;
        // The 10 x 10 sample covers x 45 to 54 and y 5 to 14 of the 60 x 20 label, so it lies
        // wholly inside it.
        memory.Blit(0, 0, 10, 10, &screen, origin.x + 45, origin.y + 5);
    }
    const wxImage seen = shot.ConvertToImage();
    for (int i = 0; i < 10; ++i) {
        // Panel column: label x 50, sample offset 45, then i. At i = 0 red should be 95 and blue
        // 200 - 3 * 25 = 125. Going along the diagonal checks columns and rows together, and the
        // tolerances allow for small colour rounding.
        const int x = 50 + 45 + i;
        EXPECT_NEAR(x, seen.GetRed(i, i), 2) << i;
        EXPECT_NEAR(90, seen.GetGreen(i, i), 2) << i;
        EXPECT_NEAR(200 - 3 * (20 + 5 + i), seen.GetBlue(i, i), 3) << i;
    }
}

TEST_F(FramePartsTest, TransparentLabelWithoutPictureDrawsNothing)
{
    auto* label = new DhStaticText;
    ASSERT_TRUE(label->Create(frame, wxID_ANY, "label", wxPoint(10, 5)));
    DhBackgroundPiece& piece = const_cast<DhBackgroundPiece&>(label->GetBackgroundPiece());
    // No picture was set, so there is nothing to cut. Update() also returns false when it reuses a
    // piece, so IsOk() is needed to tell the two cases apart.
    EXPECT_FALSE(piece.Update(label->GetRect()));
    EXPECT_FALSE(piece.GetPiece().IsOk());
}

} // namespace
