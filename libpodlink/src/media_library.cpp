// Media lists read from the phone's media library (see media_library.h and
// the layout notes in libpodlink/README.md).
//
// Tables and columns read (all statements are fixed text):
//   item            item_pid, base_location_id, item_artist_pid, album_pid, genre_id
//   item_extra      item_pid, title, location, file_size, total_time_ms, media_kind
//   base_location   base_location_id, path (relative to the media root,
//                   "iTunes_Control/Music/F12"; id 0 is the empty path)
//   item_artist     item_artist_pid, item_artist
//   album           album_pid, album
//   genre           genre_id, genre
//   container       container_pid, name, is_hidden, smart_is_folder
//   container_item  container_pid, item_pid, position, container_item_pid
//   item_stats      item_pid, play_count_user, user_rating (optional: the
//                   counts are 0 without it)
// An item is on the phone when both its base location path and its file
// name are set; items only streamed or kept in the cloud have neither and
// are in no list. media_kind carries the same bits as the media type of the
// iTunes database, so the kinds of media_catalog.h apply unchanged.
#include "media_library.h"

#include "afc_backend.h"
#include "device_sqlite.h"
#include "media_common.h"

#include <cmath>
#include <unordered_map>
#include <vector>

namespace podlink {

const char kMediaLibraryPath[] = "/iTunes_Control/iTunes/MediaLibrary.sqlitedb";
const char kMediaLibraryGroup[] = "MediaLibraryDb";
const char kWalSuffix[] = "-wal";
const char kShmSuffix[] = "-shm";

namespace {

const char kNone[] = "(None)";

// How long a list waits while another connection to the same copy rebuilds
// the WAL index (the first reader of a copied WAL does that): lists of one
// device may be read on several threads at once.
const int kBusyMilliseconds = 10000;

const char kItemsSql[] =
    "SELECT i.item_pid, e.media_kind, e.title, e.location, e.file_size, e.total_time_ms, "
    "b.path, a.item_artist, al.album, g.genre "
    "FROM item i JOIN item_extra e ON e.item_pid = i.item_pid "
    "LEFT JOIN base_location b ON b.base_location_id = i.base_location_id "
    "LEFT JOIN item_artist a ON a.item_artist_pid = i.item_artist_pid "
    "LEFT JOIN album al ON al.album_pid = i.album_pid "
    "LEFT JOIN genre g ON g.genre_id = i.genre_id "
    "ORDER BY i.item_pid";

const char kStatsSql[] = "SELECT item_pid, play_count_user, user_rating FROM item_stats";

const char kContainersSql[] =
    "SELECT container_pid, name FROM container "
    "WHERE is_hidden = 0 AND smart_is_folder = 0 ORDER BY container_pid";

const char kMembersSql[] =
    "SELECT container_pid, item_pid FROM container_item "
    "ORDER BY container_pid, position, container_item_pid";

// One item of the library as the lists need it.
struct LibraryItem {
    int64_t pid = 0;
    uint32_t media_kind = 0;
    std::string title, location, device_path, artist, album, genre;
    uint64_t size = 0;
    uint64_t ms = 0;
    uint64_t plays = 0, rating = 0;
    bool on_phone = false;
};

uint64_t non_negative(int64_t value)
{
    return value > 0 ? uint64_t(value) : 0;
}

// Milliseconds stored as an integer or a real ("4999.0"); negative, NaN or
// absurd values count as 0.
uint64_t milliseconds(const DeviceQuery& rows, int column)
{
    const double value = rows.real(column);
    if (!std::isfinite(value) || value <= 0 || value > 1e15)
        return 0;
    return uint64_t(std::llround(value));
}

// "/" + base path + "/" + file name, the base path's own slashes at either
// end trimmed; "" when either part is missing.
std::string device_path_of(const std::optional<std::string>& base, const std::optional<std::string>& name)
{
    if (!base || !name || name->empty())
        return std::string();
    size_t first = base->find_first_not_of('/');
    if (first == std::string::npos)
        return std::string();
    size_t last = base->find_last_not_of('/');
    return "/" + base->substr(first, last - first + 1) + "/" + *name;
}

plist_t text_or(const std::string& text, const char* fallback)
{
    return plist_new_string(text.empty() ? fallback : text.c_str());
}

plist_t make_item(const LibraryItem& item)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "id", plist_new_uint(uint64_t(item.pid)));
    plist_dict_set_item(dict, "size", plist_new_uint(item.size));
    plist_dict_set_item(dict, "path", plist_new_string(item.device_path.c_str()));
    plist_dict_set_item(dict, "title", plist_new_string(item.title.c_str()));
    plist_dict_set_item(dict, "time", plist_new_uint(item.ms));
    plist_dict_set_item(dict, "artist", text_or(item.artist, kNone));
    plist_dict_set_item(dict, "album", text_or(item.album, kNone));
    plist_dict_set_item(dict, "genre", text_or(item.genre, kNone));
    plist_dict_set_item(dict, "rating", plist_new_uint(item.rating));
    plist_dict_set_item(dict, "plays", plist_new_uint(item.plays));
    return dict;
}

