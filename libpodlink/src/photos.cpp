// Picture lists of the AFC backend: the camera roll (from the photo library
// database, or a walk of the camera folders under "/DCIM/") and the synced
// photos (a walk of three fixed folders). Items are {"size", "path",
// "time"}; a list without items is null.
//
// The photo library database comes in two generations:
//   - older systems keep a table "Photo" with "directory" and "filename";
//   - current systems keep a Core Data store whose asset entity lives in the
//     table ZASSET (ZGENERICASSET on the systems before it). Read from there,
//     the items carry a fourth key "kind" ("photo" or "video"), the time is
//     the asset's creation date, trashed and hidden assets are left out, and
//     assets whose original is not on the phone (kept in iCloud only) are
//     counted in the list's "cloud_only" key instead of being listed. See
//     libpodlink/README.md ("Camera roll of current systems") for the columns
//     and values this relies on.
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
// HEIC/HEIF (the pictures of current cameras), DNG (raw pictures) and MP4
// (screen recordings, imported videos) belong with them.
const char kPictureExtensions[] = ".jpg;.jpeg;.gif;.png;.mov;.heic;.heif;.dng;.mp4;";

// Folders nest at most this deep below a searched folder; deeper levels
// are not walked (links are not followed at all, so only a device that
// invents folders reaches it).
const int kMaxSearchDepth = 32;

// Lists at least this long have their files described over
// kHelperConnections extra connections besides the operation's own.
const size_t kParallelThreshold = 64;
const int kHelperConnections = 3;

struct PictureList {
    PlistOwner items{plist_new_array()};
    uint64_t number = 0;
    uint64_t total = 0;

    // kind: "photo" or "video", or null for no "kind" key.
    void add(uint64_t size, const std::string& path, const std::string& time, const char* kind = nullptr)
    {
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "size", plist_new_uint(size));
        plist_dict_set_item(item, "path", plist_new_string(path.c_str()));
        plist_dict_set_item(item, "time", plist_new_string(time.c_str()));
        if (kind)
            plist_dict_set_item(item, "kind", plist_new_string(kind));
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

// --- camera roll of the Core Data photo library ------------------------------

// Seconds from 1970-01-01 to 2001-01-01 (UTC), the epoch of Core Data dates.
constexpr double kCoreDataEpoch = 978307200.0;

// ZKIND of a video asset (0 is a photo); ZKINDSUBTYPE of a Live Photo, whose
// motion part is a QuickTime file of the same base name beside the picture.
constexpr int64_t kAssetKindVideo = 1;
constexpr int64_t kAssetSubtypeLivePhoto = 2;

// Columns of an asset table: the two path columns must exist, the others
// are used when present.
struct AssetColumns {
    bool directory = false, filename = false, kind = false, subtype = false, created = false, trashed = false,
         hidden = false, key = false;
};

// The columns of `table` that this reader knows; all false when the table
// does not exist or its description cannot be read.
AssetColumns asset_columns(DeviceDatabase& database, const char* table)
{
    AssetColumns columns;
    const std::string sql = std::string("select name from pragma_table_info('") + table + "')";
    DeviceQuery rows(database, sql.c_str());
    while (rows.next()) {
        const std::optional<std::string> name = rows.text(0);
        if (!name)
            continue;
        if (*name == "ZDIRECTORY")
            columns.directory = true;
        else if (*name == "ZFILENAME")
            columns.filename = true;
        else if (*name == "ZKIND")
            columns.kind = true;
        else if (*name == "ZKINDSUBTYPE")
            columns.subtype = true;
        else if (*name == "ZDATECREATED")
            columns.created = true;
        else if (*name == "ZTRASHEDSTATE")
            columns.trashed = true;
        else if (*name == "ZHIDDEN")
            columns.hidden = true;
        else if (*name == "Z_PK")
            columns.key = true;
    }
    if (rows.failed())
        return AssetColumns();
    return columns;
}

// One listed asset: its original's device path, kind and creation time, and
// for a Live Photo the path of its motion part.
struct AssetRow {
    std::string path;
    bool video = false;
    std::optional<int64_t> created;  // seconds since 1970
    std::string motion;              // empty unless a Live Photo
};

// The time text of a Core Data date (seconds since 2001), or nullopt when
// the value is not a plausible date (before 1970 or after about 2190).
std::optional<int64_t> core_data_time(double seconds)
{
    if (!(seconds > -kCoreDataEpoch && seconds < 6.0e9))
        return std::nullopt;
    return int64_t(seconds + kCoreDataEpoch);
}

// The motion part of a Live Photo: the picture's path with its extension
// replaced by ".MOV"; empty when the name has no extension.
std::string live_photo_motion_path(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2))
        return std::string();
    return path.substr(0, dot) + ".MOV";
}

