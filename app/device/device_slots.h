// The process-wide device slot table: everything the program knows about the
// connected devices. DoDetectDevice rebuilds it; views, the export engine and
// the thumbnail workers only read it.
//
// Locking rules:
//  - slot_lock guards every slot's contents, device_count and current_device.
//    The detection thread holds it for its whole run; readers take it briefly
//    and never free slot contents.
//  - camera_roll_generation and photo_generation each have their own mutex,
//    always taken before slot_lock (never the other way round).
//  - The service tables are installed once at start-up, before any thread
//    runs, and only read afterwards.
#pragma once

#include "ferrule.h"
#include "podlink.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <plist/plist.h>

#include <vector>

// A MediaList of libpodlink: a plist dictionary {"number", "total", "item"}.
typedef plist_t MediaList;

constexpr int kMaxDeviceSlots = 10;

struct DeviceSlot {
    // Set when detection opened a device here; cleared when connect failed.
    // Decides whether the next detection frees the media lists.
    bool opened = false;
    // Heap cell holding the device's operation table; null when none is open.
    PodDeviceOps** ops = nullptr;
    wxString id;    // UDID, or drive root of a disk-mode iPod
    wxString type;  // "uuid" or "path"
    wxString name;  // DeviceName, or the translated "Unknown Device"
    plist_t info = nullptr;
    MediaList music = nullptr;
    MediaList movies = nullptr;
    MediaList tv_shows = nullptr;
    MediaList podcasts = nullptr;
    MediaList audiobooks = nullptr;
    plist_t books = nullptr;  // array of book catalogs
    MediaList ringtones = nullptr;
    plist_t playlists = nullptr;  // array of playlists
    MediaList voice_memos = nullptr;
    MediaList camera_roll = nullptr;
    MediaList photos = nullptr;
    ContactRecord* contacts = nullptr;
    std::vector<ContactRecord*> contact_index;  // contacts sorted by name bytes
    int contact_count = 0;
    ChatRecord* messages = nullptr;
    int message_count = 0;
    NoteRecord* notes = nullptr;
    int note_count = 0;
    BookmarkNode* bookmarks = nullptr;
    int bookmark_count = 0;

    // The operation table, or null.
    PodDeviceOps* Ops() const { return ops ? *ops : nullptr; }
};

// The table itself: slots 0..device_count-1 are valid. Guarded by slot_lock.
extern DeviceSlot device_slots[kMaxDeviceSlots];
extern int device_count;
extern int current_device;
extern wxMutex slot_lock;

extern int camera_roll_generation;
extern wxMutex camera_roll_generation_lock;
extern int photo_generation;
extern wxMutex photo_generation_lock;

// The two service tables, created by the application before any thread
// starts and freed at exit by their creator (not owned here).
void InstallDeviceServices(PodDeviceService* pod_service, FerruleService* ferrule_service);
PodDeviceService* GetPodService();
FerruleService* GetFerruleService();

// Releases everything a slot holds (table, lists, personal data) and resets
// it to a new slot. Caller holds slot_lock. Used by detection and at exit.
void ReleaseSlot(DeviceSlot& slot);

// Releases every slot below device_count and sets device_count to 0.
// Caller holds slot_lock (or no other thread runs, as at exit).
void ReleaseAllSlots();
