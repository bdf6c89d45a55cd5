// The device slot table, its locks and generation counters, and releasing
// what a slot holds.
#include "device_slots.h"

#include "ferrule.h"

DeviceSlot device_slots[kMaxDeviceSlots];
int device_count = 0;
int current_device = 0;
wxMutex slot_lock;

int camera_roll_generation = 0;
wxMutex camera_roll_generation_lock;
int photo_generation = 0;
wxMutex photo_generation_lock;

namespace {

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

void ReleaseSlot(DeviceSlot& slot)
{
    if (slot.ops != nullptr) {
        if (g_pod_service != nullptr && g_pod_service->close_device != nullptr)
            g_pod_service->close_device(*slot.ops);
        delete slot.ops;
        slot.ops = nullptr;
    }
    for (plist_t* list : {&slot.info, &slot.music, &slot.movies, &slot.tv_shows, &slot.podcasts,
                          &slot.audiobooks, &slot.books, &slot.ringtones, &slot.playlists,
                          &slot.voice_memos, &slot.camera_roll, &slot.photos})
        FreePlist(*list);

    // Messages first: their contact names were filled from the contact list,
    // but as copies, so the order only matters for readability.
    FerruleFreeChatList(slot.messages);
    slot.messages = nullptr;
    slot.message_count = 0;
    slot.contact_index.clear();
    FerruleFreeContactList(slot.contacts);
    slot.contacts = nullptr;
    slot.contact_count = 0;
    FerruleFreeNoteList(slot.notes);
    slot.notes = nullptr;
    slot.note_count = 0;
    FerruleFreeBookmarkTree(slot.bookmarks);
    slot.bookmarks = nullptr;
    slot.bookmark_count = 0;
}

void ReleaseAllSlots()
{
    for (int i = 0; i < device_count && i < kMaxDeviceSlots; ++i)
        ReleaseSlot(device_slots[i]);
    device_count = 0;
    current_device = 0;
}
