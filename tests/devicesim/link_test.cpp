// Link emulation: the latency and the bandwidth cap of device.plist slow
// every service down at least as much as asked. Only lower bounds are
// checked; how fast things are otherwise is for the benchmarks.
#include "sim_fixture.h"

#include <chrono>
#include <fstream>
#include <vector>

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Link : public SimFixture {};

TEST_F(Link, LatencyIsAddedToEveryRoundTrip) {
    set_behaviour("LinkLatencyMicroseconds", plist_new_uint(20000));
    start();
    DevicePtr dev = open_device();
    AfcPtr afc = open_afc(dev.get());
    ASSERT_TRUE(afc);
    auto start_time = Clock::now();
    for (int i = 0; i < 10; i++) {
        char* value = nullptr;
        ASSERT_EQ(afc_get_device_info_key(afc.get(), "Model", &value), AFC_E_SUCCESS);
        free(value);
    }
    EXPECT_GE(seconds_since(start_time), 10 * 0.020);
}

TEST_F(Link, BandwidthCapPacesFileData) {
    {
        std::ofstream out(image_ + "/root/Downloads/blob", std::ios::binary);
        out << std::string(300000, 'b');
    }
    set_behaviour("LinkBytesPerSecond", plist_new_uint(1000000));
    start();
    DevicePtr dev = open_device();
    AfcPtr afc = open_afc(dev.get());
    ASSERT_TRUE(afc);
    auto start_time = Clock::now();
    std::string data = get_file(afc.get(), "/Downloads/blob");
    double elapsed = seconds_since(start_time);
    EXPECT_EQ(data.size(), 300000u);
    EXPECT_GE(elapsed, 0.28) << "300 kB at 1 MB/s";
}

}  // namespace
}  // namespace simtest