// Reads every item of the library in item order. False when the schema is
// not the one described above or the file is damaged.
bool read_items(DeviceDatabase& database, std::vector<LibraryItem>& items)
{
    DeviceQuery rows(database, kItemsSql);
    while (rows.next()) {
        LibraryItem item;
        item.pid = rows.integer(0);
        item.media_kind = uint32_t(rows.integer(1));
        item.title = rows.text(2).value_or(std::string());
        const std::optional<std::string> location = rows.text(3);
        item.location = location.value_or(std::string());
        item.size = non_negative(rows.integer(4));
        item.ms = milliseconds(rows, 5);
        item.device_path = device_path_of(rows.text(6), location);
        item.on_phone = !item.device_path.empty();
        item.artist = rows.text(7).value_or(std::string());
        item.album = rows.text(8).value_or(std::string());
        item.genre = rows.text(9).value_or(std::string());
        items.push_back(std::move(item));
    }
    if (rows.failed())
        return false;

    // Play counts and ratings are extras: a library without them still lists.
    std::unordered_map<int64_t, size_t> index;
    for (size_t i = 0; i < items.size(); ++i)
        index.emplace(items[i].pid, i);
    DeviceQuery stats(database, kStatsSql);
    while (stats.next()) {
        const auto found = index.find(stats.integer(0));
        if (found == index.end())
            continue;
        items[found->second].plays = non_negative(stats.integer(1));
        items[found->second].rating = non_negative(stats.integer(2));
    }
    return true;
}

std::string copy_path(const PodDeviceOps* ops)
{
    return cache_copy_path(ops, kMediaLibraryPath);
}

}  // namespace

bool uses_media_library(const PodDeviceOps* ops)
{
    return !database_group(ops, kMediaLibraryGroup).empty();
}

plist_t read_media_library_list(const std::string& path, MediaKind kind)
{
    DeviceDatabase database(path);
    if (!database.db())
        return nullptr;
    sqlite3_busy_timeout(database.db(), kBusyMilliseconds);
    std::vector<LibraryItem> items;
    if (!read_items(database, items) || items.empty())
        return nullptr;
    PlistOwner list(new_media_list());
    plist_t array = media_list_items(list.get());
    uint64_t number = 0, total = 0;
    for (const LibraryItem& item : items) {
        if (!item.on_phone || !media_type_in_kind(item.media_kind, item.location.c_str(), nullptr, kind))
            continue;
        plist_array_append_item(array, make_item(item));
        ++number;
        total += item.size;
    }
    set_media_list_counts(list.get(), number, total);
    return list.release();
}

plist_t read_media_library_playlists(const std::string& path)
{
    DeviceDatabase database(path);
    if (!database.db())
        return nullptr;
    sqlite3_busy_timeout(database.db(), kBusyMilliseconds);
    std::vector<LibraryItem> items;
    if (!read_items(database, items))
        return nullptr;
    std::unordered_map<int64_t, size_t> by_pid;
    for (size_t i = 0; i < items.size(); ++i)
        by_pid.emplace(items[i].pid, i);

    struct Playlist {
        std::string name;
        std::vector<size_t> members;  // indexes into items
    };
    std::vector<Playlist> playlists;
    std::unordered_map<int64_t, size_t> by_container;
    {
        DeviceQuery rows(database, kContainersSql);
        while (rows.next()) {
            if (!by_container.emplace(rows.integer(0), playlists.size()).second)
                continue;
            playlists.push_back({rows.text(1).value_or(std::string()), {}});
        }
        if (rows.failed())
            return nullptr;
    }
    if (playlists.empty())
        return nullptr;
    {
        DeviceQuery rows(database, kMembersSql);
        while (rows.next()) {
            const auto playlist = by_container.find(rows.integer(0));
            const auto item = by_pid.find(rows.integer(1));
            // Members not on the phone (streamed, in the cloud) cannot be
            // copied and are left out, as in the category lists.
            if (playlist == by_container.end() || item == by_pid.end() || !items[item->second].on_phone)
                continue;
            playlists[playlist->second].members.push_back(item->second);
        }
        if (rows.failed())
            return nullptr;
    }

    PlistOwner result(plist_new_array());
    for (const Playlist& playlist : playlists) {
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "name", plist_new_string(playlist.name.c_str()));
        plist_t array = plist_new_array();
        for (size_t member : playlist.members)
            plist_array_append_item(array, make_item(items[member]));
        plist_dict_set_item(entry, "number", plist_new_uint(playlist.members.size()));
        plist_dict_set_item(entry, "item", array);
        plist_array_append_item(result.get(), entry);
    }
    return result.release();
}

plist_t media_library_list(const PodDeviceOps* ops, MediaKind kind)
{
    if (!ops || !ops->cache_folder || !ops->cache_folder[0])
        return nullptr;
    return read_media_library_list(copy_path(ops), kind);
}

plist_t media_library_playlists(const PodDeviceOps* ops)
{
    if (!ops || !ops->cache_folder || !ops->cache_folder[0])
        return nullptr;
    return read_media_library_playlists(copy_path(ops));
}

}  // namespace podlink
