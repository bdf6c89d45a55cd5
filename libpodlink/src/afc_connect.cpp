// connect() of the AFC backend: reaches the device, records which media
// databases it holds in `database_index` and copies them into the cache
// folder. It is the only operation that changes the table.
//
// The copies are what every list reads, so connect reports ready only when
// each copy it started is complete. A link that fails while the index is
// built or a file is copied is answered like a failed download: the chain is
// opened again and the copy resumes from the bytes already written; when the
// device still cannot deliver it, connect reports POD_CONNECT_FAILED. A
// database the library would not read (larger than its reader takes) or that
// the cache folder has no room for is not copied; its list is then null.
#include "afc_backend.h"
#include "afc_table.h"

#include "device_sqlite.h"
#include "media_common.h"
#include "media_database.h"
#include "media_library.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace podlink {
namespace {

// One candidate file of a group and the largest copy of it the cache takes,
// which is the most its reader accepts.
struct Candidate {
    const char* path;
    uint64_t max_bytes;
};

// The candidate files of one group; a file's position is its type number n.
struct DatabaseGroup {
    const char* name;
    std::vector<Candidate> candidates;
};

const Candidate kCdb = {"/iTunes_Control/iTunes/iTunesCDB", kMaxMusicDatabaseBytes};
const Candidate kDb = {"/iTunes_Control/iTunes/iTunesDB", kMaxMusicDatabaseBytes};
const Candidate kLocations = {"/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb",
                              kMaxDatabaseFileBytes};

// The photo library of current phones (and of older ones, without a WAL).
const char kPhotoLibraryPath[] = "/PhotoData/Photos.sqlite";

// Insertion order of the groups in the index. "Photo Database" (an old
// iPod's photo index, a few megabytes) has no reader here; it gets the
// bound of the catalogues.
const std::vector<DatabaseGroup>& index_groups()
{
    static const std::vector<DatabaseGroup> groups = {
        {"TrackDb",
         {kCdb, kDb, kLocations, {"/Purchases/MobileDB/TrackData.plist", kMaxPlistFileBytes},
          {"/Purchases/StorePurchasesInfo.plist", kMaxPlistFileBytes}}},
        {"BookDb",
         {kCdb, kDb, {"/Books/Books.plist", kMaxPlistFileBytes},
          {"/Books/Purchases/Purchases.plist", kMaxPlistFileBytes}}},
        {"UserPictureDb", {{"/Photos/Photo Database", kMaxPlistFileBytes}}},
        {"CameraDb", {{kPhotoLibraryPath, kMaxDatabaseFileBytes}}},
        {"RecordingDb",
         {kCdb, kDb, kLocations, {"/Recordings/Recordings.db", kMaxDatabaseFileBytes},
          {"/Recordings/AssetManifest.plist", kMaxPlistFileBytes}}},
    };
    return groups;
}

// Order in which the groups' files are copied to the cache folder.
const char* const kCopyOrder[] = {"TrackDb", "BookDb", "CameraDb", "RecordingDb", "UserPictureDb"};

// Attempts at one cache copy (each after the first over a fresh chain), and
// at building the index over a link that keeps failing.
const int kMaxCacheAttempts = 8;
const int kMaxIndexAttempts = 3;

// Free space a cache copy must leave on the cache folder's file system, so
// the copies never fill the disk the person and the program still need
// (thumbnails, exports, logs).
const uint64_t kFreeSpaceReserve = 64u * 1024 * 1024;

// A candidate counts when the device describes it as a file (not a folder
// or a link) and does not call it empty; a description without "st_size"
// counts too.
bool candidate_present(afc_client_t afc, const char* path)
{
    FileInfoRecord info = query_file_info(afc, path);
    if (!info.answered || info.is_directory() || info.is_link())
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
            if (!candidate_present(afc, group.candidates[n].path))
                continue;
            char key[32];
            std::snprintf(key, sizeof key, "Type-%d", static_cast<int>(n));
            plist_dict_set_item(dict, key, plist_new_uint(n));
            std::snprintf(key, sizeof key, "Path-%d", static_cast<int>(n));
            plist_dict_set_item(dict, key, plist_new_string(group.candidates[n].path));
            any = true;
        }
        if (any)
            plist_dict_set_item(index, group.name, dict);
        else
            plist_free(dict);
    }
    // The media library of current handsets, after the five groups; its
    // companions (-wal, -shm) are copied with it but not recorded.
    if (candidate_present(afc, kMediaLibraryPath)) {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "Type-0", plist_new_uint(0));
        plist_dict_set_item(dict, "Path-0", plist_new_string(kMediaLibraryPath));
        plist_dict_set_item(index, kMediaLibraryGroup, dict);
    }
    return index;
}

