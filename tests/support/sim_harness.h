// Test harness around devicesim: temporary folders, device images and a
// simulator process on a private socket. Every suite that meets a device
// uses it, and talks to the simulator only through libimobiledevice.
//
// Not thread-safe: use from the test's main thread.
#pragma once

#include <plist/plist.h>

#include <string>
#include <vector>

namespace simtest {

// Absolute path of the devicesim binary built with the tests.
std::string devicesim_path();

// A fresh private folder under $TMPDIR (or /tmp), removed with its contents
// by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes the built-in sample device into dir (devicesim --make-sample).
bool make_sample_image(const std::string& dir);

// Writes the modern sample device (a system-17 phone with a media library)
// into dir (devicesim --make-sample-modern).
bool make_modern_sample_image(const std::string& dir);

// Sets the emulated USB 2.0 link on an image (300 µs per request, 40 MB/s),
// as the benchmarks measure against. False when device.plist could not be
// written.
bool emulate_usb2_link(const std::string& image_dir);

// Merges the entries of dict into dir/device.plist (created when missing).
// dict stays owned by the caller.
bool write_behaviour(const std::string& image_dir, plist_t dict);

// Sets one default-domain value in dir/lockdown.plist; value stays owned by
// the caller. Use it to give a second image its own UniqueDeviceID.
bool set_lockdown_value(const std::string& image_dir, const char* key, plist_t value);

// Reads one default-domain string value of dir/lockdown.plist ("" if absent).
std::string lockdown_string(const std::string& image_dir, const char* key);

// Copies the image source_dir (a sample written by make_sample_image, say)
// to parent/name and gives the copy its own UniqueDeviceID. Returns the
// copy's path, or "" on failure. Copying a sample is much faster than
// writing a new one for every device a test needs.
std::string copy_image(const std::string& source_dir, const std::string& parent,
                       const std::string& name, const std::string& udid);

// The keys of a dictionary node in stored order; empty for null or a node
// of another type. dict stays owned by the caller.
std::vector<std::string> dict_keys(plist_t dict);

// One devicesim process on a socket in its own temporary folder.
class Simulator {
public:
    Simulator();
    ~Simulator();  // stops the process
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts devicesim with one --image per entry (and a control socket),
    // waits for its "ready" line and points this process's libimobiledevice
    // at it (USBMUXD_SOCKET_ADDRESS). False when it did not come up.
    bool start(const std::vector<std::string>& images);
    // SIGTERM, then waits for the process; safe to call twice.
    void stop();
    // Sends one control command ("attach DIR", "detach UDID", "list") and
    // returns its one-line answer without the newline ("" on failure).
    std::string control(const std::string& command);

    const std::string& socket_path() const { return socket_; }
    const std::string& control_path() const { return control_; }

private:
    TempDir dir_;
    std::string socket_;
    std::string control_;
    int pid_ = -1;
};

}  // namespace simtest
