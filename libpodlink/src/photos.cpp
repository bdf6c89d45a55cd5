// Picture lists of the AFC backend: the camera roll (from the photo library
// database, or a walk of the camera folders under "/DCIM/") and the synced
// photos (a walk of three fixed folders). Items are {"size", "path",
// "time"}; a list without items is null.
#include "afc_backend.h"
#include "device_sqlite.h"
#include "media_common.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

namespace podlink {
namespace {

// Extensions are matched as substrings of this list, so fragments such as
// ".jp" qualify too.
const char kPictureExtensions[] = ".jpg;.jpeg;.gif;.png;.mov;";

// Folders nest at most this deep below a searched folder; deeper levels
// are not walked (links are not followed at all, so only a device that
// invents folders reaches it).
const int kMaxSearchDepth = 32;

// Lists at least this long have their files described over
// kHelperConnections extra connections besides the operation's own.
const size_t kParallelThreshold = 64;
const int kHelperConnections = 7;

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

// What the device says of one entry: its kind, and for a file its size
// and time text.
struct Described {
    enum Kind { Unknown, File, Folder, Link } kind = Unknown;
    std::optional<uint64_t> size;
    std::string time;
};

Described describe(afc_client_t afc, const std::string& path)
{
    const FileInfoRecord info = query_file_info(afc, path);
    Described d;
    if (!info.type)
        return d;
    d.kind = info.is_directory() ? Described::Folder : info.is_link() ? Described::Link : Described::File;
    if (d.kind != Described::File)
        return d;
    d.size = info.size_value();
    if (d.size)
        d.time = time_text(info);
    return d;
}

// Joins the threads of describe_all on every path out of it: they use its
// locals.
struct JoinAll {
    std::vector<std::thread>& threads;
    ~JoinAll()
    {
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
    }
};

// Describes every path, on the given connection and, for long lists, on a
// few more connections of the device at once: each query waits a whole
// round trip on the link, so the queries are spread over parallel
// connections. Results keep the order of paths. A helper connection that
// cannot be opened simply leaves its share to the others. A failure on any
// thread (memory) ends every thread and is raised here once they are done.
std::vector<Described> describe_all(const PodDeviceOps* ops, afc_client_t afc, const std::vector<std::string>& paths)
{
    std::vector<Described> out(paths.size());
    std::atomic<size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto fail = [&] {
        next = paths.size();
        std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure)
            failure = std::current_exception();
    };
    auto work = [&](afc_client_t client) {
        try {
            for (size_t i = next++; i < paths.size(); i = next++)
                out[i] = describe(client, paths[i]);
        } catch (...) {
            fail();
        }
    };
    std::vector<std::thread> helpers;
    JoinAll join{helpers};
    if (afc && paths.size() >= kParallelThreshold) {
        const std::string udid = ops->value ? ops->value : "";
        for (int i = 0; i < kHelperConnections; ++i) {
            try {
                helpers.emplace_back([&work, &fail, udid] {
                    try {
                        AfcChain chain(udid.c_str());
                        if (chain.ok())
                            work(chain.afc());
                    } catch (...) {
                        fail();
                    }
                });
            } catch (...) {
                break;  // no more threads: the others do the work
            }
        }
    }
    work(afc);
    for (std::thread& t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
    return out;
}

// Searches folder and, up to kMaxSearchDepth levels, its subfolders for
// pictures, in listing order. Only entries the device calls folders are
// entered; links are neither entered nor listed.
void search_folder(const PodDeviceOps* ops, afc_client_t afc, const std::string& folder, int depth,
                   PictureList& list, WalkBudget& budget)
{
    std::vector<std::string> entries;
    if (depth > kMaxSearchDepth || budget.exhausted() || !list_directory(afc, folder, entries))
        return;
    auto ignored = [](const std::string& name) { return name.empty() || name[0] == '.' || name.back() == '.'; };
    // The folder's entries are described first (in parallel when there are
    // many), then taken in listing order.
    std::vector<std::string> names, paths;
    for (const std::string& name : entries) {
        if (ignored(name))
            continue;
        std::string path = folder + "/" + name;
        if (path.size() > kMaxWalkPath)
            continue;
        if (!budget.take())
            break;
        names.push_back(name);
        paths.push_back(std::move(path));
    }
    const std::vector<Described> described = describe_all(ops, afc, paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Described& d = described[i];
        if (d.kind == Described::Folder)
            search_folder(ops, afc, paths[i], depth + 1, list, budget);
        else if (d.kind == Described::File && d.size && is_picture_name(names[i]))
            list.add(*d.size, paths[i], d.time);
    }
}

// The folder picture search shared by both lists, under the shared lock. A
// named folder that is a link is not searched either.
plist_t search_pictures(const PodDeviceOps* ops, const std::vector<std::string>& folders)
{
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Shared);
    PictureList list;
    WalkBudget budget;
    for (const std::string& folder : folders) {
        if (!query_file_info(chain.afc(), folder).is_link())
            search_folder(ops, chain.afc(), folder, 0, list, budget);
    }
    return list.take();
}

// A plain file name: not empty, no '/', not "." or "..", no NUL byte (a
// NUL would cut the device path short, "/DCIM/\0x" naming "/DCIM/").
bool plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A folder below the device root as the photo library stores it
// ("DCIM/100APPLE"): plain names joined by single '/'.
bool plain_folder(const std::string& folder)
{
    size_t start = 0;
    for (;;) {
        const size_t slash = folder.find('/', start);
        if (!plain_name(folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Camera roll from the photo library database: one row per picture, its
// device path "/" + folder + "/" + file name. Rows whose folder or name is
// not plain are skipped, and so are entries the device does not describe
// as non-empty files. Null when the database cannot be read.
plist_t camera_roll_from_database(const PodDeviceOps* ops, const std::string& local)
{
    std::vector<std::string> paths;
    {
        DeviceDatabase database(local);
        if (!database.db())
            return nullptr;
        DeviceQuery rows(database, "select directory, filename from Photo");
        while (rows.next()) {
            const std::optional<std::string> folder = rows.text(0);
            const std::optional<std::string> name = rows.text(1);
            if (!folder || !name || !plain_folder(*folder) || !plain_name(*name))
                continue;
            std::string path = "/" + *folder + "/" + *name;
            if (path.size() <= kMaxWalkPath)
                paths.push_back(std::move(path));
        }
        if (rows.failed())
            return nullptr;
    }
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    const std::vector<Described> described = describe_all(ops, chain.afc(), paths);
    PictureList list;
    for (size_t i = 0; i < paths.size(); ++i) {
        const Described& d = described[i];
        if (d.kind == Described::File && d.size && *d.size != 0)
            list.add(*d.size, paths[i], d.time);
    }
    return list.take();
}

// The camera folders: folders of "/DCIM/" whose name ends with (its first)
// "APPLE", in listing order. Links are left out.
std::vector<std::string> camera_folders(const PodDeviceOps* ops)
{
    std::vector<std::string> folders;
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    std::vector<std::string> entries;
    if (query_file_info(chain.afc(), "/DCIM").is_link() || !list_directory(chain.afc(), "/DCIM/", entries))
        return folders;
    WalkBudget budget;
    for (const std::string& name : entries) {
        const size_t at = name.find("APPLE");
        if (at == std::string::npos || at + 5 != name.size())
            continue;
        if (!budget.take())
            break;
        const std::string folder = "/DCIM/" + name;
        if (query_file_info(chain.afc(), folder).is_directory())
            folders.push_back(folder);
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