uint64_t bound_of(const std::string& device_path)
{
    for (const DatabaseGroup& group : index_groups())
        for (const Candidate& candidate : group.candidates)
            if (device_path == candidate.path)
                return candidate.max_bytes;
    return 0;
}

// True while the AFC connection still carries requests: every device
// describes its root. A link cut by the device or the cable fails here, so
// an answer missing before this probe may have been the link's fault.
bool link_alive(afc_client_t afc)
{
    return query_file_info(afc, "/").answered;
}

// Creates the folder and any missing parent, each new one private (0700).
bool make_private_folder(const std::string& folder)
{
    std::string prefix;
    for (const auto& part : std::filesystem::path(folder)) {
        prefix = prefix.empty() ? part.string() : (std::filesystem::path(prefix) / part).string();
        if (part == "/" || part.empty())
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool room_for(const std::string& folder, uint64_t bytes)
{
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) != 0)
        return false;
    const uint64_t available = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    return available >= kFreeSpaceReserve && available - kFreeSpaceReserve >= bytes;
}

// Size of the local copy when it is a regular file.
std::optional<uint64_t> local_copy_size(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return uint64_t(st.st_size);
}

// The connection of one connect() run; replaced by a fresh one when the
// link fails.
class Link {
public:
    explicit Link(const char* udid) : udid_(udid ? udid : ""), chain_(new AfcChain(udid)) {}
    AfcChain& chain() { return *chain_; }
    afc_client_t afc() const { return chain_->afc(); }
    // Opens a fresh chain; false when the device cannot be reached.
    bool reopen()
    {
        chain_.reset();
        chain_.reset(new AfcChain(udid_.c_str()));
        return chain_->ok();
    }

private:
    std::string udid_;
    std::unique_ptr<AfcChain> chain_;
};

enum class CopyOutcome { Copied, Skipped, Failed };

// Copies one device database into the cache (private mode). Skipped: the
// device no longer describes it as a file with a size, it is larger than
// its bound, or the cache has no room for it; a stale copy is then removed
// so no reader meets it. Failed: the copy could not be completed even over
// fresh connections, or the local file is unusable.
CopyOutcome copy_into_cache(Link& link, const std::string& cache_folder,
                            const std::string& device_path, const std::string& local_path)
{
    auto skip = [&] {
        if (local_copy_size(local_path))
            ::unlink(local_path.c_str());
        return CopyOutcome::Skipped;
    };
    bool fresh_link = false;
    for (int attempt = 0; attempt < kMaxCacheAttempts; ++attempt) {
        if (attempt > 0) {
            if (!link.reopen())
                return CopyOutcome::Failed;
            fresh_link = true;
        }
        const FileInfoRecord info = query_file_info(link.afc(), device_path);
        if (!info.answered && !link_alive(link.afc()))
            continue;
        const std::optional<uint64_t> size = info.size_value();
        if (!info.answered || !size || info.is_directory() || info.is_link())
            return skip();
        if (*size > bound_of(device_path))
            return skip();
        const std::optional<uint64_t> have = local_copy_size(local_path);
        const uint64_t need = have && *have <= *size ? *size - *have : *size;
        if (!room_for(cache_folder, need))
            return skip();

        const uint64_t before = have.value_or(0);
        const DownloadResult result = download_file(link.afc(), device_path, local_path, nullptr,
                                                    nullptr, LocalFileMode::Private);
        if (result == kDownloadComplete)
            return CopyOutcome::Copied;
        const bool alive = link_alive(link.afc());
        if (result == kDownloadFailed && alive)
            return CopyOutcome::Failed;  // the local side failed
        // Stopped short, or the link died under the download: resume over a
        // fresh chain, unless a fresh chain already delivered nothing.
        const uint64_t after = local_copy_size(local_path).value_or(0);
        if (fresh_link && after <= before)
            return CopyOutcome::Failed;
    }
    return CopyOutcome::Failed;
}

