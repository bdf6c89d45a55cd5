// Device registry and the service table's listener.
#include "device_monitor.h"

#include <algorithm>
#include <chrono>

#include "log.h"
#include "text.h"

namespace ferrule {
namespace {

// How long a lookup waits for an arrival still being handled: a connect
// sequence is a few lockdown round trips.
constexpr int kArrivalWaitMs = 15000;

// Runs on libimobiledevice's event thread, inside C code: nothing may
// escape. A notification that fails half-way (memory ran out) is dropped;
// the device then stays invisible, as one that could not be connected.
void OnNotifyCallBack(const AMDeviceNotificationInfo* info, void* context) {
    if (!info) return;
    try {
        static_cast<CIOSDeviceMonitor*>(context)->OnNotification(info->device, info->msg);
    } catch (...) {
        Log("OnNotifyCallBack: a notification was dropped\r\n");
    }
}

}  // namespace

CIOSDeviceMonitor& CIOSDeviceMonitor::GetInstance() {
    // Lives until the process ends: the subscription is never cancelled.
    static CIOSDeviceMonitor* monitor = new CIOSDeviceMonitor();
    return *monitor;
}

bool CIOSDeviceMonitor::Initialize() {
    static std::mutex init_mutex;
    std::lock_guard<std::mutex> init_lock(init_mutex);
    if (initialised_) return true;
    Log("CIOSDeviceMonitor 初始化开始\r\n");
    if (!CMobileExportFun::GetInstance().Init()) {
        Log("CIOSDeviceMonitor 调用CMobileExportFun::GetInstance().Init() 失败\r\n");
        return false;
    }
    Log("CIOSDeviceMonitor 调用CMobileExportFun::GetInstance().Init() 成功\r\n");
    if (CMobileExportFun::GetInstance().Ops().AMDeviceNotificationSubscribe(OnNotifyCallBack, 0, 0, this,
                                                                           &subscription_) != 0) {
        Log("CIOSDeviceMonitor 调用CMobileExportFun::GetInstance().AMDeviceNotificationSubscribe() 失败\r\n");
        return false;
    }
    Log("CIOSDeviceMonitor 初始化成功\r\n");
    initialised_ = true;
    return true;
}

int CIOSDeviceMonitor::AddListener(DeviceCallback* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    int number = ++listener_counter_;
    listeners_[number] = listener;
    for (AMDeviceRef ref : arrival_order_) listener->OnDeviceChanged(devices_[ref].get(), kDeviceArrived);
    return number;
}

void CIOSDeviceMonitor::RemoveListener(int number) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(number);
}

bool CIOSDeviceMonitor::WaitForArrival(const std::string& udid, int timeout_ms) {
    if (!initialised_) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (handled_.count(udid)) return false;
    }
    // Asked outside the lock: it is a round trip to usbmuxd.
    if (!CMobileExportFun::GetInstance().Ops().AMDeviceIsListed(udid.c_str())) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return arrival_done_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return handled_.count(udid) > 0; });
}

void CIOSDeviceMonitor::OnNotification(AMDeviceRef device, int code) {
    const MobileOperations& ops = CMobileExportFun::GetInstance().Ops();
    Log("OnNotifyCallBack 收到设备通知 ptr:%x state:%d \r\n",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(device)), code);
    std::string udid = ops.AMDeviceGetIdentifier(device);
    if (code == kNotifyConnected) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (devices_.count(device)) return;  // already connected
            handled_.erase(udid);
        }
        auto ios = std::make_shared<CIOSDevice>(device);
        bool connected = ios->ConnectToDevice();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected) {
            Log("OnNotifyCallBack 收到设备通知 ptr:%x state:%d 连接失败\r\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(device)), code);
        } else {
            devices_[device] = ios;
            arrival_order_.push_back(device);
            for (auto& l : listeners_) l.second->OnDeviceChanged(ios.get(), kDeviceArrived);
        }
        handled_.insert(udid);
        arrival_done_.notify_all();
        // A refused device is destroyed here, outside nothing but this scope.
    } else if (code == kNotifyDisconnected) {
        std::shared_ptr<CIOSDevice> leaving;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handled_.erase(udid);
            auto it = devices_.find(device);
            if (it == devices_.end()) return;
            for (auto& l : listeners_) l.second->OnDeviceChanged(it->second.get(), kDeviceLeaving);
            leaving = it->second;
            devices_.erase(it);
            arrival_order_.erase(std::remove(arrival_order_.begin(), arrival_order_.end(), device),
                                 arrival_order_.end());
        }
        // The registry's reference goes here; a reader still using the
        // device keeps it alive until it returns.
        leaving.reset();
    }
}

DhDeviceMonitor::DhDeviceMonitor() {
    CIOSDeviceMonitor& registry = CIOSDeviceMonitor::GetInstance();
    registry.Initialize();
    number_ = registry.AddListener(this);
}

DhDeviceMonitor::~DhDeviceMonitor() { CIOSDeviceMonitor::GetInstance().RemoveListener(number_); }

void DhDeviceMonitor::OnDeviceChanged(CIOSDevice* device, int event) {
    if (event == kDeviceArrived) {
        devices_.push_back(device);
    } else if (event == kDeviceLeaving) {
        auto it = std::find_if(devices_.begin(), devices_.end(), [&](CIOSDevice* d) {
            return d->unique_device_id() == device->unique_device_id();
        });
        if (it != devices_.end()) devices_.erase(it);
    }
}

std::shared_ptr<CIOSDevice> DhDeviceMonitor::FindLocked(const std::u16string& id) {
    for (CIOSDevice* d : devices_)
        if (d->unique_device_id() == id) return d->shared_from_this();
    return nullptr;
}

std::shared_ptr<CIOSDevice> DhDeviceMonitor::Find(const std::u16string& id) {
    CIOSDeviceMonitor& registry = CIOSDeviceMonitor::GetInstance();
    auto found = registry.WithLock([&] { return FindLocked(id); });
    if (found || id.empty()) return found;
    if (!registry.WaitForArrival(Utf16ToUtf8(id), kArrivalWaitMs)) return nullptr;
    return registry.WithLock([&] { return FindLocked(id); });
}

std::vector<std::u16string> DhDeviceMonitor::Identifiers() {
    return CIOSDeviceMonitor::GetInstance().WithLock([&] {
        std::vector<std::u16string> ids;
        for (CIOSDevice* d : devices_) ids.push_back(d->unique_device_id());
        return ids;
    });
}

}  // namespace ferrule
