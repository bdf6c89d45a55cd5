// Iterative shape scans of binary and XML property lists; see
// plist_bounds.h for what they refuse and why.
//
// Binary layout (all integers big-endian): "bplist00", the objects, an
// offset table of num_objects entries of offset_size bytes, and a 32-byte
// trailer: 6 unused bytes, offset_size, ref_size, num_objects (8 bytes),
// root object index (8), offset table position (8). An object starts with a
// marker byte whose high nibble is its type; arrays (0xA), sets (0xC) and
// dictionaries (0xD) hold a count in the low nibble (0xF: an integer object
// follows with the count) and then count references of ref_size bytes (a
// dictionary: count key references, then count value references).
#include "plist_bounds.h"

#include <cstring>
#include <string>
#include <vector>

namespace ferrule {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

uint64_t BigEndian(const unsigned char* p, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryObjects {
public:
    BinaryObjects(const unsigned char* data, size_t length) : data_(data), length_(length) {}

    // Reads and checks the trailer and the offset table's position.
    bool ReadTrailer() {
        if (length_ < kHeaderSize + kTrailerSize || memcmp(data_, "bplist00", kHeaderSize) != 0) return false;
        const unsigned char* t = data_ + length_ - kTrailerSize;
        offset_size_ = t[6];
        ref_size_ = t[7];
        num_objects_ = BigEndian(t + 8, 8);
        root_ = BigEndian(t + 16, 8);
        uint64_t table = BigEndian(t + 24, 8);
        size_t trailer_at = length_ - kTrailerSize;
        if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
        if (num_objects_ == 0 || root_ >= num_objects_) return false;
        if (table < kHeaderSize || table >= trailer_at) return false;
        if (num_objects_ > (trailer_at - table) / offset_size_) return false;
        table_ = static_cast<size_t>(table);
        return true;
    }

    uint64_t num_objects() const { return num_objects_; }
    uint64_t root() const { return root_; }

    struct Object {
        bool container = false;
        size_t refs = 0;     // position of the first reference
        uint64_t count = 0;  // references (a dictionary's keys and values)
    };

    // Reads object index's marker and, for a container, where its
    // references are. False when the object or its references lie outside
    // the object area.
    bool Read(uint64_t index, Object* object) const {
        uint64_t offset = BigEndian(data_ + table_ + index * offset_size_, offset_size_);
        if (offset < kHeaderSize || offset >= table_) return false;
        size_t pos = static_cast<size_t>(offset);
        unsigned char marker = data_[pos++];
        unsigned type = marker >> 4;
        *object = Object();
        bool text = type == 0x5 || type == 0x6;
        if (type != 0xA && type != 0xC && type != 0xD && !text) return true;
        uint64_t n = marker & 0x0F;
        if (n == 0x0F) {
            if (pos >= table_ || (data_[pos] >> 4) != 0x1) return false;
            unsigned bytes = 1u << (data_[pos] & 0x0F);
            if (bytes > 8 || table_ - pos - 1 < bytes) return false;
            n = BigEndian(data_ + pos + 1, bytes);
            pos += 1 + bytes;
        }
        if (text) return TextWithoutNul(pos, n, type == 0x6 ? 2 : 1);
        uint64_t per_entry = type == 0xD ? 2 : 1;
        uint64_t room = (table_ - pos) / ref_size_;
        if (n > room / per_entry) return false;
        object->container = true;
        object->refs = pos;
        object->count = n * per_entry;
        return true;
    }

    // A string (ASCII, 1 byte per unit) or UTF-16 string (2 bytes per
    // unit) of units units at pos: inside the object area and without a
    // NUL unit. libplist aborts the process (an assertion) when such a
    // string or key is read back.
    bool TextWithoutNul(size_t pos, uint64_t units, unsigned unit_bytes) const {
        if (units > (table_ - pos) / unit_bytes) return false;
        for (uint64_t i = 0; i < units; ++i) {
            const unsigned char* unit = data_ + pos + i * unit_bytes;
            if (unit[0] == 0 && (unit_bytes == 1 || unit[1] == 0)) return false;
        }
        return true;
    }

    uint64_t Reference(size_t refs, uint64_t i) const { return BigEndian(data_ + refs + i * ref_size_, ref_size_); }

private:
    const unsigned char* data_;
    size_t length_;
    unsigned offset_size_ = 0;
    unsigned ref_size_ = 0;
    uint64_t num_objects_ = 0;
    uint64_t root_ = 0;
    size_t table_ = 0;
};

// Per-object results of the walk. Heights fit 16 bits because the walk
// never goes deeper than max_depth (at most a few thousand).
constexpr uint16_t kUnvisited = 0xFFFF;
constexpr uint16_t kOnPath = 0xFFFE;

uint64_t AddNodes(uint64_t a, uint64_t b, uint64_t cap) { return a > cap || b > cap - a ? cap + 1 : a + b; }

bool TagNameIs(const char* begin, const char* end, const char* name) {
    size_t n = strlen(name);
    return static_cast<size_t>(end - begin) == n && memcmp(begin, name, n) == 0;
}

// Position after the first occurrence of token at or after p, or null.
const char* After(const char* p, const char* end, const char* token) {
    size_t n = strlen(token);
    for (; end - p >= static_cast<ptrdiff_t>(n); ++p)
        if (memcmp(p, token, n) == 0) return p + n;
    return nullptr;
}

// Position of the first c at or after p outside double quotes, or null.
const char* FindUnquoted(const char* p, const char* end, char c) {
    bool quoted = false;
    for (; p < end; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == c && !quoted)
            return p;
    }
    return nullptr;
}

// True when an XML text holds a NUL byte or a character reference to
// U+0000 ("&#0;", "&#x00;"): either ends up inside a string or key, and
// libplist aborts the process (an assertion) when that is read back.
bool XmlHoldsNul(const char* p, size_t length) {
    if (memchr(p, 0, length)) return true;
    const char* end = p + length;
    while ((p = After(p, end, "&#")) != nullptr) {
        if (p < end && (*p == 'x' || *p == 'X')) ++p;
        const char* digits = p;
        while (p < end && *p == '0') ++p;
        if (p > digits && p < end && *p == ';') return true;
    }
    return false;
}

}  // namespace

