// Transfers of the AFC backend against devicesim: the resumable download
// (complete, already complete, resumed, cancelled, refused, empty), its
// repetition after a cut connection, 64-bit offsets, the folder download
// with its result, and the upload with its result.
#include "podlink_test_support.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace podtest;

namespace {

// The size is 13288 bytes. Progress comes in steps of 4096, so the tail of 1000 shows how a last,
// shorter chunk is reported.
const size_t kSongSize = 3 * 4096 + 1000;  // three whole chunks and a tail

// Puts a small file, a large one, an empty one and a link on the device before it is served. The
// two contents stay in members so that tests can compare what arrives with what was written.
class Download : public DeviceFixture {
protected:
    void customise(const std::string& image) override
    {
        // Different seeds give the two files different bytes, so data that ends up in the wrong
        // file is noticed.
        song_ = pattern_bytes(kSongSize, 11);
        ASSERT_TRUE(write_file(image + "/root/Downloads/song.m4a", song_));
        // 3 MiB and 77 bytes, 3145805 in all: a size that is a multiple of neither 4096 nor 1 MiB.
        big_ = pattern_bytes(3 * 1024 * 1024 + 77, 12);
        ASSERT_TRUE(write_file(image + "/root/Downloads/big.mov", big_));
        ASSERT_TRUE(write_file(image + "/root/Downloads/empty.txt", ""));
        // The target is relative and so resolves inside the image. The link leads to a regular
        // file that can be read, which means a refusal of alias.m4a is about the link and not
        // about its target.
        fs::create_symlink("song.m4a", image + "/root/Downloads/alias.m4a");
    }
    std::string song_, big_;
};

TEST_F(Download, CopiesTheFileAndReportsEachChunk)
{
    std::string target = local("song.m4a");
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(read_file(target), song_);
    const auto& calls = recorder_.calls;
    ASSERT_EQ(calls.size(), 5u);
    // The fourth call reports the tail, 12288 + 1000 = 13288, still with finished 0. The fifth
    // repeats that amount with finished 1, so the end of a transfer is a call of its own.
    uint64_t expected_done[] = {4096, 8192, 12288, kSongSize, kSongSize};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].total, kSongSize);
        EXPECT_EQ(calls[i].done, expected_done[i]);
        EXPECT_EQ(calls[i].finished, i + 1 == calls.size() ? 1 : 0);
        EXPECT_EQ(calls[i].user_data, &recorder_);
    }
}

TEST_F(Download, LargeFileKeepsFourKilobyteProgressSteps)
{
    std::string target = local("big.mov");
    ops_->copy_file_from_device(ops_, "/Downloads/big.mov", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(read_file(target), big_);
    ASSERT_FALSE(recorder_.calls.empty());
    uint64_t previous = 0;
    // The final call is left out of the loop because it repeats the last amount and would fail the
    // check that done grows. The steps stay at 4096 bytes or less however much is fetched at a
    // time.
    for (size_t i = 0; i + 1 < recorder_.calls.size(); ++i) {
        const ProgressCall& c = recorder_.calls[i];
        EXPECT_EQ(c.finished, 0);
        EXPECT_LE(c.done - previous, 4096u);
        EXPECT_GT(c.done, previous);
        previous = c.done;
    }
    EXPECT_EQ(recorder_.calls.back().finished, 1);
    EXPECT_EQ(recorder_.calls.back().done, big_.size());
}

TEST_F(Download, WorksWithoutACallbackAndWithAnyUnicodeLocalName)
{
    // The name mixes accented letters, Japanese and a symbol in UTF-8; it must reach the host's
    // file system unchanged. The null callback shows that progress reports are optional.
    std::string target = local("Ünïcødé 音楽 ✓.m4a");
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), nullptr);
    EXPECT_EQ(read_file(target), song_);
}

