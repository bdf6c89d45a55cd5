/*
 * Start brings devicesim up before creating and installing the service tables; Stop works
 * backwards, so the slots and tables are gone before the simulator stops.
 */
#include "bench_device.h"

#include "device_slots.h"

#include <cstdio>

namespace bench {

bool ServedDevice::Start(const char* program, const std::string& image, bool with_ferrule)
{
    if (!sim_.start({image})) {
        std::fprintf(stderr, "%s: devicesim did not start\n", program);
        return false;
    }
    pod_ = CreatePodDeviceService();
    ferrule_ = with_ferrule ? CreateFerruleService() : nullptr;
    InstallDeviceServices(pod_, ferrule_);
    installed_ = true;
    return true;
}

void ServedDevice::Stop()
{
    // A Start that failed in sim_.start leaves installed_ false and both pointers null, so just
    // sim_.stop() runs.
    if (installed_) {
        ReleaseAllSlots();
        InstallDeviceServices(nullptr, nullptr);
        installed_ = false;
    }
    if (pod_ != nullptr)
        FreePodDeviceService(pod_);
    pod_ = nullptr;
    if (ferrule_ != nullptr)
        FreeFerruleService(ferrule_);
    ferrule_ = nullptr;
    sim_.stop();
}

}  // namespace bench
