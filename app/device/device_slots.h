// The device slot table: everything the program knows about the connected
// devices. Each detected device has one owner object, a DeviceSlot, held by
// shared reference (DeviceSlotRef): the table holds one, and every worker,
// view and export job that uses the device copies the reference when it
// starts and keeps it until it ends. A slot is built completely by the
// detection thread before it is published and is read-only afterwards, so
// its lists and records may be read without any lock by whoever holds a
// reference. What a slot owns is released when the last reference goes.
//
// Locking rules:
//  - slot_lock guards the table itself (the references and the current
//    index), never device I/O: detection builds new slots without it and
//    swaps them in with one short critical section.
//  - camera_roll_generation and photo_generation each have their own mutex,
//    always taken before slot_lock (never the other way round); the counters
//    are atomic so that a waiting worker may read them without the mutex.
//  - The service tables are installed once at start-up, before any thread
//    runs, and only read afterwards.
#pragma once

#include "ferrule.h"
#include "podlink.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <plist/plist.h>

#include <atomic>
#include <memory>
#include <vector>

// A MediaList of libpodlink: a plist dictionary {"number", "total", "item"}.
typedef plist_t MediaList;

constexpr int kMaxDeviceSlots = 10;

struct DeviceSlot {
    DeviceSlot() = default;
    DeviceSlot(const DeviceSlot&) = delete;
    DeviceSlot& operator=(const DeviceSlot&) = delete;
    // Closes the operation table and frees every list and record.
    ~DeviceSlot();

    // Set when detection opened a device here; cleared when connect failed.
    bool opened = false;
    // The device's operation table (owned; closed with close_device), or null.
    PodDeviceOps* ops = nullptr;
    // The connect result of this device's table (PodConnectResult).
    int connect_result = POD_CONNECT_FAILED;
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
    PodDeviceOps* Ops() const { return ops; }
};

typedef std::shared_ptr<DeviceSlot> DeviceSlotRef;

// Guards the table (references and current index). Held only for short,
// I/O-free sections.
extern wxMutex slot_lock;

// A snapshot of the table in detection order. Any thread.
std::vector<DeviceSlotRef> GetDeviceSlots();
// The slot at `index`, or null when out of range. Any thread.
DeviceSlotRef GetDeviceSlot(int index);
int GetDeviceCount();
// The device the windows show (0 after every detection). Any thread.
int GetCurrentDeviceIndex();
void SetCurrentDeviceIndex(int index);
// The slot of the current device, or null when there is none.
DeviceSlotRef GetCurrentDeviceSlot();

// Replaces the whole table with `slots` (at most kMaxDeviceSlots are kept)
// and resets the current index to 0. The previous slots are released on the
// calling thread, outside slot_lock, as far as nobody else holds them.
void PublishDeviceSlots(std::vector<DeviceSlotRef> slots);

// Empties the table (at exit).
void ReleaseAllSlots();

extern std::atomic<int> camera_roll_generation;
extern wxMutex camera_roll_generation_lock;
extern std::atomic<int> photo_generation;
extern wxMutex photo_generation_lock;

// The two service tables, created by the application before any thread
// starts and freed at exit by their creator (not owned here). The creator
// empties the slot table before it frees them.
void InstallDeviceServices(PodDeviceService* pod_service, FerruleService* ferrule_service);
PodDeviceService* GetPodService();
FerruleService* GetFerruleService();
