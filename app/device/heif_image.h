// Decoding HEIC/HEIF pictures (the camera format of current handsets) into
// a wxImage with libheif, for the thumbnail workers. Any thread; each call
// uses its own decoder context.
#pragma once

#include <wx/image.h>

#include <string>

// Pictures wider or higher than this are not decoded: no camera takes them,
// and their pixels alone would take hundreds of megabytes.
constexpr int kMaxHeifSide = 16384;

// Decodes the primary picture of the HEIF file at `path` (UTF-8) into an
// RGB image. When the file carries an embedded thumbnail of at least
// `min_side` pixels on its shorter side, that thumbnail is decoded instead
// of the full picture (much faster, and enough for a small preview); pass 0
// for the full picture. False (and `image` untouched) when the file cannot
// be read or decoded.
bool LoadHeifImage(const std::string& path, int min_side, wxImage* image);
