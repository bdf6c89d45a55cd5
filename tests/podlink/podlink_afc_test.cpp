// The AFC backend against devicesim: connect and its status codes, the
// database index and cache copies, device information, file information,
// the small file operations, the tree scan and the pattern search.
#include "podlink_test_support.h"

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace podtest;

namespace {

using simtest::dict_keys;

// Runs the device operations of podlink against a simulated device whose files are a folder on the
// host. A fixture class edits the image in customise, then the test body calls through ops_ and
// compares the result with the host files that host_path or root_ lead to, so both sides of a
// transfer are visible. Connect comes first wherever the database index or the cache is examined,
// because it fills both. Returned file information, trees, match lists and device information
// belong to the test, which frees them with the matching call.
std::string string_of(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    // A missing key and a node of another type give the same visible marker, so a failed
    // comparison shows what was wrong instead of passing null on.
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return "<absent>";
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string out = text ? text : "";
    // plist_get_string_val returns a copy that the caller must free; using PodFreePlistString here
    // exercises that function as well.
    PodFreePlistString(text);
    return out;
}

// Returns UINT64_MAX for a missing key or a node of another type. Zero could not serve as the
// marker, because the device information test expects stored zeros.
uint64_t uint_of(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    uint64_t value = UINT64_MAX;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &value);
    return value;
}

// ---------------------------------------------------------------------------
// connect status codes

struct StatusCase {
    // Selects the branch in customise and also becomes the test's suffix, so renaming a case
    // without changing the branch would leave the image unedited.
    const char* name;
    int expected;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ConnectStatus : public DeviceFixture, public ::testing::WithParamInterface<StatusCase> {
protected:
    // Normal and UnknownDevice match no branch and keep the image as it is. UnpairedTrusted
    // removes the pairing but scripts no dialog answer, in contrast to the two Trust cases.
    void customise(const std::string& image) override
    {
        std::string name = GetParam().name;
        if (name == "PasscodeLocked") {
            set_behaviour_bool(image, "PasscodeLocked", true);
        } else if (name == "PasscodeLockedUnpaired") {
            set_behaviour_bool(image, "Paired", false);
            set_behaviour_bool(image, "PasscodeLocked", true);
        } else if (name == "AfcRefused") {
            set_refused_services(image, {"com.apple.afc"});
        } else if (name == "TrustPending" || name == "TrustDenied") {
            set_behaviour_bool(image, "Paired", false);
            // plist_dict_set_item hands the string node to the dictionary, so freeing dict frees
            // both; write_behaviour does not take dict over.
            plist_t dict = plist_new_dict();
            plist_dict_set_item(dict, "PairingDialogResponse",
                                plist_new_string(name == "TrustPending" ? "Pending" : "Denied"));
            simtest::write_behaviour(image, dict);
            plist_free(dict);
        } else if (name == "UnpairedTrusted") {
            set_behaviour_bool(image, "Paired", false);
        } else if (name == "PairingRefused") {
            set_behaviour_bool(image, "HostIDRefused", true);
        }
    }
};

TEST_P(ConnectStatus, ReportsTheDeviceState)
{
    simtest::TempDir cache;
    PodDeviceOps* ops = ops_;
    PodDeviceOps* unknown = nullptr;
    // The unknown device gets a second handle from the same service, with a UDID that no simulated
    // device has. Opening it works, and the absence is reported by connect.
    if (std::string(GetParam().name) == "UnknownDevice")
        ops = unknown = service_->open_device(test_udid(99).c_str(), "uuid");
    EXPECT_EQ(ops->connect(ops, cache.path().c_str()), GetParam().expected);
    // The cache folder is recorded even when connect fails, whereas the index exists after success
    // alone.
    ASSERT_NE(ops->cache_folder, nullptr);
    EXPECT_EQ(ops->cache_folder, cache.path());
    if (GetParam().expected == POD_CONNECT_READY)
        EXPECT_NE(ops->database_index, nullptr);
    else
        EXPECT_EQ(ops->database_index, nullptr);
    // unknown is null in the other cases, so this line also relies on close_device accepting null.
    service_->close_device(unknown);
}

// The locked and unpaired device pins the order of the checks: the passcode is reported ahead of
// the missing pairing.
INSTANTIATE_TEST_SUITE_P(Devices, ConnectStatus,
                         ::testing::Values(StatusCase{"Normal", POD_CONNECT_READY},
                                           StatusCase{"PasscodeLocked", POD_CONNECT_PASSCODE_LOCKED},
                                           StatusCase{"PasscodeLockedUnpaired", POD_CONNECT_PASSCODE_LOCKED},
                                           StatusCase{"UnknownDevice", POD_CONNECT_NO_DEVICE},
                                           StatusCase{"AfcRefused", POD_CONNECT_FAILED},
                                           StatusCase{"TrustPending", POD_CONNECT_TRUST_PENDING},
                                           StatusCase{"TrustDenied", POD_CONNECT_TRUST_DENIED},
                                           StatusCase{"UnpairedTrusted", POD_CONNECT_READY},
                                           StatusCase{"PairingRefused", POD_CONNECT_PAIRING_REFUSED}),
                         [](const auto& info) { return std::string(info.param.name); });

// The numbers cross the library boundary and are stored by callers.
static_assert(POD_CONNECT_READY == 0 && POD_CONNECT_FAILED == 1 && POD_CONNECT_NO_DEVICE == 3 &&
                  POD_CONNECT_PASSCODE_LOCKED == 4 && POD_CONNECT_TRUST_PENDING == 5 &&
                  POD_CONNECT_TRUST_DENIED == 6 && POD_CONNECT_NO_USBMUXD == 7 &&
                  POD_CONNECT_PAIRING_REFUSED == 8,
              "connect results keep their numbers");

// ---------------------------------------------------------------------------
// pairing again after the device refused the host's record

class PairAgain : public DeviceFixture {
protected:
    void customise(const std::string& image) override { set_behaviour_bool(image, "HostIDRefused", true); }
};

// The order matters: the first connect must meet the refusal, pair_again replaces the record and
// itself reports ready, and the second connect then has to fill index and cache as a first one
// would.
TEST_F(PairAgain, ReplacesTheRefusedRecordAndConnectRecovers)
{
    simtest::TempDir cache;
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_PAIRING_REFUSED);
    ASSERT_NE(ops_->pair_again, nullptr);
    EXPECT_EQ(ops_->pair_again(ops_), POD_CONNECT_READY);
    EXPECT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_READY);
    EXPECT_NE(ops_->database_index, nullptr);
    EXPECT_TRUE(file_exists(cache.path() + "/Photos.sqlite"));

    // The new record is what the device trusts now: libimobiledevice's own
    // handshake opens a session with it.
    idevice_t device = nullptr;
    ASSERT_EQ(idevice_new(&device, udid_.c_str()), IDEVICE_E_SUCCESS);
    lockdownd_client_t client = nullptr;
    // Checks with a client outside podlink, so a record that podlink alone would accept does not
    // pass.
    EXPECT_EQ(lockdownd_client_new_with_handshake(device, &client, "podlink-test"), LOCKDOWN_E_SUCCESS);
    lockdownd_client_free(client);
    idevice_free(device);
}

