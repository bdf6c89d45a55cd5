// detect_lock_bench [--image DIR] [--tracks N] [--playlists N] [--pictures N]
//
// Runs one detection of the large image (built here unless DIR names one
// that make-large-image wrote) over an emulated USB 2.0 link (300 us per
// request, 40 MB/s) on a worker thread, while this thread plays the GUI: it
// takes slot_lock every 10 ms, as the views do when they look at the table.
// Prints the detection's duration, how often the lock was taken, and the
// longest and mean wait for it (goal: longest <= 50 ms).
#include "bench_device.h"
#include "bench_support.h"
#include "detect_thread.h"
#include "device_slots.h"
#include "sample_media.h"
#include "sim_harness.h"

#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using bench::Clock;
using bench::Ms;

}  // namespace

int main(int argc, char** argv)
{
    devicesim::LargeMediaOptions options;
    std::string image;
    for (int i = 1; i + 1 < argc; i += 2)
        bench::TakeImageOption(argv[i], argv[i + 1], &image, &options);

    simtest::TempDir dir;
    // The caches of the detection go below this private home.
    bench::UsePrivateHome(dir.path(), false);
    if (!bench::PrepareLargeImage("detect_lock_bench", dir.path(), options, &image))
        return 1;

    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "detect_lock_bench: the toolkit could not start\n");
        return 1;
    }
    bench::ServedDevice device;
    if (!device.Start("detect_lock_bench", image))
        return 1;

    std::atomic<bool> done{false};
    double detection_seconds = 0;
    const auto start = Clock::now();
    std::thread detection([&] {
        RunDeviceDetection(nullptr);
        detection_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
    });

    double longest = 0;
    double total_wait = 0;
    long takes = 0;
    while (!done.load()) {
        const auto before = Clock::now();
        {
            wxMutexLocker lock(slot_lock);
        }
        const double waited = Ms(Clock::now() - before);
        longest = std::max(longest, waited);
        total_wait += waited;
        ++takes;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    detection.join();

    const DeviceSlotRef slot = GetDeviceSlot(0);
    std::printf("detection       %8.2f s (%s)\n", detection_seconds,
                slot && slot->opened ? "device read" : "device NOT read");
    std::printf("lock taken      %8ld times, every 10 ms\n", takes);
    std::printf("longest wait    %8.2f ms (goal <= 50 ms)\n", longest);
    std::printf("mean wait       %8.3f ms\n", takes ? total_wait / takes : 0.0);

    device.Stop();
    return 0;
}
