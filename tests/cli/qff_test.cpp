// qff as a program: stage/bin/qff runs as a child process, without a
// display, against devicesim (through the real libimobiledevice), and the
// tests look at its exit status, its two output streams and the files it
// leaves in the destination folder.
//
// Simulators: one serves the sample device for most tests (with one store
// purchase renamed so that two tracks of the music list share a title);
// scenarios that need a device behaving differently (passcode lock, slow or
// cut link, two devices, none at all) start their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "disk_test_support.h"
#include "sim_harness.h"
#include "sample_modern_photos.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Runs qff as a child process against a simulated device and judges it from outside, by exit
// status, output streams and destination folder. QffProcess starts the child with its output going
// to files and later reaps it; Run and RunQff wrap that for tests that just need the result.
// QffTest keeps one simulator for a whole suite and a fresh destination path for each test, while
// StartOwn serves altered copies of the sample. The tests go from listing and export through usage
// and pairing errors to cut links, failing writes and signals, and end with an iPod mounted as a
// drive.
const char kSampleUdid[] = "3f1c9a7e52d04b86a0e1c7f4d29b5e6a8c0d1f23";
const char kSong[] = "/iTunes_Control/Music/F00/QXLM.mp3";
// Must stay the title of the track at kSong: the cut-link test enlarges that file and then selects
// it with --match and this text.
const char kBigTitle[] = "Morning Tide";

// A file that cannot be opened reads as an empty string, the same as an empty file. Whether a file
// exists has to be checked apart, with ListFolder or fs::exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so a
// qff child or simulator started afterwards sees all the data. The folder must exist already,
// which is why tests call create_directories on dest_ first.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Gives the names in a folder in byte order, so expected lists must be written in that order:
// "Open Water(1).m4a" comes before "Open Water.m4a" because '(' sorts before '.'. A folder that
// does not exist gives an empty list.
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep this from throwing when the folder is absent or changes during the
    // walk. WaitForCopyInProgress polls it while qff is still creating files there.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A final newline adds no empty line: "a\nb\n" gives two entries, and so does "a\nb". Empty text
// gives none, so a caller that uses back() needs output first.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Splits at tabs and keeps empty fields, also at the end: "a\t\tb" gives "a", "" and "b". The
// result has one field more than the line has tabs, so its size checks the column count even where
// a value is empty.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Polls until the condition holds or the time is up. The condition is tried before the clock is
// read, so it runs at least once, and once more after the last sleep. It may have side effects, as
// in QffProcess::Wait, where the successful call also reaps the child.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The private home every qff child gets (device caches, logs).
const std::string& Home() {
    // One folder for the whole test program, so what qff keeps there outlives a single run and is
    // seen by later tests. A test that waits for something to appear in it needs an identifier no
    // other test uses.
    static simtest::TempDir home;
    return home.path();
}

// The tests expect 0 for success, 1 when items failed, 2 for a command line that is wrong or lacks
// a needed device choice, 3 when no device can be read, and 130 after SIGINT or SIGTERM. A status
// of 127 comes from the child branch of QffProcess when execve fails.
struct QffResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// One qff child. Standard output and error go to files; the environment is
// built from scratch (no DISPLAY: qff must not need one).
class QffProcess {
  public:
    // Starts the child at once, so it is already running when the constructor returns. A test can
    // then watch the destination folder, detach the device or send a signal before it calls Wait.
    QffProcess(const std::vector<std::string>& arguments, const std::string& socket,
               const std::vector<std::string>& extra_env = {}) {
        out_path_ = dir_.path() + "/out";
        err_path_ = dir_.path() + "/err";
        // The first entry serves both as argv[0] and as the path given to execve, which does no
        // search through PATH.
        std::vector<std::string> args = {QFF_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env = {
            "HOME=" + Home(),
            "XDG_CONFIG_HOME=" + Home() + "/config",
            "XDG_DATA_HOME=" + Home() + "/data",
            "XDG_STATE_HOME=" + Home() + "/state",
            "XDG_CACHE_HOME=" + Home() + "/cache",
            "FERRULE_LOG=" + Home() + "/ferrule.log",
            "TMPDIR=" + Home(),
            "PATH=/usr/bin:/bin",
            "USBMUXD_SOCKET_ADDRESS=UNIX:" + socket,
        };
        // These entries are added, not merged: repeating a name from the list above would put it
        // into the child's environment twice. Tests use this for new names such as QFF_MOUNTINFO.
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        // execve wants arrays of char pointers ending in null. The pointers lead into the strings
        // of args and env, so neither vector may change from here on. Building them before fork
        // leaves the child nothing but plain system calls, which matters if the test program has
        // other threads.
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        // Files instead of pipes: the child can't block on a full pipe while the test is busy
        // elsewhere, and standard error is no terminal. O_CLOEXEC closes these two descriptors at
        // execve, while the copies made by dup2 don't inherit the flag and stay open as the
        // child's output streams.
        const int out_fd =
            ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err_fd =
            ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = ::fork();
        // The child leaves this branch through execve or _exit. Returning from it would run the
        // rest of the test program a second time.
        if (pid_ == 0) {
            ::dup2(out_fd, STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            // Reading standard input gives end of file at once, so qff can't wait for someone at
            // the terminal the tests run in.
            const int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, STDIN_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out_fd);
        ::close(err_fd);
    }

    // Covers a test that leaves early through a failed ASSERT while qff still runs: the child is
    // killed and reaped before dir_ with its output files goes away. After Wait nothing may be
    // sent to the pid, since the system can give it to another process.
    ~QffProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Valid as a signal target until Wait returns; after that the child has been reaped.
    pid_t pid() const { return pid_; }

    // Waits for the end of the child and collects its status and output. To be called once for
    // each process, because the child can be reaped just once. On timeout it still returns what
    // qff wrote so far, which helps in the failure message.
    QffResult Wait(int timeout_ms = 120000) {
        QffResult result;
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended. That
        // last call has reaped it and filled in status.
        const bool exited =
            WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
        // The child must be reaped here too, or it would stay behind as a zombie. ADD_FAILURE is
        // used because a fatal ASSERT can't stand in a function that returns a value; the test
        // goes on and sees status -1.
        if (!exited) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            ADD_FAILURE() << "qff did not end in time";
        }
        reaped_ = true;
        // A child ended by a signal keeps -1. The signal tests rely on this: 130 shows that qff
        // caught the signal and exited by itself.
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.out = ReadFile(out_path_);
        result.err = ReadFile(err_path_);
        return result;
    }

  private:
    simtest::TempDir dir_;
    std::string out_path_;
    std::string err_path_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs qff to its end. The process object and its output files go when this returns; the result
// holds copies of their text.
QffResult RunQff(const std::vector<std::string>& arguments, const std::string& socket,
                 const std::vector<std::string>& extra_env = {}) {
    QffProcess process(arguments, socket, extra_env);
    return process.Wait();
}

// Images are copied from one sample written once per test program.
const std::string& SampleImage() {
    static simtest::TempDir images;
    static std::string sample;
    // When the sample can't be made the string stays empty, and the next caller tries again.
    // Callers take an empty path as "no sample".
    if (sample.empty() && simtest::make_sample_image(images.path() + "/sample"))
        sample = images.path() + "/sample";
    return sample;
}

// Makes a 40-digit hexadecimal identifier from n: eight digits of 0xc1100000 + n, then n padded to
// 32. TestUdid(1) is "c1100001", 31 zeros and "1". The buffer has one place more for the
// terminating null.
std::string TestUdid(int n) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%08x%032x", 0xc1100000u + static_cast<unsigned>(n), n);
    return std::string(buf, 40);
}

// Takes over `value`: once set in the dictionary it belongs to that node, and plist_free on the
// dictionary frees both. Callers pass a newly made node and must not free it.
void SetBehaviour(const std::string& image, const char* key, plist_t value) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key, value);
    simtest::write_behaviour(image, dict);
    plist_free(dict);
}