class PairAgainPending : public DeviceFixture {
protected:
    // Both settings are needed: the refused host record makes the first connect fail, and the
    // pending answer then leaves the new pairing open.
    void customise(const std::string& image) override
    {
        set_behaviour_bool(image, "HostIDRefused", true);
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "PairingDialogResponse", plist_new_string("pending"));
        simtest::write_behaviour(image, dict);
        plist_free(dict);
    }
};

TEST_F(PairAgainPending, ReportsTheOpenQuestionAndLeavesNoRefusedRecord)
{
    simtest::TempDir cache;
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_PAIRING_REFUSED);
    EXPECT_EQ(ops_->pair_again(ops_), POD_CONNECT_TRUST_PENDING);
    // The refused record is gone: the next connect asks the phone again
    // instead of meeting the refusal.
    EXPECT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_TRUST_PENDING);
}

// Needs no simulated device, since a table opened with "path" works on a folder. The slot is null
// there, so callers must test pair_again before they call it.
TEST(PairAgainTable, DiskModeTableHasNone)
{
    PodDeviceService* service = CreatePodDeviceService();
    ASSERT_NE(service, nullptr);
    simtest::TempDir drive;
    PodDeviceOps* ops = service->open_device(drive.path().c_str(), "path");
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->pair_again, nullptr);
    service->close_device(ops);
    FreePodDeviceService(service);
}

// ---------------------------------------------------------------------------
// database index

const char kUncompressedDb[] = "/iTunes_Control/iTunes/iTunesDB";

// Paths start with a slash and are appended to the image's root folder. Their last parts are all
// different, which matters because the cache keeps files under that part alone, without folders.
const char* const kCandidates[] = {
    "/iTunes_Control/iTunes/iTunesCDB",
    "/iTunes_Control/iTunes/iTunesDB",
    "/iTunes_Control/iTunes/iTunes Library.itlp/Locations.itdb",
    "/Purchases/MobileDB/TrackData.plist",
    "/Purchases/StorePurchasesInfo.plist",
    "/Books/Books.plist",
    "/Books/Purchases/Purchases.plist",
    "/PhotoData/Photos.sqlite",
    "/Recordings/Recordings.db",
    "/Recordings/AssetManifest.plist",
    "/Photos/Photo Database",
};

// A group as the index should hold it: the n of each recorded candidate.
struct ExpectedGroup {
    const char* name;
    // The numbers are positions in the group's own candidate list, not a running count: a group
    // whose first file is absent begins with 1.
    std::vector<int> types;
};

// One image and the index expected from it. Groups are listed in the order of the index, and a
// group without recorded files is left out entirely.
struct IndexCase {
    const char* name;
    std::vector<std::string> files;  // device files written with content
    std::vector<std::string> empty;  // device files written empty
    std::vector<ExpectedGroup> groups;
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class DatabaseIndex : public DeviceFixture, public ::testing::WithParamInterface<IndexCase> {
protected:
    void customise(const std::string& image) override
    {
        // The sample image brings databases of its own, so they are removed first; otherwise a
        // case would record files it does not list.
        for (const char* path : kCandidates)
            fs::remove(image + "/root" + path);
        // The seed changes both length and content: the first file has 5100 bytes, the second
        // 5200. A copy stored under the wrong name would therefore differ.
        uint32_t seed = 1;
        for (const std::string& path : GetParam().files) {
            ASSERT_TRUE(write_file(image + "/root" + path, pattern_bytes(5000 + 100 * seed, seed)));
            ++seed;
        }
        for (const std::string& path : GetParam().empty)
            ASSERT_TRUE(write_file(image + "/root" + path, ""));
    }
};

TEST_P(DatabaseIndex, RecordsNonEmptyCandidatesInGroupOrder)
{
    simtest::TempDir cache;
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_READY);
    plist_t index = ops_->database_index;
    ASSERT_NE(index, nullptr);
    std::vector<std::string> group_names;
    for (const ExpectedGroup& g : GetParam().groups)
        group_names.push_back(g.name);
    EXPECT_EQ(dict_keys(index), group_names);
    for (const ExpectedGroup& g : GetParam().groups) {
        plist_t group = plist_dict_get_item(index, g.name);
        // For the numbers 0 and 2 the group must hold Type-0, Path-0, Type-2, Path-2 in that
        // order, with nothing in between.
        std::vector<std::string> keys;
        for (int n : g.types) {
            keys.push_back("Type-" + std::to_string(n));
            keys.push_back("Path-" + std::to_string(n));
        }
        EXPECT_EQ(dict_keys(group), keys) << g.name;
        for (int n : g.types) {
            std::string type_key = "Type-" + std::to_string(n), path_key = "Path-" + std::to_string(n);
            EXPECT_EQ(uint_of(group, type_key.c_str()), static_cast<uint64_t>(n));
            std::string path = string_of(group, path_key.c_str());
            // Every recorded file has its local copy, byte for byte, but the
            // uncompressed music database, which no list reads.
            std::string copy = cache.path() + "/" + path.substr(path.rfind('/') + 1);
            if (path == kUncompressedDb)
                EXPECT_FALSE(file_exists(copy));
            else
                EXPECT_EQ(read_file(copy), read_file(host_path(path))) << path;
        }
    }
    // Empty candidates are neither recorded nor copied.
    for (const std::string& path : GetParam().empty)
        EXPECT_FALSE(file_exists(cache.path() + "/" + path.substr(path.rfind('/') + 1))) << path;
}

