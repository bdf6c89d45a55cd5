// The modern camera roll of the simulated handset (see
// sample_modern_photos.h). The library's schema is the part of the Core Data
// store that readers of the camera roll use: ZASSET with its path, kind,
// dates and state columns, ZADDITIONALASSETATTRIBUTES with the original
// file name and size, and Z_PRIMARYKEY naming the entities.
#include "sample_modern_photos.h"

#include "sample_media_bytes.h"
#include "sample_sqlite.h"

#include <libheif/heif.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace devicesim {
namespace {

namespace fs = std::filesystem;

// Builds a camera roll: pictures and videos under DCIM, JPEG thumbnails under PhotoData and a
// Photos.sqlite that describes them. Both public functions create the tables, open a transaction,
// then for each asset write its files and have AssetWriter add its rows, and end with
// finish_schema and COMMIT. The tables must exist before AssetWriter prepares its statements, and
// a failure returns before the commit, so the rows are not kept. Folder and file name link a row
// to its original and its thumbnail.
constexpr int64_t kCoreDataEpoch = 978307200;  // 2001-01-01 UTC in Unix seconds
constexpr int64_t kFirstCreated = 1714557600;  // 2024-05-01 10:00:00 UTC

using sample::write_file;

// Callback for heif_context_write; user is the std::string passed there. It appends, so the output
// may arrive in more than one piece.
heif_error append_bytes(heif_context*, const void* data, size_t size, void* user)
{
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A width x height HEIC picture of a diagonal gradient in colours chosen by
// seed, encoded with libheif's HEVC encoder (fastest preset: samples are
// written often). With thumbnail_side > 0 the file embeds a thumbnail that
// fits in thumbnail_side pixels, as camera pictures do. Empty when no
// encoder is available or encoding failed.
std::string make_heic(int width, int height, uint32_t seed, int thumbnail_side = 0)
{
    std::string out;
    heif_context* context = heif_context_alloc();
    // The pointers start as null and each is released at the end only if it was set, so a failure
    // at one step needs no cleanup of its own.
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const int r0 = int(seed * 67 % 256), g0 = int(seed * 131 % 256), b0 = int(seed * 199 % 256);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = plane + y * stride + x * 3;
                // Halving the sum keeps it in a byte: at most (255 + 254) / 2 = 254, and blue at
                // most 127 + 63 = 190. With seed 1 (r0 = 67) and width 64, x = 32 gives (67 + 127)
                // / 2 = 97.
                p[0] = uint8_t((r0 + x * 255 / width) / 2);
                p[1] = uint8_t((g0 + y * 255 / height) / 2);
                p[2] = uint8_t(b0 / 2 + (x + y) % 64);
            }
        }
        heif_encoder_set_lossy_quality(encoder, 80);
        heif_encoder_set_parameter(encoder, "preset", "ultrafast");
        heif_writer writer{1, append_bytes};
        bool ok = heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok;
        if (ok && thumbnail_side > 0) {
            heif_image_handle* thumbnail = nullptr;
            // Needs the handle of the main picture, so it comes after heif_context_encode_image,
            // and before the write that puts both into the file.
            ok = heif_context_encode_thumbnail(context, image, handle, encoder, nullptr, thumbnail_side, &thumbnail)
                     .code == heif_error_Ok;
            if (thumbnail)
                heif_image_handle_release(thumbnail);
        }
        // The callback may have appended part of a file before the error; the empty string is how
        // callers see the failure.
        if (!ok || heif_context_write(context, &writer, &out).code != heif_error_Ok)
            out.clear();
    }
    if (handle)
        heif_image_handle_release(handle);
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

// Grows an ISO base-media file (HEIC, MOV) to `bytes` with a trailing
// top-level "free" box, which readers skip. Files already as large stay.
std::string pad_with_free_box(std::string file, uint64_t bytes)
{
    // A box needs 8 bytes for its header. A 1000-byte file grows to 1008 with an empty box but
    // stays as it is when 1005 is asked for.
    if (file.size() + 8 > bytes)
        return file;
    const uint64_t box = bytes - file.size();
    if (box > 0xFFFFFFFFu)
        return file;
    // Size in big-endian order, counting the header itself: a box of 500 bytes starts 00 00 01 F4.
    const char header[8] = {char(box >> 24), char(box >> 16), char(box >> 8), char(box), 'f', 'r', 'e', 'e'};
    file.append(header, 8);
    file.append(size_t(box - 8), '\0');
    return file;
}

