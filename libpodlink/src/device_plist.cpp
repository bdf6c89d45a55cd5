// The bounds check of device property lists (see device_plist.h).
//
// Binary lists ("bplist00"), all integers big-endian: a 32-byte trailer at
// the end holds, from its byte 6, the size of one offset-table entry, the
// size of one object reference, the object count (8 bytes), the root
// object's index (8 bytes) and the offset table's position (8 bytes). Each
// object starts with a marker byte: type in the high nibble, a count in the
// low one (0xF: the count follows as an integer object 0x1n of 2^n bytes).
// Arrays (0xA) and sets (0xC) hold count references, dictionaries (0xD)
// count key references followed by count value references. The scan walks
// the reference graph from the root with an explicit stack, computing for
// each object once its depth and the node count it expands to, exactly as
// libplist 2.2 would build the tree.
//
// XML lists: libplist 2.2 reads them with its own tokenizer, whose rules
// (comments, <? ?>, DOCTYPE, quoted attribute text, text elements with
// comments and CDATA inside) the scan below follows step by step, keeping
// the path of open <dict> and <array> elements as libplist does. Where
// libplist would stop with an error, so does the scan, with the depth
// reached so far.
#include "device_plist.h"

#include <cstring>
#include <vector>

namespace podlink {
namespace {

// ---------------------------------------------------------------------------
// Binary lists

uint64_t read_be(const uint8_t* p, unsigned n)
{
    // libplist reads the last eight bytes of a longer integer.
    if (n > 8) {
        p += n - 8;
        n = 8;
    }
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i)
        value = value << 8 | p[i];
    return value;
}

bool power_of_two_size(uint8_t n)
{
    return n == 1 || n == 2 || n == 4 || n == 8;
}

class BinaryScan {
public:
    BinaryScan(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool within_limits()
    {
        if (size_ < 8 + 32)
            return false;
        const uint8_t* trailer = data_ + size_ - 32;
        offset_size_ = trailer[6];
        ref_size_ = trailer[7];
        const uint64_t objects = read_be(trailer + 8, 8);
        const uint64_t root = read_be(trailer + 16, 8);
        const uint64_t table = read_be(trailer + 24, 8);
        // Writers use entry sizes of 1, 2, 4 or 8 bytes; libplist would read
        // other sizes past their bytes.
        if (!power_of_two_size(offset_size_) || !power_of_two_size(ref_size_))
            return false;
        if (objects == 0 || objects > kMaxPlistNodes || root >= objects)
            return false;
        if (table < 8 || table >= size_ - 32 || objects > (size_ - 32 - table) / offset_size_)
            return false;
        table_ = table;
        objects_ = objects;
        depth_.assign(size_t(objects), kUnvisited);
        nodes_.assign(size_t(objects), 0);
        return walk(uint32_t(root));
    }

private:
    static constexpr uint16_t kUnvisited = 0;
    static constexpr uint16_t kOnPath = 0xFFFF;

    // One container being walked: where its references start and how many.
    struct Frame {
        uint32_t index;
        uint64_t refs_at;
        uint64_t refs;
        uint64_t next = 0;
        uint16_t deepest_child = 0;
        uint64_t nodes = 1;
    };

    // Reads the header of object index. A container yields its references;
    // anything else is a leaf (refs 0). False where libplist would refuse
    // the object's bounds.
    bool open(uint32_t index, uint64_t* refs_at, uint64_t* refs, bool* container) const
    {
        const uint64_t offset = read_be(data_ + table_ + uint64_t(index) * offset_size_, offset_size_);
        if (offset >= table_)
            return false;
        uint64_t p = offset;
        const uint8_t marker = data_[p++];
        const uint8_t type = marker & 0xF0;
        *container = type == 0xA0 || type == 0xC0 || type == 0xD0;
        *refs = 0;
        const bool text = type == 0x50 || type == 0x60;
        if (!*container && !text)
            return true;
        uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            if (p >= table_ || (data_[p] & 0xF0) != 0x10)
                return false;
            const unsigned n = 1u << (data_[p] & 0x0F);
            ++p;
            if (n > table_ - p)
                return false;
            count = read_be(data_ + p, n);
            p += n;
        }
        if (text)
            return text_without_nul(p, count, type == 0x60 ? 2 : 1);
        const uint64_t per_entry = type == 0xD0 ? 2 : 1;
        if (count > (table_ - p) / ref_size_ / per_entry)
            return false;
        *refs_at = p;
        *refs = count * per_entry;
        return true;
    }

