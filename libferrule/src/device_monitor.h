// The process-wide device registry (CIOSDeviceMonitor) fed by arrival and
// departure notifications, its listener interface (DeviceCallback) and the
// service table's listener (DhDeviceMonitor).
//
// Threads: notifications arrive on libimobiledevice's event thread, one at a
// time; a device's connect sequence runs there before the registry lock is
// taken. One lock (the registry lock) guards the device map, the listener
// map and every listener's device list; listeners are called with it held.
//
// Lifetime: the registry owns each CIOSDevice through a shared pointer; a
// reader that found a device holds its own reference, so a departure during
// a read only drops the registry's reference.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ios_device.h"

namespace ferrule {

enum : int { kDeviceArrived = 1, kDeviceLeaving = 2 };

class DeviceCallback {
public:
    // event 1: device arrived and is connected; event 2: it is leaving and
    // the registry drops it after this call. Called with the registry lock held.
    virtual void OnDeviceChanged(CIOSDevice* device, int event) = 0;
    virtual ~DeviceCallback() = default;
};

class CIOSDeviceMonitor {
public:
    static CIOSDeviceMonitor& GetInstance();

    // Binds the platform and subscribes once; false when either fails (a
    // later call tries again).
    bool Initialize();
    // Registers a listener and tells it about the devices already connected
    // (in arrival order). Returns its number (1 for the first).
    int AddListener(DeviceCallback* listener);
    void RemoveListener(int number);

    // Runs f with the registry lock held.
    template <typename F>
    auto WithLock(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

    // Waits, at most timeout_ms, while usbmuxd lists udid and its arrival has
    // not been handled yet. True when it waited and the arrival completed.
    bool WaitForArrival(const std::string& udid, int timeout_ms);

    // Notification entry point (also used by tests of the registry).
    void OnNotification(AMDeviceRef device, int code);

private:
    CIOSDeviceMonitor() = default;

    std::mutex mutex_;  // the registry lock
    std::condition_variable arrival_done_;
    std::map<AMDeviceRef, std::shared_ptr<CIOSDevice>> devices_;
    std::vector<AMDeviceRef> arrival_order_;
    std::map<int, DeviceCallback*> listeners_;
    int listener_counter_ = 0;
    std::atomic<bool> initialised_{false};
    AMDeviceNotificationHandle subscription_ = nullptr;
    // UDIDs whose latest arrival has been handled (connected or refused).
    std::set<std::string> handled_;
};

class DhDeviceMonitor : public DeviceCallback {
public:
    DhDeviceMonitor();
    ~DhDeviceMonitor() override;
    void OnDeviceChanged(CIOSDevice* device, int event) override;

    // The first device whose UDID equals id exactly, or null; the reference
    // keeps it alive for the caller. Waits (bounded) for an arrival of id
    // that is still being handled.
    std::shared_ptr<CIOSDevice> Find(const std::u16string& id);
    // UDIDs in arrival order.
    std::vector<std::u16string> Identifiers();

private:
    std::shared_ptr<CIOSDevice> FindLocked(const std::u16string& id);

    int number_ = 0;
    std::vector<CIOSDevice*> devices_;
};

}  // namespace ferrule
