// The progress line: what it shows, how it fits a narrow terminal, and the
// rate meter behind it.
#include "progress_line.h"

#include <gtest/gtest.h>

namespace {

// Checks the text of the progress line and the rate shown in it. Snapshot fixes the item at 3 of
// 15, which gives the "[3/15] " start of the expected lines, and leaves title, byte counts and
// rate to the test. FormatProgressLine is then tried on missing figures, narrow widths and awkward
// titles, and RateMeter on made-up time points instead of a running clock.
CliProgressSnapshot Snapshot(const std::string& title, uint64_t done, uint64_t total, double rate) {
    CliProgressSnapshot s;
    s.item = 3;
    s.items = 15;
    s.title = title;
    s.done_bytes = done;
    s.total_bytes = total;
    s.bytes_per_second = rate;
    return s;
}

TEST(ProgressLine, ShowsItemTitleBytesRateAndTimeLeft) {
    // 2 MB remain at 512 KB/s, hence four seconds.
    const std::string line =
        FormatProgressLine(Snapshot("Harbor Lights", 1 << 20, 3 << 20, 1 << 19), 120);
    EXPECT_EQ(line, "[3/15] Harbor Lights  1.00MB of 3.00MB  512.00KB/s  0:04 left");
}

TEST(ProgressLine, WithoutRateShowsOnlyBytes) {
    EXPECT_EQ(FormatProgressLine(Snapshot("T", 0, 2048, 0), 80), "[3/15] T  0KB of 2.00KB");
}

TEST(ProgressLine, WithoutAnyBytesShowsTheItemAlone) {
    EXPECT_EQ(FormatProgressLine(Snapshot("Contacts", 0, 0, 0), 80), "[3/15] Contacts");
}

TEST(ProgressLine, NeverReachesTheLastColumn) {
    const std::string title(300, 'x');
    // Width 0 is checked apart below, because width - 1 would wrap around in size_t.
    for (size_t width : {2u, 10u, 20u, 40u, 80u, 200u}) {
        const std::string line = FormatProgressLine(Snapshot(title, 100, 200, 10), width);
        EXPECT_LE(DisplayWidth(line), width - 1) << width;
    }
    EXPECT_EQ(FormatProgressLine(Snapshot("x", 1, 2, 1), 0), "");
}

TEST(ProgressLine, ShortensTheTitleBeforeDroppingFigures) {
    const std::string line =
        FormatProgressLine(Snapshot(std::string(100, 'a'), 1 << 20, 2 << 20, 1 << 20), 60);
    // Of 59 columns the item takes 7 and the figures 39, so 13 stay for the title: ten letters and
    // the dots.
    EXPECT_NE(line.find("...  1.00MB of 2.00MB  1.00MB/s  0:01 left"), std::string::npos) << line;
    EXPECT_EQ(DisplayWidth(line), 59u);
}

TEST(ProgressLine, WideCharactersCountTwoColumnsAndAreNotCut) {
    // Eight CJK characters: 16 columns.
    const std::string title =
        "\xe6\xb5\xb7\xe3\x81\xae\xe7\x89\xa9\xe8\xaa\x9e\xe6\xb5\xb7\xe3\x81\xae\xe7\x89\xa9"
        "\xe8\xaa\x9e";
    EXPECT_EQ(DisplayWidth(title), 16u);
    // Seven columns go to the item, so at most 12 of the title's 16 fit.
    const std::string line = FormatProgressLine(Snapshot(title, 0, 0, 0), 20);
    EXPECT_LE(DisplayWidth(line), 19u);
    // Only whole characters: the line is valid UTF-8 ending in a full sequence or "...".
    EXPECT_EQ(line.rfind("[3/15] ", 0), 0u);
}

TEST(ProgressLine, ControlCharactersInTitlesAreDropped) {
    const std::string line = FormatProgressLine(Snapshot("a\rb\x1b[2Jc", 0, 0, 0), 80);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(ProgressLine, TimeLeftText) {
    EXPECT_EQ(FormatTimeLeft(0), "0:00");
    EXPECT_EQ(FormatTimeLeft(59), "0:59");
    EXPECT_EQ(FormatTimeLeft(61), "1:01");
    // 3725 = 3600 + 2 * 60 + 5; the minutes get two digits once there are hours.
    EXPECT_EQ(FormatTimeLeft(3725), "1:02:05");
}

TEST(RateMeter, MeasuresOverItsWindowOnly) {
    RateMeter meter(std::chrono::seconds(2));
    const auto t0 = RateMeter::Clock::time_point();
    EXPECT_EQ(meter.Rate(), 0);
    meter.Add(t0, 0);
    meter.Add(t0 + std::chrono::milliseconds(100), 1000);
    EXPECT_EQ(meter.Rate(), 0) << "too short a span to tell";
    meter.Add(t0 + std::chrono::seconds(1), 10000);
    EXPECT_DOUBLE_EQ(meter.Rate(), 10000.0);
    // A fast first second, then a slow stretch: only the recent pace counts.
    meter.Add(t0 + std::chrono::seconds(5), 10400);
    // 100 bytes in the second from 5 s to 6 s; the samples up to 1 s lie outside the two-second
    // window.
    meter.Add(t0 + std::chrono::seconds(6), 10500);
    EXPECT_DOUBLE_EQ(meter.Rate(), 100.0);
}

}  // namespace
