// The skinned buttons' state machines and faces.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "dh_bitmap_button.h"
#include "dh_word_button.h"
#include "gui_env.h"
#include "zl_button.h"

namespace {

// Clear() floods the whole bitmap with the background brush, so every pixel has the given colour.
wxBitmap Solid(int width, int height, const wxColour& colour)
{
    wxBitmap bitmap(width, height);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    return bitmap;
}

// Each test starts with its own shown frame, a panel in it and a click counter tied to that panel.
// Buttons are created with the panel as parent, so wxWidgets deletes them together with the frame
// and no test deletes one. SendMouse drives the buttons with made-up events, and the tests then
// compare the state and the counter.
class ButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(400, 200));
        panel = new wxPanel(frame);
        clicks = std::make_unique<ClickCounter>(panel);
        frame->Show();
    }
    void TearDown() override
    {
        // Destroy() on a top-level window only queues it for deletion. Pumping events afterwards
        // lets that happen before the next test builds its own frame.
        frame->Destroy();
        PumpEvents();
    }
    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    std::unique_ptr<ClickCounter> clicks;
};

TEST_F(ButtonTest, ZLButtonClicksOnReleaseAfterPress)
{
    auto* button = new ZLButton(Solid(8, 8, *wxBLUE), Solid(30, 20, *wxRED), Solid(30, 20, *wxGREEN),
                                Solid(30, 20, *wxBLACK), panel, 10001, wxPoint(10, 10));
    // The best size is that of the three 30 x 20 faces; the 8 x 8 first bitmap has no influence on
    // it.
    EXPECT_EQ(wxSize(30, 20), button->GetBestSize());
    SendMouse(button, wxEVT_ENTER_WINDOW);
    EXPECT_EQ(ZLButton::kCurrent, button->GetState());
    SendMouse(button, wxEVT_LEFT_DOWN, wxPoint(2, 2), true);
    EXPECT_EQ(ZLButton::kPressed, button->GetState());
    SendMouse(button, wxEVT_LEFT_UP);
    // After the release the state goes back to kCurrent and not to kNormal, because no leave event
    // was sent.
    EXPECT_EQ(ZLButton::kCurrent, button->GetState());
    EXPECT_EQ(1, clicks->count);
    EXPECT_EQ(10001, clicks->last_id);
}

TEST_F(ButtonTest, ZLButtonReleasedOutsideAfterLeavingSendsNoClick)
{
    auto* button = new ZLButton(wxNullBitmap, Solid(30, 20, *wxRED), Solid(30, 20, *wxGREEN),
                                Solid(30, 20, *wxBLACK), panel, 10002);
    SendMouse(button, wxEVT_ENTER_WINDOW);
    SendMouse(button, wxEVT_LEFT_DOWN, wxPoint(2, 2), true);
    // x 40 lies outside the 30 pixel wide button. Leaving drops the press and resets the state to
    // kNormal, so the later release finds nothing to complete and the count stays 0.
    SendMouse(button, wxEVT_LEAVE_WINDOW, wxPoint(40, 2), true);
    EXPECT_EQ(ZLButton::kNormal, button->GetState());
    SendMouse(button, wxEVT_LEFT_UP, wxPoint(40, 2));
    EXPECT_EQ(0, clicks->count);
}

TEST_F(ButtonTest, DhBitmapButtonClicksOnlyOnReleaseInPressedState)
{
    auto* button = new DhBitmapButton(panel, 2, wxPoint(0, 0), wxSize(20, 20));
    button->SetNormalBitmap(new wxBitmap(Solid(20, 20, *wxRED)));
    button->SetHoverBitmap(new wxBitmap(Solid(20, 20, *wxGREEN)));
    SendMouse(button, wxEVT_ENTER_WINDOW);
    EXPECT_EQ(DhButtonBase::kHover, button->GetState());
    SendMouse(button, wxEVT_LEFT_DOWN, wxPoint(2, 2), true);
    EXPECT_EQ(DhButtonBase::kPressed, button->GetState());
    // Leaving while pressed gives the separate state kLeft. Coming back gives kHover and not
    // kPressed, so the release that follows sends no click.
    SendMouse(button, wxEVT_LEAVE_WINDOW, wxPoint(30, 2), true);
    EXPECT_EQ(DhButtonBase::kLeft, button->GetState());
    SendMouse(button, wxEVT_ENTER_WINDOW, wxPoint(2, 2), true);
    EXPECT_EQ(DhButtonBase::kHover, button->GetState());
    SendMouse(button, wxEVT_LEFT_UP);
    EXPECT_EQ(0, clicks->count);

    // The count is still 0 here, so the single click expected below can only come from this second
    // press and release. The state ends in kReleased, which differs from ZLButton's return to
    // kCurrent.
    SendMouse(button, wxEVT_LEFT_DOWN, wxPoint(2, 2), true);
    SendMouse(button, wxEVT_LEFT_UP);
    EXPECT_EQ(DhButtonBase::kReleased, button->GetState());
    EXPECT_EQ(1, clicks->count);
    EXPECT_EQ(2, clicks->last_id);
}

