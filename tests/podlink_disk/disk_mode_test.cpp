// The disk-mode backend against folders written like mounted iPods (their
// databases by libgpod's own writer), made visible to libpodlink through a
// test mount table: which drives are listed, the lists and device
// information they give, copies off them, paths that try to leave the
// drive, and that nothing is ever written to a drive.
#include "disk_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace disktest;
namespace fs = std::filesystem;

namespace {

class Service {
public:
    Service() : service_(CreatePodDeviceService()) {}
    ~Service() { FreePodDeviceService(service_); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    PodDeviceService* operator->() const { return service_; }

private:
    PodDeviceService* service_;
};

// A disk-mode table closed by the destructor.
class Table {
public:
    Table(const Service& service, const std::string& mount)
        : service_(service), ops_(service->open_device(mount.c_str(), "path"))
    {
    }
    ~Table() { service_->close_device(ops_); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    PodDeviceOps* operator->() const { return ops_; }
    PodDeviceOps* get() const { return ops_; }

private:
    const Service& service_;
    PodDeviceOps* ops_;
};

std::vector<std::string> list_drives(const Service& service)
{
    Plist devices(service->list_devices());
    EXPECT_TRUE(devices && plist_get_node_type(devices.get()) == PLIST_ARRAY);
    return listed_drives(devices.get());
}

// The sample iPod, written once for the read-only tests of this file.
class SampleIpod : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        base_ = new simtest::TempDir;
        mount_ = base_->path() + "/media/Eleanor iPod";
        if (!write_ipod(mount_, sample_ipod()))
            reason_ = "the sample iPod could not be written";
        // What the ".." location of the database would reach, and links
        // on the drive that lead there.
        const std::string outside = base_->path() + "/media/outside";
        write_file(outside + "/secret.mp3", "not on the iPod");
        std::error_code ec;
        fs::create_directory_symlink(outside, mount_ + "/iPod_Control/outside-link", ec);
        fs::create_symlink(outside + "/secret.mp3", mount_ + "/iPod_Control/secret-link.mp3", ec);
        if (ec)
            reason_ = "links could not be made: " + ec.message();
    }
    static void TearDownTestSuite()
    {
        delete base_;
        base_ = nullptr;
    }
    void SetUp() override
    {
        if (!reason_.empty())
            GTEST_SKIP() << reason_;
        table_.set({mount_});
    }

