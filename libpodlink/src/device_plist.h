// Property lists that come from the device (book catalogues, purchase files
// and records, the voice-memo manifest) and the walks over parsed lists.
//
// libplist's parsers and its release and copy functions recurse once per
// nesting level and know no limit: a list nested 100,000 levels deep
// overflows the stack. A binary list may also reference one object from
// many places, and libplist copies the object for every reference, so a
// small file can expand into billions of nodes. Every list from the device
// is therefore scanned first, without recursion, and handed to libplist
// only when its nesting depth and its expanded node count are within the
// bounds below. A list with a NUL character inside a string or key is
// refused too: libplist 2.2 asserts (ends the process) when it reads such a
// string back.
//
// On a parsed array, plist_array_get_item(i) walks the array from its
// start, so index loops are quadratic; walk arrays and dictionaries with
// for_each_array_item / for_each_dict_item instead.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace podlink {

// Deepest nesting accepted (the root is level 1). The device's lists nest
// fewer than ten levels; 512 levels cost libplist's recursions a few
// hundred kilobytes of stack at most, well inside any thread's stack.
constexpr uint32_t kMaxPlistDepth = 512;

// Most nodes a parsed list may have, counting a shared binary object once
// per reference. A catalogue of 10,000 books is about 400,000 nodes; the
// bound leaves ten times that while keeping the parsed tree under about
// half a gigabyte.
constexpr uint64_t kMaxPlistNodes = 4000000;

// True when the bytes, parsed by libplist as a binary list (when they begin
// with "bplist00") or as XML, would give a tree within the bounds above.
// Malformed input that libplist would refuse may pass or fail; it is never
// read beyond size bytes. Runs in time linear in the input, in bounded
// memory, without recursion.
bool plist_within_limits(const char* data, size_t size);

// Parses property-list bytes from the device: binary when they begin with
// "bplist00", else XML. Returns a new tree the caller frees with
// plist_free(), or null when the bytes are malformed or beyond the bounds.
plist_t parse_plist_bytes(const std::string& bytes);

// Calls fn(item) for every item of an array in order; fn returns false to
// stop. Does nothing when array is null or not an array.
template <typename Fn>
void for_each_array_item(plist_t array, Fn fn)
{
    if (!array || plist_get_node_type(array) != PLIST_ARRAY)
        return;
    plist_array_iter it = nullptr;
    plist_array_new_iter(array, &it);
    if (!it)
        return;
    struct IterFree {
        void* it;
        ~IterFree() { std::free(it); }
    } release{it};
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, it, &item);
        if (!item || !fn(item))
            break;
    }
}

// Calls fn(key, value) for every entry of a dictionary in stored order; fn
// returns false to stop. key is valid only during the call.
template <typename Fn>
void for_each_dict_item(plist_t dict, Fn fn)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (!it)
        return;
    struct IterFree {
        void* it;
        ~IterFree() { std::free(it); }
    } release{it};
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        if (!key)
            break;
        struct KeyFree {
            char* key;
            ~KeyFree() { std::free(key); }
        } release_key{key};
        if (!fn(static_cast<const char*>(key), value))
            break;
    }
}

}  // namespace podlink