// Renames the store purchase 2002 to `title` (its record is read from the
// device at every detection).
void RenamePurchase(const std::string& image, const std::string& title) {
    const std::string path = image + "/root/Purchases/Records/2002.plist";
    const std::string data = ReadFile(path);
    plist_t record = nullptr;
    // Leaves `record` null when the data can't be parsed, for example because the file was missing
    // and ReadFile gave an empty string. The ASSERT below then ends this helper, though not the
    // function that called it.
    plist_from_bin(data.data(), static_cast<uint32_t>(data.size()), &record);
    ASSERT_NE(record, nullptr);
    plist_dict_set_item(record, "itemName", plist_new_string(title.c_str()));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(record, &bin, &length);
    // The binary form may contain null bytes, so the string is built from pointer and length. The
    // buffer is a separate allocation and is freed apart from the record.
    WriteFile(path, std::string(bin, length));
    std::free(bin);
    plist_free(record);
}

// Fixture for nearly all tests here. GoogleTest runs the static set-up once for each suite, and
// the parameterized fixtures derived from this class are suites of their own, so each of them
// starts and ends its own simulator. Members that aren't static are new for each test.
class QffTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // On failure this and the returns below leave sim_ null, and SetUp then skips the tests of
        // the suite instead of failing them one by one.
        if (SampleImage().empty()) return;
        images_ = new simtest::TempDir();
        const std::string image =
            simtest::copy_image(SampleImage(), images_->path(), "main", kSampleUdid);
        if (image.empty()) return;
        // Done before the simulator starts. Purchase 1001 has this title too, so an export of the
        // music has to number one of the two files.
        RenamePurchase(image, "Open Water");
        auto* sim = new simtest::Simulator();
        if (!sim->start({image})) {
            delete sim;
            return;
        }
        // Both are set after a successful start, so a sim_ that isn't null means that image_ is
        // valid as well.
        image_ = image;
        sim_ = sim;
    }

    static void TearDownTestSuite() {
        // The simulator goes before the folder with the image it serves. The pointers are reset
        // because the next suite uses the same static members, and its SetUp must not find an old
        // simulator if its own fails to start.
        delete sim_;
        sim_ = nullptr;
        delete images_;
        images_ = nullptr;
    }

    void SetUp() override {
        if (sim_ == nullptr) GTEST_SKIP() << "devicesim did not start with the sample device";
        // The folder is named but not created. Some tests check that qff didn't create it either;
        // those that need files in it beforehand create it themselves.
        dest_ = out_.path() + "/dest";
    }

    QffResult Run(const std::vector<std::string>& arguments) {
        return RunQff(arguments, sim_->socket_path());
    }

    // Reads a file of the shared simulator's image. The path starts with a slash, as in the last
    // column of `qff list`. A test with its own simulator has to read below own_ instead.
    std::string Device(const std::string& path) { return ReadFile(image_ + "/root" + path); }
    std::string Local(const std::string& name) { return ReadFile(dest_ + "/" + name); }

    // A simulator of its own serving copies of the sample changed by `adjust`.
    // Copy i gets the identifier TestUdid(first_udid + i).
    std::unique_ptr<simtest::Simulator> StartOwn(
        int copies, const std::function<void(const std::string&, int)>& adjust,
        int first_udid = 0) {
        // Returns null when a copy can't be made or the simulator doesn't start, so callers check
        // the result first. With 0 copies it starts a simulator that has no device.
        std::vector<std::string> images;
        for (int i = 0; i < copies; ++i) {
            // The folders are named own0, own1 and so on below own_, and some tests read them back
            // as own0/root. A second call in the same test would use the same names again.
            const std::string image = simtest::copy_image(
                SampleImage(), own_.path(), "own" + std::to_string(i), TestUdid(first_udid + i));
            if (image.empty()) return nullptr;
            // Changes are made before start, so the simulator sees the altered image from its
            // first reply.
            if (adjust) adjust(image, i);
            images.push_back(image);
        }
        auto sim = std::make_unique<simtest::Simulator>();
        if (!sim->start(images)) return nullptr;
        return sim;
    }

    static simtest::TempDir* images_;
    static simtest::Simulator* sim_;
    static std::string image_;
    simtest::TempDir out_;
    simtest::TempDir own_;
    std::string dest_;
};

simtest::TempDir* QffTest::images_ = nullptr;
simtest::Simulator* QffTest::sim_ = nullptr;
std::string QffTest::image_;

// ---------------------------------------------------------------------------
// devices, info, list