// Reads the listed assets of the Core Data photo library. nullopt when the
// database has no asset table this reader understands (no ZASSET or
// ZGENERICASSET with ZDIRECTORY and ZFILENAME) or the query failed: the
// caller then tries the older routes. Trashed (ZTRASHEDSTATE != 0) and
// hidden (ZHIDDEN != 0) assets are not returned; neither are assets outside
// the camera folders ("DCIM/...") or with folder or file names that are not
// plain.
std::optional<std::vector<AssetRow>> read_asset_rows(DeviceDatabase& database)
{
    const char* table = nullptr;
    AssetColumns columns;
    for (const char* candidate : {"ZASSET", "ZGENERICASSET"}) {
        columns = asset_columns(database, candidate);
        if (columns.directory && columns.filename) {
            table = candidate;
            break;
        }
    }
    if (!table)
        return std::nullopt;

    // Every name in the statement is one of this reader's own constants.
    // A value of another type than a number counts as no value.
    auto number = [](bool present, const char* column) {
        return present ? std::string("case when typeof(") + column + ") in ('integer', 'real') then " + column +
                             " end"
                       : std::string("null");
    };
    std::string sql = "select ZDIRECTORY, ZFILENAME, ";
    sql += number(columns.kind, "ZKIND") + ", ";
    sql += number(columns.subtype, "ZKINDSUBTYPE") + ", ";
    sql += number(columns.created, "ZDATECREATED") + " ";
    sql += "from ";
    sql += table;
    sql += " where 1";
    if (columns.trashed)
        sql += " and coalesce(ZTRASHEDSTATE, 0) = 0";
    if (columns.hidden)
        sql += " and coalesce(ZHIDDEN, 0) = 0";
    if (columns.created)
        sql += columns.key ? " order by ZDATECREATED, Z_PK" : " order by ZDATECREATED";
    else if (columns.key)
        sql += " order by Z_PK";

    std::vector<AssetRow> assets;
    DeviceQuery rows(database, sql.c_str());
    while (rows.next()) {
        const std::optional<std::string> folder = rows.text(0);
        const std::optional<std::string> name = rows.text(1);
        if (!folder || !name || folder->compare(0, 5, "DCIM/") != 0 || !plain_folder(*folder) ||
            !plain_name(*name))
            continue;
        AssetRow asset;
        asset.path = "/" + *folder + "/" + *name;
        if (asset.path.size() > kMaxWalkPath)
            continue;
        asset.video = !rows.is_null(2) && rows.integer(2) == kAssetKindVideo;
        if (!asset.video && !rows.is_null(3) && rows.integer(3) == kAssetSubtypeLivePhoto)
            asset.motion = live_photo_motion_path(asset.path);
        if (!rows.is_null(4))
            asset.created = core_data_time(rows.real(4));
        assets.push_back(std::move(asset));
    }
    if (rows.failed())
        return std::nullopt;
    return assets;
}

// Camera roll from the Core Data photo library. nullopt when the database
// is not such a library or cannot be read (see read_asset_rows); otherwise
// the list (null when nothing is on the phone). An asset whose original the
// device does not describe as a non-empty file is kept in iCloud only: it is
// counted in "cloud_only" but not listed. The motion part of a Live Photo is
// listed as a video right after its picture when it is on the phone.
std::optional<plist_t> camera_roll_from_assets(const PodDeviceOps* ops, const std::string& local)
{
    std::optional<std::vector<AssetRow>> assets;
    {
        DeviceDatabase database(local);
        if (!database.db())
            return std::nullopt;
        assets = read_asset_rows(database);
    }
    if (!assets)
        return std::nullopt;

    std::vector<std::string> paths;
    for (const AssetRow& asset : *assets) {
        paths.push_back(asset.path);
        if (!asset.motion.empty())
            paths.push_back(asset.motion);
    }
    AfcChain chain(ops->value);
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    const std::vector<Described> described = describe_all(ops, chain.afc(), paths);
    PictureList list;
    uint64_t cloud_only = 0;
    size_t at = 0;
    for (const AssetRow& asset : *assets) {
        const Described& original = described[at++];
        const Described* motion = asset.motion.empty() ? nullptr : &described[at++];
        if (original.kind != Described::File || !original.size || *original.size == 0) {
            ++cloud_only;
            continue;
        }
        const std::string time = asset.created ? local_time_text(*asset.created) : original.time;
        list.add(*original.size, asset.path, time, asset.video ? "video" : "photo");
        if (motion && motion->kind == Described::File && motion->size && *motion->size != 0)
            list.add(*motion->size, asset.motion, time, "video");
    }
    plist_t result = list.take();
    if (result)
        plist_dict_set_item(result, "cloud_only", plist_new_uint(cloud_only));
    return result;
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
        const std::string local = cache_copy_path(ops, pair.second);
        // A library of current systems decides alone: its trashed and
        // hidden assets must not come back through the folder walk.
        if (std::optional<plist_t> list = camera_roll_from_assets(ops, local))
            return *list;
        if (plist_t list = camera_roll_from_database(ops, local))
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
