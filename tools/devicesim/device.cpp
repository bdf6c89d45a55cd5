// Device images: loading, values, pairing state, ports and connections.
#include "device.h"

#include "pairing.h"
#include "plist_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace devicesim {

// Null stands for a file that can't be opened, is empty, is over 64 MiB or doesn't parse. The size
// limit also keeps the length within the uint32_t that plist_from_memory takes.
plist_t read_plist_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    if (data.empty() || data.size() > 64u * 1024 * 1024) return nullptr;
    plist_t node = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &node);
    return node;
}

bool write_plist_file(const std::string& path, plist_t node) {
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(node, &xml, &len);
    if (!xml) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(xml, len);
    free(xml);
    // The flush brings out write errors still hidden in the buffer. A file that could not be
    // opened also ends up false here, since the stream stays in its failed state.
    return static_cast<bool>(out.flush());
}

std::shared_ptr<SimDevice> SimDevice::load(const std::string& image_dir, std::string* error) {
    char resolved[PATH_MAX];
    if (!realpath(image_dir.c_str(), resolved)) {
        *error = "image folder not found: " + image_dir;
        return nullptr;
    }
    // The constructor is private, so make_shared can't be used. On each early return below, this
    // pointer is the only owner, and the destructor frees whatever plists were loaded by then.
    std::shared_ptr<SimDevice> dev(new SimDevice());
    dev->image_dir_ = resolved;
    dev->root_dir_ = dev->image_dir_ + "/root";
    struct stat st;
    if (stat(dev->root_dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "image has no root/ folder: " + dev->image_dir_;
        return nullptr;
    }
    // root_dir must be free of symlinks so that confinement checks compare
    // like with like.
    if (realpath(dev->root_dir_.c_str(), resolved)) dev->root_dir_ = resolved;

    dev->lockdown_ = read_plist_file(dev->image_dir_ + "/lockdown.plist");
    if (!dev->lockdown_ || plist_get_node_type(dev->lockdown_) != PLIST_DICT) {
        *error = "image has no readable lockdown.plist dictionary: " + dev->image_dir_;
        return nullptr;
    }
    dev->udid_ = string_of(plist_dict_get_item(dev->lockdown_, "UniqueDeviceID"));
    if (dev->udid_.empty()) {
        *error = "lockdown.plist has no UniqueDeviceID: " + dev->image_dir_;
        return nullptr;
    }
    std::string behaviour_path = dev->image_dir_ + "/device.plist";
    // A missing device.plist means defaults throughout, but one that exists and can't be read as a
    // dictionary fails the load, so a broken test setup doesn't pass unnoticed as a default
    // device.
    if (access(behaviour_path.c_str(), F_OK) == 0) {
        dev->behaviour_ = read_plist_file(behaviour_path);
        if (!dev->behaviour_ || plist_get_node_type(dev->behaviour_) != PLIST_DICT) {
            *error = "device.plist is not a dictionary: " + dev->image_dir_;
            return nullptr;
        }
    } else {
        dev->behaviour_ = plist_new_dict();
    }

    // When the image starts unpaired, initial_host_id_ stays empty, and initial_pair_record takes
    // that as its sign to return null.
    if (dev->behaviour_bool("Paired", true)) {
        plist_t record = read_plist_file(dev->image_dir_ + "/pair_record.plist");
        if (record && plist_get_node_type(record) == PLIST_DICT &&
            !string_of(plist_dict_get_item(record, "HostID")).empty()) {
            dev->pair_record_ = record;
            dev->initial_host_id_ = string_of(plist_dict_get_item(record, "HostID"));
        } else {
            plist_free(record);
            // Only the HostID is chosen now; the record for it is built on the first call of
            // initial_pair_record, which needs the device's public key.
            dev->initial_host_id_ = random_uuid();
        }
        // A handset that was reset (or told to forget its computers) no
        // longer knows the HostID of the record the host still keeps.
        if (!dev->behaviour_bool("HostIDRefused", false)) dev->trusted_hosts_.insert(dev->initial_host_id_);
    }
    return dev;
}

SimDevice::~SimDevice() {
    plist_free(lockdown_);
    plist_free(behaviour_);
    plist_free(pair_record_);
}

// The node returned still belongs to behaviour_, so callers must not free it, and it lives only as
// long as the device. The lock is taken here, so the behaviour_* helpers must not be called with
// mutex_ held: it is not recursive.
plist_t SimDevice::behaviour(const char* key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plist_dict_get_item(behaviour_, key);
}

bool SimDevice::behaviour_bool(const char* key, bool fallback) const {
    plist_t node = behaviour(key);
    if (!node) return fallback;
    if (plist_get_node_type(node) == PLIST_BOOLEAN) {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b != 0;
    }
    // Integers work as switches too: 0 is false and anything else true. Other types, such as the
    // string "true", give the fallback.
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return v != 0;
    }
    return fallback;
}

uint64_t SimDevice::behaviour_uint(const char* key, uint64_t fallback) const {
    plist_t node = behaviour(key);
    if (!node || plist_get_node_type(node) != PLIST_UINT) return fallback;
    uint64_t v = 0;
    plist_get_uint_val(node, &v);
    return v;
}

std::string SimDevice::behaviour_string(const char* key) const { return string_of(behaviour(key)); }

// A missing or non-array RefuseServices refuses nothing, and names must match exactly.
bool SimDevice::refuses_service(const std::string& name) const {
    plist_t list = behaviour("RefuseServices");
    if (!list || plist_get_node_type(list) != PLIST_ARRAY) return false;
    for (uint32_t i = 0; i < plist_array_get_size(list); i++) {
        if (string_of(plist_array_get_item(list, i)) == name) return true;
    }
    return false;
}

