// Media lists of the AFC backend: music (with store purchases), movies,
// podcasts, TV shows, audiobooks, ringtones and playlists. The lists share
// the table's parse of the cached database (afc_table.h) and only read it, so
// they may run on several threads at once.
#include "media_catalog.h"

#include "afc_backend.h"
#include "afc_table.h"
#include "media_common.h"
#include "media_library.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace podlink {
namespace {

// Builds the plist lists that the AFC slots return, from one of two sources: the media library
// when uses_media_library says so, otherwise the parsed database of table_media_database. On the
// database route build_media_list walks the tracks, track_in_kind picks those of the wanted kind
// and make_track_item copies them into plist nodes, so a finished list no longer depends on the
// database. There list_music also merges purchases from two cached property lists into the same
// list and raises its counts. Returned trees belong to the caller, while an array obtained through
// media_list_items stays owned by its list.
const char kNone[] = "(None)";

std::string lower_extension(const std::string& location)
{
    const size_t dot = location.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string ext = location.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char holding a non-ASCII byte can have.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

plist_t string_or(const char* text, const char* fallback)
{
    return plist_new_string(text && *text ? text : fallback);
}

}  // namespace

std::string track_device_path(const Itdb_Track* track)
{
    if (!track || !track->ipod_path)
        return std::string();
    // ":iPod_Control:Music:F00:ABCD.mp3" becomes "/iPod_Control/Music/F00/ABCD.mp3": the leading
    // colon supplies the leading slash.
    std::string path = track->ipod_path;
    std::replace(path.begin(), path.end(), ':', '/');
    return path;
}

bool media_type_in_kind(uint32_t type, const char* location, const char* filetype, MediaKind kind)
{
    if (!location || !std::strchr(location, '.'))
        return false;
    // Types are compared as whole values, not tested bit by bit. 66 is 64 + 2, yet it counts as a
    // TV show and not also as a movie; a combination that is not listed, such as 3, is in neither
    // music nor movies.
    switch (kind) {
    case kKindMusic:
        return type == 1 || type == 32;
    case kKindMovies:
        return type == 2 || type == 1024;
    case kKindPodcasts:
        return type == 4 || type == 6;
    case kKindTvShows:
        return type == 64 || type == 66;
    case kKindAudiobooks: {
        if (type == 8)
            return true;
        // The semicolons force a match on the whole extension: "M4B" gives ";m4b;" and matches,
        // while "m4" gives ";m4;" and an empty extension ";;", which do not. As the type plays no
        // part here, a type 1 file ending in ".m4b" is in both the music and the audiobook list.
        const std::string probe = ";" + lower_extension(location) + ";";
        return std::strstr(";m4b;", probe.c_str()) != nullptr;
    }
    case kKindRingtones:
        return type == 0x4000;
    case kKindOwnBooks:
    case kKindPurchasedBooks: {
        if (type != 0x400000 && type != 0x800000)
            return false;
        // A null file type counts as not purchased, so such a book lands in kKindOwnBooks.
        // Comparing the flag with the requested kind puts a book in exactly one of the two lists.
        const bool purchased = filetype && std::strstr(filetype, "Purchase");
        return purchased == (kind == kKindPurchasedBooks);
    }
    }
    return false;
}

bool track_in_kind(const Itdb_Track* track, MediaKind kind)
{
    if (!track)
        return false;
    return media_type_in_kind(track->mediatype, track->ipod_path, track->filetype, kind);
}

plist_t make_track_item(const Itdb_Track* track)
{
    plist_t item = plist_new_dict();
    plist_dict_set_item(item, "id", plist_new_uint(track->id));
    plist_dict_set_item(item, "size", plist_new_uint(track->size));
    plist_dict_set_item(item, "path", plist_new_string(track_device_path(track).c_str()));
    plist_dict_set_item(item, "title", plist_new_string(track->title ? track->title : ""));
    // A negative length is raised to 0 first; converted directly, -1 would become
    // 18446744073709551615.
    plist_dict_set_item(item, "time", plist_new_uint(uint64_t(std::max<int32_t>(track->tracklen, 0))));
    // A missing or empty artist, album or genre shows as "(None)", whereas a missing title stays
    // an empty string.
    plist_dict_set_item(item, "artist", string_or(track->artist, kNone));
    plist_dict_set_item(item, "album", string_or(track->album, kNone));
    plist_dict_set_item(item, "genre", string_or(track->genre, kNone));
    plist_dict_set_item(item, "rating", plist_new_uint(track->rating));
    plist_dict_set_item(item, "plays", plist_new_uint(track->playcount));
    return item;
}

plist_t build_media_list(const Itdb_iTunesDB* db, MediaKind kind)
{
    // An empty GList is a null pointer, so a database without tracks ends here with null instead
    // of an empty list.
    if (!db || !db->tracks)
        return nullptr;
    plist_t list = new_media_list();
    plist_t items = media_list_items(list);
    uint64_t number = 0;
    uint64_t total = 0;
    for (GList* gl = db->tracks; gl; gl = gl->next) {
        const Itdb_Track* track = static_cast<const Itdb_Track*>(gl->data);
        if (!track_in_kind(track, kind))
            continue;
        plist_array_append_item(items, make_track_item(track));
        ++number;
        total += track->size;
    }
    // new_media_list starts both counts at 0, so they must be written once the loop has finished.
    // Here number equals the length of the item array.
    set_media_list_counts(list, number, total);
    return list;
}

namespace {

// Purchases recorded in "/Purchases/MobileDB/TrackData.plist". Returns the
// number of entries (skipped ones included); appends the items whose media
// asset the device describes with a nonzero size.
uint64_t read_track_data_purchases(const PodDeviceOps* ops, const std::string& local, plist_t items,
                                   uint64_t& total)
{
    // root owns the whole tree; entries and the nodes passed to the callback are borrowed from it,
    // so it has to outlive the loop.
    PlistOwner root(read_plist_file(local));
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT || plist_dict_get_size(root.get()) == 0)
        return 0;
    plist_t entries = dict_child(root.get(), "contentInfoByXMLFilename", PLIST_DICT);
    if (!entries || plist_dict_get_size(entries) == 0)
        return 0;