// Grows a JPEG to about `bytes` with a comment segment right after SOI
// (decoders ignore it), as the phone's thumbnails are tens of kilobytes.
std::string pad_jpeg(std::string jpeg, size_t bytes)
{
    if (jpeg.size() < 2 || jpeg.size() + 4 >= bytes)
        return jpeg;
    // The length field counts itself but not the marker and is limited to 16 bits. A 1000-byte
    // JPEG padded to 24576 gets length 23576 and ends at 24578 bytes, 2 over.
    const size_t length = std::min<size_t>(bytes - jpeg.size(), 65535);
    std::string segment = {char(0xFF), char(0xFE), char(length >> 8), char(length & 0xFF)};
    segment.append(length - 2, ' ');
    jpeg.insert(2, segment);
    return jpeg;
}

using sample::Database;

// The library's tables, as far as the camera roll needs them.
const char kSchema[] =
    "CREATE TABLE Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, Z_SUPER INTEGER, Z_MAX INTEGER);"
    "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCLOUDLOCALSTATE INTEGER, "
    "ZHIDDEN INTEGER, ZKIND INTEGER, ZKINDSUBTYPE INTEGER, ZPLAYBACKSTYLE INTEGER, ZSAVEDASSETTYPE INTEGER, "
    "ZTRASHEDSTATE INTEGER, ZHEIGHT INTEGER, ZWIDTH INTEGER, ZADDEDDATE TIMESTAMP, ZDATECREATED TIMESTAMP, "
    "ZMODIFICATIONDATE TIMESTAMP, ZTRASHEDDATE TIMESTAMP, ZDURATION FLOAT, ZDIRECTORY VARCHAR, "
    "ZFILENAME VARCHAR, ZUNIFORMTYPEIDENTIFIER VARCHAR, ZUUID VARCHAR);"
    "CREATE TABLE ZADDITIONALASSETATTRIBUTES (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
    "ZASSET INTEGER, ZORIGINALFILESIZE INTEGER, ZORIGINALFILENAME VARCHAR);"
    "CREATE INDEX ZASSET_ZDATECREATED ON ZASSET (ZDATECREATED);";

// name and uti are borrowed pointers and must stay valid until AssetWriter::add returns;
// SQLITE_TRANSIENT makes SQLite copy the text there.
struct AssetRow {
    const char* name;
    int kind;     // 0 photo, 1 video
    int subtype;  // 2 Live Photo, 10 screenshot, 103 screen recording
    int trashed;
    int hidden;
    const char* uti;
};

// Inserts the pair of rows that describes one asset, with two statements prepared once. The
// constructor does not report errors; ok() does, and add must not be called when it is false. The
// writer has to be destroyed before the Database it refers to, which declaring it after db
// ensures.
class AssetWriter {
public:
    explicit AssetWriter(Database& db) : db_(db)
    {
        sqlite3_prepare_v2(db.get(),
                           "INSERT INTO ZASSET (Z_ENT, Z_OPT, ZCLOUDLOCALSTATE, ZHIDDEN, ZKIND, ZKINDSUBTYPE, "
                           "ZPLAYBACKSTYLE, ZSAVEDASSETTYPE, ZTRASHEDSTATE, ZHEIGHT, ZWIDTH, ZADDEDDATE, "
                           "ZDATECREATED, ZMODIFICATIONDATE, ZTRASHEDDATE, ZDIRECTORY, ZFILENAME, "
                           "ZUNIFORMTYPEIDENTIFIER, ZUUID) VALUES (3, 1, 1, ?, ?, ?, ?, 3, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?)",
                           -1, &asset_, nullptr);
        sqlite3_prepare_v2(db.get(),
                           "INSERT INTO ZADDITIONALASSETATTRIBUTES (Z_ENT, Z_OPT, ZASSET, ZORIGINALFILESIZE, "
                           "ZORIGINALFILENAME) VALUES (1, 1, ?, ?, ?)",
                           -1, &extra_, nullptr);
    }
    ~AssetWriter()
    {
        sqlite3_finalize(asset_);
        sqlite3_finalize(extra_);
    }
    bool ok() const { return asset_ && extra_; }

