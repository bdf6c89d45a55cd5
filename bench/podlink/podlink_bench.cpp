// Measures libpodlink's download path against devicesim:
//  1. copy_file_from_device of a 256 MiB file on an emulated USB 2.0 link
//     (300 us per round trip, 40 MB/s) beside a raw libimobiledevice AFC
//     loop with 1 MiB reads on the same link, and their ratio (goal >= 0.9);
//  2. the time one operation costs on that link on a warm pooled connection;
//  3. peak resident memory of a process downloading 64 MiB and 1 GiB from an
//     unthrottled device (goal: flat in file size).
// Device files are sparse, so the image costs no disk space.
#include "bench_support.h"
#include "podlink.h"
#include "sim_harness.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using bench::Clock;

const uint64_t kMiB = 1024 * 1024;

bool make_image(const std::string& dir, const char* udid, bool throttled)
{
    if (!simtest::make_sample_image(dir))
        return false;
    plist_t value = plist_new_string(udid);
    simtest::set_lockdown_value(dir, "UniqueDeviceID", value);
    plist_free(value);
    if (throttled && !bench::EmulateLink("podlink_bench", dir))
        return false;
    std::string folder = dir + "/root/Downloads";
    std::string cmd = "mkdir -p '" + folder + "'";
    if (std::system(cmd.c_str()) != 0)
        return false;
    return bench::MakeSparse(folder + "/256.bin", 256 * kMiB) && bench::MakeSparse(folder + "/64.bin", 64 * kMiB) &&
           bench::MakeSparse(folder + "/1024.bin", 1024 * kMiB);
}

struct Progress {
    uint64_t calls = 0;
    uint64_t last_done = 0;
};

int count_progress(uint64_t, uint64_t done, int, void* user_data)
{
    Progress* p = static_cast<Progress*>(user_data);
    p->calls++;
    p->last_done = done;
    return 0;
}

// Downloads with a fresh table; returns seconds, fills bytes from progress.
double podlink_download(const char* udid, const char* device_path, const std::string& local,
                        uint64_t* bytes)
{
    PodDeviceService* service = CreatePodDeviceService();
    PodDeviceOps* ops = service->open_device(udid, "uuid");
    Progress progress;
    ops->user_data = &progress;
    ::unlink(local.c_str());
    auto start = Clock::now();
    ops->copy_file_from_device(ops, device_path, local.c_str(), count_progress);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    service->close_device(ops);
    FreePodDeviceService(service);
    *bytes = progress.last_done;
    return seconds;
}

// Peak RSS in KiB of a child process that performs one download.
long peak_rss_of_download(const char* udid, const char* device_path, const std::string& local)
{
    pid_t pid = fork();
    if (pid == 0) {
        uint64_t bytes = 0;
        podlink_download(udid, device_path, local, &bytes);
        ::unlink(local.c_str());
        _exit(bytes > 0 ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

}  // namespace

int main()
{
    const char* kThrottled = "5eedbe0c000000000000000000000000000000a1";
    const char* kFast = "5eedbe0c000000000000000000000000000000a2";
    simtest::TempDir dir;
    std::string slow_image = dir.path() + "/usb2", fast_image = dir.path() + "/fast";
    if (!make_image(slow_image, kThrottled, true) || !make_image(fast_image, kFast, false)) {
        std::fprintf(stderr, "podlink_bench: could not write the device images\n");
        return 1;
    }
    simtest::Simulator sim;
    if (!sim.start({slow_image, fast_image})) {
        std::fprintf(stderr, "podlink_bench: devicesim did not start\n");
        return 1;
    }
    std::string local = dir.path() + "/download.bin";

    std::printf("Emulated USB 2.0 link: 300 us per round trip, 40 MB/s\n");
    // Alternating runs, best of each, so that neither side profits from
    // going second.
    uint64_t raw_bytes = 0, lib_bytes = 0;
    double raw = 0, lib = 0;
    for (int run = 0; run < 2; ++run) {
        uint64_t rb = 0, lb = 0;
        double r = bench::RawAfcRead(kThrottled, {"/Downloads/256.bin"}, &rb);
        double l = podlink_download(kThrottled, "/Downloads/256.bin", local, &lb);
        ::unlink(local.c_str());
        if (r <= 0 || l <= 0 || rb != 256 * kMiB || lb != 256 * kMiB) {
            std::fprintf(stderr, "podlink_bench: a 256 MiB read failed (raw %llu bytes, podlink %llu bytes)\n",
                         static_cast<unsigned long long>(rb), static_cast<unsigned long long>(lb));
            return 1;
        }
        if (run == 0 || r < raw)
            raw = r;
        if (run == 0 || l < lib)
            lib = l;
        raw_bytes = rb;
        lib_bytes = lb;
    }
    double raw_mbs = raw_bytes / raw / 1e6, lib_mbs = lib_bytes / lib / 1e6;
    std::printf("  raw AFC loop, 1 MiB reads:        %8.1f MB/s (best of 2: %.2f s)\n", raw_mbs, raw);
    std::printf("  copy_file_from_device:            %8.1f MB/s (best of 2: %.2f s)\n", lib_mbs, lib);
    std::printf("  ratio podlink / raw:              %8.3f (goal >= 0.9)\n", lib_mbs / raw_mbs);

    // One operation on the table's warm pooled connection.
    {
        PodDeviceService* service = CreatePodDeviceService();
        PodDeviceOps* ops = service->open_device(kThrottled, "uuid");
        const int kRuns = 20;
        auto start = Clock::now();
        for (int i = 0; i < kRuns; ++i)
            PodFreeFileInfo(ops->get_file_info(ops, "/Downloads/256.bin"));
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRuns;
        std::printf("  one operation, warm connection:   %8.2f ms (get_file_info, mean of %d)\n", ms, kRuns);
        service->close_device(ops);
        FreePodDeviceService(service);
    }

    std::printf("Peak resident memory of a downloading process (unthrottled device)\n");
    long rss64 = peak_rss_of_download(kFast, "/Downloads/64.bin", local);
    long rss1024 = peak_rss_of_download(kFast, "/Downloads/1024.bin", local);
    if (rss64 < 0 || rss1024 < 0) {
        std::fprintf(stderr, "podlink_bench: a memory run failed\n");
        return 1;
    }
    std::printf("  64 MiB download:                  %8ld KiB\n", rss64);
    std::printf("  1 GiB download:                   %8ld KiB (difference %ld KiB)\n", rss1024, rss1024 - rss64);
    return 0;
}
