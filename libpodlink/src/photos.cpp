// Picture lists of the AFC backend: the camera roll (from the photo library
// database, or a walk of the camera folders under "/DCIM/") and the synced
// photos (a walk of three fixed folders). Items are {"size", "path",
// "time"}; a list without items is null.
#include "afc_backend.h"
#include "media_common.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <thread>

namespace podlink {
namespace {

// Extensions are matched as substrings of this list, so fragments such as
// ".jp" qualify too.
const char kPictureExtensions[] = ".jpg;.jpeg;.gif;.png;.mov;";

// Folders nest at most this deep below a searched folder; deeper levels
// (only a link loop on the device produces them) are not walked.
const int kMaxSearchDepth = 32;

// Lists at least this long have their files described over
// kHelperConnections extra connections besides the operation's own.
const size_t kParallelThreshold = 64;
const int kHelperConnections = 3;

struct PictureList {
    PlistOwner items{plist_new_array()};
    uint64_t number = 0;
    uint64_t total = 0;

    void add(uint64_t size, const std::string& path, const std::string& time)
    {
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "size", plist_new_uint(size));
        plist_dict_set_item(item, "path", plist_new_string(path.c_str()));
        plist_dict_set_item(item, "time", plist_new_string(time.c_str()));
        plist_array_append_item(items.get(), item);
        ++number;
        total += size;
    }

    // The MediaList, or null when nothing was found.
    plist_t take()
    {
        if (number == 0)
            return nullptr;
        plist_t list = plist_new_dict();
        plist_dict_set_item(list, "number", plist_new_uint(number));
        plist_dict_set_item(list, "total", plist_new_uint(total));
        plist_dict_set_item(list, "item", items.release());
        return list;
    }
};

bool all_digits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The time text of a file: its modification time when the device reports
// one in digits, else the current time.
std::string time_text(const FileInfoRecord& info)
{
    if (info.mtime && all_digits(*info.mtime) && info.mtime->size() <= 18)
        return local_time_text(int64_t(std::stoll(*info.mtime)));
    return local_time_text(int64_t(std::time(nullptr)));
}

bool is_picture_name(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size())
        return false;
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return std::string(kPictureExtensions).find(ext) != std::string::npos;
}

// The size and time text of one file, as the device describes it.
struct Described {
    std::optional<uint64_t> size;
    std::string time;
};

Described describe(afc_client_t afc, const std::string& path)
{
    const FileInfoRecord info = query_file_info(afc, path);
    Described d;
    d.size = info.size_value();
    if (d.size)
        d.time = time_text(info);
    return d;
}

// Describes every path, on the given connection and, for long lists, on a
// few more connections of the device at once: each query waits a whole
// round trip on the link, so the queries are spread over parallel
// connections. Results keep the order of paths. A helper connection that
// cannot be opened simply leaves its share to the others.
std::vector<Described> describe_all(const PodDeviceOps* ops, afc_client_t afc, const std::vector<std::string>& paths)
{
    std::vector<Described> out(paths.size());
    std::atomic<size_t> next{0};
    auto work = [&](afc_client_t client) {
        for (size_t i = next++; i < paths.size(); i = next++)
            out[i] = describe(client, paths[i]);
    };
    std::vector<std::thread> helpers;
    if (afc && paths.size() >= kParallelThreshold) {
        for (int i = 0; i < kHelperConnections; ++i) {
            try {
                helpers.emplace_back([&, udid = std::string(ops->value ? ops->value : "")] {
                    AfcChain chain(udid.c_str());
                    if (chain.ok())
                        work(chain.afc());
                });
            } catch (...) {
                break;  // no more threads: the others do the work
            }
        }
    }
    work(afc);
    for (std::thread& t : helpers)
        t.join();
    return out;
}

void search_folder(const PodDeviceOps* ops, afc_client_t afc, const std::string& folder, int depth,
                   PictureList& list)
{
    std::vector<std::string> entries;
    if (depth > kMaxSearchDepth || !list_directory(afc, folder, entries))
        return;
    auto ignored = [](const std::string& name) { return name.empty() || name[0] == '.' || name.back() == '.'; };
    // The folder's pictures are described first (in parallel when there are
    // many), then the entries are taken in listing order.
    std::vector<std::string> pictures;
    for (const std::string& name : entries) {
        if (!ignored(name) && is_picture_name(name))
            pictures.push_back(folder + "/" + name);
    }
    const std::vector<Described> described = describe_all(ops, afc, pictures);
    size_t next_picture = 0;
    for (const std::string& name : entries) {
        if (ignored(name))
            continue;
        if (is_picture_name(name)) {
            const Described& d = described[next_picture];
            if (d.size)
                list.add(*d.size, pictures[next_picture], d.time);
            ++next_picture;
        } else {
            // Files simply give an empty listing; no need to ask what it is.
            search_folder(ops, afc, folder + "/" + name, depth + 1, list);
        }
    }
}

// The folder picture search shared by both lists, under the shared lock.
plist_t search_pictures(const PodDeviceOps* ops, const std::vector<std::string>& folders)
{
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Shared);
    PictureList list;
    for (const std::string& folder : folders)
        search_folder(ops, chain.afc(), folder, 0, list);
    return list.take();
}

// Camera roll from the photo library database: one row per picture, its
// device path built from the row's folder and file name.
plist_t camera_roll_from_database(const PodDeviceOps* ops, const std::string& local)
{
    std::vector<std::string> paths;
    {
        SqliteReader reader(local);
        if (!reader.db())
            return nullptr;
        SqliteStatement rows(reader.db(), "select ('/' || directory || '/' || filename) as path from Photo");
        if (!rows.ok())
            return nullptr;
        while (rows.next()) {
            if (std::optional<std::string> path = rows.text(0))
                paths.push_back(std::move(*path));
        }
    }
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    const std::vector<Described> described = describe_all(ops, chain.afc(), paths);
    PictureList list;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (described[i].size && *described[i].size != 0)
            list.add(*described[i].size, paths[i], described[i].time);
    }
    return list.take();
}

// The camera folders: entries of "/DCIM/" whose name ends with (its first)
// "APPLE", in listing order.
std::vector<std::string> camera_folders(const PodDeviceOps* ops)
{
    std::vector<std::string> folders;
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    std::vector<std::string> entries;
    if (!list_directory(chain.afc(), "/DCIM/", entries))
        return folders;
    for (const std::string& name : entries) {
        const size_t at = name.find("APPLE");
        if (at != std::string::npos && at + 5 == name.size())
            folders.push_back("/DCIM/" + name);
    }
    return folders;
}

}  // namespace

namespace afc {

plist_t list_camera_roll(PodDeviceOps* ops)
{
    if (!ops)
        return nullptr;
    for (const auto& pair : database_group(ops, "CameraDb")) {
        if (pair.first != 0)
            continue;
        if (plist_t list = camera_roll_from_database(ops, cache_copy_path(ops, pair.second)))
            return list;
        break;
    }
    const std::vector<std::string> folders = camera_folders(ops);
    if (folders.empty())
        return nullptr;
    return search_pictures(ops, folders);
}

plist_t list_photos(PodDeviceOps* ops)
{
    if (!ops)
        return nullptr;
    return search_pictures(ops, {"/Photos/Thumbs", "/PhotoStreamsData", "/PhotoData/Sync/100SYNCD"});
}

}  // namespace afc
}  // namespace podlink
