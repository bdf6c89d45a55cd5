// devicesim serving one image, with the program's device services installed
// for it: what the benchmarks of the program's device model and windows
// start with. Main thread only.
#pragma once

#include "ferrule.h"
#include "podlink.h"
#include "sim_harness.h"

#include <string>

namespace bench {

class ServedDevice {
public:
    ServedDevice() = default;
    ~ServedDevice() { Stop(); }
    ServedDevice(const ServedDevice&) = delete;
    ServedDevice& operator=(const ServedDevice&) = delete;

    // Starts devicesim on `image`, creates the libpodlink service table (and,
    // with `with_ferrule`, the libferrule one) and installs them
    // (InstallDeviceServices). On failure says so on stderr, prefixed
    // "program: ", and returns false.
    bool Start(const char* program, const std::string& image, bool with_ferrule = true);
    // Empties the slot table, uninstalls and frees the service tables and
    // stops devicesim. Safe to call twice; the destructor calls it.
    void Stop();

    PodDeviceService* pod() const { return pod_; }
    simtest::Simulator& simulator() { return sim_; }

private:
    simtest::Simulator sim_;
    PodDeviceService* pod_ = nullptr;
    FerruleService* ferrule_ = nullptr;
    bool installed_ = false;
};

}  // namespace bench
