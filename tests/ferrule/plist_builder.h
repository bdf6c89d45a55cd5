// Writes binary property lists object by object, for fixtures no property-
// list writer produces: nesting far beyond a parser's stack, containers
// shared by many references or referring to themselves, broken tables.
// Object references and table offsets are 4 bytes wide, big-endian.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ferrule_test {

class BinaryPlistBuilder {
public:
    uint32_t True() { return Add(std::string(1, '\x09')); }
    uint32_t Integer(uint64_t v) { return Add(std::string(1, '\x13') + Be64(v)); }
    uint32_t String(const std::string& ascii) {
        std::string o = Marker(0x50, ascii.size());
        o += ascii;
        return Add(std::move(o));
    }
    uint32_t Array(const std::vector<uint32_t>& items) {
        std::string o = Marker(0xA0, items.size());
        for (uint32_t r : items) o += Ref(r);
        return Add(o);
    }
    uint32_t Dict(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
        std::string o = Marker(0xD0, entries.size());
        for (const auto& e : entries) o += Ref(e.first);
        for (const auto& e : entries) o += Ref(e.second);
        return Add(o);
    }
    // A dictionary of string keys.
    uint32_t KeyedDict(const std::vector<std::pair<std::string, uint32_t>>& entries) {
        std::vector<std::pair<uint32_t, uint32_t>> refs;
        for (const auto& e : entries) refs.push_back({String(e.first), e.second});
        return Dict(refs);
    }
    // An array nested depth levels deep around a single true.
    uint32_t Nested(int depth) {
        uint32_t inner = True();
        for (int i = 0; i < depth; ++i) inner = Array({inner});
        return inner;
    }
    // Replaces object index (for references to objects added later).
    void Replace(uint32_t index, const std::vector<uint32_t>& items) {
        std::string o = Marker(0xA0, items.size());
        for (uint32_t r : items) o += Ref(r);
        objects_[index] = o;
    }

    std::string Build(uint32_t root) const {
        std::string out = "bplist00";
        std::vector<uint32_t> offsets;
        for (const std::string& o : objects_) {
            offsets.push_back(static_cast<uint32_t>(out.size()));
            out += o;
        }
        uint64_t table = out.size();
        for (uint32_t o : offsets) out += Ref(o);
        out += std::string(6, '\0');
        out += '\x04';  // offset size
        out += '\x04';  // reference size
        out += Be64(objects_.size()) + Be64(root) + Be64(table);
        return out;
    }

private:
    uint32_t Add(std::string object) {
        objects_.push_back(std::move(object));
        return static_cast<uint32_t>(objects_.size() - 1);
    }
    static std::string Ref(uint32_t v) {
        std::string s;
        for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    }
    static std::string Be64(uint64_t v) {
        std::string s;
        for (int i = 7; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    }
    static std::string Marker(unsigned type, size_t count) {
        if (count < 15) return std::string(1, static_cast<char>(type | count));
        return std::string(1, static_cast<char>(type | 0x0F)) + '\x12' + Ref(static_cast<uint32_t>(count));
    }

    std::vector<std::string> objects_;
};

// An XML property list of an array nested depth levels deep.
inline std::string NestedXml(int depth) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) x += "<array>";
    x += "<true/>";
    for (int i = 0; i < depth; ++i) x += "</array>";
    return x + "</plist>";
}

}  // namespace ferrule_test
