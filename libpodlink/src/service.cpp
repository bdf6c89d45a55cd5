// The service table: the two exports, the device list, and the creation and
// release of per-device tables. Which backend fills a table is decided here,
// once, from its type; the backends themselves live in their own files.
#include "afc_backend.h"
#include "disk_mode.h"

#include <cstdlib>
#include <cstring>

namespace podlink {
namespace {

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
    // iPods mounted as drives come after the USB handsets.
    disk::append_drive_devices(devices);
    return devices;
}

bool is_usb_type(const char* type)
{
    return type && std::strcmp(type, "uuid") == 0;
}

PodDeviceOps* open_device(const char* value, const char* type)
{
    // A disk-mode table is a larger record that also keeps its database
    // parse (disk_mode.h); it comes with its slots filled.
    const bool usb = is_usb_type(type);
    PodDeviceOps* ops =
        usb ? static_cast<PodDeviceOps*>(std::calloc(1, sizeof(PodDeviceOps))) : disk::new_table();
    if (!ops)
        std::abort();
    ops->value = dup_cstr(value ? value : "");
    ops->type = dup_cstr(type ? type : "");
    if (usb)
        fill_afc_table(ops);
    return ops;
}

void close_device(PodDeviceOps* ops)
{
    if (!ops)
        return;
    std::free(ops->value);
    std::free(ops->cache_folder);
    if (ops->database_index)
        plist_free(ops->database_index);
    const bool usb = is_usb_type(ops->type);
    std::free(ops->type);
    if (usb)
        std::free(ops);
    else
        disk::free_table(ops);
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
}

}  // namespace podlink

extern "C" {

PODLINK_API PodDeviceService* CreatePodDeviceService(void)
{
    PodDeviceService* service =
        static_cast<PodDeviceService*>(std::calloc(1, sizeof(PodDeviceService)));
    if (!service)
        return nullptr;
    service->list_devices = podlink::list_devices;
    service->open_device = podlink::open_device;
    service->close_device = podlink::close_device;
    return service;
}

PODLINK_API void FreePodDeviceService(PodDeviceService* service)
{
    std::free(service);
}

PODLINK_API uint64_t PodDiskMountStamp(void)
{
    return podlink::disk::removable_mount_stamp();
}

PODLINK_API void PodFreePlistString(char* text)
{
    // libplist 2.2 hands out strings from the C runtime's malloc and has no
    // release function of its own; newer libplist versions add
    // plist_mem_free, which would take this place.
    std::free(text);
}

}  // extern "C"
