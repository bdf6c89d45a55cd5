// The built-in sample device image (devicesim --make-sample DIR).
//
// write_sample_image lays down the base handset (lockdown values, behaviour
// switches, the folder skeleton of a real file system) and then calls the
// writers of further content, each in its own file, from its body; a writer
// returns false on failure and the whole image then fails.
#pragma once

#include <plist/plist.h>

#include <string>

namespace devicesim {

// The sample handset's UDID (UniqueDeviceID), fixed so that tests and
// documentation can name it.
extern const char kSampleUdid[];

// Writes the base handset into dir: the folder skeleton of root/, the sync
// lock file, lockdown.plist (the sample's values, each entry of
// lockdown_values replacing or adding one; may be null), the host's pair
// record and device.plist. False with a message on stderr on failure.
bool write_sample_base(const std::string& dir, plist_t lockdown_values);

// Writes the sample image into dir (created when missing; existing files of
// the same names are replaced). False with a message on stderr on failure.
bool write_sample_image(const std::string& dir);

}  // namespace devicesim
