// The service table and the per-device tables, without device access except
// for the device list, which is read from a simulator (or from nothing).
#include "podlink.h"
#include "sim_harness.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// C linkage keeps the name unmangled, so the linker can match it with a definition compiled as C.
extern "C" int podlink_c_header_check(void);

namespace {

// Gives each test its own service. A test closes the tables it opens itself, before TearDown frees
// the service.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { service_ = CreatePodDeviceService(); }
    void TearDown() override { FreePodDeviceService(service_); }
    PodDeviceService* service_ = nullptr;
};

// Gives "" when the key is missing or its node is not a string, so a wrong dictionary fails the
// comparison in the test instead of crashing it. libplist hands out a copy of the text, which is
// freed here after it has been copied into the std::string.
std::string string_of(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return "";
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string out = text ? text : "";
    PodFreePlistString(text);
    return out;
}

TEST(PodlinkHeader, CompilesAndWorksFromC)
{
    EXPECT_EQ(podlink_c_header_check(), 1);
}

TEST_F(ServiceTest, TableHasItsThreeEntries)
{
    ASSERT_NE(service_, nullptr);
    EXPECT_NE(service_->list_devices, nullptr);
    EXPECT_NE(service_->open_device, nullptr);
    EXPECT_NE(service_->close_device, nullptr);
    FreePodDeviceService(nullptr);
}

TEST_F(ServiceTest, UuidTypeGivesTheAfcTableWithEverySlotFilled)
{
    // No simulator runs here: opening a table stores the two strings and needs no reachable
    // device. That is left to connect.
    PodDeviceOps* ops = service_->open_device("00008030-001", "uuid");
    ASSERT_NE(ops, nullptr);
    EXPECT_STREQ(ops->value, "00008030-001");
    EXPECT_STREQ(ops->type, "uuid");
    EXPECT_EQ(ops->user_data, nullptr);
    EXPECT_EQ(ops->database_index, nullptr);
    EXPECT_EQ(ops->cache_folder, nullptr);
    // Reads the members from connect onwards as an array of 28 function pointers, with connect as
    // slot 0. The indexes follow the declaration order of PodDeviceOps, so a member added or moved
    // within that range shifts the numbers used here and in the disk mode test.
    void (**slot)() = reinterpret_cast<void (**)()>(&ops->connect);
    for (int i = 0; i < 28; ++i)
        EXPECT_NE(slot[i], nullptr) << "slot " << i;
    EXPECT_NE(ops->read_small_file, nullptr);
    // The audio and music slots share one function, and so do the video and movies slots; a table
    // that gives one of a pair its own function fails here.
    EXPECT_EQ(ops->list_audio, ops->list_music);
    EXPECT_EQ(ops->list_video, ops->list_movies);
    service_->close_device(ops);
}

class DiskModeTable : public ServiceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DiskModeTable, AnyOtherTypeGivesTheDiskModeTable)
{
    PodDeviceOps* ops = service_->open_device("E:\\", GetParam());
    ASSERT_NE(ops, nullptr);
    EXPECT_STREQ(ops->type, GetParam());
    // Disk mode has no connection to set up, so connect reports ready even for a cache folder that
    // does not exist, and leaves database_index null.
    EXPECT_EQ(ops->connect(ops, "/nonexistent"), POD_CONNECT_READY);
    EXPECT_EQ(ops->database_index, nullptr);
    // Slots the application calls are filled; the others are null.
    EXPECT_NE(ops->get_device_info, nullptr);
    EXPECT_NE(ops->copy_file_from_device, nullptr);
    EXPECT_NE(ops->copy_dir_from_device, nullptr);
    EXPECT_NE(ops->is_directory, nullptr);
    EXPECT_NE(ops->read_small_file, nullptr);
    EXPECT_EQ(ops->copy_file_to_device, nullptr);
    EXPECT_EQ(ops->make_directory, nullptr);
    void (**slot)() = reinterpret_cast<void (**)()>(&ops->connect);
    // Together the two loops cover slots 5 to 17, which must be filled, and 20 to 27, which must
    // be null except for 26. Slots 18 and 19 are in neither range.
    for (int i = 5; i <= 17; ++i) {
        ASSERT_NE(slot[i], nullptr) << "slot " << i;
    }
    // get_file_info (26) is filled so that exports can check sizes; the
    // other file operations write or walk the device and stay null.
    for (int i = 20; i <= 27; ++i) {
        if (i == 26)
            EXPECT_NE(slot[i], nullptr) << "slot " << i;
        else
            EXPECT_EQ(slot[i], nullptr) << "slot " << i;
    }
    // These slots can be called, but they return null in disk mode, so a caller has to accept null
    // as a list result.
    EXPECT_EQ(ops->list_music(ops), nullptr);
    EXPECT_EQ(ops->list_photos(ops), nullptr);
    service_->close_device(ops);
}

