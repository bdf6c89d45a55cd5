// The media catalogue: category lists built from the music database, plus
// the handset's store purchases merged into the music list. The slot
// functions themselves are declared in afc_backend.h; this header shares the
// builder with the book and voice-memo readers (and any backend that opens a
// database its own way).
#pragma once

#include "media_database.h"

#include <plist/plist.h>

namespace podlink {

// Which tracks a list takes, by media type and file extension.
enum MediaKind {
    kKindMusic = 0,          // audio (1), music video (32)
    kKindMovies = 1,         // movie (2), 1024
    kKindPodcasts = 2,       // podcast (4), video podcast (6)
    kKindTvShows = 3,        // TV show (64), 66
    kKindAudiobooks = 4,     // audiobook (8), or any type with the extension "m4b"
    kKindRingtones = 5,      // 0x4000
    kKindOwnBooks = 6,       // 0x400000 / 0x800000 without "Purchase" in the file type
    kKindPurchasedBooks = 7  // 0x400000 / 0x800000 with "Purchase" in the file type
};

// True when a file of this media type (the iTunes database's media-type
// bits, also the media library's media_kind) and location belongs to kind.
// filetype (may be null) tells purchased books apart. A location without
// '.' (or none at all) belongs to no kind.
bool media_type_in_kind(uint32_t type, const char* location, const char* filetype, MediaKind kind);

// True when track belongs to kind (media_type_in_kind of its fields).
bool track_in_kind(const Itdb_Track* track, MediaKind kind);

// The device path of a track: its location with ':' turned into '/'
// ("" when it has none).
std::string track_device_path(const Itdb_Track* track);

// A new track item {"id", "size", "path", "title", "time", "artist",
// "album", "genre", "rating", "plays"}; the caller owns it.
plist_t make_track_item(const Itdb_Track* track);

// The MediaList of one kind, new and owned by the caller; db is only read.
// Null when db is null or has no tracks; a database with tracks but none of
// the kind gives {"number": 0, "total": 0, "item": []}.
plist_t build_media_list(const Itdb_iTunesDB* db, MediaKind kind);

}  // namespace podlink