    AfcChain chain(ops->value);
    // Declared after chain, the lock is destroyed before the connection it was built on, and it
    // spans all the size queries below.
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    // Each entry costs a device round trip: at most kMaxWalkEntries are read.
    WalkBudget budget;
    uint64_t count = 0;
    for_each_dict_item(entries, [&](const char*, plist_t entry) {
        if (!budget.take())
            return false;
        // Counting comes before the checks, so with three entries of which one has no file on the
        // device, the function returns 3 but appends two items.
        ++count;
        const std::optional<std::string> asset =
            dict_string(dict_child(entry, "com.apple.iTunesStore.downloadInfo", PLIST_DICT),
                        "mediaAssetFilename");
        if (!asset || asset->empty())
            return true;
        const std::string path = "/Purchases/" + *asset;
        const std::optional<uint64_t> size = query_file_info(chain.afc(), path).size_value();
        if (!size || *size == 0)
            return true;
        plist_t item = plist_new_dict();
        dict_copy_or(item, "id", entry, "itemId", plist_new_uint(0));
        // The size is the one the device reports for the asset, not a value from the entry, and
        // the same number goes into total.
        plist_dict_set_item(item, "size", plist_new_uint(*size));
        plist_dict_set_item(item, "path", plist_new_string(path.c_str()));
        dict_copy_or(item, "title", entry, "itemName", plist_new_string(""));
        dict_copy_or(item, "time", entry, "duration", plist_new_uint(0));
        dict_copy_or(item, "artist", entry, "playlistArtistName", plist_new_string(""));
        dict_copy_or(item, "album", entry, "playlistName", plist_new_string(""));
        dict_copy_or(item, "genre", entry, "genre", plist_new_string(""));
        dict_copy_or(item, "rating", entry, "bitRate", plist_new_uint(0));
        dict_copy_or(item, "plays", entry, "discCount", plist_new_uint(0));
        plist_array_append_item(items, item);
        total += *size;
        return true;
    });
    return count;
}

// Largest purchase record read from the device; a record is a few
// kilobytes of track properties.
const uint64_t kMaxRecordBytes = 16u * 1024 * 1024;

// Purchases ordered by "/Purchases/StorePurchasesInfo.plist": its "data"
// holds a binary property list whose "assetOrdering" names record files
// under "/Purchases/". Returns the number of ordered elements.
uint64_t read_store_purchases(const PodDeviceOps* ops, const std::string& local, plist_t items,
                              uint64_t& total)
{
    PlistOwner outer(read_plist_file(local));
    plist_t data = dict_child(outer.get(), "data", PLIST_DATA);
    if (!data)
        return 0;
    char* bytes = nullptr;
    uint64_t length = 0;
    plist_get_data_val(data, &bytes, &length);
    // The data value is itself a serialized property list and needs a second parse. The null test
    // matters because std::string must not be built from a null pointer; the string holds its own
    // copy, so the buffer can be freed right after.
    PlistOwner inner(bytes ? parse_plist_bytes(std::string(bytes, size_t(length))) : nullptr);
    std::free(bytes);
    plist_t ordering = dict_child(inner.get(), "assetOrdering", PLIST_ARRAY);
    if (!ordering)
        return 0;

    AfcChain chain(ops->value);
    WalkBudget budget;  // as for the entries of TrackData.plist
    uint64_t count = 0;
    for_each_array_item(ordering, [&](plist_t element) {
        if (!budget.take())
            return false;
        ++count;
        const std::optional<std::string> rel = dict_string(element, "relativeTrackPropertiesPath");
        if (!rel)
            return true;
        const std::string record_path = "/Purchases/" + *rel;
        // This measures the record file, not the media asset; a missing or empty record is dropped
        // before any attempt to read it.
        const std::optional<uint64_t> size = query_file_info(chain.afc(), record_path).size_value();
        if (!size || *size == 0)
            return true;
        std::string record_bytes;
        // compare looks at no more than the first 8 bytes and copes with shorter contents, so an
        // empty, short or XML record simply fails the match and is skipped.
        if (!read_device_file(chain.afc(), record_path, record_bytes, kMaxRecordBytes) ||
            record_bytes.compare(0, 8, "bplist00") != 0)
            return true;
        // A failed parse needs no check of its own: dict_child and dict_string pass the null
        // along, and the missing asset name skips the record.
        PlistOwner record(parse_plist_bytes(record_bytes));
        const std::optional<std::string> asset =
            dict_string(dict_child(record.get(), "com.apple.iTunesStore.downloadInfo", PLIST_DICT),
                        "mediaAssetFilename");
        if (!asset)
            return true;
        plist_t item = plist_new_dict();
        dict_copy_or(item, "id", record.get(), "itemId", plist_new_uint(0));
        // The size comes from the record's own "asset-info", since the query above measured only
        // the record. A missing "asset-info" gives 0.
        dict_copy_or(item, "size", dict_child(record.get(), "asset-info", PLIST_DICT), "file-size",
                     plist_new_uint(0));
        plist_dict_set_item(item, "path", plist_new_string(("/Purchases/" + *asset).c_str()));
        dict_copy_or(item, "title", record.get(), "itemName", plist_new_string(""));
        dict_copy_or(item, "time", record.get(), "duration", plist_new_uint(0));
        dict_copy_or(item, "artist", record.get(), "artistName", plist_new_string(""));
        dict_copy_or(item, "album", record.get(), "playlistArtistName", plist_new_string(""));
        dict_copy_or(item, "genre", record.get(), "genre", plist_new_string(""));
        dict_copy_or(item, "rating", record.get(), "bitRate", plist_new_uint(0));
        dict_copy_or(item, "plays", record.get(), "plays", plist_new_uint(0));
        // Read back from the item, because dict_copy_or keeps the stored type: a size held as a
        // string stays in the item but adds 0 to the total.
        total += dict_uint(item, "size").value_or(0);
        plist_array_append_item(items, item);
        return true;
    });
    return count;
}

// A device with a media library lists from it; the iTunesCDB route serves
// devices without one.
plist_t list_kind(PodDeviceOps* ops, MediaKind kind)
{
    if (uses_media_library(ops))
        return media_library_list(ops, kind);
    // The temporary handle lives until the end of the full expression, which keeps the database
    // alive while build_media_list reads it.
    return build_media_list(table_media_database(ops).get(), kind);
}

}  // namespace

