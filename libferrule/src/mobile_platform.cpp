// The device operations of CMobileExportFun over libimobiledevice, libusbmuxd
// and libplist. This is the only file that includes libimobiledevice.
//
// An AMDevice is created the first time usbmuxd announces a UDID and lives
// until the process ends; it holds at most one idevice handle and one
// lockdown client at a time (between AMDeviceConnect and AMDeviceDisconnect),
// guarded by its own mutex so that the event thread and a reader never use
// the lockdown client at once.
#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/notification_proxy.h>
#include <libimobiledevice/service.h>
#include <usbmuxd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mobile_export.h"

namespace ferrule {

// Implements the operation table by wrapping libimobiledevice calls and turning their results into
// the table's return codes. A UDID leads through DeviceFor to one lasting AMDevice; Connect gives
// it a handle and a lockdown client, StartSession opens a session on that client, and services and
// values are then requested through it under the device's mutex. Started services and raw
// connections carry their own idevice handle and are released separately by the caller. Init fills
// the table once and has to run before the operations are used.
struct AMDevice {
    std::string udid;
    std::mutex mutex;
    idevice_t idevice = nullptr;
    lockdownd_client_t lockdown = nullptr;
    // True only between a successful StartSession and the next StopSession or CloseLocked.
    bool session = false;
    // Kept because lockdownd_stop_session needs the id that the start call returned.
    std::string session_id;
};

// Owns its idevice handle, descriptor and notification client, which ServiceRelease frees; device
// is only borrowed. The descriptor says where to connect, and AfcOpen or EnsureProxy makes the
// actual connection later.
struct AMService {
    AMDevice* device = nullptr;
    idevice_t idevice = nullptr;  // own handle: survives the device's reconnects
    lockdownd_service_descriptor_t descriptor = nullptr;
    np_client_t proxy = nullptr;
    AMDNotificationCallback proxy_cb = nullptr;
    void* proxy_context = nullptr;
};

// Owns both handles. The client runs over idevice, so it is freed first.
struct AMDServiceConnection {
    idevice_t idevice = nullptr;
    service_client_t client = nullptr;
};

// The client is built on the idevice handle of the AMService it was opened from, so it must be
// closed before that service is released.
struct AFCConnection {
    afc_client_t client = nullptr;
};

// pairs is a flat, null-terminated array of key, value, key, value; next is the index of the next
// key and so advances by two.
struct AFCKeyValueReader {
    char** pairs = nullptr;
    size_t next = 0;
};

namespace {

constexpr const char* kLabel = "ferrule";
// A receive waits this long for the device before the stream counts as ended.
constexpr unsigned kReceiveTimeoutMs = 60000;

// Guards the map only; the state inside an AMDevice has its own mutex.
std::mutex g_devices_mutex;
// Allocated once and not deleted, so device references stay valid even while static objects are
// being destroyed at exit.
std::map<std::string, std::unique_ptr<AMDevice>>& Devices() {
    static auto* devices = new std::map<std::string, std::unique_ptr<AMDevice>>();
    return *devices;
}

// Indexing the map inserts an empty slot for a new UDID, which is then filled. The unique_ptr
// keeps the device's address fixed however the map grows, so the raw pointer can be handed out.
AMDevice* DeviceFor(const char* udid) {
    std::lock_guard<std::mutex> lock(g_devices_mutex);
    auto& slot = Devices()[udid];
    if (!slot) {
        slot = std::make_unique<AMDevice>();
        slot->udid = udid;
    }
    return slot.get();
}

// Carries callback and context together through the single user_data pointer that libimobiledevice
// offers.
struct Subscription {
    AMDeviceNotificationCallback cb;
    void* context;
};

void OnIdeviceEvent(const idevice_event_t* event, void* user_data) {
    auto* sub = static_cast<Subscription*>(user_data);
    // A device reached over the network produces events as well; only those that came through
    // usbmuxd as a USB connection go on.
    if (!event || !event->udid || event->conn_type != CONNECTION_USBMUXD) return;
    int msg = 0;
    if (event->event == IDEVICE_DEVICE_ADD)
        msg = kNotifyConnected;
    else if (event->event == IDEVICE_DEVICE_REMOVE)
        msg = kNotifyDisconnected;
    else
        return;
    // Called from libimobiledevice's C thread: nothing may escape.
    try {
        // info lives on this stack frame, so the callback must copy what it wants to keep. The
        // device reference inside it stays valid.
        AMDeviceNotificationInfo info{DeviceFor(event->udid), msg};
        sub->cb(&info, sub->context);
    } catch (...) {
    }
}

int NotificationSubscribe(AMDeviceNotificationCallback cb, unsigned, unsigned, void* context,
                          AMDeviceNotificationHandle* handle) {
    if (!cb) return 1;
    // libimobiledevice keeps one subscriber; the registry subscribes once.
    auto* sub = new Subscription{cb, context};
    // On success the subscription has to stay allocated, because later events still point to it;
    // it is deleted only when no event can arrive.
    if (idevice_event_subscribe(OnIdeviceEvent, sub) != IDEVICE_E_SUCCESS) {
        delete sub;
        return 1;
    }
    if (handle) *handle = sub;
    return 0;
}

// The caller must hold d->mutex. The lockdown client is freed before the idevice handle it was
// created on, and both pointers are reset, so a second call does nothing.
void CloseLocked(AMDevice* d) {
    if (d->lockdown) lockdownd_client_free(d->lockdown);
    d->lockdown = nullptr;
    d->session = false;
    d->session_id.clear();
    if (d->idevice) idevice_free(d->idevice);
    d->idevice = nullptr;
}

// Closes any earlier connection first, so connecting twice leaks nothing but does end an open
// session. After a failure both handles are null again.
int Connect(AMDeviceRef d) {
    if (!d) return 1;
    std::lock_guard<std::mutex> lock(d->mutex);
    CloseLocked(d);
    if (idevice_new(&d->idevice, d->udid.c_str()) != IDEVICE_E_SUCCESS) {
        d->idevice = nullptr;
        return 1;
    }
    if (lockdownd_client_new(d->idevice, &d->lockdown, kLabel) != LOCKDOWN_E_SUCCESS) {
        d->lockdown = nullptr;
        CloseLocked(d);
        return 1;
    }
    return 0;
}

// Also succeeds when nothing was open; only a null reference gives 1.
int Disconnect(AMDeviceRef d) {
    if (!d) return 1;
    std::lock_guard<std::mutex> lock(d->mutex);
    CloseLocked(d);
    return 0;
}

// The HostID of the device's pair record kept by usbmuxd, or empty.
std::string PairHostId(const std::string& udid) {
    char* data = nullptr;
    uint32_t size = 0;
    if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) < 0 || !data) return std::string();
    plist_t record = nullptr;
    // Pair records come as binary or XML plists. The first eight bytes tell them apart, and the
    // size is tested first so that memcmp does not read past a shorter buffer.
    if (size >= 8 && memcmp(data, "bplist00", 8) == 0)
        plist_from_bin(data, size, &record);
    else
        plist_from_xml(data, size, &record);
    free(data);
    std::string host_id;
    // The node belongs to record, so the text is copied into host_id before record is freed.
    plist_t node = record ? plist_dict_get_item(record, "HostID") : nullptr;
    if (node && plist_get_node_type(node) == PLIST_STRING) {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        if (s) host_id = s;
        free(s);
    }
    plist_free(record);
    return host_id;
}