// "UUID" shows that the type is compared with case: just the lower-case "uuid" selects the AFC
// table. The empty type falls through to disk mode too.
INSTANTIATE_TEST_SUITE_P(Types, DiskModeTable, ::testing::Values("path", "drive", "UUID", ""));

TEST_F(ServiceTest, CloseDeviceIgnoresNullAndFreesAnUnconnectedTable)
{
    service_->close_device(nullptr);
    PodDeviceOps* ops = service_->open_device("abc", "uuid");
    service_->close_device(ops);  // only the two copies and the record; checked by sanitizers
}

TEST_F(ServiceTest, DiskModeDeviceInfoDescribesTheDrive)
{
    simtest::TempDir drive;
    std::string root = drive.path() + "/";
    PodDeviceOps* ops = service_->open_device(root.c_str(), "path");
    plist_t info = ops->get_device_info(ops);
    ASSERT_NE(info, nullptr);
    // The order is part of the check, because a libplist dictionary is walked in the order its
    // keys were inserted. The spelling must match the keys exactly, as in the lookups further
    // down.
    const char* order[] = {"UniqueDeviceID", "DeviceName", "Type",   "Version", "SerialNumber", "Catacity",
                           "Available",      "Video",      "Photos", "Others",  "Audio"};
    // The loop below stops after its eleven expected keys, so an extra key at the end would go
    // unnoticed without this count.
    ASSERT_EQ(plist_dict_get_size(info), 11u);
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(info, &it);
    for (const char* expected : order) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key comes back as a copy that the caller frees, while value points into info and is
        // released with it. The key is null once the dictionary has run out.
        plist_dict_next_item(info, it, &key, &value);
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key, expected);
        std::free(key);
    }
    std::free(it);
    EXPECT_EQ(string_of(info, "DeviceName"), "iPod(" + root + ")");
    EXPECT_EQ(string_of(info, "Type"), "iPod");
    EXPECT_EQ(string_of(info, "Version"), "Unknown");
    // Both start at the opposite of what is expected, so a lookup that writes nothing fails the
    // checks instead of passing by chance.
    uint64_t total = 0, audio = 1;
    plist_get_uint_val(plist_dict_get_item(info, "Catacity"), &total);
    plist_get_uint_val(plist_dict_get_item(info, "Audio"), &audio);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(audio, 0u);
    plist_free(info);
    service_->close_device(ops);
}

TEST_F(ServiceTest, DiskModeDeviceNameCutsALongRootAndKeepsTheParenthesis)
{
    // The name keeps 243 characters of the root: 5 for "iPod(", 243 and 1 for ")" make 249. The
    // root names no real drive, yet the call still has to return a dictionary.
    std::string root(300, 'r');
    PodDeviceOps* ops = service_->open_device(root.c_str(), "path");
    plist_t info = ops->get_device_info(ops);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(string_of(info, "DeviceName"), "iPod(" + root.substr(0, 243) + ")");
    plist_free(info);
    service_->close_device(ops);
}

