// The core's side of the service table: lookup and the built-in
// registrations (services.cpp).
#pragma once

#include "service.h"

#include <string>

namespace devicesim {

// The service registered under name, or null.
ServiceFn find_service(const std::string& name);

// Registers every service the simulator serves; called once from main.
void register_builtin_services();

}  // namespace devicesim