std::vector<std::string> all_candidates()
{
    return std::vector<std::string>(std::begin(kCandidates), std::end(kCandidates));
}

// In the case with an empty iTunesCDB, number 0 is left out of three groups and iTunesDB keeps
// number 1 in each. Books.plist stays number 2 of BookDb, and the absent Purchases.plist leaves no
// number 3. The empty photo databases make both picture groups disappear.
INSTANTIATE_TEST_SUITE_P(
    Images, DatabaseIndex,
    ::testing::Values(
        IndexCase{"NoDatabases", {}, {}, {}},
        IndexCase{"EveryDatabase",
                  all_candidates(),
                  {},
                  {{"TrackDb", {0, 1, 2, 3, 4}},
                   {"BookDb", {0, 1, 2, 3}},
                   {"UserPictureDb", {0}},
                   {"CameraDb", {0}},
                   {"RecordingDb", {0, 1, 2, 3, 4}}}},
        IndexCase{"EmptyCompressedDatabaseIsLeftOut",
                  {"/iTunes_Control/iTunes/iTunesDB", "/Books/Books.plist"},
                  {"/iTunes_Control/iTunes/iTunesCDB"},
                  {{"TrackDb", {1}}, {"BookDb", {1, 2}}, {"RecordingDb", {1}}}},
        IndexCase{"CameraLibraryOnly", {"/PhotoData/Photos.sqlite"}, {}, {{"CameraDb", {0}}}},
        IndexCase{"EmptyPhotoDatabasesLeaveNoPictureGroups",
                  {"/Recordings/AssetManifest.plist"},
                  {"/PhotoData/Photos.sqlite", "/Photos/Photo Database"},
                  {{"RecordingDb", {4}}}}),
    [](const auto& info) { return std::string(info.param.name); });

class CacheCopies : public DeviceFixture {
protected:
    // Leaves two databases, of 9000 and 3000 bytes, whose content the tests can rebuild from the
    // same length and seed.
    void customise(const std::string& image) override
    {
        for (const char* path : kCandidates)
            fs::remove(image + "/root" + path);
        ASSERT_TRUE(write_file(image + "/root/iTunes_Control/iTunes/iTunesCDB", pattern_bytes(9000, 7)));
        ASSERT_TRUE(write_file(image + "/root/Books/Books.plist", pattern_bytes(3000, 8)));
    }
};

// Connect decides by size alone. The 9000 stale bytes survive because the device's file is also
// 9000 bytes long, while Books.plist was not in the folder and is fetched.
TEST_F(CacheCopies, AFileAlreadyCachedWithTheDeviceSizeIsNotFetchedAgain)
{
    simtest::TempDir cache;
    // Same size as the device's file, different bytes: a fetch would replace them.
    std::string stale(9000, 's');
    ASSERT_TRUE(write_file(cache.path() + "/iTunesCDB", stale));
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_READY);
    EXPECT_EQ(read_file(cache.path() + "/iTunesCDB"), stale);
    EXPECT_EQ(read_file(cache.path() + "/Books.plist"), pattern_bytes(3000, 8));
    // The database sits in three groups and was fetched by none of them.
    EXPECT_EQ(dict_keys(ops_->database_index),
              (std::vector<std::string>{"TrackDb", "BookDb", "RecordingDb"}));
}

// Each connect starts from the device again. With Books.plist deleted on the host side between the
// two calls, BookDb shrinks to number 0, which is iTunesCDB, and the database is copied anew into
// the second folder.
TEST_F(CacheCopies, ConnectAgainReplacesFolderAndIndex)
{
    simtest::TempDir first, second;
    ASSERT_EQ(ops_->connect(ops_, first.path().c_str()), POD_CONNECT_READY);
    fs::remove(host_path("/Books/Books.plist"));
    ASSERT_EQ(ops_->connect(ops_, second.path().c_str()), POD_CONNECT_READY);
    EXPECT_EQ(std::string(ops_->cache_folder), second.path());
    plist_t book = plist_dict_get_item(ops_->database_index, "BookDb");
    EXPECT_EQ(dict_keys(book), (std::vector<std::string>{"Type-0", "Path-0"}));
    EXPECT_TRUE(file_exists(second.path() + "/iTunesCDB"));
}

TEST_F(DeviceFixture, ConnectWithoutACacheFolderRecordsButCopiesNothing)
{
    ASSERT_TRUE(file_exists(host_path("/com.apple.itunes.lock_sync")));
    // Written so that the CameraDb group is certain to have a file to record, whatever the image
    // brings.
    ASSERT_TRUE(write_file(host_path("/PhotoData/Photos.sqlite"), pattern_bytes(4000, 3)));
    EXPECT_EQ(ops_->connect(ops_, ""), POD_CONNECT_READY);
    plist_t camera = plist_dict_get_item(ops_->database_index, "CameraDb");
    EXPECT_NE(camera, nullptr);
    // Joined to an empty folder the copy would have gone to the root folder.
    EXPECT_FALSE(file_exists("/Photos.sqlite"));
}

// ---------------------------------------------------------------------------
// device information

class DeviceInfo : public DeviceFixture {
protected:
    void customise(const std::string& image) override
    {
        // Total minus free is 16,000,000,000 - 9,500,000,000 = 6,500,000,000 bytes, the value
        // expected under Others while audio, video and photos are 0.
        set_behaviour_int(image, "FSTotalBytes", 16000000000LL);
        set_behaviour_int(image, "FSFreeBytes", 9500000000LL);
    }
};

