// Fuzz entries of libpodlink: property lists from the device, the music
// database (compressed form and the location join), the SQLite databases
// (photo library, recordings), the book catalogues, the voice-memo manifest
// and the purchase files. The readers run as the AFC backend runs them,
// over a table whose cache folder holds the input; its device does not
// exist, so every device query of a reader fails.
#include "fuzz_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "afc_backend.h"
#include "afc_table.h"
#include "device_plist.h"
#include "media_catalog.h"
#include "media_common.h"

namespace qff_fuzz {
namespace {

using podlink::PlistOwner;

// A table of the AFC backend over the scratch cache folder, with one group
// of the database index. The device "value" is no real UDID.
class CacheTable {
public:
    CacheTable()
    {
        PrepareEnvironment();
        cache_ = ScratchFolder() + "/cache";
        RemoveTree(cache_);
        ::mkdir(cache_.c_str(), 0700);
        ops_ = podlink::new_afc_table();
        if (!ops_)
            std::abort();
        ops_->value = strdup("fuzz-no-such-device");
        ops_->type = strdup("uuid");
        ops_->cache_folder = strdup(cache_.c_str());
        ops_->database_index = plist_new_dict();
    }
    ~CacheTable()
    {
        std::free(ops_->value);
        std::free(ops_->type);
        std::free(ops_->cache_folder);
        plist_free(ops_->database_index);
        podlink::free_afc_table(ops_);
        RemoveTree(cache_);
    }
    CacheTable(const CacheTable&) = delete;
    CacheTable& operator=(const CacheTable&) = delete;

