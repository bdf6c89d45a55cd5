// The sample device's personal data: the sync batches of contacts, notes and
// Safari bookmarks, and the user databases behind the file relay (see the
// "Personal data" section of README.md).
#pragma once

#include <string>

namespace devicesim {

// Writes image_dir/personal/. False when a file cannot be written.
bool write_sample_personal(const std::string& image_dir);

}  // namespace devicesim
