// The contract between devicesim's core (usbmuxd, lockdown, the device
// images) and the device services it serves.
//
// A service is one function run on its own thread for each connection a
// client opens to it (after lockdown's StartService and usbmuxd's Connect).
// It reads requests from the Stream and writes replies until the client
// hangs up, the device is detached or the simulator shuts down; then it
// returns and the core closes the connection. Services are registered by
// name (e.g. "com.apple.afc") before the simulator starts listening.
//
// Threads: every Stream belongs to the one thread serving its connection.
// A Device is shared by all its connections; its accessors are safe from any
// thread. Per-device state a service shares across connections (AFC locks,
// for instance) lives with the service, keyed by Device::udid().
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace devicesim {

// One attached device image (see README.md in this folder for the format).
class Device {
public:
    virtual ~Device() = default;
    virtual const std::string& udid() const = 0;        // UniqueDeviceID of lockdown.plist
    virtual const std::string& image_dir() const = 0;   // the image folder, absolute
    virtual const std::string& root_dir() const = 0;    // image_dir()/root, absolute, no trailing '/'
    // A behaviour switch of device.plist, or null when absent.
    // The node stays owned by the Device; do not free or modify it.
    virtual plist_t behaviour(const char* key) const = 0;
    // A lockdown value: domain null or "" for the default domain, key null
    // for the whole domain. Returns a copy the caller frees with
    // plist_free, or null when the domain or key does not exist.
    virtual plist_t lockdown_value(const char* domain, const char* key) const = 0;
    // True once the device has been detached: services end their loop.
    virtual bool detached() const = 0;
};

// A client connection that usbmuxd's Connect has turned into a raw pipe to a
// service. Link emulation (LinkLatencyMicroseconds, LinkBytesPerSecond) is
// applied here, so services never deal with it.
class Stream {
public:
    virtual ~Stream() = default;
    // Reads exactly n bytes; false on end of stream, error, detach or shutdown.
    virtual bool read_exact(void* buf, size_t n) = 0;
    // Writes all n bytes in a single write where the socket allows it (clients
    // such as the AFC one read a header with one recv). False on error.
    virtual bool write_all(const void* buf, size_t n) = 0;
    // Waits up to timeout_ms for data; true when some can be read now.
    virtual bool wait_readable(int timeout_ms) = 0;
    // Ends the connection from the device side (the client sees end of stream).
    virtual void close() = 0;
};

using ServiceFn = void (*)(Device& device, Stream& stream);

// Registers a service under its lockdown name. Call before the simulator
// starts listening (the registrations in services.cpp run from main).
void register_service(const std::string& name, ServiceFn fn);

// Property-list service framing shared by lockdown and the plist-speaking
// services: 4-byte big-endian length, then the plist (XML or binary on input).
// read_plist_message returns a new node the caller frees with plist_free, or
// null on end of stream or a malformed message.
plist_t read_plist_message(Stream& stream);
// Sends node framed as above, XML unless binary is true; the caller keeps
// ownership of node. False when the stream failed.
bool write_plist_message(Stream& stream, plist_t node, bool binary = false);

}  // namespace devicesim