// Checks the order of the keys as well as their values. The spelling Catacity is pinned here, so
// changing that key breaks the test.
TEST_F(DeviceInfo, HoldsLockdownIdentityAndAfcStorageInOrder)
{
    plist_t info = ops_->get_device_info(ops_);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(dict_keys(info),
              (std::vector<std::string>{"UniqueDeviceID", "DeviceName", "Type", "Version", "SerialNumber",
                                        "Catacity", "Available", "Audio", "Video", "Photos", "Others",
                                        "MediaSource"}));
    EXPECT_EQ(string_of(info, "UniqueDeviceID"), udid_);
    EXPECT_EQ(string_of(info, "DeviceName"), simtest::lockdown_string(image_, "DeviceName"));
    EXPECT_EQ(string_of(info, "Type"), simtest::lockdown_string(image_, "ProductType"));
    EXPECT_EQ(string_of(info, "Version"), simtest::lockdown_string(image_, "ProductVersion"));
    EXPECT_EQ(string_of(info, "SerialNumber"), simtest::lockdown_string(image_, "SerialNumber"));
    EXPECT_EQ(uint_of(info, "Catacity"), 16000000000ull);
    EXPECT_EQ(uint_of(info, "Available"), 9500000000ull);
    EXPECT_EQ(uint_of(info, "Audio"), 0u);
    EXPECT_EQ(uint_of(info, "Video"), 0u);
    EXPECT_EQ(uint_of(info, "Photos"), 0u);
    EXPECT_EQ(uint_of(info, "Others"), 6500000000ull);
    // The classic sample has no media library: its lists come from iTunesCDB.
    EXPECT_EQ(string_of(info, "MediaSource"), "iTunesCDB");
    plist_free(info);
}

class DeviceInfoLocked : public DeviceFixture {
protected:
    void customise(const std::string& image) override { set_behaviour_bool(image, "PasscodeLocked", true); }
};

TEST_F(DeviceInfoLocked, IsNullWhenLockdownRefuses)
{
    // A locked device gives null for the whole dictionary, not one with gaps, so callers must test
    // the result.
    EXPECT_EQ(ops_->get_device_info(ops_), nullptr);
}

// A handle for an absent device can be opened; the absence shows as null at the first request.
TEST_F(DeviceFixture, DeviceInfoOfAnUnknownDeviceIsNull)
{
    PodDeviceOps* other = service_->open_device(test_udid(77).c_str(), "uuid");
    EXPECT_EQ(other->get_device_info(other), nullptr);
    service_->close_device(other);
}

// ---------------------------------------------------------------------------
// file information

class FileInfoTimes : public DeviceFixture {
protected:
    // Sets access and modification time to the same moment on the host file, which is the file the
    // simulator serves. The nanoseconds let a test choose how many digits the device reports.
    void set_times(const std::string& device_path, time_t seconds, long nanoseconds)
    {
        struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, host_path(device_path).c_str(), times, 0), 0);
    }
};

// The device counts nanoseconds: 1700000000 seconds and 123456789 nanoseconds arrive as
// 1700000000123456789. What must be left of it is the whole seconds, 1700000000, as text.
TEST_F(FileInfoTimes, DeviceNanosecondsBecomeWholeSeconds)
{
    ASSERT_TRUE(write_file(host_path("/Downloads/a.bin"), std::string(1234, 'a')));
    set_times("/Downloads/a.bin", 1700000000, 123456789);
    FileInfo info = ops_->get_file_info(ops_, "/Downloads/a.bin");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info[POD_FILE_INFO_TYPE], nullptr);
    EXPECT_STREQ(info[POD_FILE_INFO_TYPE], "S_IFREG");
    EXPECT_STREQ(info[POD_FILE_INFO_SIZE], "1234");
    EXPECT_STREQ(info[POD_FILE_INFO_MTIME], "1700000000");
    EXPECT_NE(info[POD_FILE_INFO_BLOCKS], nullptr);
    ASSERT_NE(info[POD_FILE_INFO_BIRTHTIME], nullptr);
    // The time of birth comes from the host's file system, so its value is unknown here; ten
    // digits at most show that the nanoseconds were cut off.
    EXPECT_LE(std::strlen(info[POD_FILE_INFO_BIRTHTIME]), 10u);
    EXPECT_EQ(info[5], nullptr);
    PodFreeFileInfo(info);
}

TEST_F(FileInfoTimes, ATimeOfNineDigitsOrFewerStaysWhole)
{
    // Half a second after the epoch: the device reports 500000000 (nine digits).
    ASSERT_TRUE(write_file(host_path("/Downloads/old.bin"), "x"));
    set_times("/Downloads/old.bin", 0, 500000000);
    FileInfo info = ops_->get_file_info(ops_, "/Downloads/old.bin");
    ASSERT_NE(info[POD_FILE_INFO_MTIME], nullptr);
    EXPECT_STREQ(info[POD_FILE_INFO_MTIME], "500000000");
    PodFreeFileInfo(info);
}

TEST_F(DeviceFixture, FileInfoOfAFolderAndOfAnUnknownPath)
{
    FileInfo folder = ops_->get_file_info(ops_, "/Downloads");
    ASSERT_NE(folder[POD_FILE_INFO_TYPE], nullptr);
    EXPECT_STREQ(folder[POD_FILE_INFO_TYPE], "S_IFDIR");
    PodFreeFileInfo(folder);
    // An unknown path still gives an array, with null in every slot, so callers test a slot rather
    // than the pointer and free the array in both cases.
    FileInfo missing = ops_->get_file_info(ops_, "/no/such/file");
    ASSERT_NE(missing, nullptr);
    for (int i = 0; i < POD_FILE_INFO_SLOTS; ++i)
        EXPECT_EQ(missing[i], nullptr);
    PodFreeFileInfo(missing);
}

// ---------------------------------------------------------------------------
// small file operations

