// The length check of itunesdb_check.h. Layouts, as libgpod reads them:
//   "mhod": +4 header length, +8 total length, +12 type; a string mhod
//           has its string's length at header + 4 and the string at
//           header + 16 (little-endian).
//   "SLst" (in the mhod of type 51): +8 number of rules (big-endian); the
//           rules start at +136; each rule has its value's length at +52
//           (big-endian) and the value after it, at +56.
//   Chapter data (the mhod of type 17), big-endian atoms of (size, tag, ...)
//           12 bytes after the header: "sean" with the number of chapters
//           plus one at +12, then one 20-byte "chap" per chapter with its
//           number of parts at +12, each part (size, tag, ...) followed by
//           the next; a "name" part has a 16-bit length of UTF-16 units at
//           +20 and the text at +22. libgpod trusts both counts, and moves
//           on by each part's size: a zero size or a missing "chap" keeps
//           it looping in place up to four billion times.
#include "itunesdb_check.h"

#include <cstdint>

namespace podlink {
namespace {

uint32_t le32(const std::string& b, uint64_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

uint32_t be32(const std::string& b, uint64_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// The mhod types libgpod reads as strings (track fields, sort keys and the
// album list's names).
bool is_string_type(uint32_t type)
{
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9:  // title ... category
    case 12: case 13: case 14:                                        // composer, grouping, description
    case 18: case 19: case 20: case 21: case 22: case 23: case 24:   // subtitle ... keywords
    case 27: case 28: case 29: case 30: case 31:                      // sort keys
    case 200: case 201: case 202: case 300:                           // album list
        return true;
    default:
        return false;
    }
}

uint32_t be16(const std::string& b, uint64_t at)
{
    return uint32_t(uint8_t(b[at])) << 8 | uint32_t(uint8_t(b[at + 1]));
}

bool tag_at(const std::string& b, uint64_t at, const char* tag)
{
    return at + 4 <= b.size() && b.compare(at, 4, tag) == 0;
}

const uint32_t kChapterDataType = 17;
const uint32_t kSmartRulesType = 51;

// Walks chapter data as libgpod does, within the mhod [body, end); false
// when libgpod would allocate beyond it or loop without moving on.
bool chapters_fit(const std::string& b, uint64_t body, uint64_t end)
{
    uint64_t at = body + 12;
    if (!tag_at(b, at + 4, "sean"))
        return true;  // libgpod reads no chapters then
    if (at + 20 > end)
        return false;
    const uint32_t count = be32(b, at + 12);
    if (count == 0)
        return false;  // libgpod's count minus one would be 4294967295
    at += 20;
    // Every chapter and part takes at least 8 bytes of the chunk, so the
    // loops end within (end - body) / 8 steps.
    for (uint32_t chapter = 1; chapter < count; ++chapter) {
        if (at + 20 > end || !tag_at(b, at + 4, "chap"))
            return false;
        const uint32_t parts = be32(b, at + 12);
        at += 20;
        for (uint32_t part = 0; part < parts; ++part) {
            if (at + 8 > end)
                return false;
            const uint64_t size = be32(b, at);
            if (size < 8 || at + size > end)
                return false;
            if (tag_at(b, at + 4, "name")) {
                if (at + 22 > end || at + 22 + 2 * uint64_t(be16(b, at + 20)) > end)
                    return false;
            }
            at += size;
        }
    }
    return true;
}

bool smart_rules_fit(const std::string& b, uint64_t slst)
{
    const uint64_t size = b.size();
    if (slst + 136 > size || b.compare(slst, 4, "SLst") != 0)
        return true;  // no rule block: libgpod reads no rule either
    const uint32_t rules = be32(b, slst + 8);
    uint64_t rule = slst + 136;
    // Every rule takes at least 56 bytes, so this ends within size / 56 steps.
    for (uint32_t i = 0; i < rules && rule + 56 <= size; ++i) {
        const uint64_t length = be32(b, rule + 52);
        if (rule + 56 + length > size)
            return false;
        rule += 56 + length;
    }
    return true;
}

}  // namespace

bool database_lengths_fit(const std::string& b)
{
    const uint64_t size = b.size();
    for (size_t at = b.find("mhod"); at != std::string::npos; at = b.find("mhod", at + 1)) {
        if (at + 16 > size)
            break;
        const uint64_t header = le32(b, at + 4);
        const uint64_t total = le32(b, at + 8);
        const uint32_t type = le32(b, at + 12);
        if (at + total > size)
            continue;  // libgpod refuses this chunk before reading into it
        if (is_string_type(type)) {
            if (header > total || at + header + 8 > size)
                return false;
            const uint64_t length = le32(b, at + header + 4);
            if (header + 16 + length > total)
                return false;
        } else if (type == kSmartRulesType) {
            if (!smart_rules_fit(b, at + header))
                return false;
        } else if (type == kChapterDataType) {
            if (!chapters_fit(b, at + header, at + total))
                return false;
        }
    }
    return true;
}

}  // namespace podlink
