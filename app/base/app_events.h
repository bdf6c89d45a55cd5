// The program's custom event types and the ids of the thread events that the
// workers queue to the navigation pane, in one place shared by the windows
// and the device model.
//
// Worker threads never call window code: they queue events. The navigation
// pane registers itself as the target of worker thread events with
// SetWorkerEventTarget() when it is created and clears it (null) before it is
// destroyed; QueueToWorkerEventTarget() drops the event when no target is
// registered, so a worker that outlives the pane is harmless.
#pragma once

#include <wx/event.h>

// Detection progress to the status bar: string = text, int = gauge 0-100.
wxDECLARE_EVENT(EVT_STATUS_UPDATE, wxCommandEvent);
// Export finished, to the progress dialog; no payload.
wxDECLARE_EVENT(EVT_EXPORT_DONE, wxCommandEvent);
// Update check result to the main frame: string = latest version, or empty.
wxDECLARE_EVENT(EVT_UPDATE_CHECK_RESULT, wxCommandEvent);
// Language menu to the main frame: int = new language identifier.
wxDECLARE_EVENT(EVT_LANGUAGE_CHANGED, wxCommandEvent);

// Ids of wxEVT_THREAD events queued to the navigation pane.
enum WorkerEventId {
    // Detection finished; string = the run's first failure text or empty.
    ID_DETECT_FINISHED = 204,
    // Camera-roll worker asks for the next picture; payload LoadPictureRef (thumbnail_threads.h).
    ID_CAMERA_ROLL_NEXT = 205,
    // Camera-roll thumbnail ready; payload LoadPictureRef (thumbnail_threads.h).
    ID_CAMERA_ROLL_READY = 206,
    // Photo worker asks for the next picture; payload LoadPictureRef (thumbnail_threads.h).
    ID_PHOTO_NEXT = 207,
    // Photo thumbnail ready; payload LoadPictureRef (thumbnail_threads.h).
    ID_PHOTO_READY = 208,
    // A handset was plugged in or removed (usbmuxd event); no payload.
    ID_DEVICE_PLUGGED = 209,
};

// Registers (or, with null, clears) the handler that receives worker thread
// events. Any thread; the handler is not owned.
void SetWorkerEventTarget(wxEvtHandler* target);

// Queues `event` (ownership taken) to the registered target; returns false
// and deletes the event when none is registered. Any thread.
bool QueueToWorkerEventTarget(wxEvent* event);
