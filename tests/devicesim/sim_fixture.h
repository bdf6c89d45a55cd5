// Shared fixture of the devicesim suites: a sample image in a temporary
// folder and a simulator serving it, plus small RAII owners for the
// libimobiledevice handles the tests open.
#pragma once

#include "sim_harness.h"

#include <gtest/gtest.h>
#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace simtest {

struct DeviceFree {
    void operator()(idevice_private* d) const { idevice_free(d); }
};
struct LockdownFree {
    void operator()(lockdownd_client_private* c) const { lockdownd_client_free(c); }
};
struct AfcFree {
    void operator()(afc_client_private* c) const { afc_client_free(c); }
};
struct PlistFree {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using DevicePtr = std::unique_ptr<idevice_private, DeviceFree>;
using LockdownPtr = std::unique_ptr<lockdownd_client_private, LockdownFree>;
using AfcPtr = std::unique_ptr<afc_client_private, AfcFree>;
using PlistPtr = std::unique_ptr<void, PlistFree>;

// One image made from the sample; behaviour switches may be written before
// start().
// The sample is made once per test program and copied for each test, as
// making it (keys, media databases) takes far longer than a copy.
class SimFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!sample_dir_) {
            sample_dir_ = std::make_unique<TempDir>();
            sample_ok_ = make_sample_image(sample_dir_->path() + "/image");
        }
    }

    void SetUp() override {
        ASSERT_TRUE(sample_ok_) << "devicesim --make-sample failed";
        image_ = dir_.path() + "/image";
        ASSERT_TRUE(copy_image(sample_dir_->path() + "/image", image_));
        udid_ = lockdown_string(image_, "UniqueDeviceID");
        ASSERT_EQ(udid_.size(), 40u);
    }

    static bool copy_image(const std::string& from, const std::string& to) {
        std::string cmd = "cp -a '" + from + "' '" + to + "'";
        return std::system(cmd.c_str()) == 0;
    }

    void start() { ASSERT_TRUE(sim_.start({image_})) << "devicesim did not come up"; }

    void set_behaviour(const char* key, plist_t value) {
        PlistPtr dict(plist_new_dict());
        plist_dict_set_item(dict.get(), key, value);
        ASSERT_TRUE(write_behaviour(image_, dict.get()));
    }

    DevicePtr open_device() {
        idevice_t dev = nullptr;
        EXPECT_EQ(idevice_new(&dev, udid_.c_str()), IDEVICE_E_SUCCESS);
        return DevicePtr(dev);
    }

    // A fresh AFC client (its own lockdown handshake and service start).
    AfcPtr open_afc(idevice_t dev) {
        afc_client_t afc = nullptr;
        EXPECT_EQ(afc_client_start_service(dev, &afc, "devicesim-test"), AFC_E_SUCCESS);
        return AfcPtr(afc);
    }

    // Writes contents to an AFC path through the client.
    void put_file(afc_client_t afc, const char* path, const std::string& contents) {
        uint64_t h = 0;
        ASSERT_EQ(afc_file_open(afc, path, AFC_FOPEN_WRONLY, &h), AFC_E_SUCCESS) << path;
        uint32_t written = 0;
        ASSERT_EQ(afc_file_write(afc, h, contents.data(), static_cast<uint32_t>(contents.size()), &written),
                  AFC_E_SUCCESS);
        EXPECT_EQ(written, contents.size());
        ASSERT_EQ(afc_file_close(afc, h), AFC_E_SUCCESS);
    }

    // Reads a whole AFC file, or sets *status to the failure.
    std::string get_file(afc_client_t afc, const char* path, afc_error_t* status = nullptr) {
        uint64_t h = 0;
        afc_error_t rc = afc_file_open(afc, path, AFC_FOPEN_RDONLY, &h);
        if (status) *status = rc;
        if (rc != AFC_E_SUCCESS) return {};
        std::string out;
        char buf[65536];
        for (;;) {
            uint32_t got = 0;
            rc = afc_file_read(afc, h, buf, sizeof(buf), &got);
            if (rc != AFC_E_SUCCESS) {
                if (status) *status = rc;
                break;
            }
            if (got == 0) break;
            out.append(buf, got);
        }
        afc_file_close(afc, h);
        return out;
    }

    static inline std::unique_ptr<TempDir> sample_dir_;  // removed at exit
    static inline bool sample_ok_ = false;
    TempDir dir_;
    std::string image_;
    std::string udid_;
    Simulator sim_;
};

}  // namespace simtest