// ---------------------------------------------------------------------------
// The media library copy. The phone writes the database through its WAL at
// any time, so the database, its -wal and its -shm are copied together under
// the exclusive sync lock, every copy from scratch (a rewritten page keeps
// the file's size, so a copy of the same size proves nothing). The three
// files are described before and after the copy; when any of them changed
// in between (size, modification time in nanoseconds, presence), the copy
// is taken again, at most kMaxLibraryCopies times. If the phone keeps
// writing, the last copy is kept: SQLite checks each WAL frame's checksum
// and ignores a torn tail, and a torn page makes the lists fail as damaged
// rather than show wrong data silently.

const int kMaxLibraryCopies = 3;

// What the device says of one file, as raw text, for before/after checks.
struct RawFileState {
    bool present = false;
    std::string size, mtime;
    bool operator==(const RawFileState& o) const
    {
        return present == o.present && size == o.size && mtime == o.mtime;
    }
};

RawFileState raw_state(afc_client_t afc, const std::string& path)
{
    RawFileState state;
    char** pairs = nullptr;
    if (!afc || afc_get_file_info(afc, path.c_str(), &pairs) != AFC_E_SUCCESS || !pairs)
        return state;
    std::string type;
    for (char** p = pairs; p[0] && p[1]; p += 2) {
        if (std::strcmp(p[0], "st_size") == 0)
            state.size = p[1];
        else if (std::strcmp(p[0], "st_mtime") == 0)
            state.mtime = p[1];
        else if (std::strcmp(p[0], "st_ifmt") == 0)
            type = p[1];
    }
    afc_dictionary_free(pairs);
    state.present = type == "S_IFREG";
    return state;
}

struct LibraryFiles {
    RawFileState db, wal, shm;
    bool operator==(const LibraryFiles& o) const { return db == o.db && wal == o.wal && shm == o.shm; }
};

LibraryFiles library_files(afc_client_t afc, const std::string& path)
{
    return {raw_state(afc, path), raw_state(afc, path + kWalSuffix), raw_state(afc, path + kShmSuffix)};
}

void remove_library_copies(const std::string& local)
{
    for (const char* suffix : {"", kWalSuffix, kShmSuffix}) {
        const std::string path = local + suffix;
        if (local_copy_size(path))
            ::unlink(path.c_str());
    }
}

enum class AttemptOutcome { Stable, Changed, Skipped, LinkFailed, Failed };

// One copy of the three files under the sync lock.
AttemptOutcome copy_library_once(afc_client_t afc, const std::string& device, const std::string& cache_folder,
                                 const std::string& local)
{
    SyncLockScope lock(afc, LockMode::Exclusive);
    const LibraryFiles before = library_files(afc, device);
    if (!before.db.present)
        return link_alive(afc) ? AttemptOutcome::Skipped : AttemptOutcome::LinkFailed;
    uint64_t need = 0;
    for (const RawFileState* file : {&before.db, &before.wal, &before.shm}) {
        if (!file->present)
            continue;
        FileInfoRecord holder;
        holder.size = file->size;
        const std::optional<uint64_t> size = holder.size_value();
        if (!size || *size > kMaxDatabaseFileBytes)
            return AttemptOutcome::Skipped;
        need += *size;
    }
    remove_library_copies(local);
    if (!room_for(cache_folder, need))
        return AttemptOutcome::Skipped;
    const std::pair<const RawFileState*, const char*> files[] = {
        {&before.db, ""}, {&before.wal, kWalSuffix}, {&before.shm, kShmSuffix}};
    for (const auto& file : files) {
        if (!file.first->present)
            continue;
        const DownloadResult result = download_file(afc, device + file.second, local + file.second, nullptr,
                                                    nullptr, LocalFileMode::Private);
        if (result == kDownloadComplete)
            continue;
        if (!link_alive(afc))
            return AttemptOutcome::LinkFailed;
        // A file that shrank, vanished or was replaced under the copy (a
        // checkpoint truncates the WAL) is a change; one the device still
        // describes as before could not be written here.
        if (result == kDownloadFailed && raw_state(afc, device + file.second) == *file.first)
            return AttemptOutcome::Failed;
        return AttemptOutcome::Changed;
    }
    return library_files(afc, device) == before ? AttemptOutcome::Stable : AttemptOutcome::Changed;
}

