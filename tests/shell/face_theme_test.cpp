// The face file loader, the theme picture loader and the bitmap utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <string>

#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "face_table.h"
#include "theme_images.h"

namespace {

// Tests the face table and the theme bitmap helpers through their public functions. The face tests
// write XML to a temporary file, load it with LoadFaceFile and read the result back with
// LookupFace; the table is shared state, so the fixture clears it before and after each test. The
// theme tests point the loader at an archive and put a counting log target in place while they
// run. The bitmap tests need no archive: they build tiny images in memory and check single pixels.
std::string WriteTemp(const std::string& name, const std::string& text)
{
    // The process id keeps test programs running at the same time from overwriting each other's
    // files. Within one run the name must be unique.
    const std::string path = wxFileName::GetTempDir().ToStdString() + "/qff-" + std::to_string(::getpid()) + "-" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is returned.
    std::ofstream(path) << text;
    return path;
}

class FaceFileTest : public ::testing::Test {
protected:
    void SetUp() override { ClearFaceTable(); }
    void TearDown() override { ClearFaceTable(); }
};

TEST_F(FaceFileTest, AttributesFillTheRecordUnderItsPath)
{
    // Each case has a key of its own, so one cannot disturb another; only the two dup elements
    // share a key, on purpose.
    const std::string path = WriteTemp("face1.xml",
        "<face><menu><text-normal-colour x=\"12\" y=\"34\" width=\"56\" size=\"9\"/></menu>"
        "<a><b><c X=\"7\" x=\"3\"/></b></a><bare><inner y=\"4\"/></bare>"
        "<dup x=\"1\"/><dup x=\"2\"/><junk x=\"12abc\" y=\"abc\" width=\"-3\">text</junk></face>");
    EXPECT_EQ(0, LoadFaceFile(path));
    const auto colour = LookupFace("/face/menu/text-normal-colour");
    ASSERT_TRUE(colour);
    EXPECT_EQ(12, colour->x);
    EXPECT_EQ(34, colour->y);
    EXPECT_EQ(56, colour->width);
    // The attribute is called size, not x, y or width, so its value lands in the fourth field.
    EXPECT_EQ(9, colour->extra);
    // The first three numbers double as red, green and blue.
    EXPECT_EQ(wxColour(12, 34, 56), FaceRecordColour(*colour));

    // "X" is not "x": it sets the fourth value. Three levels under the root
    // give a key of four names.
    const auto nested = LookupFace("/face/a/b/c");
    ASSERT_TRUE(nested);
    EXPECT_EQ(3, nested->x);
    EXPECT_EQ(7, nested->extra);

    EXPECT_FALSE(LookupFace("/face/bare"));  // no attributes, no record
    EXPECT_TRUE(LookupFace("/face/bare/inner"));
    EXPECT_EQ(2, LookupFace("/face/dup")->x);  // the later element wins
    const auto junk = LookupFace("/face/junk");
    // Numbers are read as far as they go: "12abc" gives 12, "abc" gives 0, and a minus sign is
    // kept in the record.
    EXPECT_EQ(12, junk->x);
    EXPECT_EQ(0, junk->y);
    EXPECT_EQ(-3, junk->width);
    // As a colour each value is cut to one byte, so -3 becomes 256 - 3 = 253.
    EXPECT_EQ(wxColour(12, 0, 253), FaceRecordColour(*junk));
    EXPECT_FALSE(LookupFace("/face/missing"));
    EXPECT_EQ(*wxRED, FaceColour("/face/missing", *wxRED));
    // The stored 9 wins over the fallback of 10.
    EXPECT_EQ(9, FaceFontSize("/face/menu/text-normal-colour", 10));
    std::remove(path.c_str());
}

TEST_F(FaceFileTest, SyntaxErrorOnLineSevenKeepsEarlierRecords)
{
    const std::string path = WriteTemp("face7.xml",
        "<face>\n"
        "  <one x=\"1\"/>\n"
        "  <two x=\"2\"/>\n"
        "  <three x=\"3\"/>\n"
        "  <four x=\"4\"/>\n"
        "  <five x=\"5\"/>\n"
        "  <six x=\"6\" <<broken/>\n"
        "  <seven x=\"7\"/>\n"
        "</face>\n");
    ::testing::internal::CaptureStderr();
    // A syntax error still returns 0, unlike a file that cannot be opened, which returns -1. The
    // error shows only on stderr.
    EXPECT_EQ(0, LoadFaceFile(path));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find(" at line 7 ->" + path + "\n")) << errors;
    // One line break means one message: the parser must not go on and report follow-up errors.
    EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
    // The list stops at five. Element six is the broken one, and the test makes no promise about
    // it.
    for (const char* key : {"/face/one", "/face/two", "/face/three", "/face/four", "/face/five"})
        EXPECT_TRUE(LookupFace(key)) << key;
    EXPECT_FALSE(LookupFace("/face/seven"));
    std::remove(path.c_str());
}

