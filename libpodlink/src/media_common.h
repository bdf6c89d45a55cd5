// Helpers shared by the media, photo, book and voice-memo readers: local
// database copies read whole, property lists parsed from bytes (with the
// limits of device_plist.h), the RAII owner of plist trees, and the item and
// list shapes every list of the AFC backend returns. SQLite databases are
// opened with device_sqlite.h. Nothing here touches the device.
#pragma once

#include "device_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace podlink {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
// Owns a plist tree; release() hands it to the caller.
using PlistOwner = std::unique_ptr<void, PlistFree>;

// Largest property-list file the readers take (catalogues, purchase files,
// the voice-memo manifest): a catalogue of 10,000 books is a few megabytes.
constexpr uint64_t kMaxPlistFileBytes = 64u * 1024 * 1024;

// Reads a local file whole. False when it cannot be read or is larger than
// max_bytes (out is then empty).
bool read_local_file(const std::string& path, std::string& out, uint64_t max_bytes = kMaxPlistFileBytes);

// Reads and parses a local property-list file (parse_plist_bytes); null when
// unreadable, malformed or beyond the bounds of device_plist.h.
plist_t read_plist_file(const std::string& path);

// A dictionary's string value, or nullopt when the key is missing or not a
// string.
std::optional<std::string> dict_string(plist_t dict, const char* key);
// A dictionary's unsigned value (also a non-negative real, truncated), or
// nullopt.
std::optional<uint64_t> dict_uint(plist_t dict, const char* key);
// A dictionary's value when the node is a dictionary of that kind; null
// otherwise. The node stays owned by dict.
plist_t dict_child(plist_t dict, const char* key, plist_type type);

// Appends key -> copy of source's value under source_key, or default_value
// (consumed) when source has no such key. Values keep their stored types.
void dict_copy_or(plist_t target, const char* key, plist_t source, const char* source_key,
                  plist_t default_value);

// A new MediaList {"number": 0, "total": 0, "item": []}.
plist_t new_media_list();
// The "item" array of a MediaList (owned by the list).
plist_t media_list_items(plist_t list);
// Sets "number" and "total" of a MediaList.
void set_media_list_counts(plist_t list, uint64_t number, uint64_t total);

// The last path component without its extension ("" for "").
std::string stem_of_path(const std::string& path);

// Formats seconds since 1970 as local time "%Y/%m/%d %H:%M:%S".
std::string local_time_text(int64_t seconds);

}  // namespace podlink