    // A string (ASCII, 1 byte per unit) or UTF-16 string (2 bytes per
    // unit) at p: inside the object area and without a NUL unit. libplist
    // aborts the process (an assertion) when such a string or key is read
    // back.
    bool text_without_nul(uint64_t p, uint64_t units, unsigned unit_bytes) const
    {
        if (units > (table_ - p) / unit_bytes)
            return false;
        for (uint64_t i = 0; i < units; ++i) {
            const uint8_t* unit = data_ + p + i * unit_bytes;
            if (unit[0] == 0 && (unit_bytes == 1 || unit[1] == 0))
                return false;
        }
        return true;
    }

    bool walk(uint32_t root)
    {
        std::vector<Frame> path;
        if (!enter(root, path))
            return false;
        while (!path.empty()) {
            Frame& top = path.back();
            if (top.next < top.refs) {
                const uint64_t child = read_be(data_ + top.refs_at + top.next * ref_size_, ref_size_);
                ++top.next;
                if (child >= objects_)
                    return false;
                const uint32_t c = uint32_t(child);
                if (depth_[c] == kOnPath)
                    return false;  // a reference loop; libplist refuses it too
                if (depth_[c] == kUnvisited) {
                    if (path.size() >= kMaxPlistDepth)
                        return false;
                    if (!enter(c, path))
                        return false;
                    continue;
                }
                if (!add_child(path, c))
                    return false;
                continue;
            }
            const Frame done = top;
            path.pop_back();
            depth_[done.index] = uint16_t(done.deepest_child + 1);
            nodes_[done.index] = done.nodes;
            if (!path.empty() && !add_child(path, done.index))
                return false;
        }
        return depth_[root] <= kMaxPlistDepth && nodes_[root] <= kMaxPlistNodes;
    }

    // Starts object index: a leaf is finished at once (and added to the
    // frame on top, if any), a container gets a frame of its own.
    bool enter(uint32_t index, std::vector<Frame>& path)
    {
        uint64_t refs_at = 0, refs = 0;
        bool container = false;
        if (!open(index, &refs_at, &refs, &container))
            return false;
        if (!container) {
            depth_[index] = 1;
            nodes_[index] = 1;
            return path.empty() || add_child(path, index);
        }
        depth_[index] = kOnPath;
        Frame frame;
        frame.index = index;
        frame.refs_at = refs_at;
        frame.refs = refs;
        path.push_back(frame);
        return true;
    }

    // Adds a finished child to the frame on top of path. The child's subtree
    // hangs below that frame's level (path.size()), so the two together
    // must fit the depth bound.
    bool add_child(std::vector<Frame>& path, uint32_t child)
    {
        Frame& parent = path.back();
        if (path.size() + depth_[child] > kMaxPlistDepth)
            return false;
        if (depth_[child] > parent.deepest_child)
            parent.deepest_child = depth_[child];
        parent.nodes += nodes_[child];
        return parent.nodes <= kMaxPlistNodes;
    }

    const uint8_t* data_;
    size_t size_;
    uint8_t offset_size_ = 0;
    uint8_t ref_size_ = 0;
    uint64_t table_ = 0;
    uint64_t objects_ = 0;
    std::vector<uint16_t> depth_;  // kUnvisited, kOnPath, or the finished depth
    std::vector<uint64_t> nodes_;  // expanded node count of finished objects
};

// ---------------------------------------------------------------------------
// XML lists: the steps of libplist 2.2's tokenizer (xplist.c), in the same
// order and with the same bounds checks.

class XmlScan {
public:
    XmlScan(const char* data, size_t size) : pos_(data), end_(data + size) {}

    bool within_limits()
    {
        run();
        return depth_ok_ && nodes_ <= kMaxPlistNodes;
    }

private:
    bool at_end() const { return pos_ >= end_; }

    void skip_ws()
    {
        while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\t' || *pos_ == '\r' || *pos_ == '\n'))
            ++pos_;
    }