// Every open element keeps its whole path: a file nested 300,000 levels
// deep took gigabytes and minutes. The parse stops at 64 levels, keeping
// what came before.
TEST_F(FaceFileTest, DeepNestingStopsTheParseAndKeepsEarlierRecords)
{
    std::string text = "<face><first x=\"1\"/>";
    // The elements are never closed, so the text is malformed as well. Looking for "nested too
    // deep" below proves that the depth limit ended the parse and not the missing end tags.
    for (int i = 0; i < 300000; ++i)
        text += "<n x=\"2\">";
    const std::string path = WriteTemp("face-deep.xml", text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(0, LoadFaceFile(path));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("nested too deep")) << errors;
    EXPECT_TRUE(LookupFace("/face/first"));
    std::string deepest = "/face";
    // The root is level 1 and the loop adds 63 names, which makes exactly 64 levels; one more "/n"
    // is level 65 and must be absent.
    for (int i = 1; i < 64; ++i)
        deepest += "/n";
    EXPECT_TRUE(LookupFace(deepest)) << "64 levels are read";
    EXPECT_FALSE(LookupFace(deepest + "/n"));
    std::remove(path.c_str());
}

TEST_F(FaceFileTest, RecordsSplitAcrossReadBlocksAreRead)
{
    // Far longer than one 1024-byte block, so elements straddle blocks.
    std::string text = "<face>";
    // Elements of 20 to 24 characters add up to about 7,000 bytes, so the file crosses six block
    // boundaries.
    for (int i = 0; i < 300; ++i)
        text += "<item" + std::to_string(i) + " x=\"" + std::to_string(i) + "\" y=\"1\"/>";
    text += "</face>";
    const std::string path = WriteTemp("facebig.xml", text);
    EXPECT_EQ(0, LoadFaceFile(path));
    for (int i = 0; i < 300; ++i) {
        const auto record = LookupFace("/face/item" + std::to_string(i));
        ASSERT_TRUE(record) << i;
        // The value equals the index, so a number cut at a block boundary, such as 12 read for
        // 123, would be noticed.
        EXPECT_EQ(i, record->x);
    }
    std::remove(path.c_str());
}

TEST_F(FaceFileTest, MissingFileLeavesTableEmpty)
{
    EXPECT_EQ(-1, LoadFaceFile("/nonexistent/face.xml"));
    EXPECT_FALSE(LookupFace("/face/menu/text-normal-colour"));
}

// Counts every message that reaches the active log target.
class CountingLog : public wxLog {
public:
    int messages = 0;

protected:
    // Overriding the record-level hook counts every level alike and drops the text, so nothing is
    // printed.
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++messages; }
};

class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterThemeHandlers();
        // The log target is a member of the fixture and SetActiveTarget does not take a copy.
        // TearDown has to put the previous target back, or the toolkit would keep a pointer to a
        // destroyed object.
        previous_ = wxLog::SetActiveTarget(&log_);
        SetThemeArchivePath(QFF_THEME_ARCHIVE);
    }
    void TearDown() override
    {
        wxLog::SetActiveTarget(previous_);
        SetThemeArchivePath(wxEmptyString);
    }
    CountingLog log_;
    wxLog* previous_ = nullptr;
};