TEST_F(DeviceFixture, FolderAndFileOperationsReachTheDevice)
{
    // Two conventions meet here: make_directory and the removals return 0 for success and 1 for
    // failure, while is_directory and file_exists return 1 for yes.
    EXPECT_EQ(ops_->make_directory(ops_, "/Downloads/new"), 0);
    EXPECT_TRUE(fs::is_directory(host_path("/Downloads/new")));
    EXPECT_EQ(ops_->is_directory(ops_, "/Downloads/new"), 1);
    ASSERT_TRUE(write_file(host_path("/Downloads/new/f.txt"), "hello"));
    EXPECT_EQ(ops_->is_directory(ops_, "/Downloads/new/f.txt"), 0);
    EXPECT_EQ(ops_->is_directory(ops_, "/Downloads/none"), 0);
    EXPECT_EQ(ops_->file_exists(ops_, "/Downloads/new/f.txt"), 1);
    EXPECT_EQ(ops_->file_exists(ops_, "/Downloads/new/g.txt"), 0);

    EXPECT_EQ(ops_->rename_path(ops_, "/Downloads/new/f.txt", "/Downloads/new/g.txt"), 0);
    EXPECT_EQ(read_file(host_path("/Downloads/new/g.txt")), "hello");
    // The source does not exist, yet the result is 0; a caller that needs to know the outcome has
    // to look with file_exists.
    EXPECT_EQ(ops_->rename_path(ops_, "/Downloads/none", "/Downloads/other"), 0);  // always 0

    // remove_path takes a folder just when it is empty, so the steps run from the full folder over
    // its file to the empty folder and end with a path that is gone.
    EXPECT_EQ(ops_->remove_path(ops_, "/Downloads/new"), 1);  // not empty
    EXPECT_EQ(ops_->remove_path(ops_, "/Downloads/new/g.txt"), 0);
    EXPECT_FALSE(file_exists(host_path("/Downloads/new/g.txt")));
    EXPECT_EQ(ops_->remove_path(ops_, "/Downloads/new"), 0);
    EXPECT_EQ(ops_->remove_path(ops_, "/Downloads/new"), 1);  // already gone
}

TEST_F(DeviceFixture, RemoveTreeRemovesEverythingBelowAndTheFolder)
{
    // Files at three levels and an empty folder make the removal work from the inside out, since a
    // folder that still has content is refused. keep.txt stands beside the tree to show where the
    // removal stops.
    ASSERT_TRUE(write_file(host_path("/Downloads/t/a.txt"), "a"));
    ASSERT_TRUE(write_file(host_path("/Downloads/t/sub/b.txt"), "b"));
    ASSERT_TRUE(write_file(host_path("/Downloads/t/sub/deeper/c.txt"), "c"));
    fs::create_directories(host_path("/Downloads/t/empty"));
    ASSERT_TRUE(write_file(host_path("/Downloads/keep.txt"), "k"));
    EXPECT_EQ(ops_->remove_tree(ops_, "/Downloads/t"), 0);
    EXPECT_FALSE(file_exists(host_path("/Downloads/t")));
    EXPECT_TRUE(file_exists(host_path("/Downloads/keep.txt")));
}

class RefusingDevice : public DeviceFixture {
protected:
    void customise(const std::string& image) override { set_refused_services(image, {"com.apple.afc"}); }
};

// With the file service refused, the slots give their failure values. For the two questions that
// value is 0, the same as a plain no, and scan_tree returns a root with zero counters that must
// still be freed.
TEST_F(RefusingDevice, OperationsGiveTheirFailureResults)
{
    EXPECT_EQ(ops_->make_directory(ops_, "/Downloads/x"), 1);
    EXPECT_EQ(ops_->remove_path(ops_, "/Downloads"), 1);
    EXPECT_EQ(ops_->is_directory(ops_, "/Downloads"), 0);
    EXPECT_EQ(ops_->file_exists(ops_, "/com.apple.itunes.lock_sync"), 0);
    FileInfo info = ops_->get_file_info(ops_, "/Downloads");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info[POD_FILE_INFO_TYPE], nullptr);
    PodFreeFileInfo(info);
    EXPECT_EQ(ops_->find_files(ops_, "/", "a"), nullptr);
    DeviceTree* tree = ops_->scan_tree(ops_, "/Downloads", 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->counters.file_count + tree->counters.folder_count, 0);
    // The 1 asks for the root to be freed too; the counters passed in lie inside that root.
    ops_->free_tree(ops_, tree, 1, &tree->counters);
}

// ---------------------------------------------------------------------------
// tree scan and pattern search

class TreeFixture : public DeviceFixture {
protected:
    // Makes four folders and six files below the root. The lengths tell files of one folder apart,
    // and "report" occurs in lower case, with a capital and in a folder's name for the pattern
    // search.
    void customise(const std::string& image) override
    {
        std::string base = image + "/root/Tree";
        ASSERT_TRUE(write_file(base + "/top.txt", "1"));
        ASSERT_TRUE(write_file(base + "/Report.TXT", "22"));
        ASSERT_TRUE(write_file(base + "/A/a1.jpg", "333"));
        ASSERT_TRUE(write_file(base + "/A/report-notes.txt", "4444"));
        ASSERT_TRUE(write_file(base + "/A/Deep/d.bin", "55555"));
        ASSERT_TRUE(write_file(base + "/report dir/x.txt", "6"));
        fs::create_directories(base + "/Empty");
    }
};

// Returns a set because the order of siblings is not part of what the tests promise.
std::set<std::string> child_names(const DeviceTreeFolder* folder)
{
    std::set<std::string> names;
    for (const DeviceTreeFolder* c = folder->first_child; c; c = c->next_sibling)
        names.insert(c->name);
    return names;
}

std::set<std::string> file_names(const DeviceTreeFolder* folder)
{
    std::set<std::string> names;
    for (const DeviceTreeFile* f = folder->first_file; f; f = f->next)
        names.insert(f->name);
    return names;
}

