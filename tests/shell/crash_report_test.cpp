// The crash report of the real program: a crash on a worker thread, a stack
// overflow on the main thread and abort() each end the program with its
// signal and leave one report zip (timestamp, crash record with the stack,
// memory map) in the crash report folder, and the message naming that
// folder. The program is made to fail by its self-test switch, in a child
// process without a display (the helper then writes the message to standard
// error instead of showing it).
#include "crash_report.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "qff-crash-XXXXXX").string();
        if (::mkdtemp(&pattern[0]) != nullptr)
            path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ChildResult {
    int status = 0;
    std::string error_output;
};

// Runs `program` with `environment` added to a minimal one, no display, no
// core file, standard error captured.
ChildResult RunProgram(const std::string& program, const std::vector<std::string>& environment)
{
    ChildResult result;
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> env = environment;
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::dup2(err[1], 2);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(err[1]);
    // Read to the end: the helper, which outlives the program, holds the
    // same standard error until it has written its message.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            result.error_output.append(buffer, static_cast<size_t>(n));
    }
    ::close(err[0]);
    ::waitpid(child, &result.status, 0);
    return result;
}

std::map<std::string, std::string> ReadZip(const std::string& path)
{
    std::map<std::string, std::string> entries;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr)
        return entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file == nullptr)
            continue;
        std::string text;
        char buffer[4096];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        zip_fclose(file);
        entries[zip_get_name(archive, static_cast<zip_uint64_t>(i), 0)] = text;
    }
    zip_close(archive);
    return entries;
}

struct CrashCase {
    const char* kind;     // QFF_CRASH_SELF_TEST
    int signal;           // the signal the program ends with
    const char* thread;   // "main" or "worker" in the record
};

class CrashReportTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReportTest, ProgramEndsWithItsSignalAndLeavesAReportZip)
{
    const CrashCase& c = GetParam();
    const std::string program = QFF_PROGRAM;
    ASSERT_TRUE(fs::exists(program)) << program;
    ASSERT_TRUE(fs::exists(fs::path(program).parent_path() / "qff-crash-report"));
    TempFolder home;
    ASSERT_FALSE(home.path().empty());
    const std::string state = home.path() + "/state";

    const ChildResult run = RunProgram(program, {"HOME=" + home.path(), "XDG_STATE_HOME=" + state,
                                                 "XDG_CONFIG_HOME=" + home.path() + "/config",
                                                 "XDG_CACHE_HOME=" + home.path() + "/cache",
                                                 "USBMUXD_SOCKET_ADDRESS=UNIX:" + home.path() + "/no-usbmuxd",
                                                 std::string("QFF_CRASH_SELF_TEST=") + c.kind});
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.error_output;
    EXPECT_EQ(WTERMSIG(run.status), c.signal);

    const std::string folder = state + "/quillon-ferrule-free/crash-reports";
    std::vector<std::string> zips;
    for (const auto& entry : fs::directory_iterator(folder))
        zips.push_back(entry.path().string());
    ASSERT_EQ(zips.size(), 1u) << "only the report zip, no work file";
    EXPECT_EQ(fs::path(zips[0]).extension(), ".zip");
    EXPECT_EQ(fs::path(zips[0]).filename().string().rfind("crash-", 0), 0u);

    const std::map<std::string, std::string> entries = ReadZip(zips[0]);
    ASSERT_EQ(entries.count("timestamp.my"), 1u);
    const std::string& stamp = entries.at("timestamp.my");
    // "YYYY-MM-DD HH:MM:SS": the date, one space, the time, no line end.
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[7], '-');
    EXPECT_EQ(stamp[10], ' ');
    EXPECT_EQ(stamp[13], ':');
    EXPECT_EQ(stamp[16], ':');

    ASSERT_EQ(entries.count("crash.txt"), 1u);
    const std::string& record = entries.at("crash.txt");
    EXPECT_EQ(record.rfind("Quillon Ferrule Free crash record 1\n", 0), 0u) << record;
    EXPECT_NE(record.find("signal: " + std::to_string(c.signal) + " "), std::string::npos) << record;
    EXPECT_NE(record.find(std::string(" ") + c.thread + "\n"), std::string::npos) << record;
    // The stack's addresses are placed in the files they belong to, the
    // program itself among them.
    const size_t stack = record.find("\nstack:\n");
    ASSERT_NE(stack, std::string::npos) << record;
    EXPECT_NE(record.find("quillon-ferrule-free+0x", stack), std::string::npos) << record;

    ASSERT_EQ(entries.count("maps.txt"), 1u);
    EXPECT_NE(entries.at("maps.txt").find("quillon-ferrule-free"), std::string::npos);

    // The message names the folder of the zip.
    EXPECT_NE(run.error_output.find("generated in \n" + folder + "\n to us."), std::string::npos) << run.error_output;
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashReportTest,
                         ::testing::Values(CrashCase{"thread", SIGSEGV, "worker"},
                                           CrashCase{"stack", SIGSEGV, "main"},
                                           CrashCase{"abort", SIGABRT, "main"}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.kind); });

TEST(CrashRecordTest, StackAddressesArePlacedInTheirFiles)
{
    const std::string record = "Quillon Ferrule Free crash record 1\n"
                               "address: 0x0000000000001010\n"
                               "pid: 42\n"
                               "time: 1700000000\n"
                               "stack:\n"
                               "0x0000000000401234\n"
                               "0x00007f0000000010\n"
                               "0x0000000000000005\n";
    const std::string maps = "00400000-00402000 r-xp 00001000 08:01 12 /usr/bin/prog\n"
                             "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n";
    const std::string annotated = AnnotateCrashRecord(record, maps);
    EXPECT_NE(annotated.find("0x0000000000401234  /usr/bin/prog+0x2234\n"), std::string::npos) << annotated;
    EXPECT_NE(annotated.find("0x00007f0000000010  [anonymous]+0x10\n"), std::string::npos) << annotated;
    // Outside every mapping, and the address line above the stack: as they were.
    EXPECT_NE(annotated.find("\n0x0000000000000005\n"), std::string::npos) << annotated;
    EXPECT_NE(annotated.find("address: 0x0000000000001010\n"), std::string::npos) << annotated;
    EXPECT_EQ(CrashRecordPid(record), 42);
    EXPECT_EQ(CrashRecordTime(record), 1700000000);
}

TEST(CrashRecordTest, HelperWithoutARecordWritesNothing)
{
    const std::string helper = (fs::path(QFF_PROGRAM).parent_path() / "qff-crash-report").string();
    TempFolder home;
    int empty[2];
    ASSERT_EQ(::pipe(empty), 0);
    ::close(empty[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(empty[0], 3);
        ::setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
        ::execl(helper.c_str(), helper.c_str(), "--record-fd", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(empty[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(home.path() + "/state/quillon-ferrule-free/crash-reports") &&
                 !fs::is_empty(home.path() + "/state/quillon-ferrule-free/crash-reports"));
}

} // namespace
