/*
 * Builds device images for the suites and runs the fixture around them. One sample image is copied
 * under a new UDID and customised, then the simulator serves it and an AFC table is opened with
 * the recorder as user data. Changes to the image belong before the simulator's start. The other
 * helpers write behaviour settings or handle host files and report failure as false, empty or
 * zero.
 */
#include "podlink_test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace podtest {
namespace {

// The sample device is written once per test program and copied per image.
const std::string& sample_image()
{
    // Static, so the sample stays available to later tests. A failed write leaves image empty and
    // the next call tries again.
    static simtest::TempDir dir;
    static std::string image;
    if (image.empty()) {
        std::string candidate = dir.path() + "/sample";
        if (simtest::make_sample_image(candidate))
            image = candidate;
    }
    return image;
}

}  // namespace

// For n = 1 this gives 5eed0001, then 31 zeros and a 1: 8 + 32 = 40 characters, plus the
// terminator in buf.
std::string test_udid(int n)
{
    char buf[41];
    std::snprintf(buf, sizeof buf, "%08x%032x", 0x5eed0000u + static_cast<unsigned>(n), n);
    return std::string(buf, 40);
}

std::string make_image(const std::string& parent, const std::string& name, const std::string& udid)
{
    const std::string& sample = sample_image();
    if (sample.empty())
        return "";
    return simtest::copy_image(sample, parent, name, udid);
}

void set_behaviour_int(const std::string& image, const char* key, int64_t value)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key, plist_new_uint(static_cast<uint64_t>(value)));
    simtest::write_behaviour(image, dict);
    plist_free(dict);
}

void set_behaviour_bool(const std::string& image, const char* key, bool value)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key, plist_new_bool(value ? 1 : 0));
    simtest::write_behaviour(image, dict);
    plist_free(dict);
}

void set_refused_services(const std::string& image, const std::vector<std::string>& services)
{
    plist_t dict = plist_new_dict();
    plist_t list = plist_new_array();
    for (const std::string& s : services)
        plist_array_append_item(list, plist_new_string(s.c_str()));
    plist_dict_set_item(dict, "RefuseServices", list);
    simtest::write_behaviour(image, dict);
    plist_free(dict);
}

bool write_file(const std::string& path, const std::string& data)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

uint64_t file_size(const std::string& path)
{
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

std::string pattern_bytes(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    // Xorshift state: 0 would stay 0 for good, and the + 1 makes seed 0 start at 1. With one seed,
    // a shorter result is a prefix of a longer one.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

int ProgressRecorder::callback(uint64_t total, uint64_t done, int finished, void* user_data)
{
    // Folder walks poll with a null pointer; the recorder then is unknown.
    ProgressRecorder* self = static_cast<ProgressRecorder*>(user_data);
    if (!self)
        return 0;
    self->calls.push_back({total, done, finished, user_data});
    // The call is stored before it is answered, so cancel_at = 0 stops with one call recorded. The
    // default SIZE_MAX matches no call.
    return self->calls.size() - 1 == self->cancel_at ? 1 : 0;
}

void DeviceFixture::SetUp()
{
    udid_ = test_udid(1);
    image_ = make_image(dir_.path(), "device", udid_);
    if (image_.empty())
        GTEST_SKIP() << "the sample device image could not be written (devicesim --make-sample)";
    root_ = image_ + "/root";
    customise(image_);
    // A failed ASSERT in customise() returns from that function alone, so SetUp has to stop
    // itself.
    if (HasFatalFailure())
        return;
    if (!sim_.start({image_}))
        GTEST_SKIP() << "devicesim did not start";
    service_ = CreatePodDeviceService();
    ASSERT_NE(service_, nullptr);
    ops_ = service_->open_device(udid_.c_str(), "uuid");
    ops_->user_data = &recorder_;
}

void DeviceFixture::TearDown()
{
    // service_ is still null after a skipped SetUp. Otherwise the table is closed while the
    // simulator still runs.
    if (service_) {
        service_->close_device(ops_);
        FreePodDeviceService(service_);
    }
    sim_.stop();
}

}  // namespace podtest