// A limit of 0 means no limit. The root's counters cover the levels below it but leave the root
// itself out.
TEST_F(TreeFixture, ScanWithoutLimitReadsTheWholeTree)
{
    DeviceTree* root = ops_->scan_tree(ops_, "/Tree", 0);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->full_path, "/Tree");
    EXPECT_EQ(root->max_depth, 0);
    EXPECT_NE(root->modification_time, nullptr);
    EXPECT_EQ(root->counters.folder_count, 4);  // A, A/Deep, report dir, Empty
    EXPECT_EQ(root->counters.file_count, 6);
    EXPECT_EQ(child_names(root), (std::set<std::string>{"A", "Empty", "report dir"}));
    EXPECT_EQ(file_names(root), (std::set<std::string>{"top.txt", "Report.TXT"}));
    const DeviceTreeFolder* a = root->first_child;
    while (a && std::string(a->name) != "A")
        a = a->next_sibling;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->depth, 1);
    EXPECT_EQ(a->parent, root);
    EXPECT_STREQ(a->full_path, "/Tree/A");
    EXPECT_STREQ(a->parent_path, "/Tree");
    ASSERT_NE(a->first_child, nullptr);
    EXPECT_EQ(a->first_child->depth, 2);
    EXPECT_STREQ(a->first_child->full_path, "/Tree/A/Deep");
    EXPECT_EQ(file_names(a), (std::set<std::string>{"a1.jpg", "report-notes.txt"}));
    for (const DeviceTreeFile* f = a->first_file; f; f = f->next) {
        EXPECT_EQ(f->parent, a);
        EXPECT_EQ(std::string(f->full_path), "/Tree/A/" + std::string(f->name));
        ASSERT_NE(f->size, nullptr);
        EXPECT_EQ(std::string(f->name) == "a1.jpg" ? "3" : "4", std::string(f->size));
        EXPECT_NE(f->modification_time, nullptr);
    }

    // Freeing the root's contents counts every node back down.
    EXPECT_EQ(ops_->free_tree(ops_, root, 0, &root->counters), nullptr);
    EXPECT_EQ(root->counters.folder_count, 0);
    EXPECT_EQ(root->counters.file_count, 0);
    EXPECT_EQ(root->first_child, nullptr);
    EXPECT_EQ(root->first_file, nullptr);
    // The first call passed 0 and left the root in place, which is why its counters and lists
    // could still be read; with 1 it is freed as well.
    ops_->free_tree(ops_, root, 1, &root->counters);
}

// With depth 1 the three child folders are listed as nodes but not read, so their lists are empty
// and the counters stop at 3 folders and 2 files.
TEST_F(TreeFixture, ScanWithDepthOneListsOnlyTheDirectChildren)
{
    DeviceTree* root = ops_->scan_tree(ops_, "/Tree", 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->max_depth, 1);
    EXPECT_EQ(root->counters.folder_count, 3);
    EXPECT_EQ(root->counters.file_count, 2);
    for (const DeviceTreeFolder* c = root->first_child; c; c = c->next_sibling) {
        EXPECT_EQ(c->first_child, nullptr);
        EXPECT_EQ(c->first_file, nullptr);
    }
    ops_->free_tree(ops_, root, 1, &root->counters);
}

std::vector<std::pair<int, std::string>> matches(PodMatchCell* list)
{
    std::vector<std::pair<int, std::string>> out;
    for (PodMatchCell* c = list; c; c = c->next) {
        // kind must be read first: entry has no type of its own, and kind tells which struct to
        // cast to.
        if (c->kind == POD_MATCH_FILE)
            out.emplace_back(c->kind, static_cast<PodMatchFile*>(c->entry)->full_path);
        else
            out.emplace_back(c->kind, static_cast<PodMatchFolder*>(c->entry)->full_path);
    }
    // Pairs sort by kind and then by path, so expected lists must name files before folders.
    std::sort(out.begin(), out.end());
    return out;
}

// Names are lower-cased before the comparison and the pattern is taken as given, so "report" finds
// Report.TXT. The match looks at the name, not the path: x.txt inside "report dir" is not found.
TEST_F(TreeFixture, FindFilesMatchesLowerCasedNamesAtEveryDepth)
{
    PodMatchCell* list = ops_->find_files(ops_, "/Tree", "report");
    auto found = matches(list);
    EXPECT_EQ(found, (std::vector<std::pair<int, std::string>>{{POD_MATCH_FILE, "/Tree/A/report-notes.txt"},
                                                               {POD_MATCH_FILE, "/Tree/Report.TXT"},
                                                               {POD_MATCH_FOLDER, "/Tree/report dir"}}));
    for (PodMatchCell* c = list; c; c = c->next) {
        if (c->kind != POD_MATCH_FILE)
            continue;
        PodMatchFile* f = static_cast<PodMatchFile*>(c->entry);
        if (std::string(f->name) == "Report.TXT") {
            EXPECT_STREQ(f->parent_path, "/Tree");
            EXPECT_STREQ(f->size, "2");
        }
    }
    PodFreeMatchList(list);

    // Descends into folders whose names do not match.
    list = ops_->find_files(ops_, "/Tree", "d.bin");
    EXPECT_EQ(matches(list), (std::vector<std::pair<int, std::string>>{{POD_MATCH_FILE, "/Tree/A/Deep/d.bin"}}));
    PodFreeMatchList(list);
}

// A lower-cased name cannot contain a capital, so such a pattern finds nothing and the result is a
// null list. Callers must lower-case the pattern themselves.
TEST_F(TreeFixture, FindFilesWithCapitalsInThePatternFindsNothing)
{
    EXPECT_EQ(ops_->find_files(ops_, "/Tree", "Report"), nullptr);
    EXPECT_EQ(ops_->find_files(ops_, "/Tree", "REPORT"), nullptr);
}

// ---------------------------------------------------------------------------
// links in walks: listed, never entered