// Every picture the program asks for, with the size the layouts rely on
// (0 x 0: any size).
struct Picture {
    const char* name;
    int width;
    int height;
};

// A row can fix one side only: title_bg.png is 0 x 20, so any width passes but the height must be
// 20.
const Picture kPictures[] = {
    {"application/application.png", 0, 0},
    {"image/border/border_bg.png", 0, 0},
    {"image/border/title_border_bg.png", 5, 20},
    {"image/border/tool_border_bg.png", 5, 42},
    {"image/border/top_border_bg.png", 0, 0},
    {"image/title/title_bg.png", 0, 20},
    {"image/title/icon.png", 16, 16},
    {"image/tool/tool_bg.png", 0, 42},
    {"image/status/status_bg.png", 0, 30},
    {"image/client/device-info/percentage_audio.png", 0, 28},
    {"image/client/device-info/percentage_video.png", 0, 28},
    {"image/client/device-info/percentage_photo.png", 0, 28},
    {"image/client/device-info/percentage_others.png", 0, 28},
    {"image/client/device-info/percentage_available.png", 0, 28},
    {"image/client/picture-view/unload_picture.png", 100, 100},
};

TEST_F(ThemeTest, EveryPictureOfTheDefaultThemeLoads)
{
    static const char* const kNames[] = {
#include "theme_names.inc"
    };
    for (const char* name : kNames) {
        // The caller owns the returned bitmap, hence the unique_ptr. ThemeBitmap, used further
        // down, returns by value and signals failure with a bitmap that is not Ok.
        std::unique_ptr<wxBitmap> bitmap(LoadThemeBitmap(name));
        ASSERT_TRUE(bitmap) << name;
        EXPECT_TRUE(bitmap->IsOk()) << name;
    }
    // The names come from an included list, so the count is pinned: a list that lost entries would
    // otherwise pass with fewer checks.
    EXPECT_EQ(75u, sizeof kNames / sizeof kNames[0]);
    for (const Picture& picture : kPictures) {
        const wxBitmap bitmap = ThemeBitmap(picture.name);
        ASSERT_TRUE(bitmap.IsOk()) << picture.name;
        if (picture.width > 0) {
            EXPECT_EQ(picture.width, bitmap.GetWidth()) << picture.name;
        }
        if (picture.height > 0) {
            EXPECT_EQ(picture.height, bitmap.GetHeight()) << picture.name;
        }
    }
    for (const char* name : kNames) {
        if (std::string(name).find("/navigation/") == std::string::npos)
            continue;
        EXPECT_EQ(wxSize(16, 16), ThemeBitmap(name).GetSize()) << name;
    }
}

TEST_F(ThemeTest, MissingPictureOrArchiveGivesNoBitmapAndNoLog)
{
    EXPECT_EQ(nullptr, LoadThemeBitmap("image/none/missing.png"));
    EXPECT_FALSE(ThemeBitmap("image/none/missing.png").IsOk());
    SetThemeArchivePath("/nonexistent/default.zip");
    // This picture exists in the real archive, so the null result comes from the archive path and
    // not from the name.
    EXPECT_EQ(nullptr, LoadThemeBitmap("image/title/icon.png"));
    EXPECT_FALSE(ThemeBitmap("image/title/icon.png").IsOk());
    // Messages still held back are delivered first, so that they are counted.
    wxLog::FlushActive();
    EXPECT_EQ(0, log_.messages);
}

wxBitmap Solid(int width, int height, const wxColour& colour)
{
    wxBitmap bitmap(width, height);
    // Drawing on the DC changes the bitmap selected into it; Clear fills the whole area with the
    // background brush.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    return bitmap;
}