// Copies a database the phone writes through a WAL (the media library, the
// photo library), with its companions, into the cache folder.
CopyOutcome copy_wal_database(Link& link, const std::string& device, const std::string& cache_folder,
                              const std::string& local)
{
    bool have_copy = false;
    int changes = 0;
    for (int attempt = 0; attempt < kMaxCacheAttempts && changes < kMaxLibraryCopies; ++attempt) {
        if (attempt > 0 && !link.afc() && !link.reopen())
            return CopyOutcome::Failed;
        switch (copy_library_once(link.afc(), device, cache_folder, local)) {
        case AttemptOutcome::Stable:
            return CopyOutcome::Copied;
        case AttemptOutcome::Changed:
            ++changes;
            have_copy = local_copy_size(local).has_value();
            break;
        case AttemptOutcome::Skipped:
            remove_library_copies(local);
            return CopyOutcome::Skipped;
        case AttemptOutcome::LinkFailed:
            have_copy = false;
            if (!link.reopen())
                return CopyOutcome::Failed;
            break;
        case AttemptOutcome::Failed:
            remove_library_copies(local);
            return CopyOutcome::Failed;
        }
    }
    if (have_copy)
        return CopyOutcome::Copied;
    remove_library_copies(local);
    return CopyOutcome::Failed;
}

}  // namespace

namespace afc {

int connect(PodDeviceOps* ops, const char* cache_folder)
{
    if (!ops)
        return POD_CONNECT_FAILED;
    // The lists parse the copies made below, not those of an earlier connect.
    forget_table_parse(ops);
    std::free(ops->cache_folder);
    ops->cache_folder = dup_cstr(cache_folder ? cache_folder : "");

    Link link(ops->value);
    if (!link.chain().ok())
        return connect_result_of(link.chain().status());

    // A link that failed while the index was built makes files look absent:
    // build it again over a fresh chain.
    PlistOwner index;
    for (int attempt = 0; attempt < kMaxIndexAttempts && !index; ++attempt) {
        if (attempt > 0 && !link.reopen())
            return POD_CONNECT_FAILED;
        index.reset(build_index(link.afc()));
        if (!link_alive(link.afc()))
            index.reset();
    }
    if (!index)
        return POD_CONNECT_FAILED;
    if (ops->database_index)
        plist_free(ops->database_index);
    ops->database_index = index.release();

    // Without a folder the copies would land at the file-system root.
    if (!ops->cache_folder[0])
        return POD_CONNECT_READY;
    // The detection normally hands over a fresh private folder; make sure it
    // exists so the copies below have somewhere to go.
    if (!make_private_folder(ops->cache_folder))
        return POD_CONNECT_FAILED;

    // No sync lock for these copies. A file listed in several groups is
    // copied once.
    std::set<std::string> done;
    for (const char* group : kCopyOrder) {
        for (const auto& pair : database_group(ops, group)) {
            if (!done.insert(pair.second).second)
                continue;
            // The uncompressed music database stays in the index but is not
            // copied: every list reads the compressed one, and this is by far
            // the largest file (27 MB for 20,000 tracks, most of the copying
            // time of a detection). A copy left by an earlier connect into
            // this folder goes, so the folder holds no outdated database.
            if (pair.second == kDb.path) {
                std::remove(cache_copy_path(ops, pair.second).c_str());
                continue;
            }
            // The photo library of current phones is written through its
            // WAL like the media library: copied with it, under the lock.
            if (pair.second == kPhotoLibraryPath) {
                if (copy_wal_database(link, pair.second, ops->cache_folder, cache_copy_path(ops, pair.second)) ==
                    CopyOutcome::Failed)
                    return POD_CONNECT_FAILED;
                continue;
            }
            if (copy_into_cache(link, ops->cache_folder, pair.second,
                                cache_copy_path(ops, pair.second)) == CopyOutcome::Failed)
                return POD_CONNECT_FAILED;
        }
    }
    // The media library goes last and under the sync lock (see above). A
    // copy left from an earlier connect into this folder is never reused.
    const std::string library = cache_copy_path(ops, kMediaLibraryPath);
    if (uses_media_library(ops)) {
        if (copy_wal_database(link, kMediaLibraryPath, ops->cache_folder, library) == CopyOutcome::Failed)
            return POD_CONNECT_FAILED;
    } else {
        remove_library_copies(library);
    }
    return POD_CONNECT_READY;
}

}  // namespace afc
}  // namespace podlink
