// The media library of current handsets: "/iTunes_Control/iTunes/
// MediaLibrary.sqlitedb", an SQLite database in WAL mode that the phone's
// media service keeps instead of the iTunes music database. When the device
// has one, connect() records it in `database_index` under the group
// "MediaLibraryDb" and copies it, with its "-wal" and "-shm" companions,
// into the cache folder under the sync lock; every media list of the AFC
// backend (music, movies, podcasts, TV shows, audiobooks, ringtones,
// playlists) is then read from that copy instead of the iTunesCDB route.
// The layout this reader relies on is written down in libpodlink/README.md.
//
// The copy is opened read-only through DeviceDatabase (device_sqlite.h)
// with its WAL beside it, so the writes the phone made since its last
// checkpoint are seen. A schema this reader does not know (a table or
// column missing) and a damaged file give null lists.
#pragma once

#include "media_catalog.h"
#include "podlink.h"

#include <plist/plist.h>

#include <string>

namespace podlink {

// Device path of the media library and the suffixes of its companions.
extern const char kMediaLibraryPath[];  // "/iTunes_Control/iTunes/MediaLibrary.sqlitedb"
extern const char kMediaLibraryGroup[];  // "MediaLibraryDb"
extern const char kWalSuffix[];          // "-wal"
extern const char kShmSuffix[];          // "-shm"

// True when connect() found a media library on the device: the lists then
// come from it (and "MediaSource" says "MediaLibrary").
bool uses_media_library(const PodDeviceOps* ops);

// The MediaList of one kind (kKindMusic to kKindRingtones) read from the
// database file at path (its -wal and -shm beside it). Items have the keys
// of the track items of the iTunesCDB route. Null when the file cannot be
// opened, has an unknown schema or is damaged, and when it has no items at
// all; a library with items but none of the kind gives an empty list.
plist_t read_media_library_list(const std::string& path, MediaKind kind);

// The playlists of the database at path: an array of {"name", "number",
// "item"} dictionaries, or null (unreadable, unknown schema, no playlist).
plist_t read_media_library_playlists(const std::string& path);

// The same, for the copy connect() placed in the cache folder.
plist_t media_library_list(const PodDeviceOps* ops, MediaKind kind);
plist_t media_library_playlists(const PodDeviceOps* ops);

}  // namespace podlink