TEST_F(QffTest, DevicesListsTheSampleAsOneTabSeparatedLine) {
    const QffResult text = Run({"devices"});
    EXPECT_EQ(text.status, 0) << text.err;
    // The columns are identifier, name, type and version, the same four values as the JSON keys
    // below.
    EXPECT_EQ(text.out, std::string(kSampleUdid) + "\tEleanor's iPhone\tiPhone6,1\t7.1.2\n");

    const QffResult json = Run({"devices", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json devices = Json::parse(json.out);
    ASSERT_TRUE(devices.is_array());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["udid"], kSampleUdid);
    EXPECT_EQ(devices[0]["name"], "Eleanor's iPhone");
    EXPECT_EQ(devices[0]["type"], "iPhone6,1");
    EXPECT_EQ(devices[0]["version"], "7.1.2");
}

TEST_F(QffTest, InfoShowsIdentityAndStorageAsTextAndJson) {
    const QffResult text = Run({"info"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    // Order and number of the lines are both checked, so a new line in the text form of `info`
    // needs an entry here at its place.
    const std::vector<std::string> keys = {"name",     "type",      "version", "serial number",
                                           "capacity", "available", "audio",   "video",
                                           "photos",   "others",    "free",    "media source"};
    ASSERT_EQ(lines.size(), keys.size()) << text.out;
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(lines[i].rfind(keys[i] + ": ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[0], "name: Eleanor's iPhone");
    EXPECT_EQ(lines[3], "serial number: F2LMX0AAFF9R");
    // 14112784384 / 2^30 is 13.1435, shown with two decimals; the unit is 1024-based.
    EXPECT_EQ(lines[4], "capacity: 14112784384 (13.14GB)");
    EXPECT_EQ(lines[11], "media source: iTunesCDB");

    const QffResult json = Run({"info", "--json", "-d", kSampleUdid});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json info = Json::parse(json.out);
    EXPECT_EQ(info["name"], "Eleanor's iPhone");
    EXPECT_EQ(info["type"], "iPhone6,1");
    EXPECT_EQ(info["version"], "7.1.2");
    EXPECT_EQ(info["serial"], "F2LMX0AAFF9R");
    // Checked as fatal because get on a value of another type, such as a string, would throw. The
    // number is above 2^32 and needs 64 bits.
    ASSERT_TRUE(info["capacity"].is_number_unsigned());
    EXPECT_EQ(info["capacity"].get<uint64_t>(), 14112784384u);
    EXPECT_EQ(info["available"].get<uint64_t>(), 9821626368u);
    // What isn't available counts here as others: 14112784384 - 9821626368 = 4291158016 bytes.
    EXPECT_EQ(info["others"].get<uint64_t>(), 14112784384u - 9821626368u);
    EXPECT_EQ(info["media_source"], "iTunesCDB");
    for (const char* key : {"audio", "video", "photos"})
        EXPECT_TRUE(info[key].is_number_unsigned()) << key;
}

// A phone of today: the camera roll comes from its Core Data photo library
// (HEIC pictures, a Live Photo's motion part, videos); pictures kept in
// iCloud only are counted by `info` and neither listed nor exported.
TEST_F(QffTest, ModernCameraRollIsListedExportedAndItsICloudOnlyPicturesCounted) {
    auto modern = StartOwn(1, [](const std::string& image, int) {
        // The sample's own pictures must go first, or they would be mixed with those of the photo
        // library. An ASSERT that fails in here ends just the lambda.
        fs::remove_all(image + "/root/DCIM");
        ASSERT_TRUE(devicesim::WriteModernPhotos(image + "/root"));
    });
    ASSERT_NE(modern, nullptr);
    const QffResult list = RunQff({"list", "camera-roll", "--json"}, modern->socket_path());
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> paths;
    for (const Json& row : Json::parse(list.out)) paths.push_back(row["path"]);
    // Compared without sorting, so the order of the rows is part of the check. IMG_0002 appears
    // twice, as a picture and as its motion part, and each is a row of its own.
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/DCIM/100APPLE/IMG_0001.HEIC", "/DCIM/100APPLE/IMG_0002.HEIC",
                         "/DCIM/100APPLE/IMG_0002.MOV", "/DCIM/100APPLE/IMG_0003.MOV",
                         "/DCIM/100APPLE/IMG_0004.PNG", "/DCIM/100APPLE/IMG_0005.JPG",
                         "/DCIM/100APPLE/IMG_0006.MP4"}));

    const QffResult info = RunQff({"info"}, modern->socket_path());
    ASSERT_EQ(info.status, 0) << info.err;
    // This line comes last and is absent for the plain sample, where
    // InfoShowsIdentityAndStorageAsTextAndJson finds exactly twelve lines ending with the media
    // source.
    EXPECT_EQ(Lines(info.out).back(), "camera roll in iCloud only: 1") << info.out;
    const QffResult info_json = RunQff({"info", "--json"}, modern->socket_path());
    ASSERT_EQ(info_json.status, 0) << info_json.err;
    EXPECT_EQ(Json::parse(info_json.out)["camera_roll_cloud_only"].get<uint64_t>(), 1u);

    const QffResult exported = RunQff({"export", "camera-roll", dest_}, modern->socket_path());
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string root = own_.path() + "/own0/root";
    EXPECT_EQ(ReadFile(dest_ + "/IMG_0001.HEIC"), ReadFile(root + "/DCIM/100APPLE/IMG_0001.HEIC"));
    EXPECT_EQ(ReadFile(dest_ + "/IMG_0002.MOV"), ReadFile(root + "/DCIM/100APPLE/IMG_0002.MOV"));
    // Seven files for the seven rows listed above: the two parts of IMG_0002 differ in extension
    // and need no number.
    EXPECT_EQ(ListFolder(dest_).size(), 7u);
    for (const char* absent : {"IMG_0007.HEIC", "IMG_0008.HEIC", "IMG_0009.HEIC"})
        EXPECT_FALSE(fs::exists(dest_ + "/" + absent)) << absent;
}

// The whole modern sample: its music comes from the media library (the
// most recent song only in its WAL), and exports byte for byte.
TEST_F(QffTest, TheModernSampleListsAndExportsItsMediaLibrary) {
    const std::string image = own_.path() + "/modern";
    ASSERT_TRUE(simtest::make_modern_sample_image(image));
    simtest::Simulator modern;
    ASSERT_TRUE(modern.start({image}));
    const QffResult info = RunQff({"info", "--json"}, modern.socket_path());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(Json::parse(info.out)["media_source"], "MediaLibrary");

    const QffResult list = RunQff({"list", "music", "--json"}, modern.socket_path());
    ASSERT_EQ(list.status, 0) << list.err;
    const Json rows = Json::parse(list.out);
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> titles;
    for (const Json& row : rows) titles.push_back(row["title"]);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Fresh Download"), titles.end())
        << "the song kept only in the WAL is listed";

    const QffResult exported = RunQff({"export", "music", dest_}, modern.socket_path());
    ASSERT_EQ(exported.status, 0) << exported.err;
    // As many files as rows, and the loop below looks for each under its plain title. Titles in
    // this sample therefore have to be unique: a second song of the same name would be numbered
    // and not be found.
    EXPECT_EQ(ListFolder(dest_).size(), rows.size());
    for (const Json& row : rows) {
        // The file name comes from the title, but its extension from the path on the device.
        const std::string path = row["path"];
        const std::string name =
            row["title"].get<std::string>() + fs::path(path).extension().string();
        EXPECT_EQ(ReadFile(dest_ + "/" + name), ReadFile(image + "/root" + path)) << name;
    }
    modern.stop();
}

TEST_F(QffTest, ListMusicGivesTheDocumentedColumns) {
    const QffResult result = Run({"list", "music"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 8u) << result.out;
    // The columns are title, artist, album, genre, size, duration and path, in the order of
    // kMediaKeys: 32109 is the size and 2 the duration.
    EXPECT_EQ(lines[0],
              "Morning Tide\tThe Lanterns\tHarbour Songs\tFolk\t32109\t2\t" + std::string(kSong));
    for (const std::string& line : lines) EXPECT_EQ(Fields(line).size(), 7u) << line;
    EXPECT_EQ(result.out.find("DoDetectDevice"), std::string::npos)
        << "trace lines never reach standard output";
    EXPECT_EQ(result.out.find("Init dir"), std::string::npos);
}

TEST_F(QffTest, ListBooksAndPlaylistsStartWithTheirGroup) {
    const QffResult books = Run({"list", "books"});
    ASSERT_EQ(books.status, 0) << books.err;
    const std::vector<std::string> lines = Lines(books.out);
    ASSERT_EQ(lines.size(), 4u) << books.out;
    EXPECT_EQ(
        lines[0],
        "UserBook\tSea Stories\tJ. Marlow\t(None)\tFiction\t4096\t0\t/Books/Sea Stories.epub");
    // A catalogue book has neither size nor duration: the fields stay empty.
    EXPECT_EQ(Fields(lines[1]),
              (std::vector<std::string>{"UserBook", "Notes on Bridges", "(None)", "(None)",
                                        "(None)", "", "", "/Books/Bridges.pdf"}));
    // The group is the first column, and purchased books follow the user's own. The same word is
    // what --catalog takes in the filter cases.
    EXPECT_EQ(Fields(lines[3])[0], "PurchaseBook");

    const QffResult playlists = Run({"list", "playlists", "--json"});
    ASSERT_EQ(playlists.status, 0) << playlists.err;
    const Json rows = Json::parse(playlists.out);
    std::map<std::string, int> per_playlist;
    // operator[] starts a new name at 0, so this counts the rows for each playlist.
    for (const Json& row : rows) ++per_playlist[row["playlist"].get<std::string>()];
    EXPECT_EQ(per_playlist["Road Trip"], 3);
    EXPECT_EQ(per_playlist["Podcasts & Talks"], 2);
    // A playlist without tracks yields no row at all. count is used because operator[] would
    // insert the name it looks for.
    EXPECT_EQ(per_playlist.count("Empty Shelf"), 0u);
}

// What `list` must give for one category of the sample. The number of text columns is kept apart
// from the JSON keys because they can differ: messages have two columns but three keys.
struct CategoryCase {
    const char* category;
    size_t rows;
    size_t text_columns;
    std::vector<const char*> json_keys;
};

class QffListTest : public QffTest, public ::testing::WithParamInterface<CategoryCase> {};

// Runs a category in both forms and holds each against the same expected row count. Values aren't
// compared here; the tests for single categories do that.
TEST_P(QffListTest, TextAndJsonAgree) {
    const CategoryCase& c = GetParam();
    const QffResult text = Run({"list", c.category});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    EXPECT_EQ(lines.size(), c.rows) << text.out;
    for (const std::string& line : lines) EXPECT_EQ(Fields(line).size(), c.text_columns) << line;

    const QffResult json = Run({"list", c.category, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json rows = Json::parse(json.out);
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), c.rows);
    for (const Json& row : rows) {
        // The same number of keys, together with the presence of each expected one, means that the
        // row has exactly these keys.
        EXPECT_EQ(row.size(), c.json_keys.size()) << row.dump();
        for (const char* key : c.json_keys)
            EXPECT_TRUE(row.contains(key)) << key << " in " << row.dump();
        // Keys a category doesn't have are passed over. For books this also asks for a number
        // where the text form leaves the field empty, as with the size of a catalogue book.
        for (const char* key : {"size", "duration", "count"}) {
            if (row.contains(key)) {
                EXPECT_TRUE(row[key].is_number_unsigned()) << key;
            }
        }
    }
}

// Shared by the categories with seven columns. Books and playlists put their group in front and so
// have eight, with their own lists below.
const std::vector<const char*> kMediaKeys = {"title", "artist",   "album", "genre",
                                             "size",  "duration", "path"};

// The counts belong to the sample device as QffTest serves it, so a change to the sample image has
// to be followed here.
INSTANTIATE_TEST_SUITE_P(
    EveryCategory, QffListTest,
    ::testing::Values(
        CategoryCase{"music", 8, 7, kMediaKeys}, CategoryCase{"movies", 1, 7, kMediaKeys},
        CategoryCase{"tv-shows", 1, 7, kMediaKeys}, CategoryCase{"podcasts", 2, 7, kMediaKeys},
        CategoryCase{"audiobooks", 2, 7, kMediaKeys},
        CategoryCase{"books",
                     4,
                     8,
                     {"catalog", "title", "artist", "album", "genre", "size", "duration", "path"}},
        CategoryCase{"ringtones", 1, 7, kMediaKeys},
        CategoryCase{"playlists",
                     20,
                     8,
                     {"playlist", "title", "artist", "album", "genre", "size", "duration", "path"}},
        CategoryCase{"voice-memos", 4, 7, kMediaKeys},
        CategoryCase{"camera-roll", 4, 7, kMediaKeys}, CategoryCase{"photos", 4, 7, kMediaKeys},
        CategoryCase{"contacts", 7, 4, {"name", "phones", "emails", "addresses"}},
        CategoryCase{"messages", 6, 2, {"title", "contact", "count"}},
        CategoryCase{"notes", 3, 2, {"title", "date"}},
        CategoryCase{"bookmarks", 5, 2, {"title", "folder", "url"}}),
    [](const ::testing::TestParamInfo<CategoryCase>& info) {
        // GoogleTest allows letters, digits and underscores in these names, so "tv-shows" becomes
        // "tv_shows".
        std::string name = info.param.category;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(QffTest, ContactsInJsonSplitTheirValues) {
    const QffResult result = Run({"list", "contacts", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json rows = Json::parse(result.out);
    // The position of the contact in the list isn't assumed. Without this flag the test would pass
    // if the contact were missing and the loop checked nothing.
    bool found = false;
    for (const Json& row : rows) {
        if (row["name"] != "Vance Eleanor") continue;
        found = true;
        EXPECT_EQ(row["phones"], Json::array({"+14155550132", "4155550199"}));
        EXPECT_EQ(row["emails"], Json::array({"eleanor@example.com"}));
        EXPECT_EQ(row["addresses"].size(), 2u);
    }
    EXPECT_TRUE(found) << result.out;
}

// ---------------------------------------------------------------------------
// export

TEST_F(QffTest, ExportMusicNumbersSameTitlesAndCopiesBytesExactly) {
    const QffResult result = Run({"export", "music", dest_});
    ASSERT_EQ(result.status, 0) << result.err;
    // Both purchases are titled "Open Water": 1001 keeps the plain name and 2002 gets "(1)" before
    // the extension, as the byte comparisons below confirm. The ".M4B" ending keeps its capitals
    // from the device file.
    EXPECT_EQ(ListFolder(dest_),
              (std::vector<std::string>{"Café Ñandú – Über Straße.mp3", "Evening Hymn.mp3",
                                        "Lantern Light (Video).m4v", "Morning Tide.mp3",
                                        "Open Water(1).m4a", "Open Water.m4a",
                                        "Sea Tales, Part 2.M4B", "Untagged Demo.m4a"}));
    EXPECT_EQ(Local("Morning Tide.mp3"), Device(kSong));
    EXPECT_EQ(Local("Open Water.m4a"), Device("/Purchases/1001.m4a"));
    EXPECT_EQ(Local("Open Water(1).m4a"), Device("/Purchases/2002.m4a"));
    EXPECT_EQ(Local("Sea Tales, Part 2.M4B"), Device("/iTunes_Control/Music/F07/BOOC.M4B"));
    EXPECT_EQ(Local("Café Ñandú – Über Straße.mp3"), Device("/iTunes_Control/Music/F01/BKRT.mp3"));
    // The summary goes to standard error. Standard output must stay empty, since an export has no
    // data to print there.
    EXPECT_NE(result.err.find("exported 8, failed 0, skipped 0"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(result.err.find('\r'), std::string::npos)
        << "no progress line when standard error is a file";
}

TEST_F(QffTest, ExistingFilesInTheDestinationAreNeverTouched) {
    fs::create_directories(dest_);
    WriteFile(dest_ + "/Morning Tide.mp3", "mine");
    // This song isn't in the chosen album, so the file is a bystander that must survive. Just
    // "Morning Tide" meets a name already in use.
    WriteFile(dest_ + "/Open Water(1).m4a", "also mine");
    const QffResult result = Run({"export", "music", dest_, "--album", "harbour songs"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Local("Morning Tide.mp3"), "mine");
    // A name in use gets a number instead of being overwritten, so the folder ends with the two
    // older files and two new ones.
    EXPECT_EQ(Local("Morning Tide(1).mp3"), Device(kSong));
    EXPECT_EQ(Local("Open Water(1).m4a"), "also mine");
    EXPECT_EQ(ListFolder(dest_),
              (std::vector<std::string>{"Lantern Light (Video).m4v", "Morning Tide(1).mp3",
                                        "Morning Tide.mp3", "Open Water(1).m4a"}));
}

// One `export` call with a filter and the files it must leave. `files` has to be in the byte order
// of ListFolder, as it is compared as a whole.
struct FilterCase {
    const char* name;
    std::vector<std::string> arguments;  // after "export"; DEST is appended
    std::vector<std::string> files;
};

class QffFilterTest : public QffTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(QffFilterTest, ExportsExactlyTheMatchingItems) {
    std::vector<std::string> arguments = {"export"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    arguments.push_back(dest_);
    const QffResult result = Run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    // For a filter that matches nothing the run still ends with status 0, and the list is empty
    // whether or not the folder was created.
    EXPECT_EQ(ListFolder(dest_), GetParam().files) << result.err;
}

// --match looks for a part of the text in several columns: "lantern" finds "Lantern Light (Video)"
// by its title and "Morning Tide" by its artist, The Lanterns. --artist, --playlist and --genre
// compare a whole value. Both kinds ignore case, and filters given together must all hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, QffFilterTest,
    ::testing::Values(
        FilterCase{"MatchIgnoresCase", {"music", "--match", "TIDE"}, {"Morning Tide.mp3"}},
        FilterCase{"MatchLooksAtArtistAndAlbum",
                   {"music", "--match", "lantern"},
                   {"Lantern Light (Video).m4v", "Morning Tide.mp3"}},
        FilterCase{"MatchNonAsciiInAnyCase",
                   {"music", "--match", "ÜBER"},
                   {"Café Ñandú – Über Straße.mp3"}},
        FilterCase{"ArtistIsAWholeText",
                   {"music", "--artist", "cape choir"},
                   {"Evening Hymn.mp3", "Open Water.m4a"}},
        FilterCase{"FiltersCombine",
                   {"music", "--genre", "Folk", "--match", "video"},
                   {"Lantern Light (Video).m4v"}},
        FilterCase{"Playlist",
                   {"playlists", "--playlist", "podcasts & talks"},
                   {"Tidal Talk #12.mp3", "Tidal Talk Video #3.m4v"}},
        FilterCase{"Catalog",
                   {"books", "--catalog", "PurchaseBook"},
                   {"Guide to Knots.pdf", "Harbor Lights.epub"}},
        FilterCase{"Pictures",
                   {"camera-roll", "--match", "img_000"},
                   {"IMG_0001.JPG", "IMG_0002.PNG", "IMG_0003.MOV", "IMG_0005.JPG"}},
        FilterCase{"ContactsByAnyColumn", {"contacts", "--match", "example.fr"}, {"Contacts.html"}},
        FilterCase{"NothingMatches", {"music", "--match", "no such song"}, {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// An EPUB is a ZIP file whose first entry is an uncompressed "mimetype". The local header takes 30
// bytes, the name bytes 30 to 37, and the text 38 to 57, provided the header has no extra field.
// The size test comes first so that these positions exist.
bool LooksLikeEpub(const std::string& data) {
    return data.size() > 58 && data.compare(0, 4, "PK\x03\x04") == 0 &&
           data.compare(30, 8, "mimetype") == 0 &&
           data.compare(38, 20, "application/epub+zip") == 0;
}

TEST_F(QffTest, BooksBecomeValidEpubFiles) {
    const QffResult result = Run({"export", "books", dest_});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ListFolder(dest_),
              (std::vector<std::string>{"Guide to Knots.pdf", "Harbor Lights.epub",
                                        "Notes on Bridges.pdf", "Sea Stories.epub"}));
    for (const char* book : {"Sea Stories.epub", "Harbor Lights.epub"}) {
        EXPECT_TRUE(LooksLikeEpub(Local(book))) << book;
        // A missing unzip counts as a failure, not as a reason to skip, so the archive check can't
        // drop out unnoticed. The remaining books are still looked at.
        if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
            ADD_FAILURE() << "unzip is missing (scripts/deps installs it)";
            continue;
        }
        // The name has spaces, hence the quotes. With -t unzip reads each entry and checks its
        // checksum without writing files.
        const std::string command = "unzip -tq '" + dest_ + "/" + book + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << book;
    }
    // A PDF is copied unchanged and named after its title: Bridges.pdf on the device becomes
    // "Notes on Bridges.pdf".
    EXPECT_EQ(Local("Notes on Bridges.pdf"), Device("/Books/Bridges.pdf"));
}

struct DocumentCase {
    const char* category;
    const char* file;
    std::vector<const char*> texts;  // each must occur in the document
};

class QffDocumentTest : public QffTest, public ::testing::WithParamInterface<DocumentCase> {};

// Contacts, messages, notes and bookmarks go into one document with a fixed name. Unlike a song,
// which gets a number when its name is in use, the document replaces the older one, so the test
// puts such a file there first.
TEST_P(QffDocumentTest, PersonalDataBecomesOneHtmlDocument) {
    const DocumentCase& c = GetParam();
    fs::create_directories(dest_);
    WriteFile(dest_ + "/" + c.file, "an older export");
    const QffResult result = Run({"export", c.category, dest_});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ListFolder(dest_), std::vector<std::string>{c.file})
        << "replaced in place, nothing left beside it";
    const std::string html = Local(c.file);
    EXPECT_NE(html.find("<table"), std::string::npos);
    for (const char* text : c.texts) EXPECT_NE(html.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QffDocumentTest,
    ::testing::Values(DocumentCase{"contacts",
                                   "Contacts.html",
                                   {"<td>Vance Eleanor</td>", "eleanor@example.com"}},
                      DocumentCase{"messages", "Messages.html", {"+14155550132", "<td>Sent</td>"}},
                      DocumentCase{"notes", "Notes.html", {"<td>Shopping</td>"}},
                      DocumentCase{"bookmarks",
                                   "Safari.html",
                                   {"https://www.debian.org/", "https://tracker.example.com/"}}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) {
        return std::string(info.param.category);
    });

TEST_F(QffTest, AMissingDeviceFileFailsWithItsReasonAndLeavesNothing) {
    const std::string source = image_ + "/root/iTunes_Control/Music/F08/RING.m4r";
    const std::string aside = source + ".aside";
    // This changes the image that the whole suite shares. The file is put back right after the
    // run, before the first check, so that later tests find their ringtone whatever the result is
    // here.
    fs::rename(source, aside);
    const QffResult result = Run({"export", "ringtones", dest_});
    fs::rename(aside, source);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(ListFolder(dest_).empty());
    EXPECT_NE(result.err.find("exported 0, failed 1, skipped 0"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("failed: Foghorn: The file is missing on the device."),
              std::string::npos)
        << result.err;
}

// ---------------------------------------------------------------------------
// usage, devices missing, several devices

class QffUsageTest : public QffTest,
                     public ::testing::WithParamInterface<std::vector<std::string>> {};

// A working device is connected during these runs, so status 2 comes from the command line and not
// from a missing device. Standard output stays empty, so a script reading it gets no half result.
TEST_P(QffUsageTest, ExitsTwoWithAMessageAndNoData) {
    const QffResult result = Run(GetParam());
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(result.err.rfind("qff: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
}

// In order: no command, an unknown command, no category, an unknown category, no destination, a
// filter that notes don't take, -d without its value, and an option that `devices` doesn't take.
INSTANTIATE_TEST_SUITE_P(
    Cases, QffUsageTest,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"copy"},
                      std::vector<std::string>{"list"}, std::vector<std::string>{"list", "songs"},
                      std::vector<std::string>{"export", "music"},
                      std::vector<std::string>{"export", "notes", "/tmp/x", "--genre", "a"},
                      std::vector<std::string>{"info", "-d"},
                      std::vector<std::string>{"devices", "--match", "a"}));

TEST_F(QffTest, HelpAndVersionGoToStandardOutput) {
    const QffResult help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qff export  CATEGORY DEST"), std::string::npos) << help.out;
    // Without --help this command line would be a usage error, as category and destination are
    // missing. The help comes first and ends with status 0.
    const QffResult export_help = Run({"export", "--help"});
    EXPECT_EQ(export_help.status, 0);
    EXPECT_EQ(export_help.out.rfind("Usage: qff export CATEGORY DEST", 0), 0u) << export_help.out;
    const QffResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Compared as a whole, so this text has to follow the program's version number.
    EXPECT_EQ(version.out, "qff 1.0.17\n");
}

TEST_F(QffTest, AnUnknownUdidIsNotConnected) {
    const QffResult result = Run({"info", "-d", "0000000000000000000000000000000000000000"});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("is not connected"), std::string::npos) << result.err;
    // The message also names what is connected, so the user can copy the right identifier.
    EXPECT_NE(result.err.find(kSampleUdid), std::string::npos)
        << "names the devices that are connected";
}

TEST_F(QffTest, NoDeviceExitsThreeWithAMessage) {
    // The simulator answers but has no device to offer. That is a different case from NoUsbmuxd
    // further down, where nothing listens on the socket.
    auto empty = StartOwn(0, nullptr);
    ASSERT_NE(empty, nullptr);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"devices"}, std::vector<std::string>{"info"},
          std::vector<std::string>{"list", "music"},
          std::vector<std::string>{"export", "music", dest_}}) {
        const QffResult result = RunQff(arguments, empty->socket_path());
        EXPECT_EQ(result.status, 3) << arguments[0];
        EXPECT_NE(result.err.find("No device detected"), std::string::npos) << result.err;
    }
    // Checked after the loop, so it covers the export at its end: the folder must not appear
    // before a device has been found.
    EXPECT_FALSE(fs::exists(dest_)) << "nothing is created without a device";
}

TEST_F(QffTest, APasscodeLockedDeviceExitsThreeWithTheUnlockMessage) {
    auto locked = StartOwn(1, [](const std::string& image, int) {
        SetBehaviour(image, "PasscodeLocked", plist_new_bool(1));
    });
    ASSERT_NE(locked, nullptr);
    const QffResult result = RunQff({"export", "music", dest_}, locked->socket_path());
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("Device is protected by passcode,unlock it first."),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(TestUdid(0)), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dest_));

    const QffResult devices = RunQff({"devices"}, locked->socket_path());
    EXPECT_EQ(devices.status, 3);
    // Even with status 3 the line has its four fields. The three tabs stay, so the columns of
    // other devices wouldn't shift in a script.
    EXPECT_EQ(devices.out, TestUdid(0) + "\t\t\t\n")
        << "listed, with what could not be read left empty";
}

// A handset that cannot be read because of its trust or pairing state, or a
// computer without usbmuxd: exit status 3 and one sentence saying what to do.
struct GuidanceCase {
    const char* name;
    void (*adjust)(const std::string& image, int n);  // null: no usbmuxd at all
    const char* sentence;
};

// GoogleTest finds this by argument type and uses it to show a parameter. Without it the struct
// would be printed as raw bytes.
void PrintTo(const GuidanceCase& c, std::ostream* os) { *os << c.name; }

class QffGuidance : public QffTest, public ::testing::WithParamInterface<GuidanceCase> {};

TEST_P(QffGuidance, ExitsThreeWithWhatToDo) {
    const GuidanceCase& c = GetParam();
    // Declared outside the `if` so that the simulator lives until all three commands have run. It
    // stays null in the case without usbmuxd.
    std::unique_ptr<simtest::Simulator> own;
    // The folder in this path is never created, so connecting has to fail. Cases with a device put
    // the simulator's socket here instead.
    std::string socket = out_.path() + "/no-usbmuxd/socket";
    if (c.adjust != nullptr) {
        own = StartOwn(1, c.adjust);
        ASSERT_NE(own, nullptr);
        socket = own->socket_path();
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"devices"}, std::vector<std::string>{"list", "music"},
          std::vector<std::string>{"export", "music", dest_}}) {
        const QffResult result = RunQff(arguments, socket);
        EXPECT_EQ(result.status, 3) << arguments[0];
        EXPECT_NE(result.err.find(c.sentence), std::string::npos) << result.err;
        // With a handset present the message must say which one it means. Without usbmuxd there is
        // no identifier to name.
        if (c.adjust != nullptr) {
            EXPECT_NE(result.err.find(TestUdid(0)), std::string::npos) << result.err;
        }
    }
    EXPECT_FALSE(fs::exists(dest_));
}

// Each sentence is searched for as a part of standard error. The one for PairingRefused stops
// after "-d " because the device's identifier follows, and the test looks for that separately.
INSTANTIATE_TEST_SUITE_P(
    States, QffGuidance,
    ::testing::Values(
        GuidanceCase{"TrustPending",
                     [](const std::string& image, int) {
                         SetBehaviour(image, "Paired", plist_new_bool(0));
                         SetBehaviour(image, "PairingDialogResponse", plist_new_string("Pending"));
                     },
                     "The phone is waiting for an answer: unlock it, tap \"Trust\" on its screen and "
                     "run qff again."},
        GuidanceCase{"TrustDenied",
                     [](const std::string& image, int) {
                         SetBehaviour(image, "Paired", plist_new_bool(0));
                         SetBehaviour(image, "PairingDialogResponse", plist_new_string("Denied"));
                     },
                     "The phone does not trust this computer: unplug it, plug it in again, tap "
                     "\"Trust\" and run qff again."},
        GuidanceCase{"PairingRefused",
                     [](const std::string& image, int) {
                         SetBehaviour(image, "HostIDRefused", plist_new_bool(1));
                     },
                     "The phone no longer accepts this computer's pairing: run 'qff pair -d "},
        GuidanceCase{"NoUsbmuxd", nullptr, "usbmuxd cannot be reached"}),
    [](const ::testing::TestParamInfo<GuidanceCase>& info) { return std::string(info.param.name); });

TEST_F(QffTest, PairRecoversADeviceThatRefusedThePairRecord) {
    auto refused = StartOwn(1, [](const std::string& image, int) {
        SetBehaviour(image, "HostIDRefused", plist_new_bool(1));
    });
    ASSERT_NE(refused, nullptr);
    // Shows first that the device really refuses. Otherwise the success after `pair` would prove
    // nothing.
    ASSERT_EQ(RunQff({"list", "music"}, refused->socket_path()).status, 3);

    const QffResult pair = RunQff({"pair"}, refused->socket_path());
    EXPECT_EQ(pair.status, 0) << pair.err;
    EXPECT_NE(pair.err.find("paired with device " + TestUdid(0)), std::string::npos) << pair.err;

    // The same simulator as before, so the new pairing must have lasted beyond the process that
    // made it.
    const QffResult list = RunQff({"list", "music"}, refused->socket_path());
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Open Water"), std::string::npos) << list.out;

    // Pairing a device that is already paired is no error: it ends with status 0 and says that
    // nothing was needed.
    const QffResult again = RunQff({"pair", "-d", TestUdid(0)}, refused->socket_path());
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("nothing to do"), std::string::npos) << again.err;
}

TEST_F(QffTest, PairWhileTheTrustQuestionIsOpenSaysToAnswerIt) {
    auto pending = StartOwn(1, [](const std::string& image, int) {
        SetBehaviour(image, "HostIDRefused", plist_new_bool(1));
        SetBehaviour(image, "PairingDialogResponse", plist_new_string("Pending"));
    });
    ASSERT_NE(pending, nullptr);
    // Status 3 and not 1: the device can't be used yet, and the text tells the user to answer on
    // the phone, as it does for the other commands in the TrustPending case.
    const QffResult pair = RunQff({"pair", "-d", TestUdid(0)}, pending->socket_path());
    EXPECT_EQ(pair.status, 3);
    EXPECT_NE(pair.err.find("did not pair. The phone is waiting for an answer"), std::string::npos)
        << pair.err;
}

TEST_F(QffTest, PairLeavesALockedDeviceItsRecord) {
    auto locked = StartOwn(1, [](const std::string& image, int) {
        SetBehaviour(image, "PasscodeLocked", plist_new_bool(1));
    });
    ASSERT_NE(locked, nullptr);
    // `pair` reports a locked device with the same status and sentence as `export` does.
    const QffResult pair = RunQff({"pair"}, locked->socket_path());
    EXPECT_EQ(pair.status, 3);
    EXPECT_NE(pair.err.find("Device is protected by passcode,unlock it first."), std::string::npos)
        << pair.err;
}

TEST_F(QffTest, SeveralDevicesNeedAChoiceForExport) {
    auto pair = StartOwn(2, [](const std::string& image, int n) {
        // The second copy gets a name of its own so that the output can show which device is
        // meant. Here the node stays with the caller, which frees it, unlike the value given to
        // SetBehaviour.
        if (n == 1) {
            plist_t name = plist_new_string("Second Phone");
            simtest::set_lockdown_value(image, "DeviceName", name);
            plist_free(name);
        }
    });
    ASSERT_NE(pair, nullptr);
    // Status 2, not 3: devices are there, but the command line doesn't say which to use. The
    // message lists both, with their names, and nothing is written.
    const QffResult refused = RunQff({"export", "music", dest_}, pair->socket_path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(TestUdid(0)), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(TestUdid(1) + "  Second Phone"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dest_));

    const QffResult devices = RunQff({"devices"}, pair->socket_path());
    EXPECT_EQ(Lines(devices.out).size(), 2u);

    // Reading is allowed without a choice, so `info` takes the first device, while `export` above
    // insists on one.
    const QffResult info = RunQff({"info", "--json"}, pair->socket_path());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(Json::parse(info.out)["name"], "Eleanor's iPhone") << "without -d the first device";

    const QffResult chosen = RunQff(
        {"export", "music", dest_, "-d", TestUdid(1), "--match", "morning"}, pair->socket_path());
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(ListFolder(dest_), std::vector<std::string>{"Morning Tide.mp3"});
}

// ---------------------------------------------------------------------------
// a link that fails, a device that goes away, and interruption

// A sample copy whose first song is `size` bytes of varied data.
std::string BigSong(size_t size) {
    // The product alone repeats every 256 bytes. The second term shifts the pattern by one every
    // 4093 bytes, so blocks at different offsets differ: byte 0 is 0, but byte 4096 is 1. A copy
    // resumed at a wrong place therefore doesn't equal the original.
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    return data;
}

// Replaces every track file of an image with `size` bytes of varied data:
// the export copies several files at once, so a test that stops it in the
// middle of a file gives every file the same length of copying, and none
// can end before the interruption.
void MakeEveryTrackBig(const std::string& image, size_t size) {
    const std::string song = BigSong(size);
    std::error_code ec;
    // The paths are collected first and written afterwards, so the walk never meets a folder that
    // is being changed. It covers iTunes_Control/Music; files below Purchases keep their size from
    // the sample.
    std::vector<std::string> tracks;
    for (fs::recursive_directory_iterator it(image + "/root/iTunes_Control/Music", ec), end;
         !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) tracks.push_back(it->path().string());
    for (const std::string& track : tracks) WriteFile(track, song);
}

// Waits until the engine's temporary copy in `dest` holds data, i.e. the
// export is in the middle of a file.
bool WaitForCopyInProgress(const std::string& dest, int timeout_ms) {
    return WaitFor(
        [&] {
            for (const std::string& name : ListFolder(dest)) {
                std::error_code ec;
                // The copy may be renamed or removed between listing and this call. file_size then
                // sets ec and returns its largest value, which is above 0, so the check of ec
                // below is needed to refuse it.
                if (name.rfind(".qff-export", 0) == 0 && fs::file_size(dest + "/" + name, ec) > 0 &&
                    !ec)
                    return true;
            }
            return false;
        },
        timeout_ms);
}

TEST_F(QffTest, ALinkCutMidFileResumesAndTheFileIsComplete) {
    // 1 MiB is 1048576 bytes, so a cut after 300000 falls inside the file and the rest has to come
    // over a new connection.
    const std::string song = BigSong(1 << 20);
    auto cut = StartOwn(1, [&](const std::string& image, int) {
        WriteFile(image + "/root" + kSong, song);
        SetBehaviour(image, "DropAfterBytes", plist_new_uint(300000));
    });
    ASSERT_NE(cut, nullptr);
    const QffResult result =
        RunQff({"export", "music", dest_, "--match", kBigTitle}, cut->socket_path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ListFolder(dest_), std::vector<std::string>{"Morning Tide.mp3"});
    // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print a megabyte of binary data
    // on failure.
    EXPECT_TRUE(Local("Morning Tide.mp3") == song) << "the resumed copy is byte-identical";
}

TEST_F(QffTest, ADeviceUnpluggedMidExportEndsWithFailuresAndNoPartialFile) {
    auto slow = StartOwn(1, [](const std::string& image, int) {
        // 4 MiB at 2 MiB per second take about two seconds for one file, which leaves time to
        // notice the copy and detach the device before it completes.
        MakeEveryTrackBig(image, 4 << 20);
        SetBehaviour(image, "LinkBytesPerSecond", plist_new_uint(2 << 20));
    });
    ASSERT_NE(slow, nullptr);
    // Started without waiting, since the device has to go away while qff is running.
    QffProcess process({"export", "music", dest_}, slow->socket_path());
    ASSERT_TRUE(WaitForCopyInProgress(dest_, 60000));
    EXPECT_EQ(slow->control("detach " + TestUdid(0)), "ok");
    const QffResult result = process.Wait();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_TRUE(ListFolder(dest_).empty()) << "no partial file, no temporary file";
    // Songs that hadn't started yet count as failed too, giving all eight. After a signal they
    // count as skipped instead, see QffSignalTest.
    EXPECT_NE(result.err.find("exported 0, failed 8"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("failed: Morning Tide: "), std::string::npos) << result.err;
}

// The destination stops taking data after 2.5 MiB: the preload shim makes
// its writes fail (the same on every machine, no mount needed), as a full
// disk (ENOSPC) or a failing one (EIO). The summary names each item that
// did not fit and why; every file left under a final name is complete, and
// no temporary file stays.
struct DestinationFault {
    // One way for the destination to fail: `error` is the errno the shim gives to a write, and
    // `reason` the text that must stand in each line about a failed item.
    const char* name;
    int error;
    const char* reason;
};

class QffDestinationTest : public QffTest, public ::testing::WithParamInterface<DestinationFault> {};

TEST_P(QffDestinationTest, NamesTheItemsThatWereNotWrittenAndLeavesNoPartialFile) {
    // Here kSong is a size, and it hides the path of the same name at the top of the file.
    const size_t kSong = 1 << 20;
    auto big = StartOwn(1, [&](const std::string& image, int) { MakeEveryTrackBig(image, kSong); });
    ASSERT_NE(big, nullptr);
    fs::create_directories(dest_);
    // The limit is 1048576 * 5 / 2 = 2621440 bytes: room for two whole songs and half of a third,
    // so at least one copy has to break off in the middle.
    const QffResult result =
        RunQff({"export", "music", dest_}, big->socket_path(),
               {std::string("LD_PRELOAD=") + QFF_FULL_FOLDER_SHIM, "QFF_FULL_FOLDER=" + dest_,
                "QFF_FULL_BYTES=" + std::to_string(kSong * 5 / 2),
                "QFF_FULL_ERRNO=" + std::to_string(GetParam().error)});
    EXPECT_EQ(result.status, 1) << result.err;
    int exported = -1, failed = -1, skipped = -1;
    const size_t summary = result.err.find("qff: exported ");
    ASSERT_NE(summary, std::string::npos) << result.err;
    // Starts reading at the position found above, which the ASSERT before it has shown to exist.
    // All three numbers must be read, or the checks below would work with -1.
    ASSERT_EQ(std::sscanf(result.err.c_str() + summary, "qff: exported %d, failed %d, skipped %d", &exported,
                          &failed, &skipped),
              3);
    // Not an exact number, because several files are copied at once and share the remaining room
    // differently from run to run. The checks below hold the summary, the listed lines and the
    // folder against each other instead.
    EXPECT_GT(failed, 0) << result.err;
    EXPECT_EQ(skipped, 0);
    // One line per failed item, each with the destination's reason (for a
    // failing disk: the file that could not be written).
    size_t lines = 0;
    for (size_t at = result.err.find("  failed: "); at != std::string::npos;
         at = result.err.find("  failed: ", at + 1)) {
        ++lines;
        // Cuts out one line. If it is the last and has no newline, find gives npos and substr
        // takes all the rest.
        const std::string line = result.err.substr(at, result.err.find('\n', at) - at);
        EXPECT_NE(line.find(GetParam().reason), std::string::npos) << line;
    }
    EXPECT_EQ(lines, static_cast<size_t>(failed)) << result.err;
    const std::vector<std::string> left = ListFolder(dest_);
    // Any additional file would be a partial or temporary one and make the two numbers differ.
    EXPECT_EQ(left.size(), static_cast<size_t>(exported)) << "no partial or temporary file";
    // Each file left is the complete copy of a device file, and no more
    // than two of the big songs fit.
    std::set<std::string> device_files;
    std::error_code ec;
    // Collects the contents of the device's files up to the size of a big song. Looking up a copy
    // by content needs no rule for how titles become file names, and a shortened copy equals none
    // of them.
    for (fs::recursive_directory_iterator it(own_.path() + "/own0/root", ec), end; !ec && it != end;
         it.increment(ec))
        if (it->is_regular_file(ec) && it->file_size(ec) <= kSong) device_files.insert(ReadFile(it->path().string()));
    int songs = 0;
    for (const std::string& name : left) {
        const std::string copy = Local(name);
        EXPECT_EQ(device_files.count(copy), 1u) << name << " holds " << copy.size() << " bytes";
        if (copy.size() == kSong) ++songs;
    }
    // Three songs would need 3 MiB, more than the limit of 2.5 MiB.
    EXPECT_LE(songs, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, QffDestinationTest,
    ::testing::Values(DestinationFault{"Full", ENOSPC, "(the destination folder is full)"},
                      DestinationFault{"Failing", EIO, ": Could not write /"}),
    [](const ::testing::TestParamInfo<DestinationFault>& info) { return std::string(info.param.name); });

class QffSignalTest : public QffTest, public ::testing::WithParamInterface<int> {};

// Interrupts an export in the middle of a file. qff must remove its temporary copy, keep what was
// in the folder before, and still print its summary.
TEST_P(QffSignalTest, StopsCleanlyMidFileAndExits130) {
    auto slow = StartOwn(1, [](const std::string& image, int) {
        MakeEveryTrackBig(image, 4 << 20);
        SetBehaviour(image, "LinkBytesPerSecond", plist_new_uint(2 << 20));
    });
    ASSERT_NE(slow, nullptr);
    fs::create_directories(dest_);
    // Has the name of one of the songs to be exported, so that cleaning up by title would remove
    // the user's own file and be noticed.
    WriteFile(dest_ + "/Evening Hymn.mp3", "mine");
    QffProcess process({"export", "music", dest_}, slow->socket_path());
    ASSERT_TRUE(WaitForCopyInProgress(dest_, 60000));
    ::kill(process.pid(), GetParam());
    const QffResult result = process.Wait();
    // 130 is 128 plus 2, the number of SIGINT. SIGTERM gives the same value here, not 143.
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_EQ(ListFolder(dest_), std::vector<std::string>{"Evening Hymn.mp3"})
        << "the item in progress leaves nothing behind";
    EXPECT_EQ(Local("Evening Hymn.mp3"), "mine");
    // The song being copied counts as skipped like those not started, so all eight are in this
    // number.
    EXPECT_NE(result.err.find("skipped 8"), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, QffSignalTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

// True once a folder named `name` exists somewhere below `root`.
bool FolderBelow(const std::string& root, const std::string& name) {
    // The tree is searched while qff is still creating folders in it. An error during the walk
    // ends it quietly, and the caller's WaitFor tries again.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == name && it->is_directory(ec)) return true;
    }
    return false;
}

TEST_F(QffTest, ASignalDuringDetectionEndsAtOnceWith130) {
    // All children share Home, so a folder left by an earlier run would end the wait below at
    // once, before this detection has begun. The other tests use 0 and 1.
    const int kUdid = 7;  // a work folder no other test creates
    auto slow = StartOwn(
        1,
        [](const std::string& image, int) {
            // Every reply waits, so that detection is still reading the
            // device when the signal comes.
            SetBehaviour(image, "LinkLatencyMicroseconds", plist_new_uint(20000));
        },
        kUdid);
    ASSERT_NE(slow, nullptr);
    QffProcess process({"export", "music", dest_}, slow->socket_path());
    // The detection creates the device's work folder right before it
    // connects and copies the databases.
    ASSERT_TRUE(WaitFor([&] { return FolderBelow(Home(), TestUdid(kUdid)); }, 60000));
    ::kill(process.pid(), SIGINT);
    const QffResult result = process.Wait();
    // The signal must end qff during detection as well, before any export has started, and with
    // the same status as in the middle of a copy.
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_FALSE(fs::exists(dest_)) << "interrupted before anything was written";
}

}  // namespace

// ---------------------------------------------------------------------------
// An iPod mounted as a drive, found through a test mount table.

namespace {

TEST_F(QffTest, AMountedIpodIsListedAfterTheHandsetAndExportsByteForByte) {
    const std::string root = out_.path() + "/IPOD";
    const disktest::IpodLayout layout = disktest::sample_ipod();
    ASSERT_TRUE(disktest::write_ipod(root, layout));
    disktest::MountTable table(false);
    table.set({root});
    // Makes qff read its mounts from this table, so the iPod can be a plain folder and nothing has
    // to be mounted.
    const std::vector<std::string> env = {"QFF_MOUNTINFO=" + table.file()};
    // Taken before the first qff run and compared at the end, so it covers `devices` as well as
    // `export`.
    const std::string before = disktest::tree_fingerprint(root);

    const QffResult devices = RunQff({"devices"}, sim_->socket_path(), env);
    ASSERT_EQ(devices.status, 0) << devices.err;
    const std::vector<std::string> lines = Lines(devices.out);
    ASSERT_EQ(lines.size(), 2u) << devices.out;
    EXPECT_EQ(lines[0].rfind(kSampleUdid, 0), 0u) << "handsets come first";
    const std::vector<std::string> fields = Fields(lines[1]);
    ASSERT_GE(fields.size(), 3u);
    // A mounted iPod has its folder in the place of the identifier, and the same text is what -d
    // takes below.
    EXPECT_EQ(fields[0], root);
    EXPECT_NE(fields[2].find("(disk mode)"), std::string::npos) << fields[2];

    const QffResult exported = RunQff({"export", "music", dest_, "-d", root}, sim_->socket_path(), env);
    // Status 1, for items that failed, is accepted besides 0. The loop below decides by content
    // whether the tracks it looks at have arrived.
    EXPECT_LE(exported.status, 1) << exported.err;
    size_t checked = 0;
    for (size_t i = 0; i < layout.tracks.size(); ++i) {
        const disktest::IpodTrack& track = layout.tracks[i];
        // Leaves out tracks of another media type, those without data and those whose location
        // contains "..". Nothing is claimed about these.
        if (track.mediatype != 1 || track.bytes == 0 || track.location.find("..") != std::string::npos)
            continue;
        const std::vector<std::string> names = ListFolder(dest_);
        const std::string expected = disktest::track_content(i, track.bytes);
        bool found = false;
        // The start of the name is enough, which allows for the extension and for a number after
        // the title. The content has to match in full, so two tracks with the same title are still
        // told apart.
        for (const std::string& name : names)
            found = found || (name.rfind(track.title, 0) == 0 && Local(name) == expected);
        EXPECT_TRUE(found) << track.title;
        ++checked;
    }
    // If the layout had no track that passes the filter above, the loop would check nothing; this
    // makes that a failure.
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(disktest::tree_fingerprint(root), before) << "nothing may be written to the iPod";
}

}  // namespace