bool CheckBinaryPlist(const char* bytes, size_t length, uint32_t max_depth, uint64_t max_nodes,
                      PlistShape* shape) {
    if (!bytes || max_depth >= kOnPath || max_nodes >= UINT32_MAX) return false;
    BinaryObjects objects(reinterpret_cast<const unsigned char*>(bytes), length);
    if (!objects.ReadTrailer()) return false;
    // A list without shared containers references every object at least
    // once, so it cannot have more objects than nodes.
    if (objects.num_objects() > max_nodes) return false;

    // Per object, once its subtree is done: its height (containers on the
    // longest way down, itself included) and the nodes libplist builds for
    // it. Shared objects are measured once and counted at every reference.
    const size_t n = static_cast<size_t>(objects.num_objects());
    std::vector<uint16_t> height(n, kUnvisited);
    std::vector<uint32_t> nodes(n, 0);
    struct Frame {
        uint64_t index;
        BinaryObjects::Object object;
        uint64_t next = 0;        // next reference to follow
        uint16_t highest = 0;     // highest child so far
        uint64_t below = 0;       // nodes below so far
    };
    std::vector<Frame> path;  // the open containers, at most max_depth

    // Settles a child of the innermost open container (or the root).
    PlistShape result;
    auto settle = [&](uint16_t h, uint64_t count) {
        if (path.empty()) {
            result.depth = h;
            result.nodes = count;
            return true;
        }
        Frame& parent = path.back();
        if (h > parent.highest) parent.highest = h;
        parent.below = AddNodes(parent.below, count, max_nodes);
        return parent.below <= max_nodes;
    };
    // Opens object index, or settles it at once when it holds nothing.
    auto open = [&](uint64_t index) {
        BinaryObjects::Object object;
        if (!objects.Read(index, &object)) return false;
        if (object.count == 0) {
            height[index] = object.container ? 1 : 0;
            nodes[index] = 1;
            return settle(height[index], 1);
        }
        if (path.size() + 1 > max_depth) return false;
        height[index] = kOnPath;
        Frame frame;
        frame.index = index;
        frame.object = object;
        path.push_back(frame);
        return true;
    };

    if (!open(objects.root())) return false;
    while (!path.empty()) {
        Frame& f = path.back();
        if (f.next < f.object.count) {
            uint64_t child = objects.Reference(f.object.refs, f.next++);
            if (child >= objects.num_objects()) return false;
            if (height[child] == kOnPath) return false;  // a reference cycle
            bool ok = height[child] == kUnvisited ? open(child) : settle(height[child], nodes[child]);
            if (!ok) return false;
            continue;
        }
        uint16_t h = static_cast<uint16_t>(f.highest + 1);
        uint64_t count = AddNodes(f.below, 1, max_nodes);
        if (count > max_nodes) return false;
        uint64_t done = f.index;
        path.pop_back();
        height[done] = h;
        nodes[done] = static_cast<uint32_t>(count);
        if (!settle(h, count)) return false;
    }
    if (shape) *shape = result;
    return true;
}

