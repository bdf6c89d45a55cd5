// Opening the device's music database with libgpod.
//
// A handset keeps its database compressed (iTunesCDB): an "mhbd" header
// followed by a zlib stream. libgpod has no safe entry point for that form
// (its own reader crashes or loops on damaged files), so the file is checked
// and inflated here, written uncompressed to a private temporary folder and
// parsed there with itdb_parse_file. The compressed form carries no file
// locations; they are joined from Locations.itdb found beside the copy.
//
// libgpod reports through GLib's log; while a parse runs on a thread, its
// messages from that thread are dropped so they never reach the terminal.
#pragma once

#include "podlink.h"

#include <gpod/itdb.h>

#include <memory>
#include <string>

namespace podlink {

// Largest database file parsed: 20,000 tracks take about 27 MB
// uncompressed (2 MB compressed), so this leaves room for several hundred
// thousand tracks.
constexpr uint64_t kMaxMusicDatabaseBytes = 128u * 1024 * 1024;

struct ItdbFree {
    void operator()(Itdb_iTunesDB* db) const { itdb_free(db); }
};
// Owns a parsed database; released with itdb_free.
using MediaDatabase = std::unique_ptr<Itdb_iTunesDB, ItdbFree>;

// Parses a local copy of the device database (compressed or plain "mhbd"
// file). Tracks without a location in the database get the one recorded for
// their dbid in locations_path (SQLite, may be missing). Returns null for a
// missing, empty, damaged or oversized file; never crashes or hangs on one.
// A null or empty path is refused with GLib's assertion message.
MediaDatabase parse_media_database(const char* path, const std::string& locations_path);

// Opens the compressed database that connect() copied from the device: the
// first "TrackDb" pair of type 0, read from the cache folder, with
// Locations.itdb from the same folder. Null when the device has none or it
// does not parse.
MediaDatabase open_device_database(const PodDeviceOps* ops);

}  // namespace podlink
