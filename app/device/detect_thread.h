// DoDetectDevice: the detection worker. One run rebuilds the device slot
// table from scratch: it lists the devices, opens and connects each one,
// reads its information, media lists and personal data into a new slot, and
// reports progress after each of sixteen steps. The new slots are built
// without slot_lock and published in one short swap at the end; the previous
// slots are released then, as far as no worker or view still holds them.
// A cancelled run stops between steps and publishes nothing.
//
// Events (all queued, never processed on the worker):
//  - EVT_STATUS_UPDATE (id 0) to the progress handler after every step:
//    int = step * 100 / 16, string = device name + " (" + step label + ")".
//  - wxEVT_THREAD with id ID_DETECT_FINISHED to the worker event target
//    (see app_events.h) once at the end: string = the run's first failure
//    message, or empty; int = the PodConnectResult of that first failure
//    (POD_CONNECT_READY when none), or POD_CONNECT_NO_USBMUXD with an empty
//    string when nothing was listed because usbmuxd cannot be reached (on
//    many systems usbmuxd runs only while a handset is plugged in, so this
//    is a hint for the status line rather than a failure).
#pragma once

#include "device_slots.h"
#include "job_control.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <string>
#include <vector>


// True when `id` may name a folder in the user data folder: non-empty and
// made only of ASCII letters, digits and '-'. Other identifiers get no work
// folder and no connect.
bool IsSafeDeviceFolderName(const wxString& id);

// The per-device work folder: user data folder + "/" + id.
wxString DeviceFolder(const wxString& id);

// Device initialisation of one slot (its ops already open): for a "uuid"
// device recreates the work folder (0700, with "database") and connects;
// with `pair_again` set it first pairs the device again (the table's
// pair_again: the device had refused this computer's pair record) and
// connects only when that succeeded. Returns a PodConnectResult (also kept
// in slot.connect_result); on failure sets `status_text` to the failure
// message when it is still empty and clears slot.opened. The slot is not
// yet published, so no lock is held.
int InitDevice(DeviceSlot& slot, wxString& status_text, bool pair_again = false);

// The translated message of a failed connect, one sentence that says what
// to do: "No device detected, try to connect it." (3), "Device is
// protected by passcode,unlock it first." (4), for the trust and pairing
// cases (5-8) a sentence naming the step on the phone and then Refresh,
// "Device connect failed." (any other failure); "" for 0.
wxString ConnectFailureText(int result);

// The window's question for a device that refused this computer's pair
// record (POD_CONNECT_PAIRING_REFUSED): whether to pair again. Translated.
wxString PairAgainQuestion();

// One whole detection run on the calling thread (the body of
// DoDetectDevice::Entry). `progress_handler` may be null; `control` (may be
// null) is checked between steps: once it is cancelled the run stops,
// publishes nothing and queues no finished event. Handsets whose UDID is in
// `pair_again` are paired again before they connect (see InitDevice).
// Returns true when the run completed and published its slots.
bool RunDeviceDetection(wxEvtHandler* progress_handler, const JobControlRef& control = nullptr,
                        const std::vector<std::string>& pair_again = {});

// Detached worker; the creator passes the handler of the progress events
// (not owned; it must outlive the run, or be a handler that drops events
// once its window is gone) and the UDIDs to pair again (usually none), then
// calls Run(). Only one run at a time: the
// creator checks IsDetectionRunning() first. The run's control is
// registered with the worker registry, so StopAllWorkers() ends it too.
class DoDetectDevice : public wxThread {
public:
    explicit DoDetectDevice(wxEvtHandler* progress_handler, std::vector<std::string> pair_again = {});
    ~DoDetectDevice() override;

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* progress_handler_;
    std::vector<std::string> pair_again_;
    JobControlRef control_;
};

// True while a DoDetectDevice created and not yet finished exists. GUI
// thread or any thread.
bool IsDetectionRunning();
// Asks the running detection (if any) to stop at its next step.
void RequestDetectionStop();
// Waits until no detection runs or `timeout_ms` passed; true when none runs.
bool WaitDetectionIdle(int timeout_ms);
