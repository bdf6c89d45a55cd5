// DoDetectDevice: the detection worker. One run rebuilds the device slot
// table from scratch: it closes what the previous run opened, lists the
// devices, connects each one, reads its information, media lists and
// personal data, and reports progress after each of sixteen steps.
//
// Events (all queued, never processed on the worker):
//  - EVT_STATUS_UPDATE (id 0) to the progress handler after every step:
//    int = step * 100 / 16, string = device name + " (" + step label + ")".
//  - wxEVT_THREAD with id ID_DETECT_FINISHED to the worker event target
//    (see app_events.h) once at the end: string = the run's first failure
//    message, or empty.
#pragma once

#include "device_slots.h"

#include <wx/event.h>
#include <wx/thread.h>

// Connect results of the device tables.
enum DeviceConnectResult {
    DEVICE_CONNECT_READY = 0,
    DEVICE_CONNECT_FAILED = 1,
    DEVICE_CONNECT_NO_DEVICE = 3,
    DEVICE_CONNECT_PASSCODE = 4,
};

// True when `id` may name a folder in the user data folder: non-empty and
// made only of ASCII letters, digits and '-'. Other identifiers get no work
// folder and no connect.
bool IsSafeDeviceFolderName(const wxString& id);

// The per-device work folder: user data folder + "/" + id.
wxString DeviceFolder(const wxString& id);

// Device initialisation of one slot (its ops already open): for a "uuid"
// device recreates the work folder (with "database") and connects. Returns
// a DeviceConnectResult; on failure sets `status_text` to the failure
// message when it is still empty and clears slot.opened. Caller holds
// slot_lock.
int InitDevice(DeviceSlot& slot, wxString& status_text);

// One whole detection run on the calling thread (the body of
// DoDetectDevice::Entry). `progress_handler` may be null.
void RunDeviceDetection(wxEvtHandler* progress_handler);

// Detached worker; the creator passes the handler of the progress events
// (not owned; it must outlive the run), then calls Run().
class DoDetectDevice : public wxThread {
public:
    explicit DoDetectDevice(wxEvtHandler* progress_handler);

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* progress_handler_;
};
