// The pictures of a camera-roll or photo list as the picture pages show
// them: one PictureItem per item dictionary of a MediaList (keys "path",
// "size", "time"), with the name the pages show and export under. No window
// code; pure functions callable from any thread.
//
// Ownership: the items are copies; nothing points into the MediaList once
// ReadPictureItems has returned.
#pragma once

#include <plist/plist.h>

#include <wx/string.h>

#include <cstdint>
#include <vector>

struct PictureItem {
    wxString name;      // PictureNameFromPath(path)
    wxString path;      // the picture's path on the device
    wxString time;      // the item's "time" text, unchanged
    uint64_t size = 0;  // bytes
};

// The name of a picture: every "\" read as "/", the text after the last
// "/", without its last extension when something precedes the last dot
// ("IMG_0001.JPG" -> "IMG_0001", ".hidden" stays ".hidden", "a.b.c" ->
// "a.b", a name without a dot stays whole).
wxString PictureNameFromPath(const wxString& path);

// One item per entry of the list's "item" array, in order. Missing keys give
// an empty text or 0; a null or malformed list gives no items. The list is
// only read.
std::vector<PictureItem> ReadPictureItems(plist_t list);
