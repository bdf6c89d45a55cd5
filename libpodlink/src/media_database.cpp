// The hardened reader of the compressed music database (see
// media_database.h). Layout of the "mhbd" header, all little-endian:
//   0x00  "mhbd"
//   0x04  uint32 header length (>= 0xA9 for a database that can be compressed;
//         iPods last synced by older iTunes versions keep 0x68-byte headers)
//   0x08  uint32 total length: header plus the (compressed) body
//   0xA8  uint8  1 when the body is a zlib stream, 0 when plain
#include "media_database.h"

#include "afc_backend.h"
#include "device_sqlite.h"
#include "itunesdb_check.h"
#include "media_common.h"

#include <glib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace podlink {
namespace {

const uint32_t kMinHeader = 0xA9;
const size_t kCompressedFlag = 0xA8;
// The inflated database may be twice the file bound (media_database.h):
// room for several hundred thousand tracks while a forged stream cannot
// exhaust memory.
const uint64_t kMaxInflatedBytes = 256u * 1024 * 1024;
// Databases compress about 8 to 15 times; a stream inflating more than this
// many times its size is not a database (zlib allows about 1000 times).
const uint64_t kMaxInflateRatio = 200;

uint32_t le32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

void put_le32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

// Set while this thread runs libgpod's parser: its log messages are dropped.
thread_local bool t_quiet = false;

void quiet_log_handler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (!t_quiet)
        g_log_default_handler(domain, level, message, nullptr);
}

// libgpod logs in the default domain; GLib's own checks it trips log in
// "GLib". The handlers forward everything logged outside a parse.
void install_log_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const GLogLevelFlags levels =
            GLogLevelFlags(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR);
        g_log_set_handler(nullptr, levels, quiet_log_handler, nullptr);
        g_log_set_handler("GLib", levels, quiet_log_handler, nullptr);
    });
}

class QuietParse {
public:
    QuietParse() { t_quiet = true; }
    ~QuietParse() { t_quiet = false; }
    QuietParse(const QuietParse&) = delete;
    QuietParse& operator=(const QuietParse&) = delete;
};

// Turns the file's bytes into an uncompressed database in place. False when
// the header is inconsistent, the stream is damaged or truncated, or it
// inflates beyond the cap.
bool make_plain_database(std::string& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "mhbd") != 0)
        return false;
    const uint32_t header = le32(bytes, 4);
    if (header < 12 || header > bytes.size())
        return false;
    if (header < kMinHeader)
        return true;  // a header too short to carry the flag: a plain database
    const uint8_t flag = uint8_t(bytes[kCompressedFlag]);
    if (flag == 0)
        return true;
    if (flag != 1)
        return false;
    const uint32_t total = le32(bytes, 8);
    if (total < header || total > bytes.size())
        return false;

    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
        return false;
    const uint64_t cap = std::min<uint64_t>(kMaxInflatedBytes, header + kMaxInflateRatio * (total - header));
    std::string out;
    // Room for a typical ratio up front, so growing rarely copies.
    out.reserve(size_t(std::min<uint64_t>(cap, header + 16 * uint64_t(total - header))));
    out.assign(bytes, 0, header);
    zs.next_in = reinterpret_cast<Bytef*>(&bytes[header]);
    zs.avail_in = uInt(total - header);
    std::vector<char> chunk(256 * 1024);
    int rc = Z_OK;
    // A truncated stream ends with Z_BUF_ERROR (no progress possible).
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = uInt(chunk.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        const size_t got = chunk.size() - zs.avail_out;
        if (out.size() + got > cap) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(chunk.data(), got);
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || out.size() > UINT32_MAX)
        return false;
    out[kCompressedFlag] = 0;
    put_le32(out, 8, uint32_t(out.size()));
    bytes.swap(out);
    return true;
}

// A private folder (mode 0700) removed with its contents by the destructor.
class PrivateDir {
public:
    PrivateDir()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/podlink-db-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~PrivateDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool write_private_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    return bool(out);
}

// Fills the location of every track the database left without one from
// Locations.itdb: "/" + base_location.path + "/" + location, matched by the
// track's dbid (stored there as a signed 64-bit integer).
void join_locations(Itdb_iTunesDB* db, const std::string& locations_path)
{
    bool needed = false;
    for (GList* gl = db->tracks; gl && !needed; gl = gl->next) {
        const Itdb_Track* track = static_cast<const Itdb_Track*>(gl->data);
        needed = track && (!track->ipod_path || !*track->ipod_path);
    }
    if (!needed || locations_path.empty())
        return;
    DeviceDatabase database(locations_path);
    if (!database.db())
        return;
    DeviceQuery rows(database,
                     "SELECT l.item_pid, b.path, l.location FROM location l "
                     "JOIN base_location b ON b.id = l.base_location_id");
    std::unordered_map<uint64_t, std::string> paths;
    while (rows.next()) {
        const std::optional<std::string> base = rows.text(1);
        const std::optional<std::string> location = rows.text(2);
        if (!base || !location || location->empty())
            continue;
        paths.emplace(uint64_t(rows.integer(0)), "/" + *base + "/" + *location);
    }
    if (rows.failed())
        return;
    for (GList* gl = db->tracks; gl; gl = gl->next) {
        Itdb_Track* track = static_cast<Itdb_Track*>(gl->data);
        if (!track || (track->ipod_path && *track->ipod_path))
            continue;
        const auto found = paths.find(track->dbid);
        if (found == paths.end())
            continue;
        g_free(track->ipod_path);
        track->ipod_path = g_strdup(found->second.c_str());
    }
}

}  // namespace

MediaDatabase parse_media_database(const char* path, const std::string& locations_path)
{
    if (!path || !*path) {
        // The message GLib's return-if-fail prints, with this unit as source.
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "file %s: line %d: assertion `%s' failed", "pod_i_extend.c",
              11, "filename");
        return nullptr;
    }
    install_log_handlers();

    std::string bytes;
    if (!read_local_file(path, bytes, kMaxMusicDatabaseBytes) || !make_plain_database(bytes))
        return nullptr;
    // Forged lengths would make libgpod ask for gigabytes (and GLib abort).
    if (!database_lengths_fit(bytes))
        return nullptr;

    // A private folder also keeps libgpod from merging "Play Counts" or
    // "iTunesStats" files that might lie beside the copy.
    PrivateDir dir;
    if (dir.path().empty())
        return nullptr;
    const std::string plain = dir.path() + "/iTunesDB";
    if (!write_private_file(plain, bytes))
        return nullptr;
    bytes.clear();
    bytes.shrink_to_fit();

    MediaDatabase db;
    {
        QuietParse quiet;
        GError* error = nullptr;
        db.reset(itdb_parse_file(plain.c_str(), &error));
        if (error)
            g_error_free(error);
    }
    if (db)
        join_locations(db.get(), locations_path);
    return db;
}

MediaDatabase open_device_database(const PodDeviceOps* ops)
{
    for (const auto& pair : database_group(ops, "TrackDb")) {
        if (pair.first != 0)
            continue;
        const std::string local = cache_copy_path(ops, pair.second);
        const std::string locations =
            cache_copy_path(ops, "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb");
        return parse_media_database(local.c_str(), locations);
    }
    return nullptr;
}

}  // namespace podlink
