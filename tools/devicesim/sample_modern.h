// The modern sample device image (devicesim --make-sample-modern DIR): a
// phone on system 17 whose music lives in the media library
// (MediaLibrary.sqlitedb with its WAL) instead of an iTunes database.
//
// write_modern_sample_image lays down the base handset (the classic
// sample's base with the identity of a current phone), then calls the
// writers of further content, each in its own file, from its body; a writer
// returns false on failure and the whole image then fails.
#pragma once

#include <string>

namespace devicesim {

// The modern sample's UDID, in the form current phones use.
extern const char kModernSampleUdid[];

// Writes the modern sample image into dir (created when missing). False
// with a message on stderr on failure.
bool write_modern_sample_image(const std::string& dir);

}  // namespace devicesim
