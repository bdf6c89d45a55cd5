// The simulated usbmuxd: the device registry, the host's pair records, the
// listening sockets (usbmuxd and control) and the per-connection protocol.
//
// Wire format (usbmuxd protocol version 1), all integers little-endian:
//   a 16-byte header (UsbmuxHeader) followed by an XML property list.
// Replies are XML (clients parse nothing else), echo the request's tag and
// go out in one write. After a successful Connect the socket carries the
// device service's own bytes and no more usbmuxd messages.
//
// Threads: one accept thread per listening socket, one thread per client
// connection (which becomes the service thread after Connect). Every public
// member is safe from any thread.
#pragma once

#include "device.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace devicesim {

struct UsbmuxHeader {
    uint32_t length;   // whole message including this header
    uint32_t version;  // 1: property-list protocol (0, the old binary one, is not served)
    uint32_t message;  // kUsbmuxMessagePlist for every request and reply
    uint32_t tag;      // responses to this query will echo back this tag
};
static_assert(sizeof(UsbmuxHeader) == 16, "usbmuxd header is 16 bytes");

constexpr uint32_t kUsbmuxMessagePlist = 8;
// Result numbers of a {MessageType: Result, Number: n} reply.
constexpr uint32_t kUsbmuxResultOk = 0;
constexpr uint32_t kUsbmuxResultBadCommand = 1;
constexpr uint32_t kUsbmuxResultBadDevice = 2;
constexpr uint32_t kUsbmuxResultConnRefused = 3;

class Usbmux {
public:
    Usbmux();
    ~Usbmux();

    // Creates the listening sockets (control_path may be empty) and starts
    // their accept threads. False with *error set on failure.
    bool listen(const std::string& socket_path, const std::string& control_path, std::string* error);

    // Attaches the image in dir; on success sets *udid and tells listeners.
    bool attach(const std::string& dir, std::string* udid, std::string* error);
    // Detaches the device; its service connections end. False if unknown.
    bool detach(const std::string& udid);
    // "ok" followed by " UDID" for every attached device, in DeviceID order.
    std::string list();

    // Closes the listening sockets, removes their files and aborts every
    // connection. Safe to call more than once.
    void shutdown();

private:
    void accept_loop(int listen_fd, bool control);
    void serve_client(std::unique_ptr<Connection> conn);
    void serve_control(std::unique_ptr<Connection> conn);
    std::string control_command(const std::string& line);

    bool send_plist(Connection& conn, uint32_t tag, plist_t msg);
    bool send_result(Connection& conn, uint32_t tag, uint32_t number);
    plist_t device_list();
    void listen_for_events(Connection& conn, uint32_t tag);
    void broadcast(plist_t msg);
    bool read_pair_record(const std::string& id, std::string* data);
    void connect_service(std::unique_ptr<Connection>& conn, uint32_t tag, plist_t msg);

    bool track(Connection* conn);
    void untrack(Connection* conn);

    std::mutex mutex_;  // guards everything below
    std::map<uint32_t, std::shared_ptr<SimDevice>> devices_;  // by DeviceID
    uint32_t next_device_id_ = 1;
    std::set<Connection*> listeners_;                       // Listen connections, pushed to
    std::set<Connection*> connections_;                     // every live connection
    std::map<std::string, std::string> pair_records_;      // record id (UDID) → record bytes
    std::map<std::string, std::weak_ptr<SimDevice>> pending_records_;  // made on first read
    std::vector<int> listen_fds_;
    std::vector<std::string> socket_paths_;
    bool stopping_ = false;
    const std::string buid_;
};

}  // namespace devicesim