// Asks usbmuxd for the record and does not talk to the device. A record without a HostID counts as
// unpaired, since StartSession could not use it.
int IsPaired(AMDeviceRef d) { return d && !PairHostId(d->udid).empty() ? 1 : 0; }

// Devices before system 7 check the pairing explicitly; later ones do it as
// part of StartSession.
int ValidatePairing(AMDeviceRef d) {
    if (!d) return 1;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Needs the lockdown client, so Connect must come first.
    if (!d->lockdown) return 1;
    plist_t version = nullptr;
    lockdownd_get_value(d->lockdown, nullptr, "ProductVersion", &version);
    int major = 0;
    if (version && plist_get_node_type(version) == PLIST_STRING) {
        char* s = nullptr;
        plist_get_string_val(version, &s);
        if (s) major = atoi(s);
        free(s);
    }
    plist_free(version);
    // "7.1.2" parses to 7 and passes without an exchange. A version that cannot be read leaves
    // major at 0 and therefore takes the explicit check.
    if (major >= 7) return 0;
    return lockdownd_validate_pair(d->lockdown, nullptr) == LOCKDOWN_E_SUCCESS ? 0 : 1;
}

int StartSession(AMDeviceRef d) {
    if (!d) return 1;
    // Read before the lock is taken, so the mutex is not held during the exchange with usbmuxd.
    std::string host_id = PairHostId(d->udid);
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->lockdown || host_id.empty()) return 1;
    char* session_id = nullptr;
    lockdownd_error_t err = lockdownd_start_session(d->lockdown, host_id.c_str(), &session_id, nullptr);
    d->session = err == LOCKDOWN_E_SUCCESS;
    d->session_id = session_id ? session_id : "";
    free(session_id);
    return d->session ? 0 : 1;
}