TEST_F(ButtonTest, DisabledDhBitmapButtonIgnoresLeaveAndReturnsToNormalWhenEnabled)
{
    auto* button = new DhBitmapButton(panel, 3, wxPoint(0, 0), wxSize(20, 20));
    button->SetNormalBitmap(new wxBitmap(Solid(20, 20, *wxRED)));
    button->SetDisabledBitmap(new wxBitmap(Solid(20, 20, *wxLIGHT_GREY)));
    button->Enable(false);
    EXPECT_EQ(DhButtonBase::kDisabled, button->GetState());
    // A leave event must not take a disabled button out of kDisabled; only Enable(true) does, and
    // it leads to kNormal.
    SendMouse(button, wxEVT_LEAVE_WINDOW);
    EXPECT_EQ(DhButtonBase::kDisabled, button->GetState());
    button->Enable(true);
    EXPECT_EQ(DhButtonBase::kNormal, button->GetState());
}

TEST_F(ButtonTest, DhBitmapButtonBackgroundColourClearsBackgroundFlag)
{
    auto* button = new DhBitmapButton(panel, 3, wxPoint(0, 0), wxSize(20, 20));
    // Set the flag first, so that the check below proves the colour call cleared it.
    button->SetUseBackgroundBitmap(true);
    button->SetBackgroundColour(*wxWHITE);
    EXPECT_FALSE(button->UsesBackgroundBitmap());
}

TEST_F(ButtonTest, DhWordButtonWiderLabelWidensFaceAndKeepsCaps)
{
    // Strip: left cap 12 (red), middle 10 (green), right cap 6 (blue).
    wxImage strip(28, 20);
    for (int x = 0; x < 28; ++x)
        for (int y = 0; y < 20; ++y) {
            if (x < 12)
                strip.SetRGB(x, y, 255, 0, 0);
            else if (x < 22)
                strip.SetRGB(x, y, 0, 255, 0);
            else
                strip.SetRGB(x, y, 0, 0, 255);
        }
    const wxBitmap picture(strip);
    auto* button = new DhWordButton(panel);
    EXPECT_EQ(DhWordButton::kId, button->GetId());
    // 12 and 10 are the widths of the left cap and the middle. The right cap is what remains of
    // the strip: 28 - 12 - 10 = 6.
    button->SetPictures(picture, 12, 10, picture, picture);
    const wxFont font = panel->GetFont();

    button->SetLabelText("Ex", font);
    const int short_width = button->GetNormalFace().GetWidth();
    const int short_text = button->GetTextExtent("Ex").x;
    // Only the middle part follows the text; the caps add a fixed 12 + 6 = 18 pixels. The label
    // therefore starts at x 12, right after the left cap, and the button takes the size of the
    // face.
    EXPECT_EQ(12 + short_text + 6, short_width);
    EXPECT_EQ(wxPoint(12, 0), button->GetLabelPosition());
    EXPECT_EQ(button->GetNormalFace().GetSize(), button->GetSize());

    button->SetLabelText("Export everything", font);
    EXPECT_EQ(button->GetLabel(), "Export everything");
    const wxImage face = button->GetNormalFace().ConvertToImage();
    const int long_text = button->GetTextExtent("Export everything").x;
    EXPECT_GT(face.GetWidth(), short_width);
    EXPECT_EQ(12 + long_text + 6, face.GetWidth());
    // The caps keep their widths: red up to x 11, blue for the last 6.
    EXPECT_EQ(255, face.GetRed(11, 5));
    EXPECT_EQ(0, face.GetRed(12, 5));
    // Last column of the middle part, still fully green. It is the same column as width - 7 below,
    // since 12 + long_text + 6 - 7 = 12 + long_text - 1, so the two checks pin the border to the
    // right cap from both sides.
    EXPECT_EQ(255, face.GetGreen(12 + long_text - 1, 5));
    EXPECT_EQ(255, face.GetBlue(face.GetWidth() - 6, 5));
    EXPECT_EQ(0, face.GetBlue(face.GetWidth() - 7, 5));
    // A label change must leave a usable face for the other states too, not just for the normal
    // one.
    EXPECT_TRUE(button->GetCurrentFace().IsOk());
    EXPECT_TRUE(button->GetPressedFace().IsOk());
    EXPECT_TRUE(button->GetDisabledFace().IsOk());
}

TEST_F(ButtonTest, DhWordButtonBackgroundColourSelectsSolidMode)
{
    auto* button = new DhWordButton(panel);
    // Start from another mode, so that kSolid below can only result from setting the colour.
    button->SetBackgroundMode(DhWordButton::kTiled);
    button->SetBackgroundColour(*wxBLACK);
    EXPECT_EQ(DhWordButton::kSolid, button->GetBackgroundMode());
}

} // namespace
