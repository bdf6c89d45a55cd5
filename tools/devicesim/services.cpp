// The services devicesim serves through lockdown's StartService, one
// registration per service. A new service adds its source file to
// CMakeLists.txt, declares its function here and registers it below.
#include "service_table.h"

namespace devicesim {

void afc_service(Device& device, Stream& stream);

void register_builtin_services() {
    register_service("com.apple.afc", afc_service);
}

}  // namespace devicesim
