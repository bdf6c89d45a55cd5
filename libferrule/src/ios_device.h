// CIOSDevice: the library's handle on one connected device. The registry
// creates one per arrival and runs ConnectToDevice on the event thread; the
// readers then start their own services through the device reference.
//
// Threads: ConnectToDevice runs before the device is published; afterwards
// the fields are read-only, and readers use only the reference, the UDID,
// ReStartSession and the service calls of the operation table (each device
// reference serialises its lockdown calls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mobile_export.h"
#include "value.h"

namespace ferrule {

class CIOSDevice : public std::enable_shared_from_this<CIOSDevice> {
public:
    explicit CIOSDevice(AMDeviceRef device);
    virtual ~CIOSDevice();
    CIOSDevice(const CIOSDevice&) = delete;
    CIOSDevice& operator=(const CIOSDevice&) = delete;

    // Validates the pairing, reads the identity values, rejects iPhones and
    // iPods before system 4.2 and leaves a session open with the file
    // service and the notification proxy started.
    bool ConnectToDevice();
    // Stops the session, disconnects and connects again with a new session.
    bool ReStartSession();
    // One lockdown value (empty domain = default domain); false when absent
    // or not representable.
    bool GetValue(const std::u16string& domain, const std::u16string& key, IOSValue* value);
    // Appends everything the file-relay service sends for the user databases
    // to "userdata.gzip" in folder (created 0700 when missing).
    bool RelayUserDatabases(const std::string& folder);

    AMDeviceRef device() const { return device_; }
    const std::u16string& unique_device_id() const { return unique_device_id_; }
    const std::u16string& device_class() const { return device_class_; }
    const std::u16string& product_version() const { return product_version_; }
    int32_t version_number() const { return version_number_; }
    const std::u16string& device_name() const { return device_name_; }
    int64_t total_bytes() const { return total_bytes_; }
    int64_t free_bytes() const { return free_bytes_; }
    bool has_afc2() const { return afc2_connection_ != nullptr; }

    // major * 10 + minor of a version text ("7.1.2" -> 71).
    static int32_t VersionNumber(const std::u16string& version);

private:
    void StartAFCConnection();
    void CloseServices();

    AMDeviceRef device_;
    AFCConnection* afc_connection_ = nullptr;
    AFCConnection* afc2_connection_ = nullptr;
    AMService* afc_service_ = nullptr;
    AMService* afc2_service_ = nullptr;
    AMService* notification_proxy_ = nullptr;
    int64_t total_bytes_ = 0;
    int64_t free_bytes_ = 0;
    std::u16string model_;
    std::u16string product_version_;
    int32_t version_number_ = 0;
    std::u16string device_name_;
    std::u16string unique_device_id_;
    std::u16string serial_number_;
    std::u16string device_class_;
    std::u16string unique_chip_id_;
};

}  // namespace ferrule
