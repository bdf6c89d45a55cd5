// Shared pieces of the media-list suites: a sample handset served by
// devicesim (optionally altered before or after it starts) with its AFC
// table opened and connected, and readers for the returned lists.
#pragma once

#include "podlink.h"
#include "sim_harness.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mediatest {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Which built-in sample a ServedDevice serves.
enum class SampleKind {
    Classic,  // devicesim --make-sample: system 7, iTunesCDB
    Modern,   // devicesim --make-sample-modern: system 17, media library
};

// The sample device served through devicesim and the real libimobiledevice.
class ServedDevice {
public:
    ServedDevice() = default;
    ~ServedDevice();
    ServedDevice(const ServedDevice&) = delete;
    ServedDevice& operator=(const ServedDevice&) = delete;

    // Writes the sample image, lets customise change files under its root
    // (the device's file system), starts the simulator, opens the AFC table
    // and connects it. False with a reason in error() when any step fails.
    bool start(const std::function<void(const std::string& root)>& customise = {},
               SampleKind kind = SampleKind::Classic);
    // Connects again into a fresh cache folder, after files under root()
    // changed; returns connect's status.
    int reconnect();

    PodDeviceOps* ops() const { return ops_; }
    const std::string& root() const { return root_; }
    const std::string& error() const { return error_; }
    // The host file behind a device path.
    std::string host_path(const std::string& device_path) const { return root_ + device_path; }

private:
    simtest::TempDir images_;
    simtest::TempDir caches_;
    simtest::Simulator sim_;
    std::string root_;
    std::string error_;
    int generation_ = 0;
    PodDeviceService* service_ = nullptr;
    PodDeviceOps* ops_ = nullptr;
};

// One sample device shared by the read-only tests of a suite: served once
// before the suite's first test; every test is skipped with the reason
// when it could not start.
template <SampleKind Kind>
class SharedSample : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        device_ = new ServedDevice;
        reason_.clear();
        if (!device_->start({}, Kind))
            reason_ = device_->error();
    }
    static void TearDownTestSuite()
    {
        delete device_;
        device_ = nullptr;
    }
    void SetUp() override
    {
        if (!reason_.empty())
            GTEST_SKIP() << "sample device unavailable: " << reason_;
    }
    static PodDeviceOps* ops() { return device_->ops(); }

    static inline ServedDevice* device_ = nullptr;
    static inline std::string reason_;
};

// Values of a dictionary; "" / 0 when missing or of another type.
std::string str(plist_t dict, const char* key);
uint64_t uint_of(plist_t dict, const char* key);

// The "item" array of a list (null when absent) and its size.
plist_t items_of(plist_t list);
uint32_t item_count(plist_t list);
// One string key of every item, in list order.
std::vector<std::string> item_strings(plist_t list, const char* key);
// The first item whose key equals value, or null.
plist_t find_item(plist_t list, const char* key, const std::string& value);
// The keys of a dictionary in insertion order.
using simtest::dict_keys;

// Host file helpers; write_file creates missing parent folders.
bool write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
uint64_t file_size(const std::string& path);

}  // namespace mediatest
