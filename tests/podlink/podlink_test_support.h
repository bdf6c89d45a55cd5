// Shared pieces of the libpodlink device suites: device images cut from the
// sample device, a fixture that serves one image through devicesim and
// opens its AFC table, and a recorder for progress callbacks.
#pragma once

#include "podlink.h"
#include "sim_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace podtest {

// A copy of the sample device in parent/name with its own UDID; returns the
// image folder ("" on failure).
std::string make_image(const std::string& parent, const std::string& name, const std::string& udid);

// A 40-hex-digit UDID derived from n.
std::string test_udid(int n);

// Behaviour switches of an image's device.plist.
void set_behaviour_int(const std::string& image, const char* key, int64_t value);
void set_behaviour_bool(const std::string& image, const char* key, bool value);
void set_refused_services(const std::string& image, const std::vector<std::string>& services);

// Files of the host; write_file creates missing parent folders.
bool write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
uint64_t file_size(const std::string& path);
// Deterministic pseudo-random bytes.
std::string pattern_bytes(size_t n, uint32_t seed);

// Progress calls as a transfer made them.
struct ProgressCall {
    uint64_t total;
    uint64_t done;
    int finished;
    void* user_data;
};

struct ProgressRecorder {
    std::vector<ProgressCall> calls;
    size_t cancel_at = SIZE_MAX;  // answer nonzero on this call (0-based)

    static int callback(uint64_t total, uint64_t done, int finished, void* user_data);
};

// Serves one image (cut from the sample, customised by customise()) and
// opens its AFC table. Skips the test when the simulator does not start.
class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Called with the image folder before the simulator starts.
    virtual void customise(const std::string& image) {}

    // Device file path -> host path inside the image's root/.
    std::string host_path(const std::string& device_path) const { return root_ + device_path; }
    std::string local(const std::string& name) const { return work_.path() + "/" + name; }

    simtest::TempDir dir_;   // images
    simtest::TempDir work_;  // local side of transfers
    simtest::Simulator sim_;
    std::string image_;
    std::string root_;
    std::string udid_;
    PodDeviceService* service_ = nullptr;
    PodDeviceOps* ops_ = nullptr;
    ProgressRecorder recorder_;
};

}  // namespace podtest
