// Tiny but real media files for the sample device, produced by code so the
// image needs no external converters: baseline JPEG, PNG, silent MP3 and a
// minimal ISO base-media (MP4 family) file. Each function returns the whole
// file as bytes; the content depends only on the arguments.
#pragma once

#include <cstdint>
#include <string>

namespace devicesim {

// A width x height baseline JPEG (YCbCr 4:4:4, one colour per 8x8 block)
// painting a gradient chosen by seed. width and height are rounded up to
// multiples of 8 internally, at least 8.
std::string make_jpeg(int width, int height, uint32_t seed);

// A width x height 8-bit RGB PNG painting a gradient chosen by seed.
std::string make_png(int width, int height, uint32_t seed);

// Silent MPEG-1 Layer III audio (128 kbit/s, 44.1 kHz) of about ms milliseconds.
std::string make_mp3(int ms);

// A minimal ISO base-media file: "ftyp" with the given major brand ("M4A ",
// "M4V ", "M4B ", "qt  "...), an empty "free" box and an "mdat" of
// payload_bytes zero bytes. Enough for file-type sniffers; not playable.
std::string make_mp4_box_file(const char brand[4], size_t payload_bytes);

}  // namespace devicesim