int StopSession(AMDeviceRef d) {
    if (!d) return 1;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Having no open session is reported as 1, the same as a failed stop.
    if (!d->lockdown || !d->session) return 1;
    // The session state is cleared before the request, so the device counts as having no session
    // even if the stop fails. The id is moved out first because the request still needs it.
    d->session = false;
    std::string id;
    id.swap(d->session_id);
    return lockdownd_stop_session(d->lockdown, id.c_str()) == LOCKDOWN_E_SUCCESS ? 0 : 1;
}

// Starts a service over the open session; the descriptor belongs to the caller.
bool StartLocked(AMDevice* d, const char* name, lockdownd_service_descriptor_t* descriptor) {
    // The caller must hold d->mutex, as the lockdown client is used here.
    if (!d->lockdown || !name) return false;
    *descriptor = nullptr;
    // A success that delivers no descriptor is treated as a failure, so true guarantees a usable
    // pointer.
    if (lockdownd_start_service(d->lockdown, name, descriptor) != LOCKDOWN_E_SUCCESS || !*descriptor) {
        if (*descriptor) lockdownd_service_descriptor_free(*descriptor);
        *descriptor = nullptr;
        return false;
    }
    return true;
}

// Works in two steps: the descriptor is requested under the device lock, then a separate idevice
// handle is opened outside it. The output is written only on success.
int StartService(AMDeviceRef d, const char* name, AMService** out, void*) {
    if (!d || !out) return 1;
    lockdownd_service_descriptor_t descriptor = nullptr;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!StartLocked(d, name, &descriptor)) return 1;
    }
    idevice_t idevice = nullptr;
    if (idevice_new(&idevice, d->udid.c_str()) != IDEVICE_E_SUCCESS) {
        lockdownd_service_descriptor_free(descriptor);
        return 1;
    }
    auto* service = new AMService();
    service->device = d;
    service->idevice = idevice;
    service->descriptor = descriptor;
    *out = service;
    return 0;
}

// Frees the notification client first, because its callback receives this service and it runs over
// the idevice handle. File connections opened from the service are not tracked here and must be
// closed beforehand.
void ServiceRelease(AMService* service) {
    if (!service) return;
    if (service->proxy) np_client_free(service->proxy);
    if (service->descriptor) lockdownd_service_descriptor_free(service->descriptor);
    if (service->idevice) idevice_free(service->idevice);
    delete service;
}

// Unlike StartService, this connects at once and returns a raw stream instead of a handle to open
// later.
int SecureStartService(AMDeviceRef d, const char* name, void*, AMDServiceConnection** out) {
    if (!d || !out) return 1;
    lockdownd_service_descriptor_t descriptor = nullptr;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!StartLocked(d, name, &descriptor)) return 1;
    }
    auto connection = std::make_unique<AMDServiceConnection>();
    int rc = 1;
    if (idevice_new(&connection->idevice, d->udid.c_str()) == IDEVICE_E_SUCCESS &&
        service_client_new(connection->idevice, descriptor, &connection->client) == SERVICE_E_SUCCESS) {
        rc = 0;
    }
    // The descriptor is needed only to make the connection, so it is freed on success and failure
    // alike.
    lockdownd_service_descriptor_free(descriptor);
    if (rc != 0) {
        if (connection->client) service_client_free(connection->client);
        if (connection->idevice) idevice_free(connection->idevice);
        return 1;
    }
    *out = connection.release();
    return 0;
}

