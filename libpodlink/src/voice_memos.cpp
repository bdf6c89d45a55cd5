// The voice-memo list of the AFC backend, merged from three sources by
// device path, the earlier source winning: recordings in the music
// database, the recordings database (sizes from the device) and the
// recordings manifest. Its "total" is always 0.
#include "afc_backend.h"
#include "afc_table.h"
#include "device_sqlite.h"
#include "media_catalog.h"
#include "media_common.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace podlink {
namespace {

// One source's items, keyed by device path, in source order.
using MemoSource = std::vector<std::pair<std::string, PlistOwner>>;

// Builds the dictionary for the two database sources. Each plist_dict_set_item hands its new node
// to the dictionary, so freeing the item frees them all, and the caller owns the result. Time is
// in milliseconds. The title is stored under both "title" and "name".
plist_t memo_item(uint64_t id, const std::string& path, uint64_t time, uint64_t size, const std::string& title)
{
    plist_t item = plist_new_dict();
    plist_dict_set_item(item, "id", plist_new_uint(id));
    plist_dict_set_item(item, "path", plist_new_string(path.c_str()));
    plist_dict_set_item(item, "time", plist_new_uint(time));
    plist_dict_set_item(item, "size", plist_new_uint(size));
    plist_dict_set_item(item, "title", plist_new_string(title.c_str()));
    plist_dict_set_item(item, "name", plist_new_string(title.c_str()));
    return item;
}

// Walks the track list of the shared database. The tracks are only borrowed, so db has to stay in
// scope for the whole loop; the items hold their own copies of the strings and outlive it.
MemoSource memos_from_media_database(const PodDeviceOps* ops)
{
    MemoSource memos;
    const SharedMediaDatabase db = table_media_database(ops);
    if (!db)
        return memos;
    for (GList* gl = db->tracks; gl; gl = gl->next) {
        const Itdb_Track* track = static_cast<const Itdb_Track*>(gl->data);
        // The match is case-sensitive and hits "Recordings" anywhere in the stored path. Tracks
        // without a path are passed over.
        if (!track || !track->ipod_path || !std::strstr(track->ipod_path, "Recordings"))
            continue;
        const std::string path = track_device_path(track);
        // A null or empty title falls back to the stem of the file's path, so a track with no
        // title still gets a label.
        const std::string title = track->title && *track->title ? track->title : stem_of_path(path);
        // tracklen is signed: a negative length is raised to 0 first, since converting it straight
        // to uint64_t would give an enormous time.
        memos.emplace_back(path, PlistOwner(memo_item(track->id, path,
                                                      uint64_t(std::max<int32_t>(track->tracklen, 0)),
                                                      track->size, title)));
    }
    return memos;
}

// Reads rows from the local database copy but asks the device for each file's size, so it needs
// both. The exclusive sync lock is declared after the chain and is therefore released before the
// connection it was taken on goes away.
MemoSource memos_from_recordings_database(const PodDeviceOps* ops, const std::string& local)
{
    MemoSource memos;
    DeviceDatabase database(local);
    if (!database.db())
        return memos;
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    DeviceQuery rows(database, "select ZDURATION,ZPATH,ZCUSTOMLABEL from ZRECORDING");
    uint64_t id = 0;
    while (rows.next()) {
        const std::optional<std::string> stored = rows.text(1);
        // Drops whatever precedes the folder: "/a/b/Recordings/x.m4a" becomes "/Recordings/x.m4a",
        // the form the manifest source also builds, so that the same file compares equal in the
        // merge. A null path or one without the folder skips the row.
        const size_t at = stored ? stored->find("/Recordings/") : std::string::npos;
        if (at == std::string::npos)
            continue;
        const std::string path = stored->substr(at);
        const std::optional<uint64_t> size = query_file_info(chain.afc(), path).size_value();
        // A file whose size can't be read, or is zero, is left out and uses up no id.
        if (!size || *size == 0)
            continue;
        uint64_t ms = 0;
        if (!rows.is_null(0)) {
            // The value is in milliseconds after the multiplication: 2.5 gives 2500. The bounds
            // keep the cast defined, because 1.8e19 lies just under 2^64; a negative, NaN or
            // larger value leaves ms at 0.
            const double seconds = rows.real(0) * 1000.0;
            if (seconds > 0 && seconds < 1.8e19)
                ms = uint64_t(seconds);
        }
        const std::optional<std::string> label = rows.text(2);
        const std::string title = label && !label->empty() ? *label : stem_of_path(path);
        memos.emplace_back(path, PlistOwner(memo_item(++id, path, ms, *size, title)));
    }
    // A query that failed part-way (or never ran) leaves the source unread.
    if (rows.failed())
        memos.clear();
    return memos;
}

// Takes each key of the root dictionary as a file name below /Recordings/. Time and size are set
// to 0, and the device is not asked. A file that is unreadable or has another root type gives an
// empty source.
MemoSource memos_from_manifest(const std::string& local)
{
    MemoSource memos;
    PlistOwner root(read_plist_file(local));
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return memos;
    uint64_t id = 0;
    for_each_dict_item(root.get(), [&](const char* key, plist_t value) {
        const std::string name = key;
        ++id;
        const std::string path = "/Recordings/" + name;
        const std::optional<std::string> label = dict_string(value, "name");
        const std::string title = label && !label->empty() ? *label : stem_of_path(name);
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "id", plist_new_uint(id));
        plist_dict_set_item(item, "path", plist_new_string(path.c_str()));
        plist_dict_set_item(item, "title", plist_new_string(title.c_str()));
        plist_dict_set_item(item, "name", plist_new_string(title.c_str()));
        plist_dict_set_item(item, "time", plist_new_uint(0));
        plist_dict_set_item(item, "size", plist_new_uint(0));
        memos.emplace_back(path, PlistOwner(item));
        return true;
    });
    return memos;
}

}  // namespace

namespace afc {

// Returns null when the group has no entries, but a dictionary with "number" 0 when the sources
// hold no items. The caller owns the result.
plist_t list_voice_memos(PodDeviceOps* ops)
{
    const auto pairs = database_group(ops, "RecordingDb");
    if (pairs.empty())
        return nullptr;
    plist_t items = plist_new_array();
    std::set<std::string> seen;
    for (const auto& pair : pairs) {
        MemoSource source;
        // The number of each pair picks the reader; any other number leaves the source empty and
        // adds nothing.
        if (pair.first == 0)
            source = memos_from_media_database(ops);
        else if (pair.first == 3)
            source = memos_from_recordings_database(ops, cache_copy_path(ops, pair.second));
        else if (pair.first == 4)
            source = memos_from_manifest(cache_copy_path(ops, pair.second));
        for (auto& memo : source) {
            // insert() reports false for a path already listed, so the earlier item stays. Ids
            // can't serve as the key, since two sources count from 1 on their own.
            if (memo.first.empty() || !seen.insert(memo.first).second)
                continue;
            // The array takes over the node, so release() has to give it up or it would be freed
            // twice. Skipped duplicates stay with their owner and are freed with source.
            plist_array_append_item(items, memo.second.release());
        }
    }
    plist_t result = plist_new_dict();
    plist_dict_set_item(result, "number", plist_new_uint(plist_array_get_size(items)));
    plist_dict_set_item(result, "total", plist_new_uint(0));
    plist_dict_set_item(result, "item", items);
    return result;
}

}  // namespace afc
}  // namespace podlink
