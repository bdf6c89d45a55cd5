// One attached device image: its lockdown values, behaviour switches,
// pairing state, the ports lockdown has handed out and the live service
// connections that end when the device is detached.
//
// Threads: every member is safe from any thread (one mutex per device).
#pragma once

#include "connection.h"
#include "service.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace devicesim {

class SimDevice : public Device {
public:
    // Loads image_dir (lockdown.plist, optional device.plist and
    // pair_record.plist, root/). Returns null and sets *error on failure.
    static std::shared_ptr<SimDevice> load(const std::string& image_dir, std::string* error);
    ~SimDevice() override;

    const std::string& udid() const override { return udid_; }
    const std::string& image_dir() const override { return image_dir_; }
    const std::string& root_dir() const override { return root_dir_; }
    plist_t behaviour(const char* key) const override;
    plist_t lockdown_value(const char* domain, const char* key) const override;
    bool detached() const override;

    // Behaviour switches with their defaults.
    bool behaviour_bool(const char* key, bool fallback) const;
    uint64_t behaviour_uint(const char* key, uint64_t fallback) const;
    std::string behaviour_string(const char* key) const;
    bool refuses_service(const std::string& name) const;
    LinkShape link_shape() const;

    // usbmuxd's DeviceID, > 0 once attached.
    uint32_t device_id() const { return device_id_; }
    void set_device_id(uint32_t id) { device_id_ = id; }

    // Stores a default-domain or domain value for the life of the process.
    void set_lockdown_value(const char* domain, const char* key, plist_t value);

    // DevicePublicKey as PKCS#1 PEM, generated on first use when the image
    // has none.
    std::string device_public_key();

    // Pairing: the HostIDs this device trusts, and the pair record a host
    // holds for it when the image starts paired (null when it does not).
    // initial_pair_record returns a new node the caller frees.
    bool trusts_host(const std::string& host_id) const;
    void trust_host(const std::string& host_id);
    void forget_host(const std::string& host_id);
    plist_t initial_pair_record(const std::string& system_buid);

    // Hands out a fresh port for a started service; take_port returns the
    // service name once and forgets the port ("" for unknown ports).
    uint16_t allocate_port(const std::string& service);
    std::string take_port(uint16_t port);

    // Live connections to this device; detach() aborts them all.
    // add_connection returns false when the device is already detached.
    bool add_connection(Connection* conn);
    void remove_connection(Connection* conn);
    void detach();

private:
    SimDevice() = default;

    std::string udid_, image_dir_, root_dir_;
    uint32_t device_id_ = 0;
    mutable std::mutex mutex_;
    plist_t lockdown_ = nullptr;   // whole lockdown.plist
    plist_t behaviour_ = nullptr;  // device.plist or an empty dictionary
    plist_t pair_record_ = nullptr;
    std::string initial_host_id_;
    std::set<std::string> trusted_hosts_;
    std::map<uint16_t, std::string> ports_;
    uint16_t next_port_ = 49152;
    std::set<Connection*> connections_;
    bool detached_ = false;
    std::shared_ptr<LinkClock> link_clock_ = std::make_shared<LinkClock>();  // shared by every connection
};

// Reads a property list file (XML or binary). Returns a new node the caller
// frees, or null.
plist_t read_plist_file(const std::string& path);
// Writes node as XML; false on failure.
bool write_plist_file(const std::string& path, plist_t node);

}  // namespace devicesim