    static simtest::TempDir* base_;
    static std::string mount_;
    static std::string reason_;
    MountTable table_;
    Service service_;
};

simtest::TempDir* SampleIpod::base_ = nullptr;
std::string SampleIpod::mount_;
std::string SampleIpod::reason_;

// ---------------------------------------------------------------------------
// Which drives are listed.

TEST(DiskListing, ListsOnlyRemovableMountsHoldingAnIpodWithAReadableDatabase)
{
    simtest::TempDir base;
    const std::string ipod = base.path() + "/IPOD";
    const std::string spaced = base.path() + "/Eleanor's iPod\tnano";
    const std::string lower = base.path() + "/lower";
    const std::string stick = base.path() + "/stick";
    const std::string empty_control = base.path() + "/no-database";
    const std::string damaged = base.path() + "/damaged";
    const std::string truncated = base.path() + "/truncated";
    const std::string linked = base.path() + "/linked";
    const std::string missing = base.path() + "/not-mounted";

    IpodLayout layout = sample_ipod();
    ASSERT_TRUE(write_ipod(ipod, layout));
    ASSERT_TRUE(write_ipod(spaced, layout));
    IpodLayout lower_layout = layout;
    lower_layout.control = "ipod_control";
    lower_layout.lower_case_inside = true;
    ASSERT_TRUE(write_ipod(lower, lower_layout));
    // A USB stick with music but no iPod folder.
    ASSERT_TRUE(write_file(stick + "/Music/song.mp3", track_content(1, 5000)));
    ASSERT_TRUE(write_file(stick + "/iTunes/iTunesDB", read_file(database_path(ipod, layout))));
    IpodLayout bare = layout;
    bare.write_database = false;
    ASSERT_TRUE(write_ipod(empty_control, bare));
    ASSERT_TRUE(write_ipod(damaged, bare));
    std::string garbage = "mhbd" + track_content(7, 4000);
    ASSERT_TRUE(write_file(database_path(damaged, layout), garbage));
    ASSERT_TRUE(write_ipod(truncated, bare));
    const std::string whole = read_file(database_path(ipod, layout));
    ASSERT_TRUE(write_file(database_path(truncated, layout), whole.substr(0, whole.size() / 2)));
    // An iPod folder that is a link to another drive's: links are never followed.
    fs::create_directories(linked);
    fs::create_directory_symlink(ipod + "/iPod_Control", linked + "/iPod_Control");

    MountTable table;
    table.set({ipod, stick, empty_control, damaged, lower, truncated, linked, missing, spaced, ipod});
    Service service;
    EXPECT_EQ(list_drives(service), (std::vector<std::string>{ipod, lower, spaced}));
}

TEST(DiskListing, DrivesComeAfterHandsets)
{
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    ASSERT_TRUE(write_ipod(ipod, sample_ipod()));
    const std::string image = base.path() + "/handset";
    if (!simtest::make_sample_image(image))
        GTEST_SKIP() << "the sample handset could not be written";
    MountTable table;
    table.set({ipod});
    simtest::Simulator sim;  // points libimobiledevice at itself
    if (!sim.start({image}))
        GTEST_SKIP() << "devicesim did not start";
    Service service;
    Plist devices(service->list_devices());
    ASSERT_TRUE(devices);
    ASSERT_EQ(plist_array_get_size(devices.get()), 2u);
    EXPECT_EQ(str(plist_array_get_item(devices.get(), 0), "type"), "uuid");
    EXPECT_EQ(str(plist_array_get_item(devices.get(), 0), "value"), simtest::lockdown_string(image, "UniqueDeviceID"));
    EXPECT_EQ(str(plist_array_get_item(devices.get(), 1), "type"), "path");
    EXPECT_EQ(str(plist_array_get_item(devices.get(), 1), "value"), ipod);
}

TEST(DiskListing, UnreadableOrMalformedMountTablesListNoDrive)
{
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    ASSERT_TRUE(write_ipod(ipod, sample_ipod()));
    MountTable table;
    Service service;
    // Lines without the separator, with too few fields, with bad device
    // numbers or a relative mount point are skipped; the good line counts.
    table.set({ipod}, {"garbage\n", "1 2 3\n", "40 1 x:y / " + ipod + " rw - vfat /dev/x rw\n",
                       "41 1 0:9 / relative rw - vfat /dev/x rw\n", "42 1 0:9 / " + ipod + " rw vfat /dev/x rw\n",
                       std::string(100000, 'z') + "\n"});
    EXPECT_EQ(list_drives(service), std::vector<std::string>{ipod});

    setenv("QFF_MOUNTINFO", (base.path() + "/no-such-table").c_str(), 1);
    EXPECT_TRUE(list_drives(service).empty());
}

TEST(DiskListing, OlderDatabaseHeadersAreRead)
{
    // iPods last synced by older iTunes versions keep a 0x68-byte header.
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    ASSERT_TRUE(write_ipod(ipod, layout));
    std::string db = read_file(database_path(ipod, layout));
    ASSERT_GT(db.size(), 0x100u);
    const uint32_t header = uint8_t(db[4]) | uint8_t(db[5]) << 8 | uint8_t(db[6]) << 16 | uint32_t(uint8_t(db[7])) << 24;
    ASSERT_GT(header, 0x68u);
    std::string old = db.substr(0, 0x68) + db.substr(header);
    auto put32 = [&old](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            old[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    put32(4, 0x68);
    put32(8, uint32_t(old.size()));
    ASSERT_TRUE(write_file(database_path(ipod, layout), old));

    MountTable table;
    table.set({ipod});
    Service service;
    EXPECT_EQ(list_drives(service), std::vector<std::string>{ipod});
    Table ops(service, ipod);
    Plist music(ops->list_music(ops.get()));
    EXPECT_EQ(item_count(music.get()), 6u);
}

TEST(DiskListing, MountStampFollowsTheRemovableMounts)
{
    MountTable table;
    const uint64_t none = PodDiskMountStamp();
    EXPECT_NE(none, 0u);
    table.set({"/media/a"});
    const uint64_t one = PodDiskMountStamp();
    EXPECT_NE(one, none);
    EXPECT_EQ(PodDiskMountStamp(), one);  // same table, same stamp
    table.set({"/media/a", "/media/b"});
    EXPECT_NE(PodDiskMountStamp(), one);
    table.set({"/media/a"});
    EXPECT_EQ(PodDiskMountStamp(), one);
    setenv("QFF_MOUNTINFO", (table.file() + ".missing").c_str(), 1);
    EXPECT_EQ(PodDiskMountStamp(), 0u);
}

// ---------------------------------------------------------------------------
// Lists and device information.

struct KindCase {
    const char* name;
    plist_t (*PodDeviceOps::*slot)(PodDeviceOps*);
    std::vector<std::string> titles;
};

class DiskKinds : public SampleIpod, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DiskKinds, ListTakesExactlyItsTracksInDatabaseOrder)
{
    const KindCase& c = GetParam();
    Table ops(service_, mount_);
    Plist list((ops.get()->*c.slot)(ops.get()));
    ASSERT_TRUE(list) << c.name;
    EXPECT_EQ(item_strings(list.get(), "title"), c.titles);
    EXPECT_EQ(uint_of(list.get(), "number"), c.titles.size());
    uint64_t total = 0;
    for (uint32_t i = 0; i < item_count(list.get()); ++i)
        total += uint_of(plist_array_get_item(items_of(list.get()), i), "size");
    EXPECT_EQ(uint_of(list.get(), "total"), total);
}

const std::string kUnicodeTitle = "\xC3\x9Cn\xC3\xAF" "code T\xC3\xAFtle \xE6\x97\xA5\xE6\x9C\xAC";

INSTANTIATE_TEST_SUITE_P(
    Kinds, DiskKinds,
    ::testing::Values(
        KindCase{"music", &PodDeviceOps::list_music,
                 {"Harbor Song", "Night Drive", "Clip of the Day", "Loud Book", "Escape", kUnicodeTitle}},
        KindCase{"audio", &PodDeviceOps::list_audio,
                 {"Harbor Song", "Night Drive", "Clip of the Day", "Loud Book", "Escape", kUnicodeTitle}},
        KindCase{"movies", &PodDeviceOps::list_movies, {"Big Film"}},
        KindCase{"video", &PodDeviceOps::list_video, {"Big Film"}},
        KindCase{"podcasts", &PodDeviceOps::list_podcasts, {"Weekly Talk", "Video Talk"}},
        KindCase{"tv", &PodDeviceOps::list_tv_shows, {"Pilot"}},
        KindCase{"audiobooks", &PodDeviceOps::list_audiobooks, {"Long Story", "Loud Book"}},
        KindCase{"ringtones", &PodDeviceOps::list_ringtones, {"Ring Ring"}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(SampleIpod, ItemsCarryTheDatabaseValuesAndDrivePaths)
{
    Table ops(service_, mount_);
    Plist music(ops->list_music(ops.get()));
    ASSERT_TRUE(music);
    plist_t first = plist_array_get_item(items_of(music.get()), 0);
    EXPECT_EQ(str(first, "path"), "/iPod_Control/Music/F00/HRBR.mp3");
    EXPECT_EQ(uint_of(first, "size"), 200000u);
    EXPECT_EQ(uint_of(first, "time"), 180000u);
    EXPECT_EQ(str(first, "artist"), "Marina Cole");
    EXPECT_EQ(str(first, "album"), "Open Water");
    EXPECT_EQ(str(first, "genre"), "Pop");
}

TEST_F(SampleIpod, PlaylistsListEveryPlaylistWithItsMembers)
{
    Table ops(service_, mount_);
    Plist playlists(ops->list_playlists(ops.get()));
    ASSERT_TRUE(playlists);
    ASSERT_EQ(plist_array_get_size(playlists.get()), 3u);
    plist_t master = plist_array_get_item(playlists.get(), 0);
    EXPECT_EQ(str(master, "name"), "Eleanor's iPod");
    EXPECT_EQ(uint_of(master, "number"), sample_ipod().tracks.size());
    plist_t trip = plist_array_get_item(playlists.get(), 1);
    EXPECT_EQ(str(trip, "name"), "Road Trip");
    EXPECT_EQ(item_strings(trip, "title"), (std::vector<std::string>{"Night Drive", "Harbor Song", "Loud Book"}));
    plist_t empty = plist_array_get_item(playlists.get(), 2);
    EXPECT_EQ(str(empty, "name"), "Empty Shelf");
    EXPECT_EQ(uint_of(empty, "number"), 0u);
}

TEST_F(SampleIpod, HandsetOnlyListsAreNull)
{
    Table ops(service_, mount_);
    EXPECT_EQ(ops->list_voice_memos(ops.get()), nullptr);
    EXPECT_EQ(ops->list_photos(ops.get()), nullptr);
    EXPECT_EQ(ops->list_books(ops.get()), nullptr);
    EXPECT_EQ(ops->list_camera_roll(ops.get()), nullptr);
    EXPECT_EQ(ops->connect(ops.get(), "/nonexistent"), POD_CONNECT_READY);
}

TEST_F(SampleIpod, DeviceInfoNamesTheIpodAndMeasuresTheDrive)
{
    Table ops(service_, mount_);
    Plist info(ops->get_device_info(ops.get()));
    ASSERT_TRUE(info);
    EXPECT_EQ(simtest::dict_keys(info.get()),
              (std::vector<std::string>{"UniqueDeviceID", "DeviceName", "Type", "Version", "SerialNumber", "Catacity",
                                        "Available", "Video", "Photos", "Others", "Audio"}));
    EXPECT_EQ(str(info.get(), "UniqueDeviceID"), mount_);
    EXPECT_EQ(str(info.get(), "DeviceName"), "Eleanor's iPod");
    EXPECT_EQ(str(info.get(), "Type"), "iPod Classic 80GB");
    EXPECT_EQ(str(info.get(), "Version"), "1.1.2");
    EXPECT_EQ(str(info.get(), "SerialNumber"), "8K1234567Y5N");
    struct statvfs fs;
    ASSERT_EQ(statvfs(mount_.c_str(), &fs), 0);
    EXPECT_EQ(uint_of(info.get(), "Catacity"), uint64_t(fs.f_blocks) * fs.f_frsize);
    EXPECT_GT(uint_of(info.get(), "Available"), 0u);
    EXPECT_LE(uint_of(info.get(), "Available"), uint_of(info.get(), "Catacity"));
    // Music: 200000 + 65535 + 70000 + 7000 + 11 ("Escape" keeps its database size) + 1500.
    EXPECT_EQ(uint_of(info.get(), "Audio"), 344046u);
    EXPECT_EQ(uint_of(info.get(), "Video"), 0u);
    EXPECT_EQ(uint_of(info.get(), "Others"), 0u);
}

TEST(DiskInfo, SerialFromSysInfoExtendedAndNoSysInfo)
{
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    layout.sysinfo.clear();
    layout.sysinfo_extended =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>FamilyID</key>\n\t<integer>11</integer>\n"
        "\t<key>SerialNumber</key>\n\t<string>8K1234567Y5N</string>\n</dict>\n</plist>\n";
    ASSERT_TRUE(write_ipod(ipod, layout));
    Service service;
    Table ops(service, ipod);
    Plist info(ops->get_device_info(ops.get()));
    ASSERT_TRUE(info);
    EXPECT_EQ(str(info.get(), "Type"), "iPod Classic 80GB");
    EXPECT_EQ(str(info.get(), "SerialNumber"), "8K1234567Y5N");
    EXPECT_EQ(str(info.get(), "Version"), "Unknown");
}

TEST(DiskInfo, HostileIdentityFilesGiveThePlainValues)
{
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    layout.master.clear();
    layout.sysinfo = "ModelNumStr: </string><key>x\npszSerialNumber: " + std::string(5000, 'A') +
                   "\nvisibleBuildID: 0x1 (1.2<b>)\n" + std::string(100000, ':') + "\n";
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<dict><key>SerialNumber</key>";
    layout.sysinfo_extended = "<plist>" + deep + "<string>bad serial!</string>";
    ASSERT_TRUE(write_ipod(ipod, layout));
    Service service;
    Table ops(service, ipod);
    Plist info(ops->get_device_info(ops.get()));
    ASSERT_TRUE(info);
    EXPECT_EQ(str(info.get(), "Type"), "iPod");
    EXPECT_EQ(str(info.get(), "SerialNumber"), "Unknown");
    EXPECT_EQ(str(info.get(), "Version"), "Unknown");
    // No name in the database and no volume label: named after the mount point.
    EXPECT_EQ(str(info.get(), "DeviceName"), "iPod(" + ipod + ")");
}

TEST(DiskTable, ParsesTheDatabaseOnceForAllItsLists)
{
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    ASSERT_TRUE(write_ipod(ipod, layout));
    Service service;
    Table first(service, ipod);
    Plist before(first->list_music(first.get()));
    ASSERT_EQ(item_count(before.get()), 6u);

    IpodLayout fewer = layout;
    fewer.tracks.resize(2);
    fewer.playlists.clear();
    ASSERT_TRUE(write_file(database_path(ipod, layout), database_bytes(fewer)));
    // The open table keeps the parse it made: all its lists agree.
    Plist again(first->list_music(first.get()));
    EXPECT_EQ(item_count(again.get()), 6u);
    Plist playlists(first->list_playlists(first.get()));
    EXPECT_EQ(plist_array_get_size(playlists.get()), 3u);
    // The next detection's table reads the new database.
    Table second(service, ipod);
    Plist after(second->list_music(second.get()));
    EXPECT_EQ(item_count(after.get()), 2u);
}

TEST(DiskTable, ListsFromSeveralThreadsAtOnceAgree)
{
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    ASSERT_TRUE(write_ipod(ipod, sample_ipod()));
    Service service;
    Table ops(service, ipod);
    std::atomic<int> agreeing{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            Plist music(ops->list_music(ops.get()));
            Plist info(ops->get_device_info(ops.get()));
            if (item_count(music.get()) == 6 && str(info.get(), "DeviceName") == "Eleanor's iPod")
                ++agreeing;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(agreeing.load(), 4);
}

TEST(DiskTable, CompressedDatabaseOfLaterNanosIsRead)
{
    // A nano keeps iTunesCDB with the file locations in Locations.itdb;
    // both come from libgpod's writer through devicesim's sample handset.
    simtest::TempDir base;
    const std::string image = base.path() + "/handset";
    if (!simtest::make_sample_image(image))
        GTEST_SKIP() << "the sample handset could not be written";
    const std::string itunes = image + "/root/iTunes_Control/iTunes";
    const std::string ipod = base.path() + "/nano";
    ASSERT_TRUE(write_file(ipod + "/iPod_Control/iTunes/iTunesCDB", read_file(itunes + "/iTunesCDB")));
    ASSERT_TRUE(write_file(ipod + "/iPod_Control/iTunes/iTunes Library.itlp/Locations.itdb",
                           read_file(itunes + "/iTunes Library.itlp/Locations.itdb")));
    const std::string before = tree_fingerprint(ipod);

    MountTable table;
    table.set({ipod});
    Service service;
    EXPECT_EQ(list_drives(service), std::vector<std::string>{ipod});
    Table ops(service, ipod);
    Plist music(ops->list_music(ops.get()));
    ASSERT_GT(item_count(music.get()), 0u);
    // The locations come from Locations.itdb: the compressed database has none.
    for (const std::string& path : item_strings(music.get(), "path"))
        EXPECT_EQ(path.compare(0, 16, "/iTunes_Control/"), 0) << path;
    EXPECT_EQ(tree_fingerprint(ipod), before);
}

// ---------------------------------------------------------------------------
// Files.

struct ProgressLog {
    std::vector<uint64_t> done;
    std::vector<int> finished;
    uint64_t total = 0;
    int cancel_after = -1;  // answer nonzero on this call (0-based)
    std::string shrink;     // a file cut to 100 bytes on the first call
};

int record_progress(uint64_t total, uint64_t done, int finished, void* user_data)
{
    ProgressLog* log = static_cast<ProgressLog*>(user_data);
    log->total = total;
    log->done.push_back(done);
    log->finished.push_back(finished);
    if (!log->shrink.empty() && log->done.size() == 1) {
        int rc = truncate(log->shrink.c_str(), 100);
        (void)rc;
    }
    return log->cancel_after >= 0 && int(log->done.size()) - 1 == log->cancel_after ? 1 : 0;
}

TEST_F(SampleIpod, EveryTrackFileCopiesByteForByteInReadsOf65535Bytes)
{
    simtest::TempDir out;
    Table ops(service_, mount_);
    const IpodLayout layout = sample_ipod();
    int copied = 0;
    for (size_t i = 0; i < layout.tracks.size(); ++i) {
        const IpodTrack& t = layout.tracks[i];
        if (!t.bytes)
            continue;
        ProgressLog log;
        ops->user_data = &log;
        const std::string target = out.path() + "/" + std::to_string(i);
        ops->copy_file_from_device(ops.get(), t.location.c_str(), target.c_str(), record_progress);
        EXPECT_EQ(read_file(target), track_content(i, t.bytes)) << t.title;
        // One call per read, then the finishing call.
        const size_t reads = (t.bytes + 65534) / 65535;
        ASSERT_EQ(log.done.size(), reads + 1) << t.title;
        for (size_t r = 0; r < reads; ++r) {
            EXPECT_EQ(log.done[r], std::min<uint64_t>((r + 1) * 65535, t.bytes));
            EXPECT_EQ(log.finished[r], 0);
        }
        EXPECT_EQ(log.done.back(), t.bytes);
        EXPECT_EQ(log.finished.back(), 1);
        EXPECT_EQ(log.total, t.bytes);
        ++copied;
    }
    EXPECT_EQ(copied, 11);
}

TEST_F(SampleIpod, CancelStopsTheCopyAndReportsNoSuccess)
{
    simtest::TempDir out;
    Table ops(service_, mount_);
    ProgressLog log;
    log.cancel_after = 0;
    ops->user_data = &log;
    const std::string target = out.path() + "/song.mp3";
    ops->copy_file_from_device(ops.get(), "/iPod_Control/Music/F00/HRBR.mp3", target.c_str(), record_progress);
    EXPECT_EQ(log.done, std::vector<uint64_t>{65535});
    EXPECT_EQ(log.finished, std::vector<int>{0});
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // the failure shows in the file too
}

TEST_F(SampleIpod, AFailedWriteReportsNoSuccess)
{
    // The file-size limit makes the second write fail part-way, as a full
    // disk would.
    simtest::TempDir out;
    Table ops(service_, mount_);
    ProgressLog log;
    ops->user_data = &log;
    const std::string target = out.path() + "/song.mp3";
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 100000;
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    ops->copy_file_from_device(ops.get(), "/iPod_Control/Music/F00/HRBR.mp3", target.c_str(), record_progress);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(log.done, std::vector<uint64_t>{65535});
    EXPECT_EQ(log.finished, std::vector<int>{0});
    EXPECT_EQ(read_file(target), "");
}

TEST(DiskFiles, AFileThatShrinksWhileCopiedReportsNoSuccess)
{
    simtest::TempDir base, out;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    ASSERT_TRUE(write_ipod(ipod, layout));
    Service service;
    Table ops(service, ipod);
    ProgressLog log;
    log.shrink = host_path(ipod, layout, "/iPod_Control/Music/F00/HRBR.mp3");
    ops->user_data = &log;
    const std::string target = out.path() + "/song.mp3";
    ops->copy_file_from_device(ops.get(), "/iPod_Control/Music/F00/HRBR.mp3", target.c_str(), record_progress);
    ASSERT_FALSE(log.finished.empty());
    EXPECT_EQ(log.finished.back(), 0);
    EXPECT_EQ(read_file(target), "");
}

TEST(DiskFiles, LowerCaseFoldersAreFoundFromTheDatabasePaths)
{
    simtest::TempDir base, out;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    layout.control = "ipod_control";
    layout.lower_case_inside = true;
    ASSERT_TRUE(write_ipod(ipod, layout));
    ASSERT_TRUE(fs::exists(ipod + "/ipod_control/music/f00/hrbr.mp3"));
    MountTable table;
    table.set({ipod});
    Service service;
    EXPECT_EQ(list_drives(service), std::vector<std::string>{ipod});
    Table ops(service, ipod);
    Plist music(ops->list_music(ops.get()));
    ASSERT_EQ(item_count(music.get()), 6u);
    const std::string path = item_strings(music.get(), "path")[0];
    EXPECT_EQ(path, "/iPod_Control/Music/F00/HRBR.mp3");
    const std::string target = out.path() + "/song.mp3";
    ops->copy_file_from_device(ops.get(), path.c_str(), target.c_str(), nullptr);
    EXPECT_EQ(read_file(target), track_content(0, 200000));
    EXPECT_EQ(ops->is_directory(ops.get(), "/IPOD_CONTROL/Music"), 1);
    Plist info(ops->get_device_info(ops.get()));
    EXPECT_EQ(str(info.get(), "Type"), "iPod Classic 80GB");
}

TEST_F(SampleIpod, FileInfoGivesTypeSizeAndTimesFromTheDrive)
{
    Table ops(service_, mount_);
    ASSERT_NE(ops->get_file_info, nullptr);
    FileInfo info = ops->get_file_info(ops.get(), "/iPod_Control/Music/F00/HRBR.mp3");
    ASSERT_NE(info, nullptr);
    struct stat st;
    ASSERT_EQ(stat((mount_ + "/iPod_Control/Music/F00/HRBR.mp3").c_str(), &st), 0);
    ASSERT_NE(info[POD_FILE_INFO_TYPE], nullptr);
    EXPECT_STREQ(info[POD_FILE_INFO_TYPE], "S_IFREG");
    EXPECT_STREQ(info[POD_FILE_INFO_SIZE], "200000");
    EXPECT_EQ(std::string(info[POD_FILE_INFO_MTIME]), std::to_string(st.st_mtime));
    EXPECT_EQ(std::string(info[POD_FILE_INFO_BLOCKS]), std::to_string(st.st_blocks));
    EXPECT_EQ(info[5], nullptr);
    PodFreeFileInfo(info);

    info = ops->get_file_info(ops.get(), "/iPod_Control/Music");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info[POD_FILE_INFO_TYPE], "S_IFDIR");
    PodFreeFileInfo(info);

    info = ops->get_file_info(ops.get(), "/iPod_Control/missing.mp3");
    ASSERT_NE(info, nullptr);
    for (int i = 0; i < POD_FILE_INFO_SLOTS; ++i)
        EXPECT_EQ(info[i], nullptr);
    PodFreeFileInfo(info);
}

TEST_F(SampleIpod, IsDirectoryTellsFoldersFromFiles)
{
    Table ops(service_, mount_);
    EXPECT_EQ(ops->is_directory(ops.get(), "/"), 1);
    EXPECT_EQ(ops->is_directory(ops.get(), "/iPod_Control"), 1);
    EXPECT_EQ(ops->is_directory(ops.get(), "//iPod_Control//Music/"), 1);
    EXPECT_EQ(ops->is_directory(ops.get(), "/iPod_Control/Music/F00/HRBR.mp3"), 0);
    EXPECT_EQ(ops->is_directory(ops.get(), "/missing"), 0);
    EXPECT_EQ(ops->is_directory(ops.get(), "/.."), 0);
}

// Paths that would leave the drive: dot-dot components (from a crafted
// database) and links; nothing outside is read, nothing is created.
class DiskEscapes : public SampleIpod, public ::testing::WithParamInterface<const char*> {};

TEST_P(DiskEscapes, PathLeavingTheDriveIsRefused)
{
    const std::string escape = GetParam();
    simtest::TempDir out;
    Table ops(service_, mount_);
    const std::string target = out.path() + "/copy";
    ProgressLog log;
    ops->user_data = &log;
    ops->copy_file_from_device(ops.get(), escape.c_str(), target.c_str(), record_progress);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(log.done.empty());
    EXPECT_EQ(ops->is_directory(ops.get(), escape.c_str()), 0);
    FileInfo info = ops->get_file_info(ops.get(), escape.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info[POD_FILE_INFO_TYPE], nullptr);
    EXPECT_EQ(info[POD_FILE_INFO_SIZE], nullptr);
    PodFreeFileInfo(info);
}

INSTANTIATE_TEST_SUITE_P(Paths, DiskEscapes,
                         ::testing::Values("/iPod_Control/../../outside/secret.mp3", "/../outside/secret.mp3",
                                           "../outside/secret.mp3", "/iPod_Control/Music/../../../outside/secret.mp3",
                                           "/iPod_Control/Music/F00/..", "/iPod_Control/outside-link/secret.mp3",
                                           "/iPod_Control/secret-link.mp3"));

TEST_F(SampleIpod, DatabaseLocationWithDotDotIsListedButNeverRead)
{
    Table ops(service_, mount_);
    Plist music(ops->list_music(ops.get()));
    const std::vector<std::string> paths = item_strings(music.get(), "path");
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_EQ(paths[4], "/iPod_Control/../../outside/secret.mp3");
}

TEST(DiskFiles, SpecialFilesAreNeverOpenedAndTheSourceIsNeverOverwritten)
{
    simtest::TempDir base, out;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    ASSERT_TRUE(write_ipod(ipod, layout));
    ASSERT_EQ(mkfifo((ipod + "/iPod_Control/Music/F00/FIFO.mp3").c_str(), 0644), 0);
    Service service;
    Table ops(service, ipod);
    const std::string target = out.path() + "/fifo";
    // A FIFO would block a reader forever; it is refused at once.
    ops->copy_file_from_device(ops.get(), "/iPod_Control/Music/F00/FIFO.mp3", target.c_str(), nullptr);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(ops->is_directory(ops.get(), "/iPod_Control/Music/F00/FIFO.mp3"), 0);

    // Copying a drive file onto itself must not truncate it.
    const std::string source = host_path(ipod, layout, "/iPod_Control/Music/F00/HRBR.mp3");
    ops->copy_file_from_device(ops.get(), "/iPod_Control/Music/F00/HRBR.mp3", source.c_str(), nullptr);
    EXPECT_EQ(read_file(source), track_content(0, 200000));
}

// A forged length or count in the database makes libgpod ask for gigabytes
// before it checks the value against the file (where the allocation fails
// GLib aborts the process), or loop billions of times over chapter data.
// Such a database is refused before libgpod sees it: with 1 GB of address
// space and 20 seconds, the detection ends normally without the drive.
class DiskForgedLengths : public ::testing::TestWithParam<const char*> {};

// In a child process: lists the drives and the iPod's music with at most
// 1 GB of address space; exit code 0 when the iPod was neither listed nor
// read, 1 otherwise (an abort ends the child by a signal).
int detect_with_little_memory(const std::string& ipod)
{
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
    setrlimit(RLIMIT_AS, &limit);
    alarm(20);
    Service service;
    const bool listed = !list_drives(service).empty();
    Table ops(service, ipod);
    Plist music(ops->list_music(ops.get()));
    return !listed && !music ? 0 : 1;
}

uint32_t le32_at(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

TEST_P(DiskForgedLengths, DatabaseIsRefusedWithoutAborting)
{
    const std::string which = GetParam();
    simtest::TempDir base;
    const std::string ipod = base.path() + "/ipod";
    IpodLayout layout = sample_ipod();
    IpodPlaylist smart;
    smart.name = "Harbor Songs";
    smart.smart = true;
    layout.playlists.push_back(smart);
    ASSERT_TRUE(write_ipod(ipod, layout));
    std::string db = read_file(database_path(ipod, layout));
    size_t length_at = std::string::npos;
    bool big_endian = false;
    uint32_t forged = 0xFFFFFFF0u;
    const size_t sean = db.find("sean");
    ASSERT_NE(sean, std::string::npos);
    if (which == "chapter count") {
        // "sean" atom: size, tag, 4 bytes, then the number of chapters plus one.
        length_at = sean + 8;
        big_endian = true;
        forged = 0;  // libgpod subtracts one: 4294967295 chapters
    } else if (which == "chapter parts") {
        // The first "chap" atom: size, tag, start, then its number of parts;
        // a part of length 0 never moves the reader on.
        const size_t chap = db.find("chap", sean);
        ASSERT_NE(chap, std::string::npos);
        length_at = chap + 8;
        big_endian = true;
        for (int i = 0; i < 4; ++i)
            db[chap + 16 + size_t(i)] = 0;  // the first part's length
    } else if (which == "title") {
        // The first title string: its length sits 4 bytes after the mhod header.
        size_t at = db.find("mhod");
        while (at != std::string::npos && le32_at(db, at + 12) != 1)
            at = db.find("mhod", at + 1);
        ASSERT_NE(at, std::string::npos);
        length_at = at + le32_at(db, at + 4) + 4;
    } else {
        // The smart playlist's first rule: its big-endian value length sits
        // 52 bytes into the rule, and the rules start 136 bytes after "SLst".
        const size_t slst = db.find("SLst");
        ASSERT_NE(slst, std::string::npos);
        length_at = slst + 136 + 52;
        big_endian = true;
    }
    ASSERT_LT(length_at + 4, db.size());
    for (int i = 0; i < 4; ++i)
        db[length_at + size_t(big_endian ? 3 - i : i)] = char((forged >> (8 * i)) & 0xFF);
    ASSERT_TRUE(write_file(database_path(ipod, layout), db));

    MountTable table;
    table.set({ipod});
    EXPECT_EXIT(std::exit(detect_with_little_memory(ipod)), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Lengths, DiskForgedLengths,
                         ::testing::Values("title", "rule", "chapter count", "chapter parts"));

// ---------------------------------------------------------------------------
// Nothing is written to a drive.

TEST(DiskReadOnly, DetectionListsAndCopiesLeaveEveryDriveUntouched)
{
    simtest::TempDir base, out;
    const std::string good = base.path() + "/good";
    const std::string damaged = base.path() + "/damaged";
    const std::string truncated = base.path() + "/truncated";
    const std::string handset_like = base.path() + "/sqlite-nano";
    IpodLayout layout = sample_ipod();
    ASSERT_TRUE(write_ipod(good, layout));
    IpodLayout bare = layout;
    bare.write_database = false;
    ASSERT_TRUE(write_ipod(damaged, bare));
    // A damaged database of a size libgpod's mount-point parser aborts on.
    std::string bytes = read_file(database_path(good, layout));
    for (size_t i = 0x100; i < bytes.size(); i += 7)
        bytes[i] = char(bytes[i] ^ 0x5A);
    ASSERT_TRUE(write_file(database_path(damaged, layout), bytes));
    ASSERT_TRUE(write_ipod(truncated, bare));
    const std::string whole = read_file(database_path(good, layout));
    ASSERT_TRUE(write_file(database_path(truncated, layout), whole.substr(0, 0x200)));
    // A nano whose SysInfoExtended asks for SQLite databases but which has
    // no HashInfo: libgpod's mount-point parser writes one into such an iPod.
    IpodLayout nano = layout;
    nano.sysinfo.clear();
    nano.sysinfo_extended =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>FireWireGUID</key><string>000A270013A5B6C7D8E9F0A1B2C3D4E5F6071829</string>"
        "<key>SerialNumber</key><string>8K1234567Y5N</string>"
        "<key>FamilyID</key><integer>10001</integer><key>DBVersion</key><integer>4</integer>"
        "<key>SQLiteDB</key><true/></dict></plist>\n";
    ASSERT_TRUE(write_ipod(handset_like, nano));

    const std::string before = tree_fingerprint(base.path());
    MountTable table;
    table.set({good, damaged, truncated, handset_like});
    Service service;
    EXPECT_EQ(list_drives(service), (std::vector<std::string>{good, handset_like}));
    int copies = 0;
    for (const std::string& mount : {good, damaged, truncated, handset_like}) {
        Table ops(service, mount);
        Plist info(ops->get_device_info(ops.get()));
        EXPECT_TRUE(info);
        for (auto slot : {&PodDeviceOps::list_music, &PodDeviceOps::list_movies, &PodDeviceOps::list_podcasts,
                          &PodDeviceOps::list_tv_shows, &PodDeviceOps::list_audiobooks, &PodDeviceOps::list_ringtones,
                          &PodDeviceOps::list_playlists}) {
            Plist list((ops.get()->*slot)(ops.get()));
            const bool readable = mount == good || mount == handset_like;
            EXPECT_EQ(bool(list), readable) << mount;
        }
        Plist music(ops->list_music(ops.get()));
        for (const std::string& path : item_strings(music.get(), "path")) {
            const std::string target = out.path() + "/" + std::to_string(copies++);
            ops->copy_file_from_device(ops.get(), path.c_str(), target.c_str(), nullptr);
            FileInfo file = ops->get_file_info(ops.get(), path.c_str());
            PodFreeFileInfo(file);
            ops->is_directory(ops.get(), path.c_str());
        }
    }
    EXPECT_GT(copies, 0);
    EXPECT_EQ(tree_fingerprint(base.path()), before);
    EXPECT_FALSE(fs::exists(handset_like + "/iPod_Control/Device/HashInfo"));
}

}  // namespace
