// CIOSDevice: connect sequence, session restart and lockdown values.
#include "ios_device.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "log.h"
#include "text.h"

namespace ferrule {
namespace {

// Brings one device from arrival to a usable state through the operation table, which must be
// bound first. ConnectToDevice opens a session, reads capacity over the file service and identity
// values from lockdown, rejects systems that are too old, then closes that session and lets
// StartAFCConnection open the lasting one. The handles live in the object's fields, and a failed
// step just returns, leaving what was opened to CloseServices in the destructor.
const MobileOperations& Ops() { return CMobileExportFun::GetInstance().Ops(); }

// Null, text that starts with no number and out-of-range values give 0; trailing text is ignored,
// so "12x" gives 12. errno is cleared first because strtoll sets it only on failure.
int64_t ParseInt64(const char* text) {
    if (!text) return 0;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE) return 0;
    return v;
}

// Stops at the first non-digit, so "4b" gives 4 and an empty range gives 0. The cut-off keeps the
// result inside int32_t: v is at most 100000000 before a step, hence at most 1000000009 after it.
int32_t LeadingNumber(const std::u16string& s, size_t begin, size_t end) {
    int64_t v = 0;
    for (size_t i = begin; i < end && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        v = v * 10 + (s[i] - u'0');
        if (v > 100000000) break;
    }
    return static_cast<int32_t>(v);
}

void ChipIdText(int64_t v, std::u16string* out) {
    *out = Utf8ToUtf16(std::to_string(v));
}

}  // namespace

CIOSDevice::CIOSDevice(AMDeviceRef device) : device_(device) {}

CIOSDevice::~CIOSDevice() { CloseServices(); }

// Connections close before services because a file client works over the idevice handle its
// service owns. Releasing the proxy also ends its notification client, which holds this object as
// context.
void CIOSDevice::CloseServices() {
    const MobileOperations& ops = Ops();
    if (afc_connection_) ops.AFCConnectionClose(afc_connection_);
    if (afc2_connection_) ops.AFCConnectionClose(afc2_connection_);
    afc_connection_ = afc2_connection_ = nullptr;
    if (afc_service_) ops.AMDServiceRelease(afc_service_);
    if (afc2_service_) ops.AMDServiceRelease(afc2_service_);
    if (notification_proxy_) ops.AMDServiceRelease(notification_proxy_);
    afc_service_ = afc2_service_ = notification_proxy_ = nullptr;
}

// "4.2.1" has dots at 1 and 3 and gives 4 * 10 + 2 = 42; "8" has no dot and gives 80; empty text
// gives 0.
int32_t CIOSDevice::VersionNumber(const std::u16string& version) {
    size_t first = version.find(u'.');
    if (first == std::u16string::npos) return LeadingNumber(version, 0, version.size()) * 10;
    size_t second = version.find(u'.', first + 1);
    if (second == std::u16string::npos) second = version.size();
    return LeadingNumber(version, 0, first) * 10 + LeadingNumber(version, first + 1, second);
}

bool CIOSDevice::ReStartSession() {
    const MobileOperations& ops = Ops();
    // Both results are ignored: on a first connect there is no session to stop, and StopSession
    // then reports 1.
    ops.AMDeviceStopSession(device_);
    ops.AMDeviceDisconnect(device_);
    if (ops.AMDeviceConnect(device_) == 1) {
        Log("CMobileExportFun::GetInstance().AMDeviceConnect\r\n");
        return false;
    }
    if (ops.AMDeviceIsPaired(device_) == 0) return false;
    if (ops.AMDeviceValidatePairing(device_) != 0) return false;
    return ops.AMDeviceStartSession(device_) != 1;
}

bool CIOSDevice::GetValue(const std::u16string& domain, const std::u16string& key, IOSValue* value) {
    std::string d = Utf16ToUtf8(domain);
    std::string k = Utf16ToUtf8(key);
    plist_t node = Ops().AMDeviceCopyValue(device_, d.empty() ? nullptr : d.c_str(), k.c_str());
    if (!node) return false;
    bool ok = ConvertLockdownValue(node, value);
    plist_free(node);
    return ok;
}