// Repeats until everything is sent, since one call may take only part: with length 10 and 6 bytes
// accepted, the next call starts at offset 6 with 4 left. A step that sends nothing counts as
// failure, which keeps the loop from spinning.
int ServiceSend(AMDServiceConnection* c, const void* bytes, uint32_t length) {
    if (!c || !c->client) return -1;
    uint32_t sent = 0;
    while (sent < length) {
        uint32_t n = 0;
        if (service_send(c->client, static_cast<const char*>(bytes) + sent, length - sent, &n) !=
                SERVICE_E_SUCCESS ||
            n == 0)
            return -1;
        sent += n;
    }
    return static_cast<int>(sent);
}

// Makes a single receive, which may return fewer bytes than asked for, so callers repeat it to
// read a whole stream. Timeout, end of stream and error all give -1.
int ServiceReceive(AMDServiceConnection* c, void* buffer, uint32_t length) {
    if (!c || !c->client || length == 0) return -1;
    uint32_t received = 0;
    service_error_t err = service_receive_with_timeout(c->client, static_cast<char*>(buffer), length,
                                                       &received, kReceiveTimeoutMs);
    if (err != SERVICE_E_SUCCESS || received == 0) return -1;
    return static_cast<int>(received);
}

void ServiceInvalidate(AMDServiceConnection* c) {
    if (!c) return;
    if (c->client) service_client_free(c->client);
    if (c->idevice) idevice_free(c->idevice);
    delete c;
}

// The service keeps ownership of its descriptor and idevice handle; the new connection owns only
// the client.
int AfcOpen(AMService* service, unsigned, AFCConnection** out) {
    if (!service || !out) return 1;
    afc_client_t client = nullptr;
    if (afc_client_new(service->idevice, service->descriptor, &client) != AFC_E_SUCCESS) return 1;
    *out = new AFCConnection{client};
    return 0;
}

void AfcClose(AFCConnection* c) {
    if (!c) return;
    if (c->client) afc_client_free(c->client);
    delete c;
}

int AfcDeviceInfoOpen(AFCConnection* c, AFCKeyValueReader** out) {
    if (!c || !out) return 1;
    char** pairs = nullptr;
    // On success the array belongs to the reader, which frees it in AfcKeyValueClose.
    if (afc_get_device_info(c->client, &pairs) != AFC_E_SUCCESS || !pairs) return 1;
    *out = new AFCKeyValueReader{pairs, 0};
    return 0;
}

int AfcKeyValueRead(AFCKeyValueReader* r, const char** key, const char** value) {
    *key = nullptr;
    *value = nullptr;
    // With {"Model", "X", null}, the first call returns the pair and moves next to 2; the second
    // finds null there and returns two nulls. next then stays put, so further calls also report
    // the end. A key without a value ends the walk too.
    if (!r || !r->pairs || !r->pairs[r->next] || !r->pairs[r->next + 1]) return 0;
    *key = r->pairs[r->next];
    *value = r->pairs[r->next + 1];
    r->next += 2;
    return 0;
}

void AfcKeyValueClose(AFCKeyValueReader* r) {
    if (!r) return;
    // Frees the strings along with the array, so pointers handed out by AfcKeyValueRead end here.
    afc_dictionary_free(r->pairs);
    delete r;
}

plist_t CopyValue(AMDeviceRef d, const char* domain, const char* key) {
    if (!d) return nullptr;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->lockdown) return nullptr;
    plist_t value = nullptr;
    // An empty domain is passed on as null, which lockdown takes as the default domain.
    if (lockdownd_get_value(d->lockdown, domain && *domain ? domain : nullptr, key, &value) !=
        LOCKDOWN_E_SUCCESS) {
        plist_free(value);
        return nullptr;
    }
    return value;
}

