// Link emulation: the latency and the bandwidth cap of device.plist slow
// every service down at least as much as asked, and short replies of one
// connection are not held behind another connection's long read. Apart from
// that one generous bound only lower bounds are checked; how fast things
// are otherwise is for the benchmarks.
#include "sim_fixture.h"

#include <chrono>
#include <cstring>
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

TEST_F(Link, ShortRepliesPassAnotherConnectionsLongRead) {
    // One connection's 4 MB read holds the 1 MB/s link for four seconds;
    // the device's multiplexer still sends another connection's short
    // replies between its data packets, as a USB device does, so they do
    // not wait for the whole read. (Generous bound: a few round trips take
    // milliseconds; waiting behind the read would take seconds.)
    {
        std::ofstream out(image_ + "/root/Downloads/blob", std::ios::binary);
        out << std::string(4000000, 'b');
    }
    set_behaviour("LinkBytesPerSecond", plist_new_uint(1000000));
    start();
    DevicePtr dev = open_device();
    AfcPtr bulk = open_afc(dev.get());
    AfcPtr small = open_afc(dev.get());
    ASSERT_TRUE(bulk);
    ASSERT_TRUE(small);
    uint64_t handle = 0;
    ASSERT_EQ(afc_file_open(bulk.get(), "/Downloads/blob", AFC_FOPEN_RDONLY, &handle), AFC_E_SUCCESS);
    std::vector<char> data(4000000);
    uint32_t got = 0;
    auto read_start = Clock::now();
    ASSERT_EQ(afc_file_read(bulk.get(), handle, data.data(), static_cast<uint32_t>(data.size()), &got), AFC_E_SUCCESS);
    ASSERT_EQ(got, 4000000u);
    auto start_time = Clock::now();
    for (int i = 0; i < 3; i++) {
        char* value = nullptr;
        ASSERT_EQ(afc_get_device_info_key(small.get(), "Model", &value), AFC_E_SUCCESS);
        free(value);
    }
    EXPECT_LT(seconds_since(start_time), 2.0);
    // The read itself still took its share of the link.
    afc_file_close(bulk.get(), handle);
    EXPECT_GE(seconds_since(read_start), 3.9) << "4 MB at 1 MB/s";
}

TEST_F(Link, SplitWritesDeliverTheSameBytesInPieces) {
    set_behaviour("SplitWritesBytes", plist_new_uint(7));
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    lockdownd_service_descriptor_t service = nullptr;
    ASSERT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &service), LOCKDOWN_E_SUCCESS);
    idevice_connection_t conn = nullptr;
    ASSERT_EQ(idevice_connect(dev.get(), service->port, &conn), IDEVICE_E_SUCCESS);
    lockdownd_service_descriptor_free(service);

    // A raw device-information request (operation 0x0B, packet 1).
    std::string request("CFA6LPAA", 8);
    for (uint64_t v : {uint64_t(40), uint64_t(40), uint64_t(1), uint64_t(0x0B)}) {
        request.append(reinterpret_cast<const char*>(&v), 8);
    }
    uint32_t sent = 0;
    ASSERT_EQ(idevice_connection_send(conn, request.data(), static_cast<uint32_t>(request.size()), &sent),
              IDEVICE_E_SUCCESS);
    auto start_time = Clock::now();
    std::string reply;
    uint64_t entire = 40;
    while (reply.size() < entire) {
        char buf[4096];
        uint32_t got = 0;
        if (idevice_connection_receive_timeout(conn, buf, sizeof(buf), &got, 5000) != IDEVICE_E_SUCCESS || !got) break;
        reply.append(buf, got);
        if (reply.size() >= 16) std::memcpy(&entire, reply.data() + 8, 8);
    }
    double elapsed = seconds_since(start_time);
    idevice_disconnect(conn);
    ASSERT_EQ(reply.size(), entire);
    EXPECT_NE(reply.find(std::string("Model\0iPhone6,1\0", 16)), std::string::npos);
    // Pieces of 7 bytes with a pause between each: at least five pauses.
    EXPECT_GE(elapsed, 5 * 0.002);
}

}  // namespace
}  // namespace simtest
