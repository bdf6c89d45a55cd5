// The media library of a current handset (system 9 and later):
// "/iTunes_Control/iTunes/MediaLibrary.sqlitedb", an SQLite database in WAL
// mode, with its "-wal" and "-shm" files beside it, and the media files it
// names. The tables and columns written are those the phone's own library
// uses for the lists (see libpodlink/README.md for the layout): item,
// item_extra, item_stats, item_store, base_location, item_artist, album,
// album_artist, genre, container, container_item, db_info and
// _MLDatabaseProperties.
//
// Like the other media writers this adds files under image_dir/root only.
#pragma once

#include "sample_media.h"

#include <string>

namespace devicesim {

// Writes the small media library of the modern sample: songs (one with
// empty tags, non-ASCII ones), a music video, a movie and a home video, a TV
// episode, an audio and a video podcast, an audiobook, a ringtone, a song
// only streamed (no file on the phone), a hidden library container, a
// playlist folder and three playlists. The last change, a song bought on
// the phone ("Fresh Download", added to "Road Trip"), is kept in the WAL
// only: the database file alone does not have it. False when a file could
// not be written.
bool write_modern_media(const std::string& image_dir);

// Replaces the media library of an image with a generated one of
// options.tracks items spread over every kind (mostly music) and
// options.playlists playlists, for benchmarks. Media files are not written
// (the lists take sizes from the database). options.pictures is not used.
bool write_large_modern_media(const std::string& image_dir, const LargeMediaOptions& options);

}  // namespace devicesim