namespace afc {

plist_t list_music(PodDeviceOps* ops)
{
    // The media library holds the store purchases itself: they are not
    // merged in a second time.
    if (uses_media_library(ops))
        return media_library_list(ops, kKindMusic);
    PlistOwner result;
    for (const auto& pair : database_group(ops, "TrackDb")) {
        if (pair.first == 0) {
            // This replaces whatever result holds, so the entry numbered 0 has to come before 3
            // and 4; purchases merged earlier would be lost.
            result.reset(list_kind(ops, kKindMusic));
        } else if (pair.first == 3 || pair.first == 4) {
            // result is null when there was no entry 0 or its database had no tracks. Purchases
            // then start a fresh list, so an entry 3 or 4 leads to a non-null result even if it
            // yields nothing.
            if (!result)
                result.reset(new_media_list());
            plist_t items = media_list_items(result.get());
            uint64_t added_total = 0;
            const std::string local = cache_copy_path(ops, pair.second);
            const uint64_t count = pair.first == 3
                                       ? read_track_data_purchases(ops, local, items, added_total)
                                       : read_store_purchases(ops, local, items, added_total);
            // The reader has already appended its items in place, so only the counts remain. With
            // number 10 and total 5000, a reader returning 3 and adding 700 leaves 13 and 5700.
            set_media_list_counts(result.get(), dict_uint(result.get(), "number").value_or(0) + count,
                                  dict_uint(result.get(), "total").value_or(0) + added_total);
        }
    }
    return result.release();
}

plist_t list_movies(PodDeviceOps* ops) { return list_kind(ops, kKindMovies); }
plist_t list_podcasts(PodDeviceOps* ops) { return list_kind(ops, kKindPodcasts); }
plist_t list_tv_shows(PodDeviceOps* ops) { return list_kind(ops, kKindTvShows); }
plist_t list_audiobooks(PodDeviceOps* ops) { return list_kind(ops, kKindAudiobooks); }
plist_t list_ringtones(PodDeviceOps* ops) { return list_kind(ops, kKindRingtones); }

plist_t list_playlists(PodDeviceOps* ops)
{
    if (uses_media_library(ops))
        return media_library_playlists(ops);
    // Held in a local for the whole function, because the playlists and their members point into
    // this database.
    const SharedMediaDatabase db = table_media_database(ops);
    if (!db || !db->playlists)
        return nullptr;
    plist_t result = plist_new_array();
    for (GList* gl = db->playlists; gl; gl = gl->next) {
        const Itdb_Playlist* playlist = static_cast<const Itdb_Playlist*>(gl->data);
        if (!playlist)
            continue;
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "name", plist_new_string(playlist->name ? playlist->name : ""));
        plist_t items = plist_new_array();
        uint64_t number = 0;
        // Members are not filtered by kind, so a playlist can mix music, videos and books. A track
        // in two playlists gets a separate item in each.
        for (GList* member = playlist->members; member; member = member->next) {
            if (!member->data)
                continue;
            plist_array_append_item(items, make_track_item(static_cast<const Itdb_Track*>(member->data)));
            ++number;
        }
        // Null members were skipped before counting, so number matches the length of items.
        plist_dict_set_item(entry, "number", plist_new_uint(number));
        plist_dict_set_item(entry, "item", items);
        plist_array_append_item(result, entry);
    }
    return result;
}

}  // namespace afc
}  // namespace podlink
