// The environment of the window suites: a private HOME, one devicesim
// serving the sample device for the whole program, the two service tables,
// and the toolkit started with a TransferApp (so the component registry and
// the export command work) that shows no frame by itself. Helpers create
// the real main frame and wait for what it does.
#pragma once

#include "sim_harness.h"

#include <wx/string.h>

#include <functional>
#include <string>

class TransferFrame;

namespace viewtest {

// The simulator, or null when it did not start (tests then skip).
simtest::Simulator* Sim();
// The sample image and its identifier.
const std::string& SampleImage();
const std::string& SampleUdid();
// A copy of the sample image under its own identifier n (a fresh folder).
std::string MakeImage(const std::string& name, int n);
std::string TestUdid(int n);
// Sets behaviour switches of an image (device.plist) before it is attached.
void SetBehaviourBool(const std::string& image, const char* key, bool value);
void SetBehaviourUint(const std::string& image, const char* key, uint64_t value);
// A new folder inside the private home.
std::string NewFolder(const std::string& name);

// Processes events until `done` holds or `timeout_ms` passed (false then).
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 30000);
// Processes events for about `ms` milliseconds.
void PumpFor(int ms);

// A main frame that does not end the process when closed, shown, with its
// first detection finished (or null when the detection did not end).
TransferFrame* OpenFrame();
// Destroys the frame (when not null) after any detection it started has
// ended, and empties the registry slots of its views.
void CloseFrame(TransferFrame* frame);

}  // namespace viewtest
