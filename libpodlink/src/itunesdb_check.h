// A check of the lengths inside an uncompressed music database ("mhbd"),
// made before libgpod parses it. libgpod reads several lengths from the file
// and allocates that much memory before it compares them with the file's
// size; a forged length of nearly 4 GB then makes GLib abort the process
// wherever such an allocation fails (a small machine, an address-space
// limit). Other counts make it loop billions of times. The check refuses
// every database in which such a length or count reaches beyond the file.
#pragma once

#include <string>

namespace podlink {

// True when every length libgpod allocates by fits in `bytes` and every
// count it loops by is backed by data: the string length of each string
// "mhod" chunk (and its header length), the value length of each rule of a
// smart playlist's "SLst" block, and the chapter and part counts of chapter
// data. Chunks are found by their tags wherever they are; a chunk libgpod
// would reject for its own total length is not looked at (it reads nothing
// of it).
bool database_lengths_fit(const std::string& bytes);

}  // namespace podlink
