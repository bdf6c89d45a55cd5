// Formatting of qff's progress line and its rate meter.
#include "progress_line.h"

#include <cstdio>
#include <vector>

namespace {

// Size text as the window shows sizes: 1024-based, two decimals.
std::string Size(uint64_t bytes) {
    const double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024;
    char buffer[32];
    // Only zero bytes print without decimals; even one byte goes through the KB branch and prints
    // "0.00KB".
    const double value = static_cast<double>(bytes);
    if (value >= kGB)
        std::snprintf(buffer, sizeof buffer, "%.2fGB", value / kGB);
    else if (value >= kMB)
        std::snprintf(buffer, sizeof buffer, "%.2fMB", value / kMB);
    else if (bytes > 0)
        std::snprintf(buffer, sizeof buffer, "%.2fKB", value / kKB);
    else
        std::snprintf(buffer, sizeof buffer, "0KB");
    return buffer;
}

// Decodes one UTF-8 sequence at `at`; returns its length (1 for an invalid
// byte, whose code point is then U+FFFD).
size_t Decode(const std::string& text, size_t at, uint32_t& code) {
    // The caller must pass `at` below text.size(). The cast matters where char is signed: a byte
    // such as 0xC3 would be negative and fail the comparisons below.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        code = 0xFFFD;
        return 1;
    }
    // A sequence cut off by the end of the text counts as one invalid byte, so the loop below
    // never reads past the end.
    if (at + length > text.size()) {
        code = 0xFFFD;
        return 1;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    // A wrong byte gives up only the lead, so the caller resumes at the next byte and loses no
    // valid character.
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            code = 0xFFFD;
            return 1;
        }
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

// U+FFFD falls outside the wide ranges, so a replaced invalid byte takes one column here and in
// FitText alike.
size_t CodeWidth(uint32_t code) {
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return 0;
    if (code >= 0x300 && code <= 0x36F)  // combining marks
        return 0;
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
                      (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The longest prefix of `text` that fits in `columns`, with control
// characters dropped.
std::string FitText(const std::string& text, size_t columns) {
    std::string out;
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t length = Decode(text, at, code);
        const size_t width = CodeWidth(code);
        if (code < 0x20 || code == 0x7F) {
            at += length;
            continue;
        }
        // A wide character that needs two columns ends the text even if one is free. A combining
        // mark has width 0 and still passes when the columns are full, so it stays with its
        // letter.
        if (used + width > columns) break;
        // Length 1 tells an invalid byte from a real U+FFFD in the text, which is three bytes long
        // and is copied as it stands.
        out.append(code == 0xFFFD && length == 1 ? std::string("\xEF\xBF\xBD")
                                                 : text.substr(at, length));
        used += width;
        at += length;
    }
    return out;
}

}  // namespace

size_t DisplayWidth(const std::string& utf8) {
    size_t width = 0;
    // Decode returns at least 1 even for bad input, so this loop always moves on.
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code = 0;
        at += Decode(utf8, at, code);
        width += CodeWidth(code);
    }
    return width;
}

std::string FormatTimeLeft(uint64_t seconds) {
    char buffer[48];
    // 3725 seconds give 1, 2 and 5, printed as "1:02:05"; 65 seconds print as "1:05".
    const unsigned long long h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu", h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%llu:%02llu", m, s);
    return buffer;
}

std::string FormatProgressLine(const CliProgressSnapshot& snapshot, size_t width) {
    // Also keeps the unsigned subtraction below from wrapping when the width is 0.
    if (width < 2) return std::string();
    const size_t columns = width - 1;

    const std::string counter =
        "[" + std::to_string(snapshot.item) + "/" + std::to_string(snapshot.items) + "] ";
    // Figures in the order they are given up when the line is too narrow.
    std::vector<std::string> figures;
    // The total is never shown below the bytes done. When it is unknown (0) it equals them, and no
    // time left is computed.
    const uint64_t total =
        snapshot.total_bytes > snapshot.done_bytes ? snapshot.total_bytes : snapshot.done_bytes;
    // Without any byte figure (an HTML document being written) the line
    // shows the item alone.
    if (total > 0) figures.push_back(Size(snapshot.done_bytes) + " of " + Size(total));
    if (snapshot.bytes_per_second > 0) {
        figures.push_back(Size(static_cast<uint64_t>(snapshot.bytes_per_second)) + "/s");
        if (total > snapshot.done_bytes) {
            // With 27.5MB left at 2.10MB/s this is about 13.1 seconds, rounded to "0:13".
            const double left =
                static_cast<double>(total - snapshot.done_bytes) / snapshot.bytes_per_second;
            figures.push_back(FormatTimeLeft(static_cast<uint64_t>(left + 0.5)) + " left");
        }
    }

    const size_t kMinTitle = 12;
    // "[3/15] " takes 7 columns and the header's three figures 41, so with 12 for the title they
    // need 60. At 59 the time left goes, leaving 22 for the title. An empty list always returns,
    // so the loop ends and pop_back has an element to remove.
    for (;;) {
        std::string tail;
        for (const std::string& figure : figures) tail += "  " + figure;
        const size_t fixed = DisplayWidth(counter) + DisplayWidth(tail);
        if (fixed + kMinTitle <= columns || figures.empty()) {
            const size_t room = columns > fixed ? columns - fixed : 0;
            std::string title = snapshot.title;
            // The dots use three of the columns, so a room of three or less gets a plain cut. A
            // title that fits still passes through FitText to lose its control characters.
            if (DisplayWidth(title) > room)
                title = room > 3 ? FitText(title, room - 3) + "..." : FitText(title, room);
            else
                title = FitText(title, room);
            // The last cut matters when the counter alone is too wide: four columns leave "[3/1".
            return FitText(counter + title + tail, columns);
        }
        figures.pop_back();
    }
}

RateMeter::RateMeter(std::chrono::milliseconds window) : window_(window) {}

void RateMeter::Add(Clock::time_point now, uint64_t bytes) {
    // The oldest sample goes only when the next one is already a full window old, so the span kept
    // still covers the window. With 5 seconds and one sample a second, the sample at 6 drops the
    // one at 0 and keeps 1 to 6. Two samples always stay, even after a long pause.
    samples_.emplace_back(now, bytes);
    while (samples_.size() > 2 && now - samples_[1].first >= window_) samples_.pop_front();
}

double RateMeter::Rate() const {
    if (samples_.size() < 2) return 0;
    // Only the two ends count, which averages out bursts between them.
    const auto& first = samples_.front();
    const auto& last = samples_.back();
    const double seconds = std::chrono::duration<double>(last.first - first.first).count();
    // A very short span would give wild rates, and a falling count would wrap the unsigned
    // difference. Returning 0 makes FormatProgressLine leave out both rate and time left.
    if (seconds < 0.2 || last.second < first.second) return 0;
    return static_cast<double>(last.second - first.second) / seconds;
}
