// connect() of the AFC backend: reaches the device, records which media
// databases it holds in `database_index` and copies them into the cache
// folder. It is the only operation that changes the table.
#include "afc_backend.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace podlink {
namespace {

// The candidate files of one group; a file's position is its type number n.
struct DatabaseGroup {
    const char* name;
    std::vector<const char*> candidates;
    bool single_file;  // the group exists only when its one file does
};

const char kCdb[] = "/iTunes_Control/iTunes/iTunesCDB";
const char kDb[] = "/iTunes_Control/iTunes/iTunesDB";
const char kLocations[] = "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb";

// Insertion order of the groups in the index.
const std::vector<DatabaseGroup>& index_groups()
{
    static const std::vector<DatabaseGroup> groups = {
        {"TrackDb",
         {kCdb, kDb, kLocations, "/Purchases/MobileDB/TrackData.plist",
          "/Purchases/StorePurchasesInfo.plist"},
         false},
        {"BookDb", {kCdb, kDb, "/Books/Books.plist", "/Books/Purchases/Purchases.plist"}, false},
        {"UserPictureDb", {"/Photos/Photo Database"}, true},
        {"CameraDb", {"/PhotoData/Photos.sqlite"}, true},
        {"RecordingDb",
         {kCdb, kDb, kLocations, "/Recordings/Recordings.db", "/Recordings/AssetManifest.plist"},
         false},
    };
    return groups;
}

// Order in which the groups' files are copied to the cache folder.
const char* const kCopyOrder[] = {"TrackDb", "BookDb", "CameraDb", "RecordingDb", "UserPictureDb"};

// A candidate counts when the device describes it and does not call it
// empty; a description without "st_size" counts too.
bool candidate_present(afc_client_t afc, const char* path)
{
    FileInfoRecord info = query_file_info(afc, path);
    if (!info.answered)
        return false;
    if (!info.size)
        return true;
    return *info.size != "0";
}

plist_t build_index(afc_client_t afc)
{
    plist_t index = plist_new_dict();
    for (const DatabaseGroup& group : index_groups()) {
        plist_t dict = plist_new_dict();
        bool any = false;
        for (size_t n = 0; n < group.candidates.size(); ++n) {
            if (!candidate_present(afc, group.candidates[n]))
                continue;
            char key[32];
            std::snprintf(key, sizeof key, "Type-%d", static_cast<int>(n));
            plist_dict_set_item(dict, key, plist_new_uint(n));
            std::snprintf(key, sizeof key, "Path-%d", static_cast<int>(n));
            plist_dict_set_item(dict, key, plist_new_string(group.candidates[n]));
            any = true;
        }
        if (any)
            plist_dict_set_item(index, group.name, dict);
        else
            plist_free(dict);
    }
    return index;
}

}  // namespace

namespace afc {

int connect(PodDeviceOps* ops, const char* cache_folder)
{
    if (!ops)
        return 1;
    std::free(ops->cache_folder);
    ops->cache_folder = dup_cstr(cache_folder ? cache_folder : "");

    AfcChain chain(ops->value);
    switch (chain.status()) {
    case ChainStatus::Ready:
        break;
    case ChainStatus::NoDevice:
        return 3;
    case ChainStatus::PasscodeLocked:
        return 4;
    default:
        return 1;
    }

    plist_t index = build_index(chain.afc());
    if (ops->database_index)
        plist_free(ops->database_index);
    ops->database_index = index;

    // Without a folder the copies would land at the file-system root.
    if (!ops->cache_folder[0])
        return 0;
    // The detection normally hands over a fresh folder; make sure it exists so
    // the copies below have somewhere to go.
    std::error_code ec;
    std::filesystem::create_directories(ops->cache_folder, ec);

    // No sync lock for these copies. A file listed in several groups is
    // fetched once: the second download finds it complete and returns at once.
    for (const char* group : kCopyOrder) {
        for (const auto& pair : database_group(ops, group))
            download_file(chain.afc(), pair.second, cache_copy_path(ops, pair.second), nullptr,
                          nullptr);
    }
    return 0;
}

}  // namespace afc
}  // namespace podlink
