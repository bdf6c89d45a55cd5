// The services devicesim serves through lockdown's StartService, one
// registration per service. A new service adds its source file to
// CMakeLists.txt, declares its function here and registers it below.
#include "service_table.h"

namespace devicesim {

void afc_service(Device& device, Stream& stream);
void file_relay_service(Device& device, Stream& stream);
void mobilesync_service(Device& device, Stream& stream);
void notification_proxy_service(Device& device, Stream& stream);

void register_builtin_services() {
    register_service("com.apple.afc", afc_service);
    register_service("com.apple.mobilesync", mobilesync_service);
    register_service("com.apple.mobile.file_relay", file_relay_service);
    register_service("com.apple.mobile.notification_proxy", notification_proxy_service);
}

}  // namespace devicesim