LinkShape SimDevice::link_shape() const {
    LinkShape shape;
    shape.latency_us = behaviour_uint("LinkLatencyMicroseconds", 0);
    shape.bytes_per_second = behaviour_uint("LinkBytesPerSecond", 0);
    shape.split_bytes = behaviour_uint("SplitWritesBytes", 0);
    // Shapes from one device point to the same clock, so its connections share the bandwidth cap.
    // With a clock each, every connection would get the full rate.
    shape.clock = link_clock_;
    return shape;
}

// A null or empty domain means the top level of lockdown.plist, and a null key asks for the whole
// dictionary. The result is a copy the caller frees, since set_lockdown_value may replace the
// original as soon as the lock is released.
plist_t SimDevice::lockdown_value(const char* domain, const char* key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    plist_t dict = lockdown_;
    bool default_domain = !domain || !*domain;
    if (!default_domain) {
        plist_t domains = plist_dict_get_item(lockdown_, "Domains");
        dict = domains ? plist_dict_get_item(domains, domain) : nullptr;
        if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    }
    if (key) {
        plist_t v = plist_dict_get_item(dict, key);
        // "Domains" is where the named domains are kept, not a value of the default domain, so it
        // is hidden here and removed from the whole-dictionary copy below.
        if (!v || (default_domain && std::string(key) == "Domains")) return nullptr;
        return plist_copy(v);
    }
    plist_t copy = plist_copy(dict);
    if (default_domain) plist_dict_remove_item(copy, "Domains");
    return copy;
}

void SimDevice::set_lockdown_value(const char* domain, const char* key, plist_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    plist_t dict = lockdown_;
    if (domain && *domain) {
        plist_t domains = plist_dict_get_item(lockdown_, "Domains");
        // Missing levels are created on the way. plist_dict_set_item hands each new dictionary to
        // its parent, so they are freed together with lockdown_.
        if (!domains) {
            domains = plist_new_dict();
            plist_dict_set_item(lockdown_, "Domains", domains);
        }
        dict = plist_dict_get_item(domains, domain);
        if (!dict) {
            dict = plist_new_dict();
            plist_dict_set_item(domains, domain, dict);
        }
    }
    // The tree owns what is put into it, so it gets a copy and the caller keeps value.
    plist_dict_set_item(dict, key, plist_copy(value));
}

bool SimDevice::detached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return detached_;
}

std::string SimDevice::device_public_key() {
    std::lock_guard<std::mutex> lock(mutex_);
    plist_t node = plist_dict_get_item(lockdown_, "DevicePublicKey");
    // A value of another type or with no bytes counts as missing and is replaced by a generated
    // key.
    if (node && plist_get_node_type(node) == PLIST_DATA) {
        char* data = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &data, &len);
        std::string pem(data ? data : "", data ? len : 0);
        free(data);
        if (!pem.empty()) return pem;
    }
    // Generated with the lock held, so two first callers can't end up with different keys. An
    // empty result is not stored, and the next call tries again.
    std::string pem = generate_device_public_key();
    if (!pem.empty()) plist_dict_set_item(lockdown_, "DevicePublicKey", plist_new_data(pem.data(), pem.size()));
    return pem;
}

bool SimDevice::trusts_host(const std::string& host_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trusted_hosts_.count(host_id) != 0;
}

void SimDevice::trust_host(const std::string& host_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    trusted_hosts_.insert(host_id);
}

void SimDevice::forget_host(const std::string& host_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    trusted_hosts_.erase(host_id);
}

plist_t SimDevice::initial_pair_record(const std::string& system_buid) {
    if (initial_host_id_.empty()) return nullptr;
    {
        // This lock must end with the block, because device_public_key locks the same mutex and
        // would otherwise deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (pair_record_) return plist_copy(pair_record_);
    }
    std::string key = device_public_key();
    plist_t record = make_pair_record(key, initial_host_id_, system_buid);
    if (!record) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have stored a record while the lock was free. The first one stored wins,
    // so every caller gets a copy of the same record.
    if (!pair_record_) {
        pair_record_ = record;
    } else {
        plist_free(record);
    }
    return plist_copy(pair_record_);
}

uint16_t SimDevice::allocate_port(const std::string& service) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The range 49152 to 65535 holds 16384 ports, so one call looks at each port at most once,
    // wrapping after 65535.
    for (int tries = 0; tries < 16384; tries++) {
        uint16_t port = next_port_;
        next_port_ = next_port_ >= 65535 ? 49152 : static_cast<uint16_t>(next_port_ + 1);
        // 62078 lies inside the range and is passed over even when no service holds it.
        if (port == 62078 || ports_.count(port)) continue;
        ports_[port] = service;
        return port;
    }
    // No port is left; 0 is never handed out, so callers can test for it.
    return 0;
}

std::string SimDevice::take_port(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(port);
    if (it == ports_.end()) return {};
    // Copied before the erase, which destroys the map entry. Once erased, the port can be handed
    // out again after the counter wraps.
    std::string name = it->second;
    ports_.erase(it);
    return name;
}

bool SimDevice::add_connection(Connection* conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the insert, so a connection is either refused here or already
    // in the set when detach aborts its members.
    if (detached_) return false;
    connections_.insert(conn);
    return true;
}

// Must run before the Connection is destroyed, since the set holds plain pointers that detach
// calls through. It waits while a detach is in progress.
void SimDevice::remove_connection(Connection* conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(conn);
}

void SimDevice::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    detached_ = true;
    // abort only shuts the socket down and doesn't take mutex_, so calling it under the lock can't
    // deadlock. Entries stay in the set until remove_connection.
    for (Connection* c : connections_) c->abort();
}

}  // namespace devicesim
