// The camera roll of a handset of today for the simulated device: a Core
// Data photo library (/PhotoData/Photos.sqlite with the table ZASSET), HEIC
// pictures encoded with libheif when the sample is written, and the small
// JPEG thumbnails the phone keeps of every asset under
// /PhotoData/Thumbnails/V2/<folder>/<file name>/5005.JPG.
//
// Each writer takes the device's file-system root (image_dir + "/root"),
// replaces its Photos.sqlite (and any -wal/-shm beside it) and adds files
// under DCIM and PhotoData; nothing else of the image is touched.
#pragma once

#include <cstdint>
#include <string>

namespace devicesim {

// The hand-picked modern camera roll, in creation order, all in
// DCIM/100APPLE:
//   IMG_0001.HEIC  photo
//   IMG_0002.HEIC  Live Photo, with its motion part IMG_0002.MOV
//   IMG_0003.MOV   video
//   IMG_0004.PNG   screenshot
//   IMG_0005.JPG   photo
//   IMG_0006.MP4   screen recording (video)
//   IMG_0007.HEIC  trashed (in Recently Deleted; the file is still there)
//   IMG_0008.HEIC  hidden (the file is there)
//   IMG_0009.HEIC  kept in iCloud only: its row and thumbnail, no original
// Every asset but the trashed one has a device thumbnail; each thumbnail
// paints other colours than its original, so a reader can tell which of
// the two it decoded. False when a file could not be written or the HEIC
// encoder is missing.
bool WriteModernPhotos(const std::string& root);

// Creation time (seconds since 1970, UTC) of the asset IMG_000n of the
// hand-picked roll: one hour apart from 2024-05-01 10:00:00 UTC.
int64_t ModernPhotoCreated(int n);

// A large modern camera roll for benchmarks: `pictures` HEIC assets of
// `original_bytes` each (1024 x 768 with an embedded 320-pixel preview, as
// camera pictures carry; a handful of encoded pictures, padded with a
// "free" box and hard-linked, so the image stays small on disk) in
// DCIM/100APPLE, 101APPLE, ... (1000 per folder) and one distinct 5005.JPG
// thumbnail of about 24 KiB per asset. False when a file could not be
// written.
bool WriteLargeModernPhotos(const std::string& root, int pictures, uint64_t original_bytes = 256 * 1024);

}  // namespace devicesim