    // Adds the pair (type, device path) to group.
    void add(const char* group, uint64_t type, const std::string& device_path)
    {
        plist_t dict = plist_dict_get_item(ops_->database_index, group);
        if (!dict) {
            dict = plist_new_dict();
            plist_dict_set_item(ops_->database_index, group, dict);
        }
        const std::string n = std::to_string(plist_dict_get_size(dict) / 2);
        plist_dict_set_item(dict, ("Type-" + n).c_str(), plist_new_uint(type));
        plist_dict_set_item(dict, ("Path-" + n).c_str(), plist_new_string(device_path.c_str()));
    }
    // Writes the local copy of device_path.
    void put(const char* target, const std::string& device_path, const uint8_t* data, size_t size)
    {
        if (!WriteBytes(podlink::cache_copy_path(ops_, device_path), data, size))
            Fail(target, "cannot write the cache copy");
    }
    void put_seed(const char* target, const std::string& device_path, const std::string& seed)
    {
        std::string bytes;
        if (!ReadBytes(SeedFile(seed), &bytes))
            Fail(target, "missing seed file " + seed);
        put(target, device_path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    PodDeviceOps* ops() { return ops_; }

private:
    std::string cache_;
    PodDeviceOps* ops_ = nullptr;  // a handset table of our own, not connected
};

const char kCdbPath[] = "/iTunes_Control/iTunes/iTunesCDB";
const char kLocationsPath[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb";

uint64_t uint_at(plist_t dict, const char* key)
{
    return podlink::dict_uint(dict, key).value_or(UINT64_MAX);
}

// Depth of a parsed tree (the root is 1), without recursion.
uint32_t TreeDepth(plist_t root)
{
    uint32_t deepest = 0;
    std::vector<std::pair<plist_t, uint32_t>> stack{{root, 1}};
    while (!stack.empty()) {
        const plist_t node = stack.back().first;
        const uint32_t depth = stack.back().second;
        stack.pop_back();
        deepest = std::max(deepest, depth);
        podlink::for_each_array_item(node, [&](plist_t item) {
            stack.emplace_back(item, depth + 1);
            return true;
        });
        podlink::for_each_dict_item(node, [&](const char*, plist_t value) {
            stack.emplace_back(value, depth + 1);
            return true;
        });
    }
    return deepest;
}

// A MediaList whose "number" counts its items (or no list at all).
void CheckMediaList(const char* target, plist_t list, bool counted)
{
    if (!list)
        return;
    plist_t items = podlink::dict_child(list, "item", PLIST_ARRAY);
    if (plist_get_node_type(list) != PLIST_DICT || !items)
        Fail(target, "a list is not a dictionary with an item array");
    if (counted && uint_at(list, "number") != plist_array_get_size(items))
        Fail(target, "a list's number differs from its items");
    podlink::for_each_array_item(items, [&](plist_t item) {
        if (plist_get_node_type(item) != PLIST_DICT)
            Fail(target, "a list item is not a dictionary");
        return true;
    });
}

}  // namespace

int FuzzDevicePlist(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const bool within = podlink::plist_within_limits(bytes.data(), bytes.size());
    PlistOwner root(podlink::parse_plist_bytes(bytes));
    if (root && !within)
        Fail("device_plist", "a list beyond the bounds was parsed");
    if (root && TreeDepth(root.get()) > podlink::kMaxPlistDepth)
        Fail("device_plist", "a parsed list nests deeper than the bound");
    podlink::dict_string(root.get(), "Name");
    podlink::dict_uint(root.get(), "size");
    return 0;
}

// Input: the compressed music database; Locations.itdb is the sample's.
int FuzzMusicDatabase(const uint8_t* data, size_t size)
{
    CacheTable table;
    table.add("TrackDb", 0, kCdbPath);
    table.put("music_database", kCdbPath, data, size);
    table.put_seed("music_database", kLocationsPath, "music_locations/Locations.itdb");
    PlistOwner music(podlink::afc::list_music(table.ops()));
    CheckMediaList("music_database", music.get(), true);
    PlistOwner playlists(podlink::afc::list_playlists(table.ops()));
    podlink::for_each_array_item(playlists.get(), [](plist_t playlist) {
        CheckMediaList("music_database", playlist, true);
        return true;
    });
    return 0;
}

// Input: Locations.itdb (SQLite); the database is the sample's.
int FuzzMusicLocations(const uint8_t* data, size_t size)
{
    CacheTable table;
    table.add("TrackDb", 0, kCdbPath);
    table.put_seed("music_locations", kCdbPath, "music_database/iTunesCDB");
    table.put("music_locations", kLocationsPath, data, size);
    PlistOwner music(podlink::afc::list_music(table.ops()));
    CheckMediaList("music_locations", music.get(), true);
    return 0;
}

// Input: the photo library database (Photos.sqlite).
int FuzzPhotoDatabase(const uint8_t* data, size_t size)
{
    CacheTable table;
    table.add("CameraDb", 0, "/PhotoData/Photos.sqlite");
    table.put("photo_database", "/PhotoData/Photos.sqlite", data, size);
    PlistOwner roll(podlink::afc::list_camera_roll(table.ops()));
    CheckMediaList("photo_database", roll.get(), true);
    return 0;
}

// Input: one byte choosing the catalogue (even: Books.plist, odd:
// Purchases.plist), then the catalogue.
int FuzzBookCatalogue(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CacheTable table;
    const std::string path = data[0] % 2 == 0 ? "/Books/Books.plist" : "/Books/Purchases/Purchases.plist";
    table.add("BookDb", 2, path);
    table.put("book_catalogue", path, data + 1, size - 1);
    PlistOwner books(podlink::afc::list_books(table.ops()));
    if (!books || plist_array_get_size(books.get()) != 2)
        Fail("book_catalogue", "the book list is not two catalogues");
    podlink::for_each_array_item(books.get(), [](plist_t catalog) {
        CheckMediaList("book_catalogue", catalog, true);
        return true;
    });
    return 0;
}

// Input: the voice-memo manifest (AssetManifest.plist).
int FuzzVoiceMemoManifest(const uint8_t* data, size_t size)
{
    CacheTable table;
    table.add("RecordingDb", 4, "/Recordings/AssetManifest.plist");
    table.put("voice_memo_manifest", "/Recordings/AssetManifest.plist", data, size);
    PlistOwner memos(podlink::afc::list_voice_memos(table.ops()));
    if (!memos)
        Fail("voice_memo_manifest", "no list for a device with a manifest");
    CheckMediaList("voice_memo_manifest", memos.get(), true);
    return 0;
}

// Input: the recordings database (Recordings.db). Sizes come from the
// device, which does not answer here: the rows are read, no item is kept.
int FuzzRecordingsDatabase(const uint8_t* data, size_t size)
{
    CacheTable table;
    table.add("RecordingDb", 3, "/Recordings/Recordings.db");
    table.put("recordings_database", "/Recordings/Recordings.db", data, size);
    PlistOwner memos(podlink::afc::list_voice_memos(table.ops()));
    CheckMediaList("recordings_database", memos.get(), true);
    return 0;
}

// Input: one byte choosing the file (even: TrackData.plist, odd:
// StorePurchasesInfo.plist), then the file.
int FuzzStorePurchases(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    CacheTable table;
    const bool track_data = data[0] % 2 == 0;
    const std::string path =
        track_data ? "/Purchases/MobileDB/TrackData.plist" : "/Purchases/StorePurchasesInfo.plist";
    table.add("TrackDb", track_data ? 3 : 4, path);
    table.put("store_purchases", path, data + 1, size - 1);
    PlistOwner music(podlink::afc::list_music(table.ops()));
    CheckMediaList("store_purchases", music.get(), false);
    return 0;
}

}  // namespace qff_fuzz
