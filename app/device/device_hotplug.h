// DeviceHotplugWatch: follows usbmuxd's attach and detach events so that the
// windows can detect devices again when a handset is plugged in or removed.
// It keeps the set of attached USB handsets and, on every change, queues a
// wxEVT_THREAD event with id ID_DEVICE_PLUGGED to the worker event target
// (app_events.h). It never starts a detection itself.
//
// Threads: the events arrive on libusbmuxd's listener thread; the set is
// guarded by a mutex. Uses libusbmuxd's context subscription (several
// subscribers may coexist; libimobiledevice's own event subscription keeps
// only one, which the personal-data library holds).
#pragma once

#include <mutex>
#include <set>
#include <string>

struct usbmuxd_subscription_context;

class DeviceHotplugWatch {
public:
    DeviceHotplugWatch() = default;
    DeviceHotplugWatch(const DeviceHotplugWatch&) = delete;
    DeviceHotplugWatch& operator=(const DeviceHotplugWatch&) = delete;
    // Unsubscribes; no event of this watch is delivered after it returns.
    ~DeviceHotplugWatch();

    // Subscribes (once). False when usbmuxd cannot be followed.
    bool Start();
    bool IsStarted() const { return context_ != nullptr; }

    // Identifiers of the USB handsets attached now, as far as the events
    // told. Any thread.
    std::set<std::string> AttachedUdids() const;
    // Number of changes seen so far. Any thread.
    int ChangeCount() const;

    // libusbmuxd's callback (an usbmuxd_event_t and this watch); listener
    // thread.
    static void OnEvent(const void* event, void* user_data);

private:
    void Handle(int type, const std::string& udid, bool usb);

    usbmuxd_subscription_context* context_ = nullptr;
    mutable std::mutex mutex_;
    std::set<std::string> attached_;
    int changes_ = 0;
};