TEST_F(ServiceTest, DiskModeCopyReadsFromTheDriveRoot)
{
    simtest::TempDir drive, out;
    std::string data(100000, 'x');
    {
        FILE* f = std::fopen((drive.path() + "/song.mp3").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // The root ends in a slash and the device path begins with one; the copy must find the file
    // all the same.
    std::string root = drive.path() + "/";
    PodDeviceOps* ops = service_->open_device(root.c_str(), "path");
    std::string target = out.path() + "/song.mp3";
    ops->copy_file_from_device(ops, "/song.mp3", target.c_str(), nullptr);
    FILE* f = std::fopen(target.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Seeking to the end makes ftell give the file's size, so this test compares the length and
    // not the content.
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 100000);
    std::fclose(f);
    EXPECT_EQ(ops->is_directory(ops, "/"), 1);
    EXPECT_EQ(ops->is_directory(ops, "/song.mp3"), 0);
    // A missing path gives the same 0 as a plain file, so 0 does not prove that the file exists.
    EXPECT_EQ(ops->is_directory(ops, "/missing"), 0);
    service_->close_device(ops);
}

TEST_F(ServiceTest, DiskModeReadSmallFileReadsTheDriveWithoutFollowingLinks)
{
    simtest::TempDir drive, elsewhere;
    const std::string data(100000, 'y');
    {
        FILE* f = std::fopen((drive.path() + "/song.mp3").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        f = std::fopen((elsewhere.path() + "/secret").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // The link lies inside the drive but leads out of it. Its target exists and can be opened, so
    // a refusal below is due to the link itself.
    ASSERT_EQ(::symlink((elsewhere.path() + "/secret").c_str(), (drive.path() + "/alias").c_str()), 0);
    // Here the root has no trailing slash, unlike in the copy test, so both forms are covered.
    PodDeviceOps* ops = service_->open_device(drive.path().c_str(), "path");
    ASSERT_NE(ops->read_small_file, nullptr);
    uint64_t size = 0;
    // The limit is inclusive: 100000 bytes are read with max_bytes 100000 and refused with 99999
    // at the end of the test. The buffer is not read as a C string; its length comes from size,
    // and the caller releases it with free.
    unsigned char* bytes = ops->read_small_file(ops, "/song.mp3", data.size(), &size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(size)), data);
    std::free(bytes);
    for (const char* refused : {"/alias", "/missing", "/"}) {
        // A value other than 0 before the call shows that a refusal really writes the size.
        size = 9;
        EXPECT_EQ(ops->read_small_file(ops, refused, data.size(), &size), nullptr) << refused;
        EXPECT_EQ(size, 0u) << refused;
    }
    EXPECT_EQ(ops->read_small_file(ops, "/song.mp3", data.size() - 1, &size), nullptr) << "larger than max_bytes";
    service_->close_device(ops);
}

TEST_F(ServiceTest, NoDeviceGivesAnEmptyListNotNull)
{
    simtest::TempDir nowhere;
    // The new folder is empty, so the address names a socket that does not exist. The caller must
    // still get an array it can walk and free, not null.
    std::string address = "UNIX:" + nowhere.path() + "/no-socket";
    setenv("USBMUXD_SOCKET_ADDRESS", address.c_str(), 1);
    plist_t list = service_->list_devices();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(plist_get_node_type(list), PLIST_ARRAY);
    EXPECT_EQ(plist_array_get_size(list), 0u);
    plist_free(list);
}

// usbmuxd missing (no socket) or not running (a socket file nobody
// listens on): connect, pair_again and the probe say so instead of "no such
// device".
class NoUsbmux : public ServiceTest, public ::testing::WithParamInterface<bool> {
protected:
    // The old address is copied into a string because the pointer from getenv may not survive the
    // setenv in the test.
    void SetUp() override
    {
        ServiceTest::SetUp();
        if (const char* old = getenv("USBMUXD_SOCKET_ADDRESS")) {
            had_address_ = true;
            old_address_ = old;
        }
    }
    // The environment belongs to the whole process, so the address is put back for later tests, or
    // removed if there was none.
    void TearDown() override
    {
        if (had_address_)
            setenv("USBMUXD_SOCKET_ADDRESS", old_address_.c_str(), 1);
        else
            unsetenv("USBMUXD_SOCKET_ADDRESS");
        ServiceTest::TearDown();
    }
    bool had_address_ = false;
    std::string old_address_;
};

TEST_P(NoUsbmux, ConnectPairAgainAndProbeReportIt)
{
    simtest::TempDir nowhere;
    const std::string path = nowhere.path() + "/usbmuxd";
    if (GetParam()) {
        // A socket left behind by a usbmuxd that is gone: connecting is refused.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind creates the socket file and closing the descriptor leaves it behind. As nothing
        // ever listened on it, connecting is refused, whereas in the other case there is no file
        // to connect to.
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path).c_str(), 1);
    ASSERT_NE(service_->probe_usbmux, nullptr);
    EXPECT_EQ(service_->probe_usbmux(), POD_CONNECT_NO_USBMUXD);
    PodDeviceOps* ops = service_->open_device("3f1c9a7e52d04b86a0e1c7f4d29b5e6a8c0d1f23", "uuid");
    ASSERT_NE(ops, nullptr);
    simtest::TempDir cache;
    // The same code must come back from connect and pair_again. A result of "no device" would
    // suggest a missing cable when the service itself is absent.
    EXPECT_EQ(ops->connect(ops, cache.path().c_str()), POD_CONNECT_NO_USBMUXD);
    EXPECT_EQ(ops->database_index, nullptr);
    EXPECT_EQ(ops->pair_again(ops), POD_CONNECT_NO_USBMUXD);
    service_->close_device(ops);
}

INSTANTIATE_TEST_SUITE_P(Socket, NoUsbmux, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Stale" : "Missing"); });

TEST_F(ServiceTest, ProbeFindsARunningUsbmuxWithoutDevices)
{
    simtest::Simulator sim;
    // Started with no images, the simulator answers as usbmuxd but has no device to offer. The
    // probe must therefore say ready while connect says no device.
    if (!sim.start({}))
        GTEST_SKIP() << "devicesim did not start";
    EXPECT_EQ(service_->probe_usbmux(), POD_CONNECT_READY);
    PodDeviceOps* ops = service_->open_device("3f1c9a7e52d04b86a0e1c7f4d29b5e6a8c0d1f23", "uuid");
    simtest::TempDir cache;
    EXPECT_EQ(ops->connect(ops, cache.path().c_str()), POD_CONNECT_NO_DEVICE);
    service_->close_device(ops);
}

TEST_F(ServiceTest, ListsEveryUsbDeviceAsUuidEntries)
{
    simtest::TempDir dir;
    std::string a = dir.path() + "/a", b = dir.path() + "/b";
    if (!simtest::make_sample_image(a))
        GTEST_SKIP() << "the sample device image could not be written";
    std::error_code ec;
    std::filesystem::copy(a, b, std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    plist_t udid = plist_new_string("5eed00000000000000000000000000000000000b");
    // The copy needs a UDID of its own, or both images would report the same one. The value stays
    // with the caller and is freed right after.
    simtest::set_lockdown_value(b, "UniqueDeviceID", udid);
    plist_free(udid);
    simtest::Simulator sim;
    if (!sim.start({a, b}))
        GTEST_SKIP() << "devicesim did not start";
    plist_t list = service_->list_devices();
    ASSERT_NE(list, nullptr);
    // An assertion, since the loop below reads entries 0 and 1 without checking them.
    ASSERT_EQ(plist_array_get_size(list), 2u);
    std::vector<std::string> seen;
    for (uint32_t i = 0; i < 2; ++i) {
        plist_t entry = plist_array_get_item(list, i);
        ASSERT_EQ(plist_dict_get_size(entry), 2u);
        EXPECT_EQ(string_of(entry, "type"), "uuid");
        seen.push_back(string_of(entry, "value"));
    }
    // No order of the listed devices is promised, so both sides are sorted before they are
    // compared.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = {simtest::lockdown_string(a, "UniqueDeviceID"),
                                         "5eed00000000000000000000000000000000000b"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    plist_free(list);
}

}  // namespace