class LinkedTree : public DeviceFixture {
protected:
    // The links are relative. From Linked/Sub the target ../../Keep leads to the Keep folder
    // beside Linked, still inside the device's root.
    void customise(const std::string& image) override
    {
        std::string base = image + "/root/Linked";
        ASSERT_TRUE(write_file(base + "/photo.jpg", "1"));
        ASSERT_TRUE(write_file(base + "/Sub/deep.txt", "22"));
        // Two links to their own folder: followed, each level doubles the
        // paths, and a depth cap of 32 still allows 2^33 listings.
        fs::create_directory_symlink(".", base + "/a");
        fs::create_directory_symlink(".", base + "/b");
        // A link to a folder outside the walked one.
        ASSERT_TRUE(write_file(image + "/root/Keep/kept.txt", "333"));
        fs::create_directory_symlink("../../Keep", base + "/Sub/keep");
    }
};

// Links count as files: photo.jpg, a, b, deep.txt and keep make 5, and Sub is the one folder. A
// scan that entered a or b would meet the same folder again at each level.
TEST_F(LinkedTree, ScanListsLinksAsFilesWithoutEnteringThem)
{
    DeviceTree* tree = ops_->scan_tree(ops_, "/Linked", 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(file_names(tree), (std::set<std::string>{"photo.jpg", "a", "b"}));
    EXPECT_EQ(child_names(tree), (std::set<std::string>{"Sub"}));
    ASSERT_NE(tree->first_child, nullptr);
    EXPECT_EQ(file_names(tree->first_child), (std::set<std::string>{"deep.txt", "keep"}));
    EXPECT_EQ(tree->first_child->first_child, nullptr);
    EXPECT_EQ(tree->counters.folder_count, 1);
    EXPECT_EQ(tree->counters.file_count, 5);
    ops_->free_tree(ops_, tree, 1, &tree->counters);
}

// Six paths must come back, links among them, and none that leads through a link, such as
// /Linked/a/photo.jpg.
TEST_F(LinkedTree, FindFilesDoesNotEnterLinks)
{
    PodMatchCell* matches = ops_->find_files(ops_, "/Linked", "");
    std::set<std::string> paths;
    for (PodMatchCell* cell = matches; cell; cell = cell->next) {
        paths.insert(cell->kind == POD_MATCH_FILE ? static_cast<PodMatchFile*>(cell->entry)->full_path
                                                  : static_cast<PodMatchFolder*>(cell->entry)->full_path);
    }
    PodFreeMatchList(matches);
    EXPECT_EQ(paths, (std::set<std::string>{"/Linked/photo.jpg", "/Linked/a", "/Linked/b", "/Linked/Sub",
                                            "/Linked/Sub/deep.txt", "/Linked/Sub/keep"}));
}

TEST_F(LinkedTree, RemoveTreeRemovesLinksNotWhatTheyPointTo)
{
    EXPECT_EQ(ops_->remove_tree(ops_, "/Linked"), 0);
    // symlink_status looks at the name itself without following it, so a leftover would be noticed
    // even if it were a broken link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(host_path("/Linked"))));
    EXPECT_EQ(read_file(host_path("/Keep/kept.txt")), "333");
}

// ---------------------------------------------------------------------------
// cache copies: a failing link, sizes the library does not read, modes

// Every device database the cache holds is byte for byte the device's.
void expect_cache_matches_device(const std::string& cache, const std::string& root)
{
    for (const char* path : kCandidates) {
        const std::string device_file = root + path;
        // Absent and empty candidates are passed over without a failure, which is why the caller
        // also checks for a known copy by name.
        if (!file_exists(device_file) || file_size(device_file) == 0 || path == std::string(kUncompressedDb))
            continue;
        const std::string copy = cache + "/" + fs::path(path).filename().string();
        EXPECT_EQ(read_file(copy), read_file(device_file)) << path;
    }
}

class LinkCutDuringCacheCopies : public DeviceFixture {
protected:
    void customise(const std::string& image) override
    {
        // The sample's databases are about 75 KB together: each connection
        // is cut a few times while they are copied.
        set_behaviour_int(image, "DropAfterBytes", 20000);
    }
};

// At 20000 bytes a connection, about 75 KB need at least four connections. A copy must therefore
// go on where the last one broke off; the byte comparison would show a gap or a repeated part.
TEST_F(LinkCutDuringCacheCopies, CopiesResumeOverFreshConnectionsUntilComplete)
{
    simtest::TempDir cache;
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_READY);
    expect_cache_matches_device(cache.path(), root_);
    EXPECT_TRUE(file_exists(cache.path() + "/iTunesCDB"));
    EXPECT_FALSE(file_exists(cache.path() + "/iTunesDB"));
}

// The uncompressed music database is indexed, never copied; one an earlier
// connect left in the folder goes with the reconnect.
class CacheFolderReuse : public DeviceFixture {};

// The stale file is removed although the device holds an iTunesDB, and the index still records
// that database as Path-1. Recording and copying are separate decisions.
TEST_F(CacheFolderReuse, NoUncompressedMusicDatabaseStaysInTheCache)
{
    simtest::TempDir cache;
    const std::string stale = cache.path() + "/iTunesDB";
    ASSERT_TRUE(write_file(stale, "left by an earlier version"));
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_READY);
    EXPECT_EQ(string_of(plist_dict_get_item(ops_->database_index, "TrackDb"), "Path-1"), kUncompressedDb);
    EXPECT_FALSE(file_exists(stale));
    EXPECT_TRUE(file_exists(cache.path() + "/iTunesCDB"));
}

class DeadLinkDuringCacheCopies : public DeviceFixture {
protected:
    void customise(const std::string& image) override { set_behaviour_int(image, "DropAfterBytes", 1); }
};

// A limit of one byte allows no useful transfer, so the retries must come to an end, and connect
// must not report ready with an index that lacks the device's files.
TEST_F(DeadLinkDuringCacheCopies, ConnectReportsFailureNotAnEmptyDevice)
{
    simtest::TempDir cache;
    EXPECT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_FAILED);
}