bool CheckXmlPlist(const char* bytes, size_t length, uint32_t max_depth, uint64_t max_nodes, PlistShape* shape) {
    if (!bytes || XmlHoldsNul(bytes, length)) return false;
    const char* p = bytes;
    const char* end = bytes + length;
    uint32_t depth = 0;
    PlistShape result;
    while (p < end) {
        const char* open = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(end - p)));
        if (!open) break;
        p = open + 1;
        if (p >= end) return false;
        if (*p == '?') {
            p = After(p, end, "?>");
        } else if (*p == '!') {
            if (end - p >= 3 && memcmp(p, "!--", 3) == 0) {
                p = After(p + 3, end, "-->");
            } else if (end - p >= 8 && memcmp(p, "![CDATA[", 8) == 0) {
                p = After(p + 8, end, "]]>");
            } else {
                // The document type, possibly with an internal subset.
                const char* close = FindUnquoted(p, end, '>');
                const char* subset = FindUnquoted(p, close ? close : end, '[');
                p = subset ? After(subset, end, "]>") : close ? close + 1 : nullptr;
            }
        } else {
            // A tag: its name runs to white space or '>'; an empty element
            // ends with "/>".
            const char* name = p;
            bool closing = *name == '/';
            if (closing) ++name;
            const char* name_end = name;
            while (name_end < end && !strchr(" \t\r\n<>", *name_end)) ++name_end;
            const char* close = FindUnquoted(name_end, end, '>');
            if (!close) return false;
            bool empty = !closing && close[-1] == '/';
            if (empty && name_end == close) --name_end;  // "<array/>"
            bool container = TagNameIs(name, name_end, "array") || TagNameIs(name, name_end, "dict");
            if (closing) {
                if (container && depth > 0) --depth;
            } else if (!TagNameIs(name, name_end, "plist")) {
                if (++result.nodes > max_nodes) return false;
                if (container && !empty) {
                    if (++depth > max_depth) return false;
                    if (depth > result.depth) result.depth = depth;
                }
            }
            p = close + 1;
        }
        if (!p) return false;  // an unterminated comment, section or declaration
    }
    if (shape) *shape = result;
    return true;
}

bool PlistWithinBounds(const char* bytes, size_t length) {
    if (length >= kHeaderSize && memcmp(bytes, "bplist00", kHeaderSize) == 0)
        return CheckBinaryPlist(bytes, length, kMaxPlistDepth, kMaxPlistNodes);
    return CheckXmlPlist(bytes, length, kMaxPlistDepth, kMaxPlistNodes);
}

}  // namespace ferrule
