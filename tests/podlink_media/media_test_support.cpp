/*
 * Gives each test its own copy of a sample device image, serves it through the simulator and opens
 * a connected operations table on it, then reads the returned lists and the host files behind
 * them. reconnect() uses the table opened by start(), so start() must come first. The list readers
 * share items_of() to find the array and str() to read text. They accept null or wrongly typed
 * nodes and return an empty result, so tests can pass one lookup straight into another.
 */
#include "media_test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace mediatest {

// The device is closed before the service that opened it is freed, and both go before the
// simulator stops. The temporary folders are members, so they are removed only after this body has
// run.
ServedDevice::~ServedDevice()
{
    if (service_) {
        service_->close_device(ops_);
        FreePodDeviceService(service_);
    }
    sim_.stop();
}

namespace {

// The sample image is written once per test program and copied for each
// device: writing it generates keys and a music database, copying is cheap.
const std::string& sample_template()
{
    static simtest::TempDir dir;  // removed at exit
    // Initialised once, so a failure is remembered as an empty string and later calls do not try
    // again.
    static const std::string image =
        simtest::make_sample_image(dir.path() + "/sample") ? dir.path() + "/sample" : std::string();
    return image;
}

const std::string& modern_template()
{
    static simtest::TempDir dir;  // removed at exit
    static const std::string image =
        simtest::make_modern_sample_image(dir.path() + "/modern") ? dir.path() + "/modern" : std::string();
    return image;
}

}  // namespace

bool ServedDevice::start(const std::function<void(const std::string& root)>& customise, SampleKind kind)
{
    const std::string image = images_.path() + "/sample";
    std::error_code ec;
    const std::string& source = kind == SampleKind::Modern ? modern_template() : sample_template();
    if (source.empty()) {
        error_ = kind == SampleKind::Modern ? "devicesim --make-sample-modern failed" : "devicesim --make-sample failed";
        return false;
    }
    // Each device gets its own copy, so customise cannot alter the template other tests copy from.
    fs::copy(source, image, fs::copy_options::recursive, ec);
    if (ec) {
        error_ = "cannot copy the sample image: " + ec.message();
        return false;
    }
    root_ = image + "/root";
    // Runs before the simulator starts, so the device is served with these changes already in
    // place.
    if (customise)
        customise(root_);
    if (!sim_.start({image})) {
        error_ = "devicesim did not start";
        return false;
    }
    const std::string udid = simtest::lockdown_string(image, "UniqueDeviceID");
    service_ = CreatePodDeviceService();
    ops_ = service_ ? service_->open_device(udid.c_str(), "uuid") : nullptr;
    if (!ops_) {
        error_ = "no device table";
        return false;
    }
    const int status = reconnect();
    if (status != POD_CONNECT_READY) {
        error_ = "connect returned " + std::to_string(status);
        return false;
    }
    return true;
}

int ServedDevice::reconnect()
{
    // The first connect uses cache1, the next cache2, so no connection finds files cached by an
    // earlier one.
    const std::string cache = caches_.path() + "/cache" + std::to_string(++generation_);
    std::error_code ec;
    fs::create_directories(cache, ec);
    return ops_->connect(ops_, cache.c_str());
}

std::string str(plist_t dict, const char* key)
{
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::string();
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string out = text ? text : "";
    // libplist allocated this text for the caller; out already holds its own copy.
    PodFreePlistString(text);
    return out;
}

uint64_t uint_of(plist_t dict, const char* key)
{
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
    uint64_t value = 0;
    if (node && plist_get_node_type(node) == PLIST_UINT)
        plist_get_uint_val(node, &value);
    // A missing key and a stored 0 both give 0.
    return value;
}

plist_t items_of(plist_t list)
{
    // The array still belongs to list: callers must not free it or use it after list is freed.
    plist_t node = list && plist_get_node_type(list) == PLIST_DICT ? plist_dict_get_item(list, "item") : nullptr;
    return node && plist_get_node_type(node) == PLIST_ARRAY ? node : nullptr;
}

uint32_t item_count(plist_t list)
{
    plist_t items = items_of(list);
    return items ? plist_array_get_size(items) : 0;
}

std::vector<std::string> item_strings(plist_t list, const char* key)
{
    std::vector<std::string> out;
    plist_t items = items_of(list);
    for (uint32_t i = 0; items && i < plist_array_get_size(items); ++i)
        out.push_back(str(plist_array_get_item(items, i), key));
    return out;
}

plist_t find_item(plist_t list, const char* key, const std::string& value)
{
    plist_t items = items_of(list);
    for (uint32_t i = 0; items && i < plist_array_get_size(items); ++i) {
        plist_t item = plist_array_get_item(items, i);
        // An empty value also matches an item that lacks the key.
        if (str(item, key) == value)
            return item;
    }
    return nullptr;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint64_t file_size(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A missing file gives 0, just like an empty one.
    return ec ? 0 : uint64_t(size);
}

}  // namespace mediatest