TEST_F(Download, AlreadyCompleteFileIsLeftAloneWithoutCallback)
{
    std::string target = local("song.m4a");
    // Same length but other bytes: the file survives, which shows that a local file counts as
    // complete by its size and not by its content.
    std::string same_size(kSongSize, 'z');
    ASSERT_TRUE(write_file(target, same_size));
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(read_file(target), same_size);
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(Download, ShorterLocalFileIsContinuedFromItsSize)
{
    std::string target = local("song.m4a");
    // 5000 is not a multiple of 4096, so resuming must work from any offset. The first report is
    // 5000 + 4096 = 9096, counted from the start of the file and not from the start of this
    // attempt. The remaining 8288 bytes are two chunks and 96 bytes.
    const size_t have = 5000;
    ASSERT_TRUE(write_file(target, song_.substr(0, have)));
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(read_file(target), song_);
    ASSERT_GE(recorder_.calls.size(), 2u);
    EXPECT_EQ(recorder_.calls.front().done, have + 4096);
    EXPECT_EQ(recorder_.calls.back().done, kSongSize);
    EXPECT_EQ(recorder_.calls.back().finished, 1);
}

TEST_F(Download, LongerLocalFileIsRewrittenFromScratch)
{
    std::string target = local("song.m4a");
    // Ten bytes too long, so it can't be a part of the device file. The first report of 4096 shows
    // that the copy starts at 0, and the comparison shows that no old bytes are left at the end.
    ASSERT_TRUE(write_file(target, std::string(kSongSize + 10, 'q')));
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(read_file(target), song_);
    EXPECT_EQ(recorder_.calls.front().done, 4096u);
}

TEST_F(Download, CancelOnTheFirstChunkLeavesOneChunk)
{
    std::string target = local("big.mov");
    // The chunk is written before the callback is asked, so cancelling at call 0 still leaves 4096
    // bytes. They remain on disk, and no final call follows the cancellation.
    recorder_.cancel_at = 0;
    ops_->copy_file_from_device(ops_, "/Downloads/big.mov", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(recorder_.calls.size(), 1u);
    EXPECT_EQ(read_file(target), big_.substr(0, 4096));
}

struct RefusedCase {
    const char* name;
    const char* device_path;
};

// Lets the test framework print the case by name instead of dumping the bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class DownloadRefused : public Download, public ::testing::WithParamInterface<RefusedCase> {};

// The target must not even be created: an empty file left by a refused copy would look like the
// copy of an empty device file. The silent recorder shows that no final call is made either.
TEST_P(DownloadRefused, CreatesNothingAndReportsNothing)
{
    std::string target = local("out");
    ops_->copy_file_from_device(ops_, GetParam().device_path, target.c_str(), ProgressRecorder::callback);
    EXPECT_FALSE(file_exists(target));
    EXPECT_TRUE(recorder_.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, DownloadRefused,
                         ::testing::Values(RefusedCase{"Folder", "/Downloads"},
                                           RefusedCase{"Missing", "/Downloads/none.m4a"},
                                           RefusedCase{"Link", "/Downloads/alias.m4a"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device file of 0 bytes is a real file: it is copied as an empty file
// and the transfer ends with its final call.
TEST_F(Download, ZeroByteFileGivesAnEmptyLocalFile)
{
    // Existence is checked before the size because file_size also gives 0 for a missing file.
    std::string target = local("empty.txt");
    ops_->copy_file_from_device(ops_, "/Downloads/empty.txt", target.c_str(), ProgressRecorder::callback);
    ASSERT_TRUE(file_exists(target));
    EXPECT_EQ(file_size(target), 0u);
    ASSERT_EQ(recorder_.calls.size(), 1u);
    EXPECT_EQ(recorder_.calls[0].total, 0u);
    EXPECT_EQ(recorder_.calls[0].done, 0u);
    EXPECT_EQ(recorder_.calls[0].finished, 1);
}

TEST_F(Download, ZeroByteFileEmptiesALongerLocalFile)
{
    std::string target = local("empty.txt");
    // Nine bytes against 0 on the device: the rule for a longer local file applies, so the old
    // content has to go although there is nothing to copy.
    ASSERT_TRUE(write_file(target, "left over"));
    ops_->copy_file_from_device(ops_, "/Downloads/empty.txt", target.c_str(), nullptr);
    ASSERT_TRUE(file_exists(target));
    EXPECT_EQ(file_size(target), 0u);
}

TEST_F(Download, ALocalFolderInTheWayIsLeftAlone)
{
    std::string target = local("taken");
    // The target path is already a folder, so no file can be opened there. The folder stays and
    // the callback is not called.
    fs::create_directories(target);
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), ProgressRecorder::callback);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(Download, ConcurrentDownloadsOfOneTableStayIndependent)
{
    std::string a = local("a.mov"), b = local("b.m4a");
    // Both threads use the same table at once. They pass no callback, since the fixture's recorder
    // appends to a vector without a lock.
    std::thread first([&] { ops_->copy_file_from_device(ops_, "/Downloads/big.mov", a.c_str(), nullptr); });
    std::thread second([&] { ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", b.c_str(), nullptr); });
    first.join();
    second.join();
    EXPECT_EQ(read_file(a), big_);
    EXPECT_EQ(read_file(b), song_);
}

// Another host holding the device's sync lock does not stop a transfer: the
// answer to the lock request is ignored.
TEST_F(Download, ASyncLockHeldElsewhereDoesNotStopTheDownload)
{
    // Plays the other host with plain libimobiledevice calls over a connection of its own. The
    // lock belongs to that connection and has to stay open until the download has ended.
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    afc_client_t afc = nullptr;
    ASSERT_EQ(idevice_new(&device, udid_.c_str()), IDEVICE_E_SUCCESS);
    ASSERT_EQ(lockdownd_client_new_with_handshake(device, &lockdown, "other-host"), LOCKDOWN_E_SUCCESS);
    ASSERT_EQ(lockdownd_start_service(lockdown, "com.apple.afc", &service), LOCKDOWN_E_SUCCESS);
    ASSERT_EQ(afc_client_new(device, service, &afc), AFC_E_SUCCESS);
    uint64_t handle = 0;
    ASSERT_EQ(afc_file_open(afc, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &handle), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_lock(afc, handle, AFC_LOCK_EX), AFC_E_SUCCESS);

    std::string target = local("song.m4a");
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), nullptr);
    EXPECT_EQ(read_file(target), song_);

    // Released in reverse order of creation: the lock and file handle need the AFC client, and the
    // device goes last because the clients were made from it.
    afc_file_lock(afc, handle, AFC_LOCK_UN);
    afc_file_close(afc, handle);
    afc_client_free(afc);
    lockdownd_service_descriptor_free(service);
    lockdownd_client_free(lockdown);
    idevice_free(device);
}

// ---------------------------------------------------------------------------
// a connection that is cut while sending

class InterruptedLink : public Download {
protected:
    void customise(const std::string& image) override
    {
        // The base version must run too, as it writes the files that the tests download.
        Download::customise(image);
        // At 1,300,000 bytes for each connection, the 3145805 bytes of big.mov need at least three
        // of them, while song.m4a with 13288 bytes fits into one.
        set_behaviour_int(image, "DropAfterBytes", 1300000);
    }
};

TEST_F(InterruptedLink, RepeatedAttemptsResumeToAByteIdenticalFile)
{
    std::string target = local("big.mov");
    ops_->copy_file_from_device(ops_, "/Downloads/big.mov", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(read_file(target), big_);
    // Each attempt ends with its own final call; the last one is complete.
    int finals = 0;
    // finished is 0 or 1, so the sum is the number of attempts that made a final call. At least
    // two shows that the link was really cut and the copy taken up again.
    for (const ProgressCall& c : recorder_.calls)
        finals += c.finished;
    EXPECT_GE(finals, 2);
    EXPECT_EQ(recorder_.calls.back().done, big_.size());
}

// ---------------------------------------------------------------------------
// The sync lock held for a run of transfers, and warm connections

// True when another client can take the device's sync lock exclusively
// without waiting.
bool SyncLockIsFree(const std::string& udid)
{
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    afc_client_t afc = nullptr;
    bool free_lock = false;
    if (idevice_new(&device, udid.c_str()) != IDEVICE_E_SUCCESS)
        return false;
    // The chain stops at the first step that fails. The pointers start as null, so the cleanup
    // below frees just what was made.
    if (lockdownd_client_new_with_handshake(device, &lockdown, "test") == LOCKDOWN_E_SUCCESS &&
        lockdownd_start_service(lockdown, "com.apple.afc", &service) == LOCKDOWN_E_SUCCESS &&
        afc_client_new(device, service, &afc) == AFC_E_SUCCESS) {
        uint64_t handle = 0;
        if (afc_file_open(afc, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &handle) == AFC_E_SUCCESS &&
            handle != 0) {
            // The request must come back at once when someone else holds the lock. If it waited, a
            // held lock would hang the test instead of giving false.
            free_lock = afc_file_lock(afc, handle, static_cast<afc_lock_op_t>(AFC_LOCK_EX | 4)) == AFC_E_SUCCESS;
            afc_file_lock(afc, handle, AFC_LOCK_UN);
            afc_file_close(afc, handle);
        }
    }
    if (afc)
        afc_client_free(afc);
    if (service)
        lockdownd_service_descriptor_free(service);
    if (lockdown)
        lockdownd_client_free(lockdown);
    idevice_free(device);
    return free_lock;
}

TEST_F(Download, HeldSyncLockLastsUntilTheLastReleaseAndCoversTheCopies)
{
    ASSERT_NE(ops_->hold_sync_lock, nullptr);
    // Checked before the first hold, so that the false results below can be put down to the hold
    // and not to an unreachable device.
    ASSERT_TRUE(SyncLockIsFree(udid_));
    ASSERT_EQ(ops_->hold_sync_lock(ops_), 1);
    EXPECT_FALSE(SyncLockIsFree(udid_));
    ASSERT_EQ(ops_->hold_sync_lock(ops_), 1);  // holds nest

    // Copies under the hold neither wait for nor give up the lock.
    const std::string target = local("song.m4a");
    // A copy locks and unlocks on its own when there is no hold. Inside one it must leave the lock
    // alone; an unlock at its end would end the whole run's protection, which the check after the
    // two copies would show.
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", target.c_str(), nullptr);
    EXPECT_EQ(read_file(target), song_);
    const std::string book = local("book");
    fs::create_directories(book);
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Downloads", book.c_str(), nullptr), POD_COPY_DIR_FAILED)
        << "the folder holds a link, which is never copied";
    EXPECT_EQ(read_file(book + "/song.m4a"), song_);
    EXPECT_FALSE(SyncLockIsFree(udid_));

    // Two holds were taken, so the first release brings the count from 2 to 1 and the second from
    // 1 to 0, where the device is unlocked. The third must not push it below 0, or a later hold
    // would not lock.
    ops_->release_sync_lock(ops_);
    EXPECT_FALSE(SyncLockIsFree(udid_)) << "one hold is still open";
    ops_->release_sync_lock(ops_);
    EXPECT_TRUE(SyncLockIsFree(udid_));
    ops_->release_sync_lock(ops_);  // one too many: ignored
    EXPECT_TRUE(SyncLockIsFree(udid_));

    // Without a hold every copy locks and unlocks on its own again.
    ops_->copy_file_from_device(ops_, "/Downloads/big.mov", local("big.mov").c_str(), nullptr);
    EXPECT_EQ(read_file(local("big.mov")), big_);
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

TEST_F(Download, ClosingTheTableGivesBackAnOpenHold)
{
    ASSERT_EQ(ops_->hold_sync_lock(ops_), 1);
    EXPECT_FALSE(SyncLockIsFree(udid_));
    // The hold is deliberately still open here, so closing the table has to unlock the device.
    service_->close_device(ops_);
    // A new table is opened because TearDown closes ops_ again; the old pointer must not be closed
    // twice.
    ops_ = service_->open_device(udid_.c_str(), "uuid");
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

TEST_F(Download, HoldFailsWithoutTheDevice)
{
    // The simulator's answer is text, and rfind with position 0 tests whether it begins with "ok".
    // Without the device there is nothing to lock, so the hold reports 0 instead of 1.
    ASSERT_EQ(sim_.control("detach " + udid_).rfind("ok", 0), 0u);
    EXPECT_EQ(ops_->hold_sync_lock(ops_), 0);
}

TEST_F(Download, AfterTheDeviceCameBackAnIdleConnectionIsNotReused)
{
    // A copy leaves a warm connection in the pool; then the device goes and
    // comes back, which ends that connection on the device's side.
    const std::string first = local("first.m4a");
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", first.c_str(), nullptr);
    ASSERT_EQ(read_file(first), song_);
    ASSERT_EQ(sim_.control("detach " + udid_).rfind("ok", 0), 0u);
    // detach takes the UDID, but attach takes the image folder.
    ASSERT_EQ(sim_.control("attach " + image_).rfind("ok", 0), 0u);
    // Reuse without a question is only for connections given back moments
    // ago; this one has lain idle longer than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));

    // The pooled connection is dead by now, so an answer here means that the table noticed and
    // opened another one. The download afterwards repeats the proof for a transfer.
    FileInfo info = ops_->get_file_info(ops_, "/Downloads/song.m4a");
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info[POD_FILE_INFO_SIZE], nullptr);
    EXPECT_EQ(std::string(info[POD_FILE_INFO_SIZE]), std::to_string(kSongSize));
    PodFreeFileInfo(info);
    const std::string second = local("second.m4a");
    ops_->copy_file_from_device(ops_, "/Downloads/song.m4a", second.c_str(), nullptr);
    EXPECT_EQ(read_file(second), song_);
}

TEST_F(Download, AConnectionThatFailedInTransportIsNotPooled)
{
    // Four copies at once leave four connections in the pool; the device
    // goes and comes back. Each operation after that must succeed at once,
    // however many dead connections the pool still held.
    std::vector<std::thread> copies;
    for (int i = 0; i < 4; ++i)
        copies.emplace_back([this, i] {
            // Each copy writes to its own file, c0 to c3, and passes no callback because the
            // recorder is shared. The large file keeps the copies busy long enough to overlap, so
            // they need separate connections.
            ops_->copy_file_from_device(ops_, "/Downloads/big.mov", local("c" + std::to_string(i)).c_str(), nullptr);
        });
    for (std::thread& t : copies)
        t.join();
    ASSERT_EQ(sim_.control("detach " + udid_).rfind("ok", 0), 0u);
    ASSERT_EQ(sim_.control("attach " + image_).rfind("ok", 0), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Six operations against at most four dead connections: even if each operation met one of
    // them, the pool would be used up before the loop ends.
    for (int i = 0; i < 6; ++i) {
        FileInfo info = ops_->get_file_info(ops_, "/Downloads/song.m4a");
        ASSERT_NE(info, nullptr);
        EXPECT_NE(info[POD_FILE_INFO_TYPE], nullptr) << "operation " << i;
        PodFreeFileInfo(info);
    }
}

// With a limit of one byte no attempt can get anywhere, which makes the repetition itself the
// thing under test.
class DeadLink : public Download {
protected:
    void customise(const std::string& image) override
    {
        Download::customise(image);
        set_behaviour_int(image, "DropAfterBytes", 1);
    }
};

TEST_F(DeadLink, ADownloadThatNeverCompletesStops)
{
    std::string target = local("big.mov");
    // The call has to return: the number of attempts without success must be limited. file_size
    // gives 0 for a missing file, so the check below passes whether nothing or a short file was
    // left.
    ops_->copy_file_from_device(ops_, "/Downloads/big.mov", target.c_str(), nullptr);
    EXPECT_LT(file_size(target), big_.size());
}

// ---------------------------------------------------------------------------
// 64-bit sizes and offsets

class HugeFile : public DeviceFixture {
protected:
    // 5368709243 bytes, which is more than the 4294967295 that fit into 32 bits.
    static constexpr uint64_t kSize = 5ull * 1024 * 1024 * 1024 + 123;
    void customise(const std::string& image) override
    {
        tail_ = pattern_bytes(10000, 21);
        std::string path = image + "/root/Downloads/huge.mov";
        fs::create_directories(image + "/root/Downloads");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Writing just the end leaves a hole before it, so the file has its full size while taking
        // little disk space on file systems with sparse files. The tail of 10000 bytes is longer
        // than the 8192 that the test fetches, so the compared part holds no zeros from the hole.
        ASSERT_EQ(::pwrite(fd, tail_.data(), tail_.size(), static_cast<off_t>(kSize - tail_.size())),
                  static_cast<ssize_t>(tail_.size()));
        ::close(fd);
    }
    std::string tail_;
};

TEST_F(HugeFile, ResumesPastFourGigabytesWithoutCopyingThem)
{
    // Two chunks are missing, which gives three calls: have + 4096, kSize and the final one. An
    // offset cut to 32 bits would be 1073733755 instead of 5368701051 and would read zeros from
    // the hole.
    const uint64_t have = kSize - 8192;
    std::string target = local("huge.mov");
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extends the empty file to the wanted size without writing data. Its content does not matter,
    // as resuming goes by the size alone.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(have)), 0);
    ::close(fd);

    ops_->copy_file_from_device(ops_, "/Downloads/huge.mov", target.c_str(), ProgressRecorder::callback);
    EXPECT_EQ(file_size(target), kSize);
    ASSERT_EQ(recorder_.calls.size(), 3u);
    EXPECT_EQ(recorder_.calls[0].total, kSize);
    EXPECT_EQ(recorder_.calls[0].done, have + 4096);
    EXPECT_EQ(recorder_.calls[2].done, kSize);
    EXPECT_EQ(recorder_.calls[2].finished, 1);

    std::string got(8192, '\0');
    // Reads back just the part that was fetched, at its 64-bit offset, and compares it with the
    // last 8192 bytes of the tail.
    fd = ::open(target.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, &got[0], got.size(), static_cast<off_t>(have)), 8192);
    ::close(fd);
    EXPECT_EQ(got, tail_.substr(tail_.size() - 8192));

    // The size is handed over as decimal text, so it is compared as a string; a value cut to 32
    // bits would show here too.
    FileInfo info = ops_->get_file_info(ops_, "/Downloads/huge.mov");
    EXPECT_STREQ(info[POD_FILE_INFO_SIZE], std::to_string(kSize).c_str());
    PodFreeFileInfo(info);
}

// ---------------------------------------------------------------------------
// folder download

class FolderDownload : public DeviceFixture {
protected:
    void customise(const std::string& image) override
    {
        // Nested folders and sizes on both sides of 4096 bytes, so that the walk has to go down
        // two levels and copy files of one chunk and of several.
        std::string base = image + "/root/Books/Novel.epub";
        ASSERT_TRUE(write_file(base + "/mimetype", "application/epub+zip"));
        ASSERT_TRUE(write_file(base + "/META-INF/container.xml", pattern_bytes(700, 31)));
        ASSERT_TRUE(write_file(base + "/OEBPS/chapter1.xhtml", pattern_bytes(9000, 32)));
        ASSERT_TRUE(write_file(base + "/OEBPS/images/cover.jpg", pattern_bytes(20000, 33)));
        fs::create_directories(image + "/root/Books/Empty.epub");
        // A book with an empty file: every file is still copied.
        ASSERT_TRUE(write_file(image + "/root/Books/Thin.epub/mimetype", "application/epub+zip"));
        ASSERT_TRUE(write_file(image + "/root/Books/Thin.epub/OEBPS/empty.css", ""));
        // A book with links: to its own folder, out of it, and one that is
        // a link itself. Links are not followed, so those books are not
        // copied whole.
        ASSERT_TRUE(write_file(image + "/root/Books/Linked.epub/mimetype", "application/epub+zip"));
        fs::create_directory_symlink(".", image + "/root/Books/Linked.epub/loop");
        fs::create_directory_symlink("../Novel.epub", image + "/root/Books/Linked.epub/novel");
        fs::create_directory_symlink("Novel.epub", image + "/root/Books/Alias.epub");
    }
};

TEST_F(FolderDownload, MirrorsTheDeviceFolder)
{
    std::string target = local("Novel");
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Books/Novel.epub", target.c_str(), ProgressRecorder::callback),
              POD_COPY_DIR_COMPLETE);
    // Compared with the files in the image itself, so the expected bytes need not be kept in the
    // fixture.
    for (const char* rel : {"/mimetype", "/META-INF/container.xml", "/OEBPS/chapter1.xhtml",
                            "/OEBPS/images/cover.jpg"})
        EXPECT_EQ(read_file(target + rel), read_file(host_path(std::string("/Books/Novel.epub") + rel))) << rel;
    // Progress of each file goes to the table's user data.
    int finals = 0;
    for (const ProgressCall& c : recorder_.calls)
        finals += c.finished;
    // One final call for each of the four files; the folder as a whole has none.
    EXPECT_EQ(finals, 4);
}

TEST_F(FolderDownload, EmptyDeviceFolderGivesAnEmptyLocalFolder)
{
    std::string target = local("Empty");
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Books/Empty.epub", target.c_str(), nullptr),
              POD_COPY_DIR_COMPLETE);
    // The local folder must be created even though no file asks for it. With nothing to copy,
    // nothing is missing, so the result is complete.
    ASSERT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(FolderDownload, AnEmptyFileIsCopiedAndTheFolderComplete)
{
    std::string target = local("Thin");
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Books/Thin.epub", target.c_str(), nullptr),
              POD_COPY_DIR_COMPLETE);
    // file_size alone could not tell an empty copy from a missing one.
    ASSERT_TRUE(file_exists(target + "/OEBPS/empty.css"));
    EXPECT_EQ(file_size(target + "/OEBPS/empty.css"), 0u);
}

TEST_F(FolderDownload, LinksAreNotFollowedAndTheFolderIsReportedIncomplete)
{
    std::string target = local("Linked");
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Books/Linked.epub", target.c_str(), nullptr),
              POD_COPY_DIR_FAILED);
    EXPECT_EQ(read_file(target + "/mimetype"), "application/epub+zip");
    // symlink_status looks at the entry itself, so even a link whose target does not exist would
    // be found. Plain fs::exists would follow it and could miss it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/loop")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/novel")));
}

struct FolderFailureCase {
    const char* name;
    const char* device_folder;
};

void PrintTo(const FolderFailureCase& c, std::ostream* os) { *os << c.name; }

class FolderDownloadFails : public FolderDownload, public ::testing::WithParamInterface<FolderFailureCase> {};

// Alias.epub leads to a complete book and still fails: a link is refused as the starting folder
// just as it is inside one. A missing folder must not pass for an empty one.
TEST_P(FolderDownloadFails, ReportsThatNotEveryFileWasCopied)
{
    std::string target = local("Out");
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, GetParam().device_folder, target.c_str(), nullptr),
              POD_COPY_DIR_FAILED);
}

INSTANTIATE_TEST_SUITE_P(Sources, FolderDownloadFails,
                         ::testing::Values(FolderFailureCase{"MissingFolder", "/Books/None.epub"},
                                           FolderFailureCase{"FolderIsALink", "/Books/Alias.epub"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderDownload, AFileThatCannotBeWrittenLocallyFailsTheFolder)
{
    std::string target = local("Novel");
    // A local folder where the copy of "mimetype" has to go.
    fs::create_directories(target + "/mimetype");
    // One file that cannot be written decides the result but does not end the walk, unlike a
    // cancellation.
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Books/Novel.epub", target.c_str(), nullptr),
              POD_COPY_DIR_FAILED);
    // The other files are still copied.
    EXPECT_EQ(read_file(target + "/OEBPS/chapter1.xhtml"), read_file(host_path("/Books/Novel.epub/OEBPS/chapter1.xhtml")));
}

// Ignores its arguments and so also answers nonzero to the walk's own polls, which come with a
// null user pointer. The recorder returns 0 for those and can cancel only inside a file.
int stop_at_once(uint64_t, uint64_t, int, void*) { return 1; }

TEST_F(FolderDownload, ANonzeroPollStopsTheWalk)
{
    std::string target = local("Novel");
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Books/Novel.epub", target.c_str(), stop_at_once),
              POD_COPY_DIR_CANCELLED);
    // The walk stops at the poll, before the first file has been copied.
    EXPECT_FALSE(file_exists(target + "/mimetype"));
}

TEST_F(FolderDownload, CancellingAFileCancelsTheFolder)
{
    std::string target = local("Novel");
    // The walk's polls are not recorded, so call 0 is the first chunk of the first file. The
    // single recorded call shows that no other file was started, and the result is "cancelled"
    // although a file was left unfinished.
    recorder_.cancel_at = 0;
    EXPECT_EQ(ops_->copy_dir_from_device(ops_, "/Books/Novel.epub", target.c_str(), ProgressRecorder::callback),
              POD_COPY_DIR_CANCELLED);
    EXPECT_EQ(recorder_.calls.size(), 1u);
}

// ---------------------------------------------------------------------------
// upload

TEST_F(DeviceFixture, UploadRoundTrip)
{
    // 200000 bytes are three writes of 65536 and one of 3392. The reports are 65536, 131072,
    // 196608 and 200000, then 200000 again as the final call.
    std::string data = pattern_bytes(200000, 41);
    std::string source = local("up.bin");
    ASSERT_TRUE(write_file(source, data));
    EXPECT_EQ(ops_->copy_file_to_device(ops_, source.c_str(), "/Downloads/up.bin", ProgressRecorder::callback), 0);
    EXPECT_EQ(read_file(host_path("/Downloads/up.bin")), data);
    ASSERT_EQ(recorder_.calls.size(), 5u);  // four 64 KiB writes, then the final call
    EXPECT_EQ(recorder_.calls[0].done, 65536u);
    EXPECT_EQ(recorder_.calls[0].total, data.size());
    EXPECT_EQ(recorder_.calls.back().done, data.size());
    EXPECT_EQ(recorder_.calls.back().finished, 1);

    recorder_.calls.clear();
    std::string back = local("back.bin");
    // Fetched back through the table as well, so both directions must agree on the content.
    ops_->copy_file_from_device(ops_, "/Downloads/up.bin", back.c_str(), nullptr);
    EXPECT_EQ(read_file(back), data);
}

TEST_F(DeviceFixture, UploadOfAMissingLocalFileFailsAndChangesNothing)
{
    // The upload answers with a number: 0 for success, 1 for failure and 2 for a cancellation. A
    // source that cannot be opened must not leave an empty file on the device.
    EXPECT_EQ(ops_->copy_file_to_device(ops_, local("none").c_str(), "/Downloads/none.bin", nullptr), 1);
    EXPECT_FALSE(file_exists(host_path("/Downloads/none.bin")));
}

TEST_F(DeviceFixture, UploadFailsWhenTheDeviceFileCannotBeCreated)
{
    std::string source = local("up.bin");
    ASSERT_TRUE(write_file(source, "abc"));
    // The source is fine, so the failure comes from the device side: an upload does not create
    // missing parent folders.
    EXPECT_EQ(ops_->copy_file_to_device(ops_, source.c_str(), "/No Such Folder/up.bin", nullptr), 1);
}

TEST_F(DeviceFixture, UploadOfALocalFolderFails)
{
    fs::create_directories(local("folder"));
    // A folder has no bytes of its own to send and is refused; this slot copies single files.
    EXPECT_EQ(ops_->copy_file_to_device(ops_, local("folder").c_str(), "/Downloads/folder.bin", nullptr), 1);
}

TEST_F(DeviceFixture, CancelledUploadReportsIt)
{
    std::string source = local("up.bin");
    ASSERT_TRUE(write_file(source, pattern_bytes(200000, 42)));
    recorder_.cancel_at = 0;
    // Cancelling has its own result, so a caller can tell it from a failure. One recorded call
    // means that the upload stopped after its first write, without a final call.
    EXPECT_EQ(ops_->copy_file_to_device(ops_, source.c_str(), "/Downloads/up.bin", ProgressRecorder::callback), 2);
    EXPECT_EQ(recorder_.calls.size(), 1u);
}

// ---------------------------------------------------------------------------
// Small files read into memory (read_small_file)

// The bytes read_small_file gives for path; `read` says whether it gave a
// buffer at all (size must be 0 when it did not).
std::string ReadSmall(PodDeviceOps* ops, const char* path, uint64_t max_bytes, bool* read)
{
    // An unlikely starting value, so that a refusal which leaves the size untouched is caught.
    uint64_t size = 12345;
    unsigned char* data = ops->read_small_file(ops, path, max_bytes, &size);
    *read = data != nullptr;
    if (!data) {
        EXPECT_EQ(size, 0u) << path;
        return std::string();
    }
    std::string bytes(reinterpret_cast<char*>(data), size_t(size));
    // The buffer belongs to the caller and is released with free.
    std::free(data);
    return bytes;
}

TEST_F(Download, ReadSmallFileGivesTheWholeFile)
{
    ASSERT_NE(ops_->read_small_file, nullptr);
    // big.mov is 77 bytes longer than three requests of 1 MiB, so the fourth one is short and the
    // parts must be joined correctly. Comparing inside EXPECT_TRUE keeps a failure from printing
    // megabytes of binary data.
    bool read = false;
    EXPECT_TRUE(ReadSmall(ops_, "/Downloads/song.m4a", kSongSize, &read) == song_) << "exactly max_bytes is allowed";
    EXPECT_TRUE(read);
    // More than one read request (1 MiB each) of the device.
    EXPECT_TRUE(ReadSmall(ops_, "/Downloads/big.mov", 8 * 1024 * 1024, &read) == big_);
    EXPECT_TRUE(read);
    EXPECT_EQ(ReadSmall(ops_, "/Downloads/empty.txt", 10, &read), "");
    EXPECT_TRUE(read) << "an empty file is a file: a buffer of length 0";
    // Like a download, the read locks and unlocks the device on its own.
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

struct SmallRefusedCase {
    const char* name;
    const char* device_path;
    uint64_t max_bytes;
};

void PrintTo(const SmallRefusedCase& c, std::ostream* os) { *os << c.name; }

class ReadSmallRefused : public Download, public ::testing::WithParamInterface<SmallRefusedCase> {};

TEST_P(ReadSmallRefused, GivesNullAndSizeZero)
{
    // Starts as true, so the test fails unless ReadSmall really reports a refusal. The size of 0
    // is checked inside ReadSmall.
    bool read = true;
    ReadSmall(ops_, GetParam().device_path, GetParam().max_bytes, &read);
    EXPECT_FALSE(read);
}

// The last case is one byte too small: 13287 against a file of 13288. A file over the limit is
// refused as a whole and not cut to fit.
INSTANTIATE_TEST_SUITE_P(Sources, ReadSmallRefused,
                         ::testing::Values(SmallRefusedCase{"Folder", "/Downloads", 1 << 20},
                                           SmallRefusedCase{"Missing", "/Downloads/none.m4a", 1 << 20},
                                           SmallRefusedCase{"Link", "/Downloads/alias.m4a", 1 << 20},
                                           SmallRefusedCase{"LargerThanMax", "/Downloads/song.m4a", kSongSize - 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, ReadSmallFileWithoutPathOrSizeGivesNull)
{
    uint64_t size = 7;
    // Without a place for the size the caller could not know the length, so no buffer is returned.
    // With a null path the size is still set to 0.
    EXPECT_EQ(ops_->read_small_file(ops_, "/Downloads/song.m4a", 1 << 20, nullptr), nullptr);
    EXPECT_EQ(ops_->read_small_file(ops_, nullptr, 1 << 20, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(ops_->read_small_file(nullptr, "/Downloads/song.m4a", 1 << 20, &size), nullptr);
}

TEST_F(Download, ReadSmallFileRunsUnderAHeldSyncLock)
{
    ASSERT_EQ(ops_->hold_sync_lock(ops_), 1);
    bool read = false;
    EXPECT_TRUE(ReadSmall(ops_, "/Downloads/song.m4a", 1 << 20, &read) == song_);
    // Asked before the release: the read locks on its own when there is no hold, and under one it
    // must not unlock when it ends.
    EXPECT_FALSE(SyncLockIsFree(udid_)) << "the read must not give up the run's lock";
    ops_->release_sync_lock(ops_);
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

TEST_F(Download, ReadSmallFileRightAfterTheDeviceCameBackSucceeds)
{
    // Warm connections go back to the pool; the device goes and comes back
    // at once, so a connection given back moments ago may be taken without
    // a question and fail: the read is repeated over a fresh one.
    std::vector<std::thread> reads;
    // Four reads at once, so that several connections can be waiting in the pool when the device
    // goes away.
    for (int i = 0; i < 4; ++i)
        reads.emplace_back([this] {
            bool read = false;
            EXPECT_TRUE(ReadSmall(ops_, "/Downloads/song.m4a", 1 << 20, &read) == song_);
        });
    for (std::thread& t : reads)
        t.join();
    ASSERT_EQ(sim_.control("detach " + udid_).rfind("ok", 0), 0u);
    ASSERT_EQ(sim_.control("attach " + image_).rfind("ok", 0), 0u);
    // There is no pause after the device comes back, unlike in the tests above, so the pooled
    // connections still count as recent. Six reads outnumber the four that may be dead, and each
    // must return the full content.
    for (int i = 0; i < 6; ++i) {
        bool read = false;
        EXPECT_TRUE(ReadSmall(ops_, "/Downloads/song.m4a", 1 << 20, &read) == song_) << "read " << i;
        EXPECT_TRUE(read);
    }
}

// A link cut in the middle of a read never gives part of the file as the
// whole: each attempt is cut after 1,300,000 bytes of the 3 MiB file.
TEST_F(InterruptedLink, ReadSmallFileCutShortGivesNull)
{
    // A read returns the complete file or null, whereas a download leaves a part on disk and
    // resumes from it.
    bool read = true;
    ReadSmall(ops_, "/Downloads/big.mov", 8 * 1024 * 1024, &read);
    EXPECT_FALSE(read);
    // The same table goes on working after the failure: 13288 bytes stay well below the cut.
    EXPECT_TRUE(ReadSmall(ops_, "/Downloads/song.m4a", 1 << 20, &read) == song_) << "a file within the limit still reads";
    EXPECT_TRUE(read);
}

class UploadRefused : public DeviceFixture {
protected:
    // The device is still present and answers, but starting its AFC service is refused.
    void customise(const std::string& image) override { set_refused_services(image, {"com.apple.afc"}); }
};

TEST_F(UploadRefused, ReportsTheFailedConnection)
{
    std::string source = local("up.bin");
    ASSERT_TRUE(write_file(source, "abc"));
    // A connection that cannot be opened gives the same result 1 as a missing source or target
    // folder, so the number alone does not name the cause.
    EXPECT_EQ(ops_->copy_file_to_device(ops_, source.c_str(), "/Downloads/up.bin", nullptr), 1);
}

}  // namespace
