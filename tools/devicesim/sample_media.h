// Media content of the simulated handset: the music database in the form a
// handset keeps it (compressed iTunesCDB whose tracks carry no location,
// "iTunes Library.itlp/Locations.itdb" beside it, plus an uncompressed
// iTunesDB), the media files, store purchases, the photo library with its
// pictures, synced photos, book catalogues with unpacked books, and voice
// memos with their database and manifest.
//
// The writers only add files under image_dir/root; the folder skeleton,
// lockdown.plist and the other content belong to the sample builder.
// They use libgpod's own writer through a fake mount point, so they print
// nothing (libgpod's chatter is silenced) but do call sync().
#pragma once

#include <string>

namespace devicesim {

// Writes the small, hand-picked media content of the sample device: every
// media kind, non-ASCII titles, empty tags, a track without location,
// playlists, purchases with a skipped entry, camera roll with a missing
// file, synced photos, books and voice memos. False when a file could not
// be written (the image is then incomplete).
bool write_sample_media(const std::string& image_dir);

// Sizes of the benchmark content.
struct LargeMediaOptions {
    int tracks = 20000;     // spread over every media kind, mostly music
    int playlists = 100;    // besides the master playlist
    int pictures = 10000;   // camera-roll pictures listed in Photos.sqlite
};

// Replaces the music database and the camera roll of an image with large
// generated ones (after write_sample_media or the sample builder). Track
// files are not written, only their database entries (the lists read sizes
// from the database); every camera-roll picture is a small real JPEG.
bool write_large_media(const std::string& image_dir, const LargeMediaOptions& options);

}  // namespace devicesim
