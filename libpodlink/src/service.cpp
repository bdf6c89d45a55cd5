// The service table: the two exports, the device list, and the creation and
// release of per-device tables. Which backend fills a table is decided here,
// once, from its type; the backends themselves live in their own files.
#include "afc_backend.h"
#include "afc_table.h"
#include "disk_mode.h"

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <type_traits>

namespace podlink {
namespace {

// ---------------------------------------------------------------------------
// The boundary. Every slot a backend fills is replaced by a guard that calls
// the backend's function inside a try/catch and turns any C++ exception
// (std::bad_alloc, a length error, ...) into the slot's failure result, so
// nothing thrown inside the library reaches the caller. A backend fills
// every one of its tables with the same functions, so each guard keeps its
// backend's function for its slot in a constant of its own, set when the
// first table of that backend is opened; the table itself stays exactly the
// record the backend made (a backend may keep more behind it).

enum class Backend { Afc, Disk };

template <Backend B, auto Slot, auto Failure>
struct Guard;

// Slot is a pointer to one function-pointer member of PodDeviceOps; Failure
// is what the slot returns when the backend failed by throwing (unused for
// slots without a result).
template <Backend B, typename R, typename... Args, R (*PodDeviceOps::*Slot)(PodDeviceOps*, Args...),
          auto Failure>
struct Guard<B, Slot, Failure> {
    using Fn = R (*)(PodDeviceOps*, Args...);
    static inline std::atomic<Fn> target{nullptr};

    static R call(PodDeviceOps* ops, Args... args) noexcept
    {
        try {
            if (Fn fn = target.load(std::memory_order_acquire))
                return fn(ops, args...);
        } catch (...) {
        }
        if constexpr (!std::is_void<R>::value)
            return static_cast<R>(Failure);
    }

