// CMobileExportFun: the table of device operations the library calls. On this
// platform the operations are our own functions over libimobiledevice,
// libusbmuxd and libplist (mobile_platform.cpp); Init binds them. Every other
// part of the library reaches the device only through this table.
//
// What callers pass and rely on (results as the table fixes them):
//   AMDeviceNotificationSubscribe  0 = subscribed; callback gets {device, 1|2}
//                                  on libimobiledevice's event thread
//   AMDeviceConnect / StartSession 1 = failure, anything else success
//   AMDeviceDisconnect / StopSession 1 = failure
//   AMDeviceIsPaired               non-zero = a pair record exists
//   AMDeviceValidatePairing        0 = pairing valid
//   AMDeviceStartService           0 = started, service handle written
//   AMDeviceSecureStartService     0 = started, service connection written
//   AMDServiceConnectionSend       bytes sent; below the length = failure
//   AMDServiceConnectionReceive    bytes received; below 1 = end or failure
//   AMDServiceConnectionInvalidate ends and frees the connection
//   AFCConnectionOpen              0 = opened
//   AFCDeviceInfoOpen / KeyValueRead / KeyValueClose  walk of device info
//   AMDeviceCopyValue              a plist the caller frees with plist_free, or null
//   AMDObserveNotification / AMDListenForNotifications  0 = registered
//
// Device references are process-lifetime objects keyed by UDID: the same
// device arriving again gets the same reference. Each reference serialises
// the lockdown calls made on it, so the event thread and a reader may use it
// at once.
#pragma once

#include <plist/plist.h>

#include <cstdint>

namespace ferrule {

struct AMDevice;                 // platform device reference
struct AMService;                // started service (lockdown descriptor)
struct AMDServiceConnection;     // raw connection to a started service
struct AFCConnection;            // file-service client
struct AFCKeyValueReader;        // device-information walk
using AMDeviceRef = AMDevice*;

enum : int { kNotifyConnected = 1, kNotifyDisconnected = 2 };

struct AMDeviceNotificationInfo {
    AMDeviceRef device;
    int msg;  // kNotifyConnected or kNotifyDisconnected
};
using AMDeviceNotificationCallback = void (*)(const AMDeviceNotificationInfo* info, void* context);
using AMDeviceNotificationHandle = void*;
using AMDNotificationCallback = void (*)(const char* name, void* context);

struct MobileOperations {
    int (*AMDeviceNotificationSubscribe)(AMDeviceNotificationCallback cb, unsigned, unsigned,
                                         void* context, AMDeviceNotificationHandle* handle);
    int (*AMDeviceConnect)(AMDeviceRef device);
    int (*AMDeviceDisconnect)(AMDeviceRef device);
    int (*AMDeviceIsPaired)(AMDeviceRef device);
    int (*AMDeviceValidatePairing)(AMDeviceRef device);
    int (*AMDeviceStartSession)(AMDeviceRef device);
    int (*AMDeviceStopSession)(AMDeviceRef device);
    int (*AMDeviceStartService)(AMDeviceRef device, const char* name, AMService** service, void*);
    int (*AMDeviceSecureStartService)(AMDeviceRef device, const char* name, void*,
                                      AMDServiceConnection** connection);
    int (*AMDServiceConnectionSend)(AMDServiceConnection* connection, const void* bytes, uint32_t length);
    int (*AMDServiceConnectionReceive)(AMDServiceConnection* connection, void* buffer, uint32_t length);
    void (*AMDServiceConnectionInvalidate)(AMDServiceConnection* connection);
    // Releases a handle from AMDeviceStartService (and its notification client).
    void (*AMDServiceRelease)(AMService* service);
    int (*AFCConnectionOpen)(AMService* service, unsigned, AFCConnection** connection);
    void (*AFCConnectionClose)(AFCConnection* connection);
    int (*AFCDeviceInfoOpen)(AFCConnection* connection, AFCKeyValueReader** reader);
    // Next pair; *key and *value point into the reader (valid until close),
    // both null at the end.
    int (*AFCKeyValueRead)(AFCKeyValueReader* reader, const char** key, const char** value);
    void (*AFCKeyValueClose)(AFCKeyValueReader* reader);
    plist_t (*AMDeviceCopyValue)(AMDeviceRef device, const char* domain, const char* key);
    int (*AMDObserveNotification)(AMService* proxy, const char* name);
    int (*AMDListenForNotifications)(AMService* proxy, AMDNotificationCallback cb, void* context);
    // The UDID under which usbmuxd announced the device; valid for the
    // reference's lifetime.
    const char* (*AMDeviceGetIdentifier)(AMDeviceRef device);
    // True when usbmuxd currently lists a USB device with this UDID.
    bool (*AMDeviceIsListed)(const char* udid);
};

class CMobileExportFun {
public:
    static CMobileExportFun& GetInstance();
    // Binds the operation table; true once bound.
    bool Init();
    const MobileOperations& Ops() const { return ops_; }

private:
    CMobileExportFun() = default;
    MobileOperations ops_{};
    bool initialised_ = false;
};

// Fills ops with the libimobiledevice-backed implementation.
void BindPlatformOperations(MobileOperations* ops);

}  // namespace ferrule
