// The device slot table, its locks and generation counters, and releasing
// what a slot owns.
#include "device_slots.h"

#include "ferrule.h"

#include <utility>

wxMutex slot_lock;

std::atomic<int> camera_roll_generation{0};
wxMutex camera_roll_generation_lock;
std::atomic<int> photo_generation{0};
wxMutex photo_generation_lock;

namespace {

// Guarded by slot_lock.
std::vector<DeviceSlotRef> table;
int current_index = 0;

PodDeviceService* g_pod_service = nullptr;
FerruleService* g_ferrule_service = nullptr;

void FreePlist(plist_t& value)
{
    if (value != nullptr)
        plist_free(value);
    value = nullptr;
}

}  // namespace

void InstallDeviceServices(PodDeviceService* pod_service, FerruleService* ferrule_service)
{
    g_pod_service = pod_service;
    g_ferrule_service = ferrule_service;
}

PodDeviceService* GetPodService() { return g_pod_service; }
FerruleService* GetFerruleService() { return g_ferrule_service; }

DeviceSlot::~DeviceSlot()
{
    if (ops != nullptr && g_pod_service != nullptr && g_pod_service->close_device != nullptr)
        g_pod_service->close_device(ops);
    ops = nullptr;
    for (plist_t* list : {&info, &music, &movies, &tv_shows, &podcasts, &audiobooks, &books, &ringtones,
                          &playlists, &voice_memos, &camera_roll, &photos})
        FreePlist(*list);
    contact_index.clear();
    // The messages' contact names are copies, so the order does not matter.
    FerruleFreeChatList(messages);
    FerruleFreeContactList(contacts);
    FerruleFreeNoteList(notes);
    FerruleFreeBookmarkTree(bookmarks);
}

std::vector<DeviceSlotRef> GetDeviceSlots()
{
    wxMutexLocker lock(slot_lock);
    return table;
}

DeviceSlotRef GetDeviceSlot(int index)
{
    wxMutexLocker lock(slot_lock);
    if (index < 0 || static_cast<size_t>(index) >= table.size())
        return nullptr;
    return table[static_cast<size_t>(index)];
}

int GetDeviceCount()
{
    wxMutexLocker lock(slot_lock);
    return static_cast<int>(table.size());
}

int GetCurrentDeviceIndex()
{
    wxMutexLocker lock(slot_lock);
    return current_index;
}

void SetCurrentDeviceIndex(int index)
{
    wxMutexLocker lock(slot_lock);
    current_index = index;
}

DeviceSlotRef GetCurrentDeviceSlot()
{
    wxMutexLocker lock(slot_lock);
    if (current_index < 0 || static_cast<size_t>(current_index) >= table.size())
        return nullptr;
    return table[static_cast<size_t>(current_index)];
}

void PublishDeviceSlots(std::vector<DeviceSlotRef> slots)
{
    if (slots.size() > static_cast<size_t>(kMaxDeviceSlots))
        slots.resize(static_cast<size_t>(kMaxDeviceSlots));
    {
        wxMutexLocker lock(slot_lock);
        table.swap(slots);
        current_index = 0;
    }
    // `slots` now holds the previous table; it is released here, outside
    // the lock, unless a worker or view still holds a reference.
}

void ReleaseAllSlots()
{
    PublishDeviceSlots(std::vector<DeviceSlotRef>());
}
