// usbmuxd plug events to queued window events.
#include "device_hotplug.h"

#include "app_events.h"

#include <wx/event.h>

#include <usbmuxd.h>

namespace {

// Turns usbmuxd plug events into queued window events. Start subscribes with the watch as user
// data; each event then passes through this trampoline to OnEvent, which extracts the identifier,
// and on to Handle. Handle updates the attached set under mutex_ and queues ID_DEVICE_PLUGGED only
// when the set changed.
void EventTrampoline(const usbmuxd_event_t* event, void* user_data)
{
    DeviceHotplugWatch::OnEvent(event, user_data);
}

}  // namespace

DeviceHotplugWatch::~DeviceHotplugWatch()
{
    if (context_ != nullptr)
        usbmuxd_events_unsubscribe(context_);
}

bool DeviceHotplugWatch::Start()
{
    // A second subscription would overwrite the context that the destructor needs to unsubscribe.
    if (context_ != nullptr)
        return true;
    usbmuxd_subscription_context_t context = nullptr;
    if (usbmuxd_events_subscribe(&context, EventTrampoline, this) != 0 || context == nullptr)
        return false;
    context_ = context;
    return true;
}

std::set<std::string> DeviceHotplugWatch::AttachedUdids() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
}

int DeviceHotplugWatch::ChangeCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
}

void DeviceHotplugWatch::OnEvent(const void* event, void* user_data)
{
    const auto* usb_event = static_cast<const usbmuxd_event_t*>(event);
    auto* watch = static_cast<DeviceHotplugWatch*>(user_data);
    if (usb_event == nullptr || watch == nullptr)
        return;
    // The identifier is a fixed array; it need not be terminated.
    const char* udid = usb_event->device.udid;
    // Stops at the array's end, so an unterminated identifier is taken whole.
    size_t length = 0;
    while (length < sizeof usb_event->device.udid && udid[length] != '\0')
        ++length;
    watch->Handle(usb_event->event, std::string(udid, length),
                  usb_event->device.conn_type == CONNECTION_TYPE_USB);
}

void DeviceHotplugWatch::Handle(int type, const std::string& udid, bool usb)
{
    if (!usb || udid.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A repeated attach, or a detach for an unknown handset, leaves this false and queues
        // nothing.
        bool changed = false;
        if (type == UE_DEVICE_ADD)
            changed = attached_.insert(udid).second;
        else if (type == UE_DEVICE_REMOVE)
            changed = attached_.erase(udid) > 0;
        if (!changed)
            return;
        ++changes_;
    }
    // Queued after the mutex is released, so AttachedUdids is not held up meanwhile.
    QueueToWorkerEventTarget(new wxThreadEvent(wxEVT_THREAD, ID_DEVICE_PLUGGED));
}
