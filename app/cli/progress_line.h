// The progress line qff redraws in place on a terminal while it exports:
// item n of N, title, bytes done and total, rate and time left. Formatting
// and rate measurement only; the caller decides whether standard error is a
// terminal and writes the line. No toolkit, no device.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

struct CliProgressSnapshot {
    int item = 0;   // 1-based item being exported
    int items = 0;  // items in the export
    std::string title;
    uint64_t done_bytes = 0;      // bytes of the whole export written so far
    uint64_t total_bytes = 0;     // bytes of the whole export (0 when unknown)
    double bytes_per_second = 0;  // 0 while unknown
};

// One line of at most `width` - 1 display columns (the last column stays
// free so that the terminal never wraps), without line break:
//   "[3/15] Title  12.50MB of 40.00MB  2.10MB/s  0:13 left"
// The title is shortened first (ending in "..."), then the figures are
// dropped from the right. Wide (East Asian) characters count two columns.
std::string FormatProgressLine(const CliProgressSnapshot& snapshot, size_t width);

// "m:ss" below an hour, else "h:mm:ss".
std::string FormatTimeLeft(uint64_t seconds);

// Display columns of UTF-8 text (invalid bytes count one column each).
size_t DisplayWidth(const std::string& utf8);

// Transfer rate over the last few seconds, from samples of the running byte
// count. Not thread-safe: one owner feeds and reads it.
class RateMeter {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RateMeter(std::chrono::milliseconds window = std::chrono::seconds(5));
    // Records that `bytes` (a running total that only grows) were done at `now`.
    void Add(Clock::time_point now, uint64_t bytes);
    // Bytes per second over the window; 0 until two samples at least 200 ms
    // apart exist.
    double Rate() const;

  private:
    std::chrono::milliseconds window_;
    std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};