    // The first statement's values are bound in the order of its question marks, so a new column
    // needs its bind at the same place.
    bool add(const AssetRow& asset_row, const std::string& folder, int64_t created, uint64_t size, int serial)
    {
        // Core Data counts seconds from 2001: 1714557600 - 978307200 = 736250400 for the first
        // asset.
        const double date = double(created - kCoreDataEpoch);
        int i = 1;
        sqlite3_bind_int(asset_, i++, asset_row.hidden);
        sqlite3_bind_int(asset_, i++, asset_row.kind);
        sqlite3_bind_int(asset_, i++, asset_row.subtype);
        sqlite3_bind_int(asset_, i++, asset_row.kind == 1 ? 4 : asset_row.subtype == 2 ? 3 : 1);
        sqlite3_bind_int(asset_, i++, asset_row.trashed);
        sqlite3_bind_int(asset_, i++, 48);
        sqlite3_bind_int(asset_, i++, 64);
        sqlite3_bind_double(asset_, i++, date + 5);
        sqlite3_bind_double(asset_, i++, date);
        sqlite3_bind_double(asset_, i++, date + 5);
        // Null has to be bound explicitly: sqlite3_reset keeps old bindings, so a picture after a
        // trashed one would inherit its date.
        if (asset_row.trashed)
            sqlite3_bind_double(asset_, i++, date + 86400);
        else
            sqlite3_bind_null(asset_, i++);
        sqlite3_bind_text(asset_, i++, folder.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(asset_, i++, asset_row.name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(asset_, i++, asset_row.uti, -1, SQLITE_TRANSIENT);
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "5A3F0C1E-0000-4000-8000-%012d", serial);
        sqlite3_bind_text(asset_, i++, uuid, -1, SQLITE_TRANSIENT);
        const bool inserted = sqlite3_step(asset_) == SQLITE_DONE;
        sqlite3_reset(asset_);
        if (!inserted)
            return false;
        // Read before the second insert, which changes the last row id; it becomes ZASSET and
        // links the two rows.
        sqlite3_bind_int64(extra_, 1, sqlite3_last_insert_rowid(db_.get()));
        sqlite3_bind_int64(extra_, 2, int64_t(size));
        sqlite3_bind_text(extra_, 3, asset_row.name, -1, SQLITE_TRANSIENT);
        const bool added = sqlite3_step(extra_) == SQLITE_DONE;
        sqlite3_reset(extra_);
        return added;
    }

private:
    Database& db_;
    sqlite3_stmt* asset_ = nullptr;
    sqlite3_stmt* extra_ = nullptr;
};

// Called after all rows are in. The tables are new and SQLite numbers Z_PK from 1, so the number
// of assets is also the highest key, stored as Z_MAX. Entity numbers 1 and 3 must match the Z_ENT
// values in AssetWriter's inserts.
bool finish_schema(Database& db, int assets)
{
    const std::string sql = "INSERT INTO Z_PRIMARYKEY VALUES (1, 'AdditionalAssetAttributes', 0, " +
                            std::to_string(assets) + "), (3, 'Asset', 0, " + std::to_string(assets) + ");";
    return db.exec(sql.c_str());
}

fs::path thumbnail_path(const fs::path& root, const std::string& folder, const std::string& name)
{
    return root / "PhotoData/Thumbnails/V2" / folder / name / "5005.JPG";
}

}  // namespace

// n counts from 1, one hour apart: n = 1 gives kFirstCreated and n = 9 gives 18:00 UTC the same
// day.
int64_t ModernPhotoCreated(int n)
{
    return kFirstCreated + int64_t(n - 1) * 3600;
}