// Creates the client on first use and keeps it, so observing and listening share one connection.
bool EnsureProxy(AMService* service) {
    if (service->proxy) return true;
    return np_client_new(service->idevice, service->descriptor, &service->proxy) == NP_E_SUCCESS;
}

int ObserveNotification(AMService* service, const char* name) {
    if (!service || !name || !EnsureProxy(service)) return 1;
    return np_observe_notification(service->proxy, name) == NP_E_SUCCESS ? 0 : 1;
}

// Passes the library's callback on to the one stored in the service, with its own context.
void OnProxyNotification(const char* name, void* user_data) {
    auto* service = static_cast<AMService*>(user_data);
    if (service->proxy_cb) service->proxy_cb(name, service->proxy_context);
}

int ListenForNotifications(AMService* service, AMDNotificationCallback cb, void* context) {
    if (!service || !EnsureProxy(service)) return 1;
    // Callback and context are stored before registration, because a notification may arrive on
    // another thread as soon as it is done.
    service->proxy_cb = cb;
    service->proxy_context = context;
    return np_set_notify_callback(service->proxy, OnProxyNotification, service) == NP_E_SUCCESS ? 0 : 1;
}

// The pointer stays valid because a device is not deleted and its udid is set only on creation. A
// null reference gives an empty string.
const char* GetIdentifier(AMDeviceRef d) { return d ? d->udid.c_str() : ""; }

// Asks usbmuxd afresh and touches no AMDevice, so it needs no device lock. A failed query counts
// as not listed, and network entries with the same UDID are passed over.
bool IsListed(const char* udid) {
    if (!udid) return false;
    idevice_info_t* list = nullptr;
    int count = 0;
    if (idevice_get_device_list_extended(&list, &count) != IDEVICE_E_SUCCESS) return false;
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = list[i]->conn_type == CONNECTION_USBMUXD && list[i]->udid && strcmp(list[i]->udid, udid) == 0;
    idevice_device_list_extended_free(list);
    return found;
}

}  // namespace

// Sets every pointer of MobileOperations. An operation added to the struct must be assigned here
// too, or it stays null in the zero-initialised table.
void BindPlatformOperations(MobileOperations* ops) {
    ops->AMDeviceNotificationSubscribe = NotificationSubscribe;
    ops->AMDeviceConnect = Connect;
    ops->AMDeviceDisconnect = Disconnect;
    ops->AMDeviceIsPaired = IsPaired;
    ops->AMDeviceValidatePairing = ValidatePairing;
    ops->AMDeviceStartSession = StartSession;
    ops->AMDeviceStopSession = StopSession;
    ops->AMDeviceStartService = StartService;
    ops->AMDeviceSecureStartService = SecureStartService;
    ops->AMDServiceConnectionSend = ServiceSend;
    ops->AMDServiceConnectionReceive = ServiceReceive;
    ops->AMDServiceConnectionInvalidate = ServiceInvalidate;
    ops->AMDServiceRelease = ServiceRelease;
    ops->AFCConnectionOpen = AfcOpen;
    ops->AFCConnectionClose = AfcClose;
    ops->AFCDeviceInfoOpen = AfcDeviceInfoOpen;
    ops->AFCKeyValueRead = AfcKeyValueRead;
    ops->AFCKeyValueClose = AfcKeyValueClose;
    ops->AMDeviceCopyValue = CopyValue;
    ops->AMDObserveNotification = ObserveNotification;
    ops->AMDListenForNotifications = ListenForNotifications;
    ops->AMDeviceGetIdentifier = GetIdentifier;
    ops->AMDeviceIsListed = IsListed;
}

// The instance is not deleted, so destructors that run at exit can still call through the table.
CMobileExportFun& CMobileExportFun::GetInstance() {
    static CMobileExportFun* instance = new CMobileExportFun();
    return *instance;
}

// Repeated calls return early, so the table is not rewritten while others read it. Ops() takes no
// lock, so Init must have finished before other threads use the table.
bool CMobileExportFun::Init() {
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> lock(init_mutex);
    if (initialised_) return true;
    BindPlatformOperations(&ops_);
    initialised_ = true;
    return true;
}

}  // namespace ferrule