    void find_char(char c, bool skip_quotes)
    {
        while (pos_ < end_ && *pos_ != c) {
            if (skip_quotes && c != '"' && *pos_ == '"') {
                ++pos_;
                find_char('"', false);
                if (pos_ >= end_ || *pos_ != '"')
                    return;
            }
            ++pos_;
        }
    }

    void find_str(const char* str, size_t len, bool skip_quotes)
    {
        while (end_ - pos_ > ptrdiff_t(len)) {
            if (std::strncmp(pos_, str, len) == 0)
                break;
            if (skip_quotes && *pos_ == '"') {
                ++pos_;
                find_char('"', false);
                if (pos_ >= end_ || *pos_ != '"')
                    return;
            }
            ++pos_;
        }
    }

    void find_next(const char* chars, bool skip_quotes)
    {
        while (pos_ < end_) {
            if (skip_quotes && *pos_ == '"') {
                ++pos_;
                find_char('"', false);
                if (pos_ >= end_ || *pos_ != '"')
                    return;
            }
            if (*pos_ != '\0' && std::strchr(chars, *pos_))
                return;
            ++pos_;
        }
    }

    // The content of a text element up to its closing tag (libplist's
    // get_text_parts). False where libplist reports an error.
    bool skip_text(const std::string& tag)
    {
        skip_ws();
        for (;;) {
            find_char('<', false);
            if (pos_ >= end_ || *pos_ != '<')
                return false;
            ++pos_;
            if (pos_ >= end_)
                return false;
            if (*pos_ == '!') {
                ++pos_;
                if (end_ - pos_ <= 1)
                    return false;
                if (pos_[0] == '-' && pos_[1] == '-') {
                    pos_ += 2;
                    find_str("-->", 3, false);
                    if (end_ - pos_ < 3 || std::strncmp(pos_, "-->", 3) != 0)
                        return false;
                    pos_ += 3;
                } else if (*pos_ == '[') {
                    ++pos_;
                    if (end_ - pos_ <= 8 || std::strncmp(pos_, "CDATA[", 6) != 0)
                        return false;
                    pos_ += 6;
                    find_str("]]>", 3, false);
                    if (end_ - pos_ < 3 || std::strncmp(pos_, "]]>", 3) != 0)
                        return false;
                    pos_ += 3;
                } else {
                    return false;
                }
            } else if (*pos_ == '/') {
                break;
            } else {
                return false;
            }
        }
        ++pos_;
        if (end_ - pos_ <= ptrdiff_t(tag.size()) || std::strncmp(pos_, tag.c_str(), tag.size()) != 0)
            return false;
        pos_ += tag.size();
        skip_ws();
        if (pos_ >= end_ || *pos_ != '>')
            return false;
        ++pos_;
        return true;
    }

