// lockdownd, the handset's port 62078: device values, pairing, sessions and
// the start of every other service. Each reply echoes the request's
// "Request" value; failures carry the "Error" strings a handset sends, so
// that libimobiledevice maps them to the same error codes it reports for a
// real one. Sessions are always plain text (EnableSessionSSL false).
#pragma once

#include "device.h"

namespace devicesim {

constexpr uint16_t kLockdownPort = 62078;

// Serves one lockdown connection until the client hangs up or the device
// is detached.
void lockdown_service(SimDevice& device, Stream& stream);

}  // namespace devicesim
