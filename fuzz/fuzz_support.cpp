// Shared helpers of the fuzz entries: failure reporting, the scratch
// folder, file writes and the process environment.
#include "fuzz_entries.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace qff_fuzz {
namespace {

// Gives the entries one way to report a broken promise and one private folder to write in.
// ScratchFolder creates the folder on first use and registers its removal, which goes through
// RemoveTree at exit. PrepareEnvironment builds a socket path inside that folder, so calling it
// creates the folder too.
FailHandler g_handler = nullptr;

// The result of remove is ignored and 0 returned, so one entry that cannot be deleted does not
// stop the rest.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

void RemoveScratch()
{
    RemoveTree(ScratchFolder());
}

}  // namespace

void SetFailHandler(FailHandler handler)
{
    g_handler = handler;
}

void Fail(const char* target, const std::string& reason)
{
    // With a handler installed Fail returns, and the calling entry runs on.
    if (g_handler) {
        g_handler(target, reason);
        return;
    }
    std::fprintf(stderr, "fuzz target %s: %s\n", target, reason.c_str());
    std::abort();
}

void RemoveTree(const std::string& path)
{
    // FTW_DEPTH visits a folder after its contents, as remove only deletes empty folders.
    if (!path.empty())
        nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        // A relative TMPDIR is ignored in favour of /tmp, so the path stays valid if the working
        // directory changes.
        std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/qff-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("qff fuzz: mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    static std::once_flag cleanup;
    // Registered after folder was built, so it runs before folder is destroyed and can still read
    // the path.
    std::call_once(cleanup, [] { std::atexit(RemoveScratch); });
    return folder;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    // O_NOFOLLOW makes the open fail if path itself is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop continues from done. A size of 0 just
    // leaves an empty file.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0;
}

bool ReadBytes(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Replaces what out held; if the file cannot be opened, out is left as it was.
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void PrepareEnvironment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("FERRULE_LOG", "/dev/null", 1);
        const std::string socket = "UNIX:" + ScratchFolder() + "/no-usbmuxd";
        setenv("USBMUXD_SOCKET_ADDRESS", socket.c_str(), 1);
    });
}

std::string SeedFile(const std::string& relative)
{
    return std::string(QFF_FUZZ_SEED_DIR) + "/" + relative;
}

}  // namespace qff_fuzz