class OversizedCatalogue : public DeviceFixture {
protected:
    void customise(const std::string& image) override
    {
        // A sparse file one byte over what the catalogue reader takes.
        const std::string path = image + "/root/Books/Books.plist";
        fs::remove(path);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // 64 MiB plus one byte is 67,108,865. ftruncate sets this length without writing the
        // content, so the test needs hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, 64 * 1024 * 1024 + 1), 0);
        ::close(fd);
    }
};

// Connect still reports ready, so a reader has to expect an index entry whose cached file is
// absent.
TEST_F(OversizedCatalogue, IsNotCopiedAndItsSourceIsLeftOut)
{
    simtest::TempDir cache;
    // A stale copy from an earlier run is not left for the readers either.
    ASSERT_TRUE(write_file(cache.path() + "/Books.plist", "stale"));
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_READY);
    EXPECT_FALSE(file_exists(cache.path() + "/Books.plist"));
    EXPECT_TRUE(file_exists(cache.path() + "/Purchases.plist"));
    EXPECT_TRUE(file_exists(cache.path() + "/iTunesCDB"));
    // The index still says what the device holds.
    EXPECT_NE(plist_dict_get_item(plist_dict_get_item(ops_->database_index, "BookDb"), "Path-2"), nullptr);
}

TEST_F(DeviceFixture, CacheFilesArePrivateAndAMissingCacheFolderIsCreatedPrivate)
{
    simtest::TempDir parent;
    // Two levels are absent, so that the modes of the created parent and of the folder itself can
    // both be checked.
    const std::string cache = parent.path() + "/devices/one";
    ASSERT_EQ(ops_->connect(ops_, cache.c_str()), POD_CONNECT_READY);
    struct stat st;
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((parent.path() + "/devices").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(cache)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        ++files;
    }
    // Guards against an empty folder, for which the loop above would check nothing.
    EXPECT_GE(files, 8);
}

// The copy has the device's size, so it is not fetched again; its mode has to be corrected on that
// path too, from 0644 to 0600.
TEST_F(DeviceFixture, ACopyAlreadyCachedIsMadePrivate)
{
    simtest::TempDir cache;
    const std::string copy = cache.path() + "/Books.plist";
    ASSERT_TRUE(write_file(copy, read_file(host_path("/Books/Books.plist"))));
    ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
    ASSERT_EQ(ops_->connect(ops_, cache.path().c_str()), POD_CONNECT_READY);
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The free-space check needs a small file system for the cache: a tmpfs
// mounted in a private mount namespace of a child process (root only).
class CacheOnASmallDisk : public DeviceFixture {
protected:
    void customise(const std::string& image) override
    {
        // A photo library bigger than the room the disk has left.
        ASSERT_TRUE(write_file(image + "/root/PhotoData/Photos.sqlite", pattern_bytes(400 * 1024, 5)));
    }
};

// 65664 KiB minus the 65536 KiB that must stay free leaves 128 KiB. That is too little for the 400
// KiB photo library and enough for the other databases, so connect skips one file and still
// reports ready.
TEST_F(CacheOnASmallDisk, ADatabaseWithoutRoomIsSkippedAndTheOthersCopied)
{
    simtest::TempDir mount_point;
    // The mount is made in a child so that the namespace and the tmpfs vanish with it and the test
    // process keeps its own view.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, since failures recorded by GoogleTest macros there
    // would be lost to the parent. _exit skips the destructors, which could remove folders the
    // parent still uses. The mounts are made private before the tmpfs is mounted, so it does not
    // spread to the host's namespace.
    if (child == 0) {
        // 64 MiB the copies must leave free, plus room for the small files.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=65664k") != 0)
            ::_exit(77);
        const int status = ops_->connect(ops_, mount_point.path().c_str());
        const bool photos = file_exists(mount_point.path() + "/Photos.sqlite");
        const bool music = read_file(mount_point.path() + "/iTunesCDB") ==
                           read_file(host_path("/iTunes_Control/iTunes/iTunesCDB"));
        const bool memos = file_exists(mount_point.path() + "/Recordings.db");
        ::_exit(status == POD_CONNECT_READY && !photos && music && memos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 stands for a refused mount, which is kept apart from the 1 of a failed check.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no permission to mount a small tmpfs in a private mount namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "connect must skip Photos.sqlite for want of room and still copy the rest";
}

// ---------------------------------------------------------------------------
// the boundary: nothing thrown inside the library reaches the caller

#if defined(__SANITIZE_ADDRESS__)
#define PODLINK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The inner test is nested because a preprocessor without __has_feature could not parse the call,
// even behind a defined check in the same line.
#define PODLINK_TEST_ASAN 1
#endif
#endif

class OutOfMemory : public DeviceFixture {
protected:
    void customise(const std::string& image) override
    {
        ASSERT_TRUE(write_file(image + "/root/Downloads/song.m4a", pattern_bytes(100000, 9)));
    }
};

// Run in a child whose address space is capped just above what it uses:
// the download's buffer (a megabyte) cannot be had, and the slot returns
// instead of letting std::bad_alloc end the process. Exit code 2 would mean
// the cap did not bite.
TEST_F(OutOfMemory, ASlotThatRunsOutOfMemoryReturnsItsFailureResult)
{
#ifdef PODLINK_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves the address space a limit would cap";
#else
    const std::string target = local("song.m4a");
    // The limit is set in the child that EXPECT_EXIT starts, so the test process is not affected.
    // The first number in statm is the total size in pages; times the page size plus 512 KiB, this
    // leaves less than the megabyte the buffer needs. A download that still yields all 100000
    // bytes exits with 2 and fails the test.
    EXPECT_EXIT(
        {
            // Large blocks come from fresh mappings, never from free heap
            // left by earlier tests.
            ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
            ::malloc_trim(0);
            std::string maps = read_file("/proc/self/statm");
            const long pages = std::strtol(maps.c_str(), nullptr, 10);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + 512 * 1024;
            ::setrlimit(RLIMIT_AS, &limit);
            ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), nullptr);
            std::_Exit(file_size(target) == 100000 ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
