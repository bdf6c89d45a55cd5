// The file service through libimobiledevice's AFC client: device info,
// folders, file round trips, locks across connections, cut connections
// and confinement to the image's root/ folder.
#include "sim_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

namespace simtest {
namespace {

// Pairs up a null-terminated list of alternating keys and values: {"st_size", "5", null} gives one
// entry. A null list gives an empty map, and a key without a value is dropped. The strings are
// copied, so the caller may free the list afterwards.
std::map<std::string, std::string> to_map(char** list) {
    std::map<std::string, std::string> out;
    for (int i = 0; list && list[i] && list[i + 1]; i += 2) out[list[i]] = list[i + 1];
    return out;
}

std::vector<std::string> to_vector(char** list) {
    std::vector<std::string> out;
    for (int i = 0; list && list[i]; i++) out.push_back(list[i]);
    return out;
}

// Serves the image's root/ folder as "/" to the AFC client. Tests place host files through root_
// and reach the same files through afc_. Since afc_ is declared after dev_, it is destroyed first,
// and the client goes away before the device it was opened on.
class Afc : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be checked here before image_ is used.
        if (HasFatalFailure()) return;
        root_ = image_ + "/root";
    }

    void connect() {
        start();
        dev_ = open_device();
        ASSERT_TRUE(dev_);
        afc_ = open_afc(dev_.get());
        ASSERT_TRUE(afc_);
    }

    // Fetches the attributes of one path and passes the status out through rc when the caller
    // wants it. If the call leaves the list null, the map is empty and a lookup such as
    // ["st_ifmt"] yields an empty string, so the expectation fails instead of crashing.
    std::map<std::string, std::string> info(const char* path, afc_error_t* rc = nullptr) {
        char** list = nullptr;
        afc_error_t status = afc_get_file_info(afc_.get(), path, &list);
        if (rc) *rc = status;
        auto out = to_map(list);
        if (list) afc_dictionary_free(list);
        return out;
    }

    std::string root_;
    DevicePtr dev_;
    AfcPtr afc_;
};

TEST_F(Afc, DeviceInfoReportsTheImageNotTheHost) {
    connect();
    char** list = nullptr;
    ASSERT_EQ(afc_get_device_info(afc_.get(), &list), AFC_E_SUCCESS);
    auto m = to_map(list);
    afc_dictionary_free(list);
    EXPECT_EQ(m["Model"], "iPhone6,1");
    EXPECT_EQ(m["FSTotalBytes"], "14112784384");
    EXPECT_EQ(m["FSFreeBytes"], "9821626368");
    EXPECT_EQ(m["FSBlockSize"], "4096");
}

TEST_F(Afc, DeviceInfoFollowsTheBehaviourOverride) {
    // 64000000000 doesn't fit in 32 bits, so this value also shows that the size isn't narrowed on
    // its way to the client.
    set_behaviour("FSTotalBytes", plist_new_uint(64000000000ull));
    set_behaviour("FSFreeBytes", plist_new_uint(1234));
    connect();
    char* value = nullptr;
    ASSERT_EQ(afc_get_device_info_key(afc_.get(), "FSTotalBytes", &value), AFC_E_SUCCESS);
    EXPECT_STREQ(value, "64000000000");
    free(value);
    ASSERT_EQ(afc_get_device_info_key(afc_.get(), "FSFreeBytes", &value), AFC_E_SUCCESS);
    EXPECT_STREQ(value, "1234");
    free(value);
}

