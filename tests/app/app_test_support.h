// Shared pieces of the program's device-model suites: a private HOME so
// nothing is written into the real user's folders, copies of the sample
// device with their own identifiers, one simulator per test program with the
// two service tables installed, and a recorder for queued events.
#pragma once

#include "device_slots.h"
#include "sim_harness.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>

#include <wx/event.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace apptest {

// The private home folder set up by the test main (HOME, XDG_* point into it).
const std::string& PrivateHome();

// A 40-hex-digit identifier derived from n.
std::string TestUdid(int n);

// Copy of the sample device in parent/name with identifier `udid`; "" on failure.
std::string MakeImage(const std::string& parent, const std::string& name, const std::string& udid);

// Sets a behaviour switch of an image (device.plist).
void SetBehaviourBool(const std::string& image, const char* key, bool value);
void SetBehaviourUint(const std::string& image, const char* key, uint64_t value);

// The simulator of this test program, serving the sample device; null when
// it did not start. The service tables are installed once it runs.
simtest::Simulator* Sim();
// Identifier of the sample device.
const std::string& SampleUdid();
// The sample image folder, and the folder holding its device files.
const std::string& SampleImage();
std::string SampleRoot();

// Queued events as a window would receive them.
class EventRecorder : public wxEvtHandler {
public:
    struct Progress {
        int value;
        std::string text;
    };
    struct Thread {
        int id;
        std::string text;
        int result = 0;  // the event's int: the run's first connect failure
    };
    EventRecorder();

    std::vector<Progress> progress;
    std::vector<Thread> finished;  // ID_DETECT_FINISHED events
    bool export_done = false;
    // Called for picture events (ids 205-208) on the pumping thread.
    std::function<void(wxThreadEvent&)> on_picture;

    // Processes queued events until `done` holds or `timeout_ms` passes.
    bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 60000);

private:
    void OnStatus(wxCommandEvent& event);
    void OnThread(wxThreadEvent& event);
    void OnExportDone(wxCommandEvent& event);
};

// Runs one detection on this thread with `recorder` as progress handler and
// as worker event target, then pumps until the finish event arrived.
void Detect(EventRecorder& recorder);

// A connection of its own to a device's AFC service with the sync-lock file
// open, for asking again and again whether the lock is taken: Free() is
// true when this client can take the lock exclusively without waiting (it
// gives it back at once), i.e. no connection of ours holds it; false also
// when the device could not be reached.
class SyncLockProbe {
public:
    explicit SyncLockProbe(const std::string& udid);
    ~SyncLockProbe();
    SyncLockProbe(const SyncLockProbe&) = delete;
    SyncLockProbe& operator=(const SyncLockProbe&) = delete;
    bool Opened() const { return handle_ != 0; }
    bool Free();

private:
    idevice_t device_ = nullptr;
    afc_client_t afc_ = nullptr;
    uint64_t handle_ = 0;
};

// One question of a SyncLockProbe of its own.
bool SyncLockIsFree(const std::string& udid);

// Reads a whole host file ("" when missing).
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Names in a folder (not recursive), sorted.
std::vector<std::string> ListFolder(const std::string& folder);

}  // namespace apptest