    // Points the table's slot at the guard. A slot the backend left null
    // stays null.
    static void wrap(PodDeviceOps* ops)
    {
        Fn fn = ops->*Slot;
        if (!fn || fn == &call)
            return;
        Fn expected = nullptr;
        if (!target.compare_exchange_strong(expected, fn, std::memory_order_acq_rel) && expected != fn)
            return;  // not the backend's usual function: left as it is
        ops->*Slot = &call;
    }
};

template <Backend B>
void guard_slots(PodDeviceOps* ops)
{
    // list_audio and list_video are the same functions as list_music and
    // list_movies; they get the same guards, so the pairs stay equal.
    const bool audio_is_music = ops->list_audio == ops->list_music;
    const bool video_is_movies = ops->list_video == ops->list_movies;
#define POD_GUARD(slot, failure) Guard<B, &PodDeviceOps::slot, failure>::wrap(ops);
    POD_GUARD(connect, POD_CONNECT_FAILED)
    POD_GUARD(get_device_info, nullptr)
    POD_GUARD(copy_file_from_device, 0)
    POD_GUARD(copy_file_to_device, 1)
    POD_GUARD(copy_dir_from_device, POD_COPY_DIR_FAILED)
    POD_GUARD(list_music, nullptr)
    POD_GUARD(list_playlists, nullptr)
    POD_GUARD(list_movies, nullptr)
    POD_GUARD(list_podcasts, nullptr)
    POD_GUARD(list_tv_shows, nullptr)
    POD_GUARD(list_audiobooks, nullptr)
    POD_GUARD(list_voice_memos, nullptr)
    POD_GUARD(list_ringtones, nullptr)
    POD_GUARD(list_photos, nullptr)
    POD_GUARD(list_books, nullptr)
    POD_GUARD(list_camera_roll, nullptr)
    POD_GUARD(make_directory, 1)
    POD_GUARD(is_directory, 0)
    POD_GUARD(file_exists, 0)
    POD_GUARD(rename_path, 0)
    POD_GUARD(remove_path, 1)
    POD_GUARD(remove_tree, 0)
    POD_GUARD(scan_tree, nullptr)
    POD_GUARD(free_tree, nullptr)
    POD_GUARD(get_file_info, nullptr)
    POD_GUARD(find_files, nullptr)
    POD_GUARD(hold_sync_lock, 0)
    POD_GUARD(release_sync_lock, 0)
    POD_GUARD(pair_again, POD_CONNECT_FAILED)
    if (audio_is_music)
        ops->list_audio = ops->list_music;
    else
        POD_GUARD(list_audio, nullptr)
    if (video_is_movies)
        ops->list_video = ops->list_movies;
    else
        POD_GUARD(list_video, nullptr)
#undef POD_GUARD
}

plist_t list_devices()
{
    plist_t devices = plist_new_array();
    char** udids = nullptr;
    int count = 0;
    if (idevice_get_device_list(&udids, &count) == IDEVICE_E_SUCCESS && udids) {
        for (int i = 0; i < count && udids[i]; ++i) {
            plist_t entry = plist_new_dict();
            plist_dict_set_item(entry, "type", plist_new_string("uuid"));
            plist_dict_set_item(entry, "value", plist_new_string(udids[i]));
            plist_array_append_item(devices, entry);
        }
        idevice_device_list_free(udids);
    }
    // iPods mounted as drives come after the USB handsets. A drive scan
    // that fails (memory) leaves the handsets listed.
    try {
        disk::append_drive_devices(devices);
    } catch (...) {
    }
    return devices;
}

bool is_usb_type(const char* type)
{
    return type && std::strcmp(type, "uuid") == 0;
}

PodDeviceOps* open_device(const char* value, const char* type)
{
    // Both kinds of table are larger records that also keep their database
    // parse (afc_table.h, disk_mode.h); a disk-mode one comes with its slots
    // filled.
    const bool usb = is_usb_type(type);
    PodDeviceOps* ops = usb ? new_afc_table() : disk::new_table();
    if (!ops)
        return nullptr;
    ops->value = dup_cstr(value ? value : "");
    ops->type = dup_cstr(type ? type : "");
    if (usb) {
        fill_afc_table(ops);
        guard_slots<Backend::Afc>(ops);
    } else {
        guard_slots<Backend::Disk>(ops);
    }
    return ops;
}

void close_device(PodDeviceOps* ops)
{
    if (!ops)
        return;
    if (is_usb_type(ops->type)) {
        drop_sync_lock_holds(ops);
        drain_chain_pool(ops->value);
    }
    std::free(ops->value);
    std::free(ops->cache_folder);
    if (ops->database_index)
        plist_free(ops->database_index);
    const bool usb = is_usb_type(ops->type);
    std::free(ops->type);
    if (usb)
        free_afc_table(ops);
    else
        disk::free_table(ops);
}

// The service table's entries, guarded like the slots.
plist_t list_devices_guarded() noexcept
{
    try {
        return list_devices();
    } catch (...) {
        return plist_new_array();
    }
}

PodDeviceOps* open_device_guarded(const char* value, const char* type) noexcept
{
    try {
        return open_device(value, type);
    } catch (...) {
        return nullptr;
    }
}

void close_device_guarded(PodDeviceOps* ops) noexcept
{
    try {
        close_device(ops);
    } catch (...) {
    }
}

int probe_usbmux_guarded() noexcept
{
    try {
        return probe_usbmux();
    } catch (...) {
        return POD_CONNECT_READY;  // nothing is known to be missing
    }
}

}  // namespace

void fill_afc_table(PodDeviceOps* ops)
{
    ops->connect = afc::connect;
    ops->get_device_info = afc::get_device_info;
    ops->copy_file_from_device = afc::copy_file_from_device;
    ops->copy_file_to_device = afc::copy_file_to_device;
    ops->copy_dir_from_device = afc::copy_dir_from_device;
    ops->list_audio = afc::list_music;
    ops->list_video = afc::list_movies;
    ops->list_music = afc::list_music;
    ops->list_playlists = afc::list_playlists;
    ops->list_movies = afc::list_movies;
    ops->list_podcasts = afc::list_podcasts;
    ops->list_tv_shows = afc::list_tv_shows;
    ops->list_audiobooks = afc::list_audiobooks;
    ops->list_voice_memos = afc::list_voice_memos;
    ops->list_ringtones = afc::list_ringtones;
    ops->list_photos = afc::list_photos;
    ops->list_books = afc::list_books;
    ops->list_camera_roll = afc::list_camera_roll;
    ops->make_directory = afc::make_directory;
    ops->is_directory = afc::is_directory;
    ops->file_exists = afc::file_exists;
    ops->rename_path = afc::rename_path;
    ops->remove_path = afc::remove_path;
    ops->remove_tree = afc::remove_tree;
    ops->scan_tree = afc::scan_tree;
    ops->free_tree = afc::free_tree;
    ops->get_file_info = afc::get_file_info;
    ops->find_files = afc::find_files;
    ops->hold_sync_lock = afc::hold_sync_lock;
    ops->release_sync_lock = afc::release_sync_lock;
    ops->pair_again = pair_again;
}

}  // namespace podlink

extern "C" {

PODLINK_API PodDeviceService* CreatePodDeviceService(void)
{
    PodDeviceService* service =
        static_cast<PodDeviceService*>(std::calloc(1, sizeof(PodDeviceService)));
    if (!service)
        return nullptr;
    service->list_devices = podlink::list_devices_guarded;
    service->open_device = podlink::open_device_guarded;
    service->close_device = podlink::close_device_guarded;
    service->probe_usbmux = podlink::probe_usbmux_guarded;
    return service;
}

PODLINK_API void FreePodDeviceService(PodDeviceService* service)
{
    std::free(service);
}

PODLINK_API uint64_t PodDiskMountStamp(void)
{
    try {
        return podlink::disk::removable_mount_stamp();
    } catch (...) {
        return 0;  // as for a mount table that cannot be read
    }
}

PODLINK_API void PodFreePlistString(char* text)
{
    // libplist 2.2 hands out strings from the C runtime's malloc and has no
    // release function of its own; newer libplist versions add
    // plist_mem_free, which would take this place.
    std::free(text);
}

}  // extern "C"