wxBitmap Quadrants()
{
    // 4 x 4: red left half, blue right half, green bottom-right quarter.
    wxImage image(4, 4);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
            // The order of the tests matters: the left half is red in all four rows, and y only
            // decides for x of 2 or more. So (2, 1) is blue and (2, 2) is green.
            if (x < 2)
                image.SetRGB(x, y, 255, 0, 0);
            else if (y < 2)
                image.SetRGB(x, y, 0, 0, 255);
            else
                image.SetRGB(x, y, 0, 255, 0);
        }
    return wxBitmap(image);
}

TEST(BitmapUtilities, CropAndSliceCopyTheRequestedArea)
{
    const wxBitmap source = Quadrants();
    const wxImage crop = CropBitmap(source, 2, 2, 2, 2).ConvertToImage();
    EXPECT_EQ(2, crop.GetWidth());
    EXPECT_EQ(255, crop.GetGreen(0, 0));
    // The slice begins at the top row: its (0, 0) is source (2, 0), blue, and its (1, 3) is source
    // (3, 3), green.
    const wxImage slice = SliceBitmap(source, 2, 2, 4).ConvertToImage();
    EXPECT_EQ(wxSize(2, 4), slice.GetSize());
    EXPECT_EQ(255, slice.GetBlue(0, 0));
    EXPECT_EQ(255, slice.GetGreen(1, 3));
    // Past the edge: clipped; outside: null.
    EXPECT_EQ(wxSize(1, 4), CropBitmap(source, 3, 0, 5, 9).GetSize());
    EXPECT_FALSE(CropBitmap(source, 9, 9, 2, 2).IsOk());
}

TEST(BitmapUtilities, TileRepeatsFromTheCornerAndClipsTheLastRowAndColumn)
{
    // Neither side is a multiple of the 4 x 4 tile: the width splits into 4 + 4 + 2 and the height
    // into 4 + 2, so both edges need clipping.
    wxBitmap target = Solid(10, 6, *wxBLACK);
    TileBitmap(target, Quadrants());
    const wxImage tiled = target.ConvertToImage();
    for (int x : {0, 4, 8})
        EXPECT_EQ(255, tiled.GetRed(x, 0)) << x;
    for (int x : {2, 6})
        EXPECT_EQ(255, tiled.GetBlue(x, 0)) << x;
    EXPECT_EQ(255, tiled.GetRed(9, 5));    // x 9 -> source x 1
    EXPECT_EQ(255, tiled.GetBlue(6, 4));   // y 4 -> source y 0
    EXPECT_EQ(255, tiled.GetGreen(7, 3));
}

TEST(BitmapUtilities, FillPaintsTheWholeTargetWithThePattern)
{
    wxBitmap target = Solid(8, 8, *wxBLACK);
    // A 3 x 3 pattern on 8 pixels leaves a strip of 2. Any pixel missed there stays black, with
    // green 0 instead of 200.
    FillBitmap(target, Solid(3, 3, wxColour(10, 200, 30)));
    const wxImage filled = target.ConvertToImage();
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            ASSERT_EQ(200, filled.GetGreen(x, y)) << x << "," << y;
}

TEST(BitmapUtilities, MaskBecomesAlpha)
{
    wxImage image(3, 1);
    image.SetRGB(0, 0, 255, 0, 255);
    image.SetRGB(1, 0, 10, 10, 10);
    image.SetRGB(2, 0, 255, 0, 255);
    image.SetMaskColour(255, 0, 255);
    MaskToAlpha(image);
    // The mask has to go once the alpha channel carries the same information: pixels in the mask
    // colour get alpha 0, the others 255.
    EXPECT_FALSE(image.HasMask());
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(0, image.GetAlpha(0, 0));
    EXPECT_EQ(255, image.GetAlpha(1, 0));
    EXPECT_EQ(0, image.GetAlpha(2, 0));

    wxImage plain(2, 2);  // no mask: unchanged
    MaskToAlpha(plain);
    EXPECT_FALSE(plain.HasAlpha());
}

} // namespace
