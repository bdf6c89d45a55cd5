/*
 * Sets up the conditions of a benchmark run and turns its timings into figures. PrepareLargeImage
 * generates the image in a forked child unless the caller names one, then puts the link emulation
 * on it in either case. RawAfcRead gives a transfer rate to compare with, using its own
 * connection. For a detection, the caller walks DetectionLists in order, times each entry with
 * StepTable, counts items through ListNumber and ends with Print.
 */
#include "bench_support.h"

#include "sim_harness.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace bench {

bool TakeImageOption(const char* name, const char* value, std::string* image,
                     devicesim::LargeMediaOptions* options)
{
    if (!std::strcmp(name, "--image"))
        *image = value;
    else if (!std::strcmp(name, "--tracks"))
        options->tracks = std::atoi(value);
    else if (!std::strcmp(name, "--playlists"))
        options->playlists = std::atoi(value);
    else if (!std::strcmp(name, "--pictures"))
        options->pictures = std::atoi(value);
    else
        return false;
    return true;
}

void UsePrivateHome(const std::string& dir, bool ferrule_log)
{
    // The last argument 1 replaces values inherited from the shell. Code that reads these
    // variables before this call still sees the old folders, so it belongs ahead of the services
    // and the toolkit.
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    if (ferrule_log)
        setenv("FERRULE_LOG", (dir + "/ferrule.log").c_str(), 1);
}

bool RunInChild(const std::function<bool()>& work)
{
    // The child works on a copy of this process's memory: files it writes remain, but changes to
    // captured variables are lost, and the exit status alone carries the result back.
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    // _exit skips the exit handlers and the flush of stdio buffers copied from the parent, which
    // could otherwise print pending output twice.
    if (pid == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    // A signal can interrupt the wait while the child still runs; retrying on EINTR keeps that
    // from being reported as a failure.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // A child killed by a signal has no exit code, so WIFEXITED is tested first and a crash counts
    // as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool BuildLargeImage(const std::string& image, const devicesim::LargeMediaOptions& options)
{
    return RunInChild(
        [&] { return simtest::make_sample_image(image) && devicesim::write_large_media(image, options); });
}

bool PrepareLargeImage(const char* program, const std::string& dir, const devicesim::LargeMediaOptions& options,
                       std::string* image)
{
    if (image->empty()) {
        *image = dir + "/large";
        const auto start = Clock::now();
        if (!BuildLargeImage(*image, options)) {
            std::fprintf(stderr, "%s: cannot build the large image\n", program);
            return false;
        }
        std::printf("image: %d tracks, %d pictures, built in %.1f s\n", options.tracks, options.pictures,
                    Seconds(Clock::now() - start));
    }
    return EmulateLink(program, *image);
}

bool EmulateLink(const char* program, const std::string& image)
{
    if (simtest::emulate_usb2_link(image))
        return true;
    std::fprintf(stderr, "%s: cannot set the link emulation\n", program);
    return false;
}

double StatusMb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    // For "VmHWM:" a line such as "VmHWM:   20480 kB" matches; atof skips the blanks, stops at the
    // unit and gives 20480, returned as 20.0.
    while (std::getline(status, line)) {
        if (line.compare(0, length, key) == 0)
            return std::atof(line.c_str() + length + 1) / 1024.0;
    }
    return 0;
}

bool MakeSparse(const std::string& path, uint64_t size)
{
    // O_TRUNC drops old contents first, so ftruncate extends an empty file and the whole length is
    // a hole, which file systems with sparse support store without data blocks.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

double RawAfcRead(const char* udid, const std::vector<std::string>& paths, uint64_t* bytes)
{
    *bytes = 0;
    // All four handles start null because the chain below stops at its first failure; the cleanup
    // then frees just those that were made.
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    afc_client_t afc = nullptr;
    double seconds = -1;
    if (idevice_new(&device, udid) == IDEVICE_E_SUCCESS &&
        lockdownd_client_new_with_handshake(device, &lockdown, "bench") == LOCKDOWN_E_SUCCESS &&
        lockdownd_start_service(lockdown, "com.apple.afc", &service) == LOCKDOWN_E_SUCCESS &&
        afc_client_new(device, service, &afc) == AFC_E_SUCCESS) {
        const uint32_t request = 1024 * 1024;
        std::unique_ptr<char[]> buffer(new char[request]);
        bool opened = false;
        // The clock starts after the handshake and service start, so connecting is not counted,
        // while opening and closing the files is.
        const auto start = Clock::now();
        for (const std::string& path : paths) {
            uint64_t handle = 0;
            if (afc_file_open(afc, path.c_str(), AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS)
                continue;
            opened = true;
            for (;;) {
                uint32_t got = 0;
                // Success with zero bytes marks the end of the file. A read error also ends this
                // file, but the bytes already received stay in the sum and the next path is tried.
                if (afc_file_read(afc, handle, buffer.get(), request, &got) != AFC_E_SUCCESS || got == 0)
                    break;
                *bytes += got;
            }
            afc_file_close(afc, handle);
        }
        if (opened)
            seconds = Seconds(Clock::now() - start);
    }
    // Released in reverse order of creation, since the clients depend on the device handle.
    if (afc)
        afc_client_free(afc);
    if (service)
        lockdownd_service_descriptor_free(service);
    if (lockdown)
        lockdownd_client_free(lockdown);
    if (device)
        idevice_free(device);
    return seconds;
}

double StepTable::Print() const
{
    double total = 0;
    // The total is needed before the first row, because each share divides by it: steps of 1.5 s
    // and 0.5 s print 75.0% and 25.0%.
    for (const Step& s : steps_)
        total += s.seconds;
    std::printf("%-12s %9s %7s %8s\n", "step", "seconds", "share", "items");
    for (const Step& s : steps_)
        std::printf("%-12s %9.3f %6.1f%% %8llu\n", s.name, s.seconds, 100.0 * s.seconds / total,
                    static_cast<unsigned long long>(s.items));
    return total;
}

uint64_t ListNumber(plist_t list)
{
    // The node returned by plist_dict_get_item still belongs to the list, so it is not freed here.
    // A null list, another node type or a "number" that is not an unsigned integer all end as 0.
    plist_t number = list != nullptr && plist_get_node_type(list) == PLIST_DICT ? plist_dict_get_item(list, "number")
                                                                                : nullptr;
    uint64_t value = 0;
    if (number != nullptr && plist_get_node_type(number) == PLIST_UINT)
        plist_get_uint_val(number, &value);
    return value;
}

const std::vector<std::pair<const char*, PodListEntry>>& DetectionLists()
{
    // Each entry points to a function pointer field of PodDeviceOps, so callers write
    // (ops->*slot)(ops). podlink_disk_bench compares the label "device info" to report 0 items for
    // it; a new label must be changed there too.
    static const std::vector<std::pair<const char*, PodListEntry>> lists = {
        {"device info", &PodDeviceOps::get_device_info}, {"music", &PodDeviceOps::list_music},
        {"movies", &PodDeviceOps::list_movies},           {"tv shows", &PodDeviceOps::list_tv_shows},
        {"podcasts", &PodDeviceOps::list_podcasts},       {"audiobooks", &PodDeviceOps::list_audiobooks},
        {"books", &PodDeviceOps::list_books},             {"ringtones", &PodDeviceOps::list_ringtones},
        {"playlists", &PodDeviceOps::list_playlists},     {"voice memos", &PodDeviceOps::list_voice_memos},
        {"camera roll", &PodDeviceOps::list_camera_roll}, {"photos", &PodDeviceOps::list_photos},
    };
    return lists;
}

}  // namespace bench
