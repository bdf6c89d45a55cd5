// Custom event types (allocated once from the toolkit's event-type counter)
// and the registry of the worker events' target.
#include "app_events.h"

#include <wx/thread.h>

wxDEFINE_EVENT(EVT_STATUS_UPDATE, wxCommandEvent);
wxDEFINE_EVENT(EVT_EXPORT_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_UPDATE_CHECK_RESULT, wxCommandEvent);
wxDEFINE_EVENT(EVT_LANGUAGE_CHANGED, wxCommandEvent);

namespace {

// Function-local statics: usable from static initialisers of other files.
wxMutex& TargetMutex()
{
    static wxMutex mutex;
    return mutex;
}

wxEvtHandler*& Target()
{
    static wxEvtHandler* target = nullptr;
    return target;
}

}  // namespace

void SetWorkerEventTarget(wxEvtHandler* target)
{
    wxMutexLocker lock(TargetMutex());
    Target() = target;
}

bool QueueToWorkerEventTarget(wxEvent* event)
{
    wxMutexLocker lock(TargetMutex());
    if (Target() == nullptr) {
        delete event;
        return false;
    }
    Target()->QueueEvent(event);
    return true;
}
