// The list slots of the AFC table (media, photos, books, voice memos) before
// their readers exist: each returns null, which callers already treat as an
// empty category. The file is replaced as a whole by the list readers.
#include "afc_backend.h"

namespace podlink {
namespace afc {

plist_t list_music(PodDeviceOps*) { return nullptr; }
plist_t list_playlists(PodDeviceOps*) { return nullptr; }
plist_t list_movies(PodDeviceOps*) { return nullptr; }
plist_t list_podcasts(PodDeviceOps*) { return nullptr; }
plist_t list_tv_shows(PodDeviceOps*) { return nullptr; }
plist_t list_audiobooks(PodDeviceOps*) { return nullptr; }
plist_t list_voice_memos(PodDeviceOps*) { return nullptr; }
plist_t list_ringtones(PodDeviceOps*) { return nullptr; }
plist_t list_photos(PodDeviceOps*) { return nullptr; }
plist_t list_books(PodDeviceOps*) { return nullptr; }
plist_t list_camera_roll(PodDeviceOps*) { return nullptr; }

}  // namespace afc
}  // namespace podlink
