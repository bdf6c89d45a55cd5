// A check of the lengths inside an uncompressed music database ("mhbd"),
// made before libgpod parses it. libgpod reads several lengths from the file
// and allocates that much memory before it compares them with the file's
// size; a forged length of nearly 4 GB then makes GLib abort the process
// wherever such an allocation fails (a small machine, an address-space
// limit). The check refuses every database in which such a length reaches
// beyond the file.
#pragma once

#include <string>

namespace podlink {

// True when every length libgpod allocates by fits in `bytes`: the string
// length of each string "mhod" chunk (and its header length), and the value
// length of each rule of a smart playlist's "SLst" block. Chunks are found
// by their tags wherever they are; a chunk libgpod would reject for its own
// total length is not looked at (it allocates nothing for it).
bool database_lengths_fit(const std::string& bytes);

}  // namespace podlink