bool WriteModernPhotos(const std::string& root_text)
{
    const fs::path root(root_text);
    const std::string folder = "DCIM/100APPLE";
    const fs::path dcim = root / folder;
    const AssetRow assets[] = {
        {"IMG_0001.HEIC", 0, 0, 0, 0, "public.heic"},
        {"IMG_0002.HEIC", 0, 2, 0, 0, "public.heic"},
        {"IMG_0003.MOV", 1, 0, 0, 0, "com.apple.quicktime-movie"},
        {"IMG_0004.PNG", 0, 10, 0, 0, "public.png"},
        {"IMG_0005.JPG", 0, 0, 0, 0, "public.jpeg"},
        {"IMG_0006.MP4", 1, 103, 0, 0, "public.mpeg-4"},
        {"IMG_0007.HEIC", 0, 0, 1, 0, "public.heic"},
        {"IMG_0008.HEIC", 0, 0, 0, 1, "public.heic"},
        {"IMG_0009.HEIC", 0, 0, 0, 0, "public.heic"},
    };

    Database db(root / "PhotoData/Photos.sqlite", true);
    if (!db.get() || !db.exec(kSchema) || !db.exec("BEGIN"))
        return false;
    AssetWriter writer(db);
    if (!writer.ok())
        return false;
    // Counts from 1 and has to keep step with the table, as it sets the picture's colours, date
    // and uuid and picks out asset 9.
    int serial = 0;
    for (const AssetRow& asset_row : assets) {
        ++serial;
        const std::string name = asset_row.name;
        const std::string ext = name.substr(name.rfind('.'));
        std::string original;
        if (ext == ".HEIC")
            original = make_heic(64, 48, uint32_t(serial));
        else if (ext == ".PNG")
            original = make_png(48, 64, uint32_t(serial));
        else if (ext == ".JPG")
            original = make_jpeg(64, 48, uint32_t(serial));
        else if (ext == ".MOV")
            original = make_mp4_box_file("qt  ", 6000);
        else
            original = make_mp4_box_file("mp42", 7000);
        // make_heic returns nothing when no HEVC encoder is available, which fails the whole
        // camera roll.
        if (original.empty())
            return false;
        // IMG_0009 is kept in iCloud only: the phone has its row and its
        // thumbnail but not the original.
        const bool on_phone = serial != 9;
        if (on_phone && !write_file(dcim / name, original))
            return false;
        // The movie half of a Live Photo: IMG_0002.MOV beside IMG_0002.HEIC. It gets no row of its
        // own.
        if (asset_row.subtype == 2 && !write_file(dcim / (name.substr(0, name.rfind('.')) + ".MOV"),
                                              make_mp4_box_file("qt  ", 3000)))
            return false;
        // Thumbnails paint other colours (seed + 100) than the originals.
        if (!asset_row.trashed &&
            !write_file(thumbnail_path(root, folder, name), make_jpeg(40, 30, uint32_t(serial + 100))))
            return false;
        if (!writer.add(asset_row, folder, ModernPhotoCreated(serial), original.size(), serial))
            return false;
    }
    return finish_schema(db, serial) && db.exec("COMMIT");
}

// Encodes just eight pictures, whatever the number of assets, and reuses them; rows and thumbnails
// are made for each asset.
bool WriteLargeModernPhotos(const std::string& root_text, int pictures, uint64_t original_bytes)
{
    const fs::path root(root_text);
    constexpr int kDistinct = 8;
    std::vector<std::string> distinct;
    for (int i = 0; i < kDistinct; ++i) {
        // Camera pictures embed a preview of about 320 pixels.
        const std::string heic = make_heic(1024, 768, uint32_t(1000 + i), 320);
        if (heic.empty())
            return false;
        distinct.push_back(pad_with_free_box(heic, original_bytes));
    }
    std::vector<fs::path> sources;  // the first asset of each distinct picture

    Database db(root / "PhotoData/Photos.sqlite", true);
    if (!db.get() || !db.exec(kSchema) || !db.exec("BEGIN"))
        return false;
    AssetWriter writer(db);
    if (!writer.ok())
        return false;
    const AssetRow photo = {"", 0, 0, 0, 0, "public.heic"};
    for (int i = 0; i < pictures; ++i) {
        char folder[32], name[32];
        // Folders hold 1000 pictures: i = 2345 becomes DCIM/102APPLE/IMG_0346.HEIC.
        std::snprintf(folder, sizeof folder, "DCIM/%03dAPPLE", 100 + i / 1000);
        std::snprintf(name, sizeof name, "IMG_%04d.HEIC", i % 1000 + 1);
        const fs::path target = root / folder / name;
        if (i < kDistinct) {
            if (!write_file(target, distinct[size_t(i)]))
                return false;
            sources.push_back(target);
        } else {
            std::error_code ec;
            // An earlier file is removed first, because a hard link cannot be made over an
            // existing name. Where linking fails the bytes are written instead. Links share their
            // bytes, so changing one file in place changes the others linked to the same source; i
            // = 13 uses sources[5].
            fs::remove(target, ec);
            fs::create_hard_link(sources[size_t(i % kDistinct)], target, ec);
            if (ec && !write_file(target, distinct[size_t(i % kDistinct)]))
                return false;
        }
        if (!write_file(thumbnail_path(root, folder, name), pad_jpeg(make_jpeg(120, 90, uint32_t(i)), 24 * 1024)))
            return false;
        AssetRow asset_row = photo;
        asset_row.name = name;
        // One picture a minute. The recorded size is original_bytes, which the file has only if
        // the padding could reach it.
        if (!writer.add(asset_row, folder, kFirstCreated + i * 60, original_bytes, i + 1))
            return false;
    }
    return finish_schema(db, pictures) && db.exec("COMMIT");
}

}  // namespace devicesim
