// The rows qff lists and exports: one CliRow per item of a category, read
// from a device slot the way the window's lists read it (media and picture
// item dictionaries, book catalogues, playlists, and the personal-data
// records), the --match / filter test, and the text and JSON forms of rows,
// devices and device information.
//
// Rows copy every text out of the slot; only `record` points into it (the
// personal-data record a row stands for), so a row is valid as long as the
// slot that built it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.h"
#include "device_slots.h"

struct CliRow {
    // Catalogue ("UserBook", "PurchaseBook") or playlist name; grouped
    // categories only.
    std::string group;
    // Media and pictures. `title` also names notes, bookmarks, conversations
    // and (as `name`) contacts.
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    std::string path;                  // device path; the file or folder to copy
    std::optional<uint64_t> size;      // bytes; absent when the item has none
    std::optional<uint64_t> duration;  // whole seconds; absent when none
    // Contacts: every value of a kind, joined with ';' as the device
    // library delivers them.
    std::string phones;
    std::string emails;
    std::string addresses;
    // Messages.
    std::string contact;
    uint64_t count = 0;
    // Notes (the note records carry no date yet; stays empty).
    std::string date;
    // Notes: the remaining texts the window's search looks at.
    std::string content;
    std::string content_type;
    // Bookmarks.
    std::string folder;
    std::string url;
    // Personal data: the record this row shows (ContactRecord, ChatRecord,
    // NoteRecord or BookmarkNode), owned by the device slot.
    void* record = nullptr;
};

// Every row of `category` on `slot`, in the window's order: list order for
// media and pictures, every catalogue / playlist in turn for books and
// playlists, contacts sorted by name, conversations and notes in list order,
// bookmarks depth-first (every node with an address, at any depth). A
// category the device lacks gives no rows.
std::vector<CliRow> BuildCliRows(const DeviceSlot& slot, CliCategory category);

// True when `row` passes --match and the filters of `options`. --match
// looks, lower-cased, for the lower-cased text in the title, artist or album
// (media and pictures) or in every column (personal data); --genre,
// --artist, --album, --catalog and --playlist compare whole texts,
// lower-cased.
bool CliRowMatches(const CliRow& row, CliRowShape shape, const CliOptions& options);

// Lower-case form of UTF-8 text, letter by letter (not only ASCII).
std::string CliLower(const std::string& utf8);

// Tab-separated lines of `rows` for `category` (see CliUsage(kList)). Tabs
// and line breaks inside a text become blanks so that every row stays one
// line of the documented columns.
void WriteCliRowsText(std::FILE* out, const std::vector<CliRow>& rows,
                      const CliCategoryInfo& category);
// The same rows as a JSON array of objects.
nlohmann::ordered_json CliRowsJson(const std::vector<CliRow>& rows,
                                   const CliCategoryInfo& category);

// The facts `info` shows, from the slot's device-information dictionary.
struct CliDeviceInfo {
    std::string udid;
    std::string name;
    std::string type;     // product type ("iPhone6,1"), "iPod" for a drive
    std::string version;  // system version
    std::string serial;
    uint64_t capacity = 0;
    uint64_t available = 0;
    uint64_t audio = 0;
    uint64_t video = 0;
    uint64_t photos = 0;
    uint64_t others = 0;
    // Camera-roll pictures and videos kept in iCloud only (not on the
    // phone, not listed); shown only when there are any.
    uint64_t cloud_only_pictures = 0;
};
CliDeviceInfo ReadCliDeviceInfo(const DeviceSlot& slot);

// "UDID\tname\ttype\tversion" per device.
void WriteCliDevicesText(std::FILE* out, const std::vector<CliDeviceInfo>& devices);
nlohmann::ordered_json CliDevicesJson(const std::vector<CliDeviceInfo>& devices);
// "key: value" lines; byte counts as integers followed by their size text.
void WriteCliInfoText(std::FILE* out, const CliDeviceInfo& info);
nlohmann::ordered_json CliInfoJson(const CliDeviceInfo& info);

// Writes a JSON document and a line feed. Text that is not valid UTF-8 is
// written with replacement characters rather than failing.
void WriteCliJson(std::FILE* out, const nlohmann::ordered_json& document);
