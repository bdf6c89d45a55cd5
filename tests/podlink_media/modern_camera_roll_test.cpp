// The camera roll of current handsets: the Core Data photo library
// (ZASSET, or ZGENERICASSET of the systems before), against the sample
// handset whose camera roll is replaced by the modern one of devicesim.
// Also the picture extensions of today in the older routes.
#include "media_test_support.h"
#include "sample_media_bytes.h"
#include "sample_modern_photos.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace mediatest;

namespace {

void remove_tree(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

// Runs sql on a host database file; false when it fails.
bool run_sql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

std::string local_text(int64_t seconds)
{
    const time_t t = time_t(seconds);
    struct tm parts;
    localtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
    return text;
}

// The modern camera roll in place of the sample's: no older camera files.
void modern_roll(const std::string& root)
{
    remove_tree(root + "/DCIM");
    ASSERT_TRUE(devicesim::WriteModernPhotos(root));
}

class ModernCameraRoll : public ::testing::Test {
protected:
    void serve(const std::function<void(const std::string&)>& extra = {})
    {
        if (!device_.start([&](const std::string& root) {
                modern_roll(root);
                if (extra)
                    extra(root);
            }))
            GTEST_SKIP() << "sample device unavailable: " << device_.error();
    }
    PodDeviceOps* ops() { return device_.ops(); }
    ServedDevice device_;
};

const std::vector<std::string> kListed = {
    "/DCIM/100APPLE/IMG_0001.HEIC", "/DCIM/100APPLE/IMG_0002.HEIC", "/DCIM/100APPLE/IMG_0002.MOV",
    "/DCIM/100APPLE/IMG_0003.MOV",  "/DCIM/100APPLE/IMG_0004.PNG",  "/DCIM/100APPLE/IMG_0005.JPG",
    "/DCIM/100APPLE/IMG_0006.MP4"};

TEST_F(ModernCameraRoll, ListsAssetsOnThePhoneWithKindAndCreationTime)
{
    serve();
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    // Trashed IMG_0007 and hidden IMG_0008 are left out although their
    // files are there; IMG_0009 is only in iCloud. The Live Photo's motion
    // part follows its picture.
    EXPECT_EQ(item_strings(roll.get(), "path"), kListed);
    EXPECT_EQ(item_strings(roll.get(), "kind"),
              (std::vector<std::string>{"photo", "photo", "video", "video", "photo", "photo", "video"}));
    EXPECT_EQ(uint_of(roll.get(), "number"), kListed.size());
    EXPECT_EQ(uint_of(roll.get(), "cloud_only"), 1u);
    uint64_t total = 0;
    for (const std::string& path : kListed) {
        plist_t item = find_item(roll.get(), "path", path);
        EXPECT_EQ(uint_of(item, "size"), file_size(device_.host_path(path))) << path;
        total += file_size(device_.host_path(path));
    }
    EXPECT_EQ(uint_of(roll.get(), "total"), total);

    plist_t first = plist_array_get_item(items_of(roll.get()), 0);
    EXPECT_EQ(dict_keys(first), (std::vector<std::string>{"size", "path", "time", "kind"}));
    // Creation dates of the library (Core Data epoch 2001), not file times;
    // the motion part carries its picture's date.
    EXPECT_EQ(str(first, "time"), local_text(devicesim::ModernPhotoCreated(1)));
    EXPECT_EQ(str(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0002.MOV"), "time"),
              local_text(devicesim::ModernPhotoCreated(2)));
    EXPECT_EQ(str(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0006.MP4"), "time"),
              local_text(devicesim::ModernPhotoCreated(6)));
    // The sample pictures are real HEIC files ("ftyp" brand "heic").
    EXPECT_EQ(read_file(device_.host_path("/DCIM/100APPLE/IMG_0001.HEIC")).substr(4, 8), "ftypheic");
}

// The phone keeps its photo library in WAL mode: a picture it added lies in
// Photos.sqlite-wal until the library is checkpointed. connect copies the
// WAL with the database, so the list has that picture.
TEST_F(ModernCameraRoll, APictureKeptOnlyInTheWalIsListedAfterReconnect)
{
    serve();
    const std::string library = device_.host_path("/PhotoData/Photos.sqlite");
    const std::string added = "/DCIM/100APPLE/IMG_0010.JPG";
    const std::string jpeg = devicesim::make_jpeg(16, 12, 10);
    ASSERT_TRUE(write_file(device_.host_path(added), jpeg));
    // Written as the phone's photo service leaves it: committed, not
    // checkpointed (no automatic checkpoint, none when the database closes).
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(library.c_str(), &db), SQLITE_OK);
        int set = 0;
        const bool written =
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &set) == SQLITE_OK && set == 1 &&
            sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0", nullptr, nullptr,
                         nullptr) == SQLITE_OK &&
            sqlite3_exec(db,
                         ("INSERT INTO ZASSET (Z_ENT, Z_OPT, ZCLOUDLOCALSTATE, ZHIDDEN, ZKIND, ZKINDSUBTYPE, "
                          "ZTRASHEDSTATE, ZDATECREATED, ZDIRECTORY, ZFILENAME) VALUES (3, 1, 1, 0, 0, 0, 0, " +
                          std::to_string(devicesim::ModernPhotoCreated(20) - 978307200) +
                          ", 'DCIM/100APPLE', 'IMG_0010.JPG')")
                             .c_str(),
                         nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        ASSERT_TRUE(written);
    }
    ASSERT_GT(file_size(library + "-wal"), 0u);
    // The database file alone does not have the row.
    {
        simtest::TempDir alone;
        const std::string copy = alone.path() + "/Photos.sqlite";
        std::filesystem::copy_file(library, copy);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ZASSET WHERE ZFILENAME = 'IMG_0010.JPG'", -1, &stmt,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(stmt, 0), 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    ASSERT_EQ(device_.reconnect(), POD_CONNECT_READY);
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    std::vector<std::string> expected = kListed;
    expected.push_back(added);
    EXPECT_EQ(item_strings(roll.get(), "path"), expected);
    plist_t item = find_item(roll.get(), "path", added);
    EXPECT_EQ(uint_of(item, "size"), jpeg.size());
    EXPECT_EQ(str(item, "time"), local_text(devicesim::ModernPhotoCreated(20)));
    EXPECT_EQ(uint_of(roll.get(), "cloud_only"), 1u);
}

struct SchemaCase {
    const char* name;
    const char* sql;  // run on the library before the device is served
};

class ModernSchema : public ModernCameraRoll, public ::testing::WithParamInterface<SchemaCase> {};

// Generations of the library this reader knows give the same list.
TEST_P(ModernSchema, GivesTheSameList)
{
    serve([](const std::string& root) { ASSERT_TRUE(run_sql(root + "/PhotoData/Photos.sqlite", GetParam().sql)); });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    EXPECT_EQ(item_strings(roll.get(), "path"), kListed);
    EXPECT_EQ(uint_of(roll.get(), "cloud_only"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Library, ModernSchema,
    ::testing::Values(SchemaCase{"GenericAssetTable", "ALTER TABLE ZASSET RENAME TO ZGENERICASSET"},
                      // A Photo table left over from an older system is not read.
                      SchemaCase{"WithLeftoverPhotoTable",
                                 "CREATE TABLE Photo (directory TEXT, filename TEXT);"
                                 "INSERT INTO Photo VALUES ('DCIM/100APPLE', 'IMG_0007.HEIC');"}),
    [](const ::testing::TestParamInfo<SchemaCase>& info) { return std::string(info.param.name); });

TEST_F(ModernCameraRoll, RowsNamingPathsOutsideTheCameraFoldersAreSkipped)
{
    serve([](const std::string& root) {
        ASSERT_TRUE(run_sql(root + "/PhotoData/Photos.sqlite",
                            "INSERT INTO ZASSET (ZKIND, ZDIRECTORY, ZFILENAME, ZDATECREATED) VALUES "
                            "(0, '/var/mobile/Media/DCIM/100APPLE', 'IMG_0001.HEIC', 1),"
                            "(0, 'DCIM/../PhotoData', 'Photos.sqlite', 2),"
                            "(0, 'PhotoData/CPLAssets', 'IMG_0001.HEIC', 3),"
                            "(0, 'DCIM/100APPLE', '../../PhotoData/Photos.sqlite', 4),"
                            "(0, 'DCIM/100APPLE', NULL, 5)"));
    });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    EXPECT_EQ(item_strings(roll.get(), "path"), kListed);
}

TEST_F(ModernCameraRoll, EveryAssetInICloudGivesNullWithoutWalkingTheFolders)
{
    serve([](const std::string& root) {
        remove_tree(root + "/DCIM/100APPLE");
        ASSERT_TRUE(write_file(root + "/DCIM/100APPLE/IMG_0008.HEIC", devicesim::make_jpeg(8, 8, 1)));
    });
    // Only the hidden picture's file is on the phone: the library decides,
    // the folder walk must not bring it back.
    Plist roll(ops()->list_camera_roll(ops()));
    EXPECT_FALSE(roll);
}

struct FallbackCase {
    const char* name;
    const char* sql;
};

class UnknownLibrary : public ModernCameraRoll, public ::testing::WithParamInterface<FallbackCase> {};

// A library this reader does not understand is not read; the camera folders
// are walked as on older systems (every picture file there is listed).
TEST_P(UnknownLibrary, FallsBackToTheFolderWalk)
{
    serve([](const std::string& root) { ASSERT_TRUE(run_sql(root + "/PhotoData/Photos.sqlite", GetParam().sql)); });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    EXPECT_TRUE(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0001.HEIC"));
    EXPECT_TRUE(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0006.MP4"));
    EXPECT_TRUE(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0008.HEIC"));
    EXPECT_EQ(uint_of(roll.get(), "cloud_only"), 0u);
    EXPECT_EQ(dict_keys(plist_array_get_item(items_of(roll.get()), 0)),
              (std::vector<std::string>{"size", "path", "time"}));
}

INSTANTIATE_TEST_SUITE_P(
    Library, UnknownLibrary,
    ::testing::Values(
        FallbackCase{"NoFileNameColumn", "CREATE TABLE Z2 AS SELECT Z_PK, ZDIRECTORY FROM ZASSET; DROP TABLE ZASSET; "
                                         "ALTER TABLE Z2 RENAME TO ZASSET"},
        // A view named like the table: views are not run on device databases.
        FallbackCase{"AssetTableIsAView",
                     "ALTER TABLE ZASSET RENAME TO ZREAL; CREATE VIEW ZASSET AS SELECT * FROM ZREAL"}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST_F(ModernCameraRoll, TextWhereNumbersBelongIsReadAsNoValue)
{
    serve([](const std::string& root) {
        ASSERT_TRUE(run_sql(root + "/PhotoData/Photos.sqlite",
                            "UPDATE ZASSET SET ZKIND = 'video', ZKINDSUBTYPE = 'live', ZDATECREATED = 'yesterday';"
                            "UPDATE ZASSET SET ZHIDDEN = 'no' WHERE ZFILENAME = 'IMG_0001.HEIC'"));
    });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    // A state that is not 0 hides the asset; a kind that is not 1 is a photo.
    EXPECT_FALSE(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0001.HEIC"));
    EXPECT_FALSE(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0002.MOV"));
    EXPECT_EQ(str(find_item(roll.get(), "path", "/DCIM/100APPLE/IMG_0003.MOV"), "kind"), "photo");
    EXPECT_EQ(uint_of(roll.get(), "number"), 5u);
    // A date that is no number gives the file's time, not the epoch.
    for (const std::string& time : item_strings(roll.get(), "time"))
        EXPECT_NE(time.substr(0, 4), "2001") << time;
}

TEST_F(ModernCameraRoll, ImplausibleDatesFallBackToTheFileTime)
{
    serve([](const std::string& root) {
        ASSERT_TRUE(run_sql(root + "/PhotoData/Photos.sqlite",
                            "UPDATE ZASSET SET ZDATECREATED = 1e300 WHERE ZFILENAME = 'IMG_0001.HEIC';"
                            "UPDATE ZASSET SET ZDATECREATED = NULL WHERE ZFILENAME = 'IMG_0003.MOV'"));
    });
    Plist roll(ops()->list_camera_roll(ops()));
    ASSERT_TRUE(roll);
    EXPECT_EQ(item_strings(roll.get(), "path").size(), kListed.size());
    for (const char* path : {"/DCIM/100APPLE/IMG_0001.HEIC", "/DCIM/100APPLE/IMG_0003.MOV"}) {
        const std::string time = str(find_item(roll.get(), "path", path), "time");
        EXPECT_EQ(time.size(), 19u) << path << ": " << time;
        EXPECT_NE(time, local_text(devicesim::ModernPhotoCreated(1))) << path;
    }
}

// --- picture extensions of today in the folder routes -------------------------

struct ExtensionCase {
    const char* name;
    bool listed;
};

class SyncedExtension : public ::testing::TestWithParam<ExtensionCase> {
protected:
    ServedDevice device_;
};

TEST_P(SyncedExtension, PhotoSearchAndCameraFolderWalk)
{
    const std::string name = GetParam().name;
    if (!device_.start([&](const std::string& root) {
            ASSERT_TRUE(write_file(root + "/PhotoData/Sync/100SYNCD/" + name, devicesim::make_jpeg(8, 8, 3)));
            std::remove((root + "/PhotoData/Photos.sqlite").c_str());
            ASSERT_TRUE(write_file(root + "/DCIM/101APPLE/" + name, devicesim::make_jpeg(8, 8, 4)));
        }))
        GTEST_SKIP() << "sample device unavailable: " << device_.error();
    PodDeviceOps* ops = device_.ops();
    Plist photos(ops->list_photos(ops));
    Plist roll(ops->list_camera_roll(ops));
    ASSERT_TRUE(photos);
    ASSERT_TRUE(roll);
    EXPECT_EQ(find_item(photos.get(), "path", "/PhotoData/Sync/100SYNCD/" + name) != nullptr, GetParam().listed);
    EXPECT_EQ(find_item(roll.get(), "path", "/DCIM/101APPLE/" + name) != nullptr, GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(Names, SyncedExtension,
                         ::testing::Values(ExtensionCase{"IMG_0100.HEIC", true}, ExtensionCase{"IMG_0101.heif", true},
                                           ExtensionCase{"IMG_0102.DNG", true}, ExtensionCase{"IMG_0103.Mp4", true},
                                           ExtensionCase{"IMG_0104.GIF", true}, ExtensionCase{"IMG_0105.jpeg", true},
                                           ExtensionCase{"IMG_0106.AAE", false}, ExtensionCase{"IMG_0107.txt", false}),
                         [](const ::testing::TestParamInfo<ExtensionCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

}  // namespace