bool CIOSDevice::ConnectToDevice() {
    const MobileOperations& ops = Ops();
    Log("ConnectToDevice Enter\r\n");
    if (!ReStartSession()) return false;

    if (ops.AMDeviceStartService(device_, "com.apple.afc", &afc_service_, nullptr) != 0) return false;
    if (ops.AFCConnectionOpen(afc_service_, 0, &afc_connection_) != 0) return false;

    AFCKeyValueReader* reader = nullptr;
    if (ops.AFCDeviceInfoOpen(afc_connection_, &reader) != 0) return false;
    for (;;) {
        const char* key = nullptr;
        const char* value = nullptr;
        ops.AFCKeyValueRead(reader, &key, &value);
        // Key and value point into the reader, so whatever is kept must be converted before
        // AFCKeyValueClose.
        if (!key || !value) break;
        std::string k = key;
        if (k == "FSTotalBytes")
            total_bytes_ = ParseInt64(value);
        else if (k == "FSFreeBytes")
            free_bytes_ = ParseInt64(value);
        else if (k == "Model")
            model_ = Utf8ToUtf16(value);
    }
    ops.AFCKeyValueClose(reader);

    struct {
        const char16_t* key;
        std::u16string* field;
    } strings[] = {{u"ProductVersion", &product_version_},
                   {u"DeviceName", &device_name_},
                   {u"UniqueDeviceID", &unique_device_id_},
                   {u"SerialNumber", &serial_number_},
                   {u"DeviceClass", &device_class_}};
    for (auto& s : strings) {
        IOSValue v;
        // An absent or non-string value leaves the field as it was.
        if (GetValue(u"", s.key, &v) && v.IsString()) *s.field = v.String();
    }
    IOSValue chip;
    if (GetValue(u"", u"UniqueChipID", &chip) && chip.kind() == IOSValue::Kind::Int64)
        ChipIdText(chip.Int64(), &unique_chip_id_);

    version_number_ = VersionNumber(product_version_);
    // 4.1 gives 41 and is rejected, 4.2 gives 42 and passes. An unread version counts as 0, so
    // such an iPhone or iPod is rejected too; other classes skip the test.
    if ((device_class_ == u"iPod" || device_class_ == u"iPhone") && version_number_ < 42) return false;

    // Only the connection goes here; afc_service_ stays set until StartAFCConnection replaces it.
    ops.AFCConnectionClose(afc_connection_);
    afc_connection_ = nullptr;
    if (ops.AMDeviceStopSession(device_) == 1) return false;
    if (ops.AMDeviceDisconnect(device_) == 1) return false;

    StartAFCConnection();
    Log("ConnectToDevice Leave\r\n");
    return true;
}

namespace {
void OnProxyNotification(const char* name, void*) {
    // The name is read and otherwise ignored: nothing here reacts to a
    // sync-cancel request.
    char buffer[260];
    snprintf(buffer, sizeof buffer, "%s", name ? name : "");
}
}  // namespace

void CIOSDevice::StartAFCConnection() {
    const MobileOperations& ops = Ops();
    Log("StartAFCConnection Enter\r\n");
    if (ops.AMDeviceConnect(device_) == 1) {
        Log("CMobileExportFun::GetInstance().AMDeviceConnect\r\n");
        return;
    }
    if (ops.AMDeviceIsPaired(device_) == 0) return;
    if (ops.AMDeviceValidatePairing(device_) != 0) return;
    if (ops.AMDeviceStartSession(device_) == 1) return;

    // The identity walk's service handle is replaced by a fresh one.
    if (afc_service_) ops.AMDServiceRelease(afc_service_);
    // StartService writes the handle only on success, so without this reset a failure would leave
    // CloseServices a pointer that is already released.
    afc_service_ = nullptr;
    if (ops.AMDeviceStartService(device_, "com.apple.afc", &afc_service_, nullptr) != 0) return;
    // This service is optional: when it cannot be started or opened, afc2_connection_ stays null,
    // has_afc2() reports false and the setup continues.
    if (ops.AMDeviceStartService(device_, "com.apple.afc2", &afc2_service_, nullptr) == 0) {
        if (ops.AFCConnectionOpen(afc2_service_, 0, &afc2_connection_) != 0) afc2_connection_ = nullptr;
    } else {
        afc2_service_ = nullptr;
    }
    if (ops.AMDeviceStartService(device_, "com.apple.mobile.notification_proxy", &notification_proxy_,
                                 nullptr) != 0) {
        notification_proxy_ = nullptr;
        Log("CAppleDevice::SyncStart AMDeviceStartService Failed.\r\n");
        return;
    }
    if (ops.AFCConnectionOpen(afc_service_, 0, &afc_connection_) != 0) {
        afc_connection_ = nullptr;
        return;
    }
    // The first of these two calls creates the notification client on the proxy service; the
    // second reuses it.
    if (ops.AMDObserveNotification(notification_proxy_, "com.apple.itunes-client.syncCancelRequest") != 0)
        return;
    if (ops.AMDListenForNotifications(notification_proxy_, OnProxyNotification, this) != 0) return;
    Log("StartAFCConnection Leave\r\n");
}

}  // namespace ferrule
