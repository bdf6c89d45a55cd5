// Program entry: the two service tables exist before the application object
// (static initialisation) and are released at process exit, device table
// first, then the personal-data table. Neither result is tested here; the
// device model is handed the pointers as they are.
#include "ferrule.h"
#include "podlink.h"

#include "device_slots.h"
#include "transfer_app.h"

namespace {

class ServiceTables {
public:
    ServiceTables()
        : pod_(CreatePodDeviceService()), ferrule_(CreateFerruleService())
    {
        InstallDeviceServices(pod_, ferrule_);
    }
    ~ServiceTables()
    {
        // Close every device table while its service still exists; a slot
        // that a late worker still holds is released without it.
        ReleaseAllSlots();
        InstallDeviceServices(nullptr, nullptr);
        FreePodDeviceService(pod_);
        FreeFerruleService(ferrule_);
    }
    ServiceTables(const ServiceTables&) = delete;
    ServiceTables& operator=(const ServiceTables&) = delete;

private:
    PodDeviceService* pod_;
    FerruleService* ferrule_;
};

ServiceTables service_tables;

} // namespace

wxIMPLEMENT_APP(TransferApp);