    // Walks the input until libplist would be done or stop with an error.
    // As in libplist, `parent` is the node new nodes are added to: the root
    // once there is one, then each open <dict> or <array>; a closing tag
    // moves it up, and libplist stops when it moves above the root.
    void run()
    {
        std::vector<char> path;  // open elements: 'p' <plist>, 'd' <dict>, 'a' <array>
        uint32_t parent = 0;     // tree depth of the parent node; 0 before the root
        bool have_root = false;
        while (pos_ < end_) {
            skip_ws();
            if (pos_ >= end_)
                return;
            if (*pos_ != '<')
                return;
            ++pos_;
            if (pos_ >= end_)
                return;
            if (*pos_ == '?') {
                find_str("?>", 2, true);
                if (end_ - pos_ < 2 || std::strncmp(pos_, "?>", 2) != 0)
                    return;
                pos_ += 2;
                continue;
            }
            if (*pos_ == '!') {
                if (end_ - pos_ > 3 && std::strncmp(pos_, "!--", 3) == 0) {
                    pos_ += 3;
                    find_str("-->", 3, false);
                    if (end_ - pos_ < 3 || std::strncmp(pos_, "-->", 3) != 0)
                        return;
                    pos_ += 3;
                } else if (end_ - pos_ > 8 && std::strncmp(pos_, "!DOCTYPE", 8) == 0) {
                    pos_ += 8;
                    bool embedded = false;
                    while (pos_ < end_) {
                        find_next(" \t\r\n[>", true);
                        if (pos_ >= end_)
                            return;
                        if (*pos_ == '[') {
                            embedded = true;
                            break;
                        }
                        if (*pos_ == '>') {
                            ++pos_;
                            break;
                        }
                        skip_ws();
                    }
                    if (embedded) {
                        find_str("]>", 2, true);
                        if (end_ - pos_ < 2 || std::strncmp(pos_, "]>", 2) != 0)
                            return;
                        pos_ += 2;
                    }
                } else {
                    return;
                }
                continue;
            }

            const char* name = pos_;
            find_next(" \r\n\t<>", false);
            if (pos_ >= end_)
                return;
            std::string tag(name, size_t(pos_ - name));
            const size_t tag_len = tag.size();
            if (*pos_ != '>')
                find_next("<>", true);
            if (pos_ >= end_ || *pos_ != '>')
                return;
            const bool empty = *(pos_ - 1) == '/';
            if (empty && size_t(pos_ - name - 1) < tag_len)
                tag.resize(size_t(pos_ - name - 1));
            // libplist copies the name with strncpy and compares it as a C
            // string: a NUL byte ends it.
            tag.resize(std::strlen(tag.c_str()));
            ++pos_;

            if (tag == "plist") {
                if ((path.empty() && have_root) || empty)
                    return;
                path.push_back('p');
                continue;
            }
            if (tag == "/plist") {
                if (path.empty() || path.back() != 'p')
                    return;
                path.pop_back();
                continue;
            }
            const char kind = tag == "dict" ? 'd' : tag == "array" ? 'a' : 0;
            if (!kind) {
                if (tag == "integer" || tag == "real" || tag == "true" || tag == "false" ||
                    tag == "string" || tag == "key" || tag == "data" || tag == "date") {
                    if (!empty && !skip_text(std::string(name, tag_len)))
                        return;
                } else if (!tag.empty() && tag[0] == '/') {
                    if (path.empty() || (tag != "/dict" && tag != "/array") ||
                        path.back() != tag[1])
                        return;
                    path.pop_back();
                    if (--parent == 0)
                        return;
                    continue;
                } else {
                    return;
                }
            }
            // A new node, at one level below its parent (the root at 1).
            if (++nodes_ > kMaxPlistNodes)
                return;
            const uint32_t depth = parent + 1;
            if (depth > kMaxPlistDepth) {
                depth_ok_ = false;
                return;
            }
            if (!have_root) {
                have_root = true;
                if (!kind)
                    return;
                parent = 1;
            }
            if (kind && !empty) {
                path.push_back(kind);
                parent = depth;
            }
        }
    }

    const char* pos_;
    const char* end_;
    bool depth_ok_ = true;
    uint64_t nodes_ = 0;
};

// True when an XML text holds a NUL byte or a character reference to
// U+0000 ("&#0;", "&#x00;"): either ends up inside a string or key, and
// libplist aborts the process (an assertion) when that is read back.
bool xml_holds_nul(const char* p, size_t size)
{
    if (std::memchr(p, 0, size))
        return true;
    const char* end = p + size;
    for (; end - p >= 2; ++p) {
        if (p[0] != '&' || p[1] != '#')
            continue;
        const char* q = p + 2;
        if (q < end && (*q == 'x' || *q == 'X'))
            ++q;
        const char* digits = q;
        while (q < end && *q == '0')
            ++q;
        if (q > digits && q < end && *q == ';')
            return true;
    }
    return false;
}

}  // namespace

bool plist_within_limits(const char* data, size_t size)
{
    if (!data)
        return false;
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0)
        return BinaryScan(reinterpret_cast<const uint8_t*>(data), size).within_limits();
    return !xml_holds_nul(data, size) && XmlScan(data, size).within_limits();
}

plist_t parse_plist_bytes(const std::string& bytes)
{
    if (bytes.empty() || bytes.size() > UINT32_MAX || !plist_within_limits(bytes.data(), bytes.size()))
        return nullptr;
    plist_t root = nullptr;
    if (bytes.compare(0, 8, "bplist00") == 0)
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &root);
    else
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
    return root;
}

}  // namespace podlink
