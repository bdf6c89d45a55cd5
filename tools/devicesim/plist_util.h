// Small helpers over libplist shared by the simulator's services: an owner
// that frees a node on every path, and typed readers that answer an empty
// value when a node is missing or of another type.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace devicesim {

struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
// Owns one plist node (and its children).
using Plist = std::unique_ptr<void, PlistFree>;

// The text of a string node; "" for null or any other type.
inline std::string string_of(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    char* s = nullptr;
    plist_get_string_val(node, &s);
    std::string out = s ? s : "";
    free(s);
    return out;
}

// The value of an unsigned integer node; 0 for null or any other type.
inline uint64_t uint_of(plist_t node) {
    uint64_t v = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &v);
    return v;
}

// The same for an entry of a dictionary (dict may be null or not a dictionary).
inline plist_t dict_item(plist_t dict, const char* key) {
    return dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
}
inline std::string string_item(plist_t dict, const char* key) { return string_of(dict_item(dict, key)); }
inline uint64_t uint_item(plist_t dict, const char* key) { return uint_of(dict_item(dict, key)); }

}  // namespace devicesim
