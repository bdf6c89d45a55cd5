// The storage bar: how its parts share the width, what it paints, and that
// shrinking keeps every share.
#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <limits>

#include "gui_env.h"
#include "zl_histogram_ctrl.h"

namespace {

wxBitmap* Solid(const wxColour& colour)
{
    auto* bitmap = new wxBitmap(8, 28);
    // The DC must go out of scope before the bitmap is used elsewhere, because a bitmap stays tied
    // to the memory DC it is selected into.
    wxMemoryDC dc(*bitmap);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    return bitmap;
}

wxColour PixelAt(const wxBitmap& bitmap, int x, int y)
{
    const wxImage image = bitmap.ConvertToImage();
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Builds a bar of five parts, each a different solid colour in index order, so a sampled pixel
// tells which part painted it.
class HistogramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "bar");
        bar = new ZLHistogramCtrl(frame, wxNullBitmap);
        for (const wxColour& colour : {*wxRED, *wxGREEN, *wxBLUE, *wxCYAN, *wxWHITE})
            bar->AddPart(new ZlHistogramPart(Solid(colour)));
    }
    void TearDown() override
    {
        // Destroy() on a frame only schedules its deletion; pumping idle events carries it out, so
        // the frame and its child bar don't linger into the next test.
        frame->Destroy();
        PumpEvents();
    }
    // Capacity 16 GB with 4 GB of audio and 8 GB available.
    void SetShares()
    {
        const double capacity = 16000000000.0;
        bar->SetPartFraction(0, 4000000000.0 / capacity);
        bar->SetPartFraction(1, 0);
        bar->SetPartFraction(2, 0);
        bar->SetPartFraction(3, 4000000000.0 / capacity);
        bar->SetPartFraction(4, 8000000000.0 / capacity);
    }
    wxFrame* frame = nullptr;
    ZLHistogramCtrl* bar = nullptr;
};

TEST_F(HistogramTest, AQuarterOfTheCapacityIsAQuarterOfTheWidthAndTheLastPartFillsTheRest)
{
    SetShares();
    const auto spans = bar->PartSpans(400);
    ASSERT_EQ(spans.size(), 5u);
    // A span is (offset, width). 4/16 of 400 is 100, the two empty parts take no width, so part 3
    // starts at 100 and the last part gets the remaining 200.
    EXPECT_EQ(spans[0], std::make_pair(0, 100));
    EXPECT_EQ(spans[1], std::make_pair(100, 0));
    EXPECT_EQ(spans[3], std::make_pair(100, 100));
    EXPECT_EQ(spans[4], std::make_pair(200, 200));

    const wxBitmap painted = bar->RenderBar(wxSize(400, 28));
    ASSERT_TRUE(painted.IsOk());
    EXPECT_EQ(PixelAt(painted, 10, 14), *wxRED);
    EXPECT_EQ(PixelAt(painted, 150, 14), *wxCYAN);
    EXPECT_EQ(PixelAt(painted, 390, 14), *wxWHITE);
}

TEST_F(HistogramTest, ShrinkingKeepsEveryShare)
{
    SetShares();
    const auto wide = bar->PartSpans(400);
    const auto narrow = bar->PartSpans(200);
    // The shares give whole pixels at both widths (100 and 50, 200 and 100), so exact doubling
    // holds without a rounding tolerance.
    for (size_t i = 0; i < wide.size(); ++i) {
        EXPECT_EQ(narrow[i].first * 2, wide[i].first) << i;
        EXPECT_EQ(narrow[i].second * 2, wide[i].second) << i;
    }
}

TEST_F(HistogramTest, SharesBeyondTheWidthAreCutAndBadOnesCountAsNothing)
{
    bar->SetPartFraction(0, 0.8);
    bar->SetPartFraction(1, 0.8);
    bar->SetPartFraction(2, -1);
    bar->SetPartFraction(3, std::numeric_limits<double>::quiet_NaN());
    const auto spans = bar->PartSpans(100);
    // Part 0 takes 80 of 100 pixels. Part 1 asks for 80 too but gets the 20 that are left, which
    // leaves nothing for the last part to fill.
    EXPECT_EQ(spans[0], std::make_pair(0, 80));
    EXPECT_EQ(spans[1], std::make_pair(80, 20));
    EXPECT_EQ(spans[2].second, 0);
    EXPECT_EQ(spans[3].second, 0);
    EXPECT_EQ(spans[4].second, 0);
    // A missing index changes nothing.
    bar->SetPartFraction(7, 0.5);
    EXPECT_EQ(bar->GetPartCount(), 5u);
}

TEST(HistogramWithoutParts, PaintsNothingAndOwnsNoPattern)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bar");
    auto* bar = new ZLHistogramCtrl(frame, wxNullBitmap);
    // With no parts there is nothing to draw and the result is an invalid bitmap; one part without
    // a picture is enough to get a valid one.
    EXPECT_FALSE(bar->RenderBar(wxSize(100, 28)).IsOk());
    bar->AddPart(new ZlHistogramPart(nullptr));  // a missing picture still adds its part
    EXPECT_EQ(bar->GetPartCount(), 1u);
    EXPECT_TRUE(bar->RenderBar(wxSize(100, 28)).IsOk());
    EXPECT_EQ(bar->GetBestSize().GetHeight(), ZLHistogramCtrl::kDefaultHeight);
    frame->Destroy();
    PumpEvents();
}

}  // namespace
