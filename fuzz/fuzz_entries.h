// Entry points of the fuzz targets: each takes one input as bytes, runs one
// of our parsers of outside input over it and checks what the parser
// promises about its result. The libFuzzer executables (fuzz_main.cpp)
// call one entry each; the corpus test of tests/fuzz calls every entry with
// every kept input, in a normal build.
//
// A broken promise goes to Fail(): by default it prints the target and the
// reason to standard error and aborts (what libFuzzer reports as a crash);
// the corpus test installs a handler that records it instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qff_fuzz {

using FuzzFunction = int (*)(const uint8_t* data, size_t size);

struct FuzzEntry {
    const char* name;  // also the folder name of its seeds and kept inputs
    FuzzFunction run;  // returns 0
};

using FailHandler = void (*)(const char* target, const std::string& reason);
// Replaces the default handler (print and abort); null restores it.
void SetFailHandler(FailHandler handler);
void Fail(const char* target, const std::string& reason);

// A private folder (mode 0700) for the files the entries write, made on
// first use and removed with everything below it when the process exits.
const std::string& ScratchFolder();
// Writes size bytes to path, replacing it; false on failure.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t size);
bool ReadBytes(const std::string& path, std::string* out);
// Removes path and everything below it without following links.
void RemoveTree(const std::string& path);
// Sends libferrule's log to /dev/null and points libusbmuxd at a socket
// that does not exist, so that no entry ever reaches a real device. Once
// per process; every entry calls it first.
void PrepareEnvironment();
// A file of the committed seed corpora (fuzz/seeds/<relative>).
std::string SeedFile(const std::string& relative);

// libferrule (ferrule_entries.cpp)
int FuzzPlistValue(const uint8_t* data, size_t size);
int FuzzDeviceLink(const uint8_t* data, size_t size);
int FuzzRelayArchive(const uint8_t* data, size_t size);
int FuzzMessagesDatabase(const uint8_t* data, size_t size);
// libpodlink (podlink_entries.cpp)
int FuzzDevicePlist(const uint8_t* data, size_t size);
int FuzzMusicDatabase(const uint8_t* data, size_t size);
int FuzzMusicLocations(const uint8_t* data, size_t size);
int FuzzPhotoDatabase(const uint8_t* data, size_t size);
int FuzzBookCatalogue(const uint8_t* data, size_t size);
int FuzzVoiceMemoManifest(const uint8_t* data, size_t size);
int FuzzRecordingsDatabase(const uint8_t* data, size_t size);
int FuzzStorePurchases(const uint8_t* data, size_t size);
// app (app_entries.cpp)
int FuzzFaceFile(const uint8_t* data, size_t size);
int FuzzOptionCfg(const uint8_t* data, size_t size);
int FuzzUpdateDocument(const uint8_t* data, size_t size);
int FuzzHtmlSanitizer(const uint8_t* data, size_t size);
int FuzzQffArgs(const uint8_t* data, size_t size);

}  // namespace qff_fuzz