TEST_F(Afc, RootListingShowsTheSkeletonWithDotEntries) {
    connect();
    char** list = nullptr;
    ASSERT_EQ(afc_read_directory(afc_.get(), "/", &list), AFC_E_SUCCESS);
    auto names = to_vector(list);
    afc_dictionary_free(list);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], ".");
    EXPECT_EQ(names[1], "..");
    // The dot entries are checked by position, the rest by membership, so the test doesn't depend
    // on the order in which the folders are listed.
    for (const char* expected : {"com.apple.itunes.lock_sync", "iTunes_Control", "DCIM", "PhotoData", "Books",
                                 "Recordings", "Purchases", "Downloads", "Photos"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    list = nullptr;
    ASSERT_EQ(afc_read_directory(afc_.get(), "/iTunes_Control/Music", &list), AFC_E_SUCCESS);
    names = to_vector(list);
    afc_dictionary_free(list);
    EXPECT_NE(std::find(names.begin(), names.end(), "F00"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "F49"), names.end());
}

TEST_F(Afc, FileInfoDescribesFilesFoldersAndLinks) {
    {
        // The stream is a temporary that closes at the end of the statement. The content is
        // therefore on disk before the modification time is set below; a later flush would
        // overwrite that time.
        std::ofstream(root_ + "/Downloads/note.txt") << "hello";
    }
    ASSERT_EQ(symlink("Downloads/note.txt", (root_ + "/shortcut").c_str()), 0);
    // UTIME_OMIT leaves the access time alone. The second entry sets the modification time, which
    // AFC reports as one nanosecond count: 1400000000 s and 123456789 ns become
    // 1400000000123456789.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1400000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/Downloads/note.txt").c_str(), times, 0), 0);
    connect();

    auto file = info("/Downloads/note.txt");
    EXPECT_EQ(file["st_size"], "5");
    EXPECT_EQ(file["st_ifmt"], "S_IFREG");
    EXPECT_EQ(file["st_nlink"], "1");
    EXPECT_EQ(file["st_mtime"], "1400000000123456789");
    EXPECT_FALSE(file["st_birthtime"].empty());
    EXPECT_FALSE(file["st_blocks"].empty());

    EXPECT_EQ(info("/DCIM")["st_ifmt"], "S_IFDIR");
    // The link itself is described, not the file it points to, and LinkTarget is the stored text,
    // still relative.
    auto link = info("/shortcut");
    EXPECT_EQ(link["st_ifmt"], "S_IFLNK");
    EXPECT_EQ(link["LinkTarget"], "Downloads/note.txt");

    afc_error_t rc;
    info("/no/such/thing", &rc);
    EXPECT_EQ(rc, AFC_E_OBJECT_NOT_FOUND);
}

TEST_F(Afc, WriteReadSeekTellTruncateRoundTrip) {
    connect();
    put_file(afc_.get(), "/Downloads/data.bin", "0123456789");
    EXPECT_EQ(get_file(afc_.get(), "/Downloads/data.bin"), "0123456789");

    uint64_t h = 0;
    ASSERT_EQ(afc_file_open(afc_.get(), "/Downloads/data.bin", AFC_FOPEN_RW, &h), AFC_E_SUCCESS);
    EXPECT_GE(h, 1u);
    // Reading 3 bytes from offset 4 gives "456" and leaves the position at 7, which the tell call
    // confirms.
    ASSERT_EQ(afc_file_seek(afc_.get(), h, 4, SEEK_SET), AFC_E_SUCCESS);
    char buf[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(afc_file_read(afc_.get(), h, buf, 3, &got), AFC_E_SUCCESS);
    EXPECT_EQ(std::string(buf, got), "456");
    uint64_t pos = 0;
    ASSERT_EQ(afc_file_tell(afc_.get(), h, &pos), AFC_E_SUCCESS);
    EXPECT_EQ(pos, 7u);
    // Two bytes before the end of ten is offset 8, so "XY" replaces "89" and the position becomes
    // 10. Going back 9 from there gives offset 1, and the oversized read returns the 9 bytes up to
    // the end: "1234567XY".
    ASSERT_EQ(afc_file_seek(afc_.get(), h, -2, SEEK_END), AFC_E_SUCCESS);
    uint32_t written = 0;
    ASSERT_EQ(afc_file_write(afc_.get(), h, "XY", 2, &written), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_seek(afc_.get(), h, -9, SEEK_CUR), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_read(afc_.get(), h, buf, sizeof(buf), &got), AFC_E_SUCCESS);
    EXPECT_EQ(std::string(buf, got), "1234567XY");
    // A target before the start of the file is refused.
    EXPECT_EQ(afc_file_seek(afc_.get(), h, -100, SEEK_SET), AFC_E_INVALID_ARG);
    ASSERT_EQ(afc_file_truncate(afc_.get(), h, 3), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_close(afc_.get(), h), AFC_E_SUCCESS);
    EXPECT_EQ(get_file(afc_.get(), "/Downloads/data.bin"), "012");

    ASSERT_EQ(afc_truncate(afc_.get(), "/Downloads/data.bin", 1), AFC_E_SUCCESS);
    EXPECT_EQ(get_file(afc_.get(), "/Downloads/data.bin"), "0");

    // Unknown handles are refused, not crashed on.
    EXPECT_EQ(afc_file_close(afc_.get(), 999), AFC_E_INVALID_ARG);
    EXPECT_EQ(afc_file_read(afc_.get(), 999, buf, 4, &got), AFC_E_INVALID_ARG);
}

// Expected behaviour of one open mode. A null after_write means the write has to fail and leave
// "0123" untouched.
struct OpenModeCase {
    afc_file_mode_t mode;
    bool creates;
    const char* after_write;  // file content after writing "ab" to "0123"
    bool readable;
};

class AfcOpenModes : public Afc, public ::testing::WithParamInterface<OpenModeCase> {};

TEST_P(AfcOpenModes, ModeDecidesCreationTruncationAndAppending) {
    const OpenModeCase& c = GetParam();
    {
        std::ofstream(root_ + "/Downloads/existing") << "0123";
    }
    connect();
    uint64_t h = 0;
    afc_error_t rc = afc_file_open(afc_.get(), "/Downloads/fresh", c.mode, &h);
    if (c.creates) {
        EXPECT_EQ(rc, AFC_E_SUCCESS);
        // Close the new file here, because h is reused for the existing one.
        afc_file_close(afc_.get(), h);
    } else {
        EXPECT_EQ(rc, AFC_E_OBJECT_NOT_FOUND);
    }

    ASSERT_EQ(afc_file_open(afc_.get(), "/Downloads/existing", c.mode, &h), AFC_E_SUCCESS);
    char buf[8];
    uint32_t got = 0;
    // The read comes before the write and is judged by its status alone: a mode that truncates on
    // opening has nothing left to return, yet its read still has to succeed if the mode is
    // readable.
    afc_error_t read_rc = afc_file_read(afc_.get(), h, buf, sizeof(buf), &got);
    if (c.readable) {
        EXPECT_EQ(read_rc, AFC_E_SUCCESS);
    } else {
        EXPECT_NE(read_rc, AFC_E_SUCCESS);
    }
    // The read may have moved the position to the end. Going back to 0 makes AFC_FOPEN_RW
    // overwrite the first two bytes and give "ab23"; the append modes write at the end regardless
    // and give "0123ab".
    afc_file_seek(afc_.get(), h, 0, SEEK_SET);
    uint32_t written = 0;
    afc_error_t write_rc = afc_file_write(afc_.get(), h, "ab", 2, &written);
    afc_file_close(afc_.get(), h);
    if (c.after_write) {
        EXPECT_EQ(write_rc, AFC_E_SUCCESS);
        EXPECT_EQ(get_file(afc_.get(), "/Downloads/existing"), c.after_write);
    } else {
        EXPECT_NE(write_rc, AFC_E_SUCCESS);
        EXPECT_EQ(get_file(afc_.get(), "/Downloads/existing"), "0123");
    }
}

INSTANTIATE_TEST_SUITE_P(AllSix, AfcOpenModes,
                         ::testing::Values(OpenModeCase{AFC_FOPEN_RDONLY, false, nullptr, true},
                                           OpenModeCase{AFC_FOPEN_RW, true, "ab23", true},
                                           OpenModeCase{AFC_FOPEN_WRONLY, true, "ab", false},
                                           OpenModeCase{AFC_FOPEN_WR, true, "ab", true},
                                           OpenModeCase{AFC_FOPEN_APPEND, true, "0123ab", false},
                                           OpenModeCase{AFC_FOPEN_RDAPPEND, true, "0123ab", true}));

TEST_F(Afc, FolderOperationsReportDeviceStatusCodes) {
    connect();
    // One call creates the missing parents a and a/b as well. Repeating it on an existing folder
    // succeeds, while a file at that path is an error.
    ASSERT_EQ(afc_make_directory(afc_.get(), "/Downloads/a/b/c"), AFC_E_SUCCESS);
    EXPECT_EQ(afc_make_directory(afc_.get(), "/Downloads/a"), AFC_E_SUCCESS) << "existing folder";
    put_file(afc_.get(), "/Downloads/a/b/c/file", "x");
    EXPECT_EQ(afc_make_directory(afc_.get(), "/Downloads/a/b/c/file"), AFC_E_OBJECT_EXISTS);

    EXPECT_EQ(afc_remove_path(afc_.get(), "/Downloads/a"), AFC_E_DIR_NOT_EMPTY);
    EXPECT_EQ(afc_remove_path(afc_.get(), "/Downloads/none"), AFC_E_OBJECT_NOT_FOUND);

    ASSERT_EQ(afc_rename_path(afc_.get(), "/Downloads/a/b/c/file", "/Downloads/moved"), AFC_E_SUCCESS);
    EXPECT_EQ(get_file(afc_.get(), "/Downloads/moved"), "x");
    EXPECT_EQ(afc_rename_path(afc_.get(), "/Downloads/missing", "/Downloads/x"), AFC_E_OBJECT_NOT_FOUND);

    ASSERT_EQ(afc_remove_path(afc_.get(), "/Downloads/moved"), AFC_E_SUCCESS);
    // Moving the file out still leaves b/c inside a, so the plain remove would be refused again
    // and the recursive one is needed.
    ASSERT_EQ(afc_remove_path_and_contents(afc_.get(), "/Downloads/a"), AFC_E_SUCCESS);
    afc_error_t rc;
    info("/Downloads/a", &rc);
    EXPECT_EQ(rc, AFC_E_OBJECT_NOT_FOUND);

    uint64_t h = 0;
    EXPECT_EQ(afc_file_open(afc_.get(), "/DCIM", AFC_FOPEN_RDONLY, &h), AFC_E_OBJECT_IS_DIR);
    char** list = nullptr;
    // The lock file exists but is not a folder, and listing it reports "not found" rather than a
    // separate status.
    EXPECT_EQ(afc_read_directory(afc_.get(), "/com.apple.itunes.lock_sync", &list), AFC_E_OBJECT_NOT_FOUND);
    EXPECT_EQ(afc_remove_path(afc_.get(), "/"), AFC_E_PERM_DENIED);
}

TEST_F(Afc, LinksAndModificationTimes) {
    connect();
    put_file(afc_.get(), "/Downloads/target", "linked");
    // The two link kinds read their target differently: a symlink stores text that is resolved
    // from the link's own folder, so "target" means /Downloads/target, while the hard link names
    // its target by full path from the served root.
    ASSERT_EQ(afc_make_link(afc_.get(), AFC_SYMLINK, "target", "/Downloads/soft"), AFC_E_SUCCESS);
    EXPECT_EQ(get_file(afc_.get(), "/Downloads/soft"), "linked");
    ASSERT_EQ(afc_make_link(afc_.get(), AFC_HARDLINK, "/Downloads/target", "/Downloads/hard"), AFC_E_SUCCESS);
    EXPECT_EQ(info("/Downloads/target")["st_nlink"], "2");
    EXPECT_EQ(afc_make_link(afc_.get(), AFC_SYMLINK, "target", "/Downloads/soft"), AFC_E_OBJECT_EXISTS);

    ASSERT_EQ(afc_set_file_time(afc_.get(), "/Downloads/target", 1300000000000000000ull), AFC_E_SUCCESS);
    EXPECT_EQ(info("/Downloads/target")["st_mtime"], "1300000000000000000");
}

// Locks conflict between connections, so two clients open the same file. The steps depend on each
// other: each expectation relies on the locks left by the calls before it.
TEST_F(Afc, LockHeldByOneConnectionWouldBlockAnother) {
    connect();
    AfcPtr other = open_afc(dev_.get());
    ASSERT_TRUE(other);
    const char* path = "/com.apple.itunes.lock_sync";
    uint64_t mine = 0, theirs = 0;
    ASSERT_EQ(afc_file_open(afc_.get(), path, AFC_FOPEN_RW, &mine), AFC_E_SUCCESS);
    ASSERT_EQ(afc_file_open(other.get(), path, AFC_FOPEN_RW, &theirs), AFC_E_SUCCESS);

    ASSERT_EQ(afc_file_lock(afc_.get(), mine, AFC_LOCK_EX), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(other.get(), theirs, AFC_LOCK_EX), AFC_E_OP_WOULD_BLOCK);
    EXPECT_EQ(afc_file_lock(other.get(), theirs, AFC_LOCK_SH), AFC_E_OP_WOULD_BLOCK);
    ASSERT_EQ(afc_file_lock(afc_.get(), mine, AFC_LOCK_UN), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(other.get(), theirs, AFC_LOCK_SH), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(afc_.get(), mine, AFC_LOCK_SH), AFC_E_SUCCESS) << "shared locks coexist";
    // An upgrade to exclusive has to wait while the other connection still holds its shared lock.
    EXPECT_EQ(afc_file_lock(afc_.get(), mine, AFC_LOCK_EX), AFC_E_OP_WOULD_BLOCK);

    // Closing a handle releases its lock.
    ASSERT_EQ(afc_file_close(other.get(), theirs), AFC_E_SUCCESS);
    EXPECT_EQ(afc_file_lock(afc_.get(), mine, AFC_LOCK_EX), AFC_E_SUCCESS);
    // So does the end of a connection.
    other.reset();
    AfcPtr third = open_afc(dev_.get());
    uint64_t h3 = 0;
    ASSERT_EQ(afc_file_open(third.get(), path, AFC_FOPEN_RDONLY, &h3), AFC_E_SUCCESS);
    // Blocked by the exclusive lock that afc_ took above. Dropping afc_ without closing its handle
    // is what the loop below then tests.
    EXPECT_EQ(afc_file_lock(third.get(), h3, AFC_LOCK_SH), AFC_E_OP_WOULD_BLOCK);
    afc_.reset();
    // The simulator releases the lock when it sees the hang-up; wait for it.
    afc_error_t rc = AFC_E_OP_WOULD_BLOCK;
    // Retries up to 500 times with 10 ms pauses, about 5 seconds. Any status other than "would
    // block" ends the loop, so an unexpected error shows up at once.
    for (int i = 0; i < 500 && rc == AFC_E_OP_WOULD_BLOCK; i++) {
        rc = afc_file_lock(third.get(), h3, AFC_LOCK_SH);
        if (rc == AFC_E_OP_WOULD_BLOCK) usleep(10000);
    }
    EXPECT_EQ(rc, AFC_E_SUCCESS);
}

TEST_F(Afc, DropAfterBytesCutsTheConnectionMidRead) {
    {
        std::ofstream out(root_ + "/Downloads/big.bin", std::ios::binary);
        std::string block(65536, 'z');
        // Four blocks make 262144 bytes, well past the 100000 limit, so the cut comes long before
        // the real end of the file.
        for (int i = 0; i < 4; i++) out << block;
    }
    set_behaviour("DropAfterBytes", plist_new_uint(100000));
    connect();
    uint64_t h = 0;
    ASSERT_EQ(afc_file_open(afc_.get(), "/Downloads/big.bin", AFC_FOPEN_RDONLY, &h), AFC_E_SUCCESS);
    std::vector<char> buf(32768);
    uint64_t total = 0;
    afc_error_t rc = AFC_E_SUCCESS;
    for (int i = 0; i < 100; i++) {
        uint32_t got = 0;
        rc = afc_file_read(afc_.get(), h, buf.data(), static_cast<uint32_t>(buf.size()), &got);
        // A successful read of 0 bytes means end of file. It leaves rc at success, which makes the
        // check below fail if the cut is mistaken for a normal end.
        if (rc != AFC_E_SUCCESS || got == 0) break;
        total += got;
    }
    EXPECT_NE(rc, AFC_E_SUCCESS) << "the client must see an error, not end of file";
    // Three full reads deliver 98304 bytes and a short fourth the remaining 1696. Bytes sent
    // before the cut must therefore still reach the client, and the error comes with the next
    // read.
    EXPECT_EQ(total, 100000u);
}

TEST_F(Afc, SparseFileStreamsWithoutLoading) {
    // 5 GiB exceeds what 32-bit sizes and offsets can hold. ftruncate creates the length as a
    // hole, so the file takes almost no disk space; just the last four bytes are written.
    const uint64_t size = 5ull << 30;
    {
        int fd = open((root_ + "/Downloads/huge.mov").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(pwrite(fd, "END!", 4, static_cast<off_t>(size - 4)), 4);
        close(fd);
    }
    connect();
    EXPECT_EQ(info("/Downloads/huge.mov")["st_size"], std::to_string(size));
    uint64_t h = 0;
    ASSERT_EQ(afc_file_open(afc_.get(), "/Downloads/huge.mov", AFC_FOPEN_RDONLY, &h), AFC_E_SUCCESS);
    // Starts 1 MiB before the end and asks for 2 MiB, so the reply is cut to the 1 MiB that
    // exists. Its first byte lies in the hole and reads as zero, and its last four are the marker.
    ASSERT_EQ(afc_file_seek(afc_.get(), h, -1024 * 1024, SEEK_END), AFC_E_SUCCESS);
    std::vector<char> buf(2 * 1024 * 1024);
    uint32_t got = 0;
    ASSERT_EQ(afc_file_read(afc_.get(), h, buf.data(), static_cast<uint32_t>(buf.size()), &got), AFC_E_SUCCESS);
    ASSERT_EQ(got, 1024u * 1024u);
    EXPECT_EQ(std::string(buf.data() + got - 4, 4), "END!");
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(afc_file_read(afc_.get(), h, buf.data(), 16, &got), AFC_E_SUCCESS);
    EXPECT_EQ(got, 0u) << "end of file is an empty data reply";
}

// Paths that would leave root/ by any route.
struct EscapeCase {
    // Becomes the suffix of the test name, so it must be unique and made of letters and digits.
    const char* name;
    const char* path;
};

class AfcConfinement : public Afc, public ::testing::WithParamInterface<EscapeCase> {
protected:
    void SetUp() override {
        Afc::SetUp();
        if (HasFatalFailure()) return;
        // A secret beside the image: nothing may reach it.
        outside_ = dir_.path() + "/outside";
        ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
        std::ofstream(outside_ + "/secret") << "host secret";
        ASSERT_EQ(symlink((outside_).c_str(), (root_ + "/abs_link").c_str()), 0);
        // Relative links resolve from the folder that holds them. From root/ two steps up lead to
        // the folder holding the image; the link in Books sits one level deeper and needs three.
        ASSERT_EQ(symlink("../../outside", (root_ + "/rel_link").c_str()), 0);
        ASSERT_EQ(symlink("../../../outside", (root_ + "/Books/deep_link").c_str()), 0);
        ASSERT_EQ(symlink("../Books", (root_ + "/DCIM/inside_link").c_str()), 0);
    }
    std::string outside_;
};

// Tries reading, creating, listing, querying, removing, renaming and truncating through one
// escaping path. Any error status is accepted, since the routes may be refused for different
// reasons.
TEST_P(AfcConfinement, EveryOperationIsRefused) {
    connect();
    const char* path = GetParam().path;
    std::string file = std::string(path) + "/secret";
    uint64_t h = 0;
    EXPECT_NE(afc_file_open(afc_.get(), file.c_str(), AFC_FOPEN_RDONLY, &h), AFC_E_SUCCESS) << file;
    EXPECT_NE(afc_file_open(afc_.get(), (std::string(path) + "/new").c_str(), AFC_FOPEN_WRONLY, &h),
              AFC_E_SUCCESS);
    char** list = nullptr;
    EXPECT_NE(afc_read_directory(afc_.get(), path, &list), AFC_E_SUCCESS) << path;
    if (list) afc_dictionary_free(list);
    afc_error_t rc;
    info(file.c_str(), &rc);
    EXPECT_NE(rc, AFC_E_SUCCESS);
    EXPECT_NE(afc_remove_path(afc_.get(), file.c_str()), AFC_E_SUCCESS);
    EXPECT_NE(afc_make_directory(afc_.get(), (std::string(path) + "/made").c_str()), AFC_E_SUCCESS);
    EXPECT_NE(afc_rename_path(afc_.get(), file.c_str(), "/Downloads/stolen"), AFC_E_SUCCESS);
    EXPECT_NE(afc_truncate(afc_.get(), file.c_str(), 0), AFC_E_SUCCESS);

    // Status codes alone could hide a side effect, so the host files are checked directly: the
    // secret must be unchanged, and neither the new file nor the new folder may exist.
    std::ifstream secret(outside_ + "/secret");
    std::string content((std::istreambuf_iterator<char>(secret)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "host secret");
    struct stat st;
    EXPECT_NE(stat((outside_ + "/new").c_str(), &st), 0);
    EXPECT_NE(stat((outside_ + "/made").c_str(), &st), 0);
}

INSTANTIATE_TEST_SUITE_P(Escapes, AfcConfinement,
                         ::testing::Values(EscapeCase{"DotDot", "/../outside"},
                                           EscapeCase{"DotDotInside", "/DCIM/../../outside"},
                                           EscapeCase{"RelativeDotDot", "DCIM/../../../outside"},
                                           EscapeCase{"AbsoluteLink", "/abs_link"},
                                           EscapeCase{"RelativeLinkOut", "/rel_link"},
                                           EscapeCase{"NestedLinkOut", "/Books/deep_link"}),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Afc, LinksThatStayInsideAreFollowedAndEscapingLinksCannotBeMade) {
    // Resolved from DCIM, "../Books" stays below root/, so reading and listing through it must
    // work.
    ASSERT_EQ(symlink("../Books", (root_ + "/DCIM/books_link").c_str()), 0);
    {
        std::ofstream(root_ + "/Books/title.epub") << "book";
    }
    connect();
    EXPECT_EQ(get_file(afc_.get(), "/DCIM/books_link/title.epub"), "book");
    char** list = nullptr;
    ASSERT_EQ(afc_read_directory(afc_.get(), "/DCIM/books_link", &list), AFC_E_SUCCESS);
    auto names = to_vector(list);
    afc_dictionary_free(list);
    EXPECT_NE(std::find(names.begin(), names.end(), "title.epub"), names.end());

    // From /Downloads the first ".." reaches the root and a second one leaves it. "a/../../.."
    // also ends up outside, because "a" cancels just one of its three steps up; the absolute path
    // is refused as well.
    for (const char* target : {"/etc/passwd", "../../etc", "../..", "a/../../.."}) {
        EXPECT_EQ(afc_make_link(afc_.get(), AFC_SYMLINK, target, "/Downloads/escape"), AFC_E_PERM_DENIED)
            << target;
    }
    EXPECT_NE(afc_make_link(afc_.get(), AFC_HARDLINK, "/../outside", "/Downloads/hard"), AFC_E_SUCCESS);
    struct stat st;
    // lstat looks at the link itself. With stat, a link that was created but points nowhere would
    // look as if it didn't exist.
    EXPECT_NE(lstat((root_ + "/Downloads/escape").c_str(), &st), 0);
}

}  // namespace
}  // namespace simtest
