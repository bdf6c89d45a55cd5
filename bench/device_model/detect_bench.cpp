// detect_bench [--image DIR] [--tracks N] [--playlists N] [--pictures N] [--runs N]
//
// The program's own detection (RunDeviceDetection, the body of the detection
// thread) of the large image (20,000 tracks, 10,000 camera-roll pictures;
// built here unless DIR names one that make-large-image wrote) over an
// emulated USB 2.0 link (300 us per request, 40 MB/s). Prints each run's
// duration (goal <= 3 s) and how long each of the sixteen steps took, from
// the progress events the run sends after every step. The first run starts
// with an empty cache folder; later runs find the previous run's copies.
#include "bench_device.h"
#include "bench_support.h"
#include "detect_thread.h"
#include "device_slots.h"
#include "sample_media.h"
#include "sim_harness.h"

#include <wx/event.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using bench::Clock;

// Takes the run's progress events as they are queued (on the detection
// thread) and notes when each step ended.
class StepClock : public wxEvtHandler {
public:
    void Start()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start_ = Clock::now();
        steps_.clear();
    }
    void QueueEvent(wxEvent* event) override
    {
        const auto now = Clock::now();
        auto* command = dynamic_cast<wxCommandEvent*>(event);
        if (command != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            steps_.emplace_back(std::string(command->GetString().utf8_str()), now);
        }
        delete event;
    }
    void Print() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Clock::time_point last = start_;
        for (const auto& step : steps_) {
            std::printf("    %-40s %7.3f s\n", step.first.c_str(),
                        std::chrono::duration<double>(step.second - last).count());
            last = step.second;
        }
    }

private:
    mutable std::mutex mutex_;
    Clock::time_point start_;
    std::vector<std::pair<std::string, Clock::time_point>> steps_;
};

}  // namespace

int main(int argc, char** argv)
{
    devicesim::LargeMediaOptions options;
    std::string image;
    int runs = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (bench::TakeImageOption(argv[i], argv[i + 1], &image, &options))
            continue;
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
    }

    simtest::TempDir dir;
    // The caches of the detection go below this private home.
    bench::UsePrivateHome(dir.path(), false);
    if (!bench::PrepareLargeImage("detect_bench", dir.path(), options, &image))
        return 1;

    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "detect_bench: the toolkit could not start\n");
        return 1;
    }
    bench::ServedDevice device;
    if (!device.Start("detect_bench", image))
        return 1;

    std::printf("Emulated USB 2.0 link: 300 us per request, 40 MB/s\n");
    double best = 0;
    int status = 0;
    for (int run = 1; run <= runs; ++run) {
        StepClock steps;
        steps.Start();
        const auto start = Clock::now();
        const bool completed = RunDeviceDetection(&steps);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const DeviceSlotRef slot = GetDeviceSlot(0);
        const bool read = completed && slot && slot->opened && slot->camera_roll != nullptr;
        std::printf("detection run %d %8.2f s (%s)\n", run, seconds, read ? "device read" : "device NOT read");
        steps.Print();
        if (!read)
            status = 1;
        best = run == 1 ? seconds : std::min(best, seconds);
    }
    std::printf("detection       %8.2f s best of %d (goal <= 3 s)\n", best, runs);

    device.Stop();
    return status;
}
