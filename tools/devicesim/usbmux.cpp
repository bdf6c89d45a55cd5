// The simulated usbmuxd and the control socket; see usbmux.h.
#include "usbmux.h"

#include "lockdown.h"
#include "pairing.h"
#include "plist_util.h"
#include "service_table.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace devicesim {

namespace {

// Largest usbmuxd request accepted; requests are small dictionaries.
constexpr uint32_t kMaxRequest = 1024 * 1024;
// iPhone 5s–class USB product ID, reported for every simulated device.
constexpr uint64_t kUsbProductId = 0x12a8;

// Creates a listening Unix stream socket at path and returns its descriptor, which the caller then
// owns. On failure it returns -1 with *error set and leaves no descriptor open.
int listen_unix(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    // The >= keeps room for the terminating zero that the memcpy below copies along: with a
    // 108-byte sun_path, 107 characters is the longest path that passes.
    if (path.size() >= sizeof(addr.sun_path)) {
        *error = "socket path too long: " + path;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind fails when the path already exists, so a socket file left by an earlier run has to go
    // first. The result is ignored because having no file there is the normal case.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        *error = "cannot listen on " + path + ": " + strerror(errno);
        // The error text is built before this close, which could otherwise overwrite errno.
        close(fd);
        return -1;
    }
    return fd;
}

// Builds the message that announces one device. Listen pushes, attach broadcasts and the
// ListDevices reply all use it, so a client sees the same properties by each route. The caller
// owns the returned node; props is handed over to msg and must not be freed separately.
plist_t attached_message(const SimDevice& dev) {
    plist_t props = plist_new_dict();
    plist_dict_set_item(props, "ConnectionSpeed", plist_new_uint(480000000));
    plist_dict_set_item(props, "ConnectionType", plist_new_string("USB"));
    plist_dict_set_item(props, "DeviceID", plist_new_uint(dev.device_id()));
    // Derived from the DeviceID so that attached devices differ: device 1 reports 0x14100001,
    // device 2 reports 0x14100002.
    plist_dict_set_item(props, "LocationID", plist_new_uint(0x14100000u + dev.device_id()));
    plist_dict_set_item(props, "ProductID", plist_new_uint(kUsbProductId));
    plist_dict_set_item(props, "SerialNumber", plist_new_string(dev.udid().c_str()));
    plist_t msg = plist_new_dict();
    plist_dict_set_item(msg, "DeviceID", plist_new_uint(dev.device_id()));
    plist_dict_set_item(msg, "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(msg, "Properties", props);
    return msg;
}

}  // namespace

// The host identifier is drawn once per instance and is const, so ReadBUID can read it without the
// lock. Pair records made by this instance carry the same value.
Usbmux::Usbmux() : buid_(random_uuid()) {}

Usbmux::~Usbmux() { shutdown(); }

bool Usbmux::listen(const std::string& socket_path, const std::string& control_path, std::string* error) {
    int fd = listen_unix(socket_path, error);
    if (fd < 0) return false;
    // -1 means no control socket was asked for, and the steps below test for it.
    int cfd = -1;
    if (!control_path.empty()) {
        cfd = listen_unix(control_path, error);
        if (cfd < 0) {
            // Both sockets come up or neither does: the usbmuxd socket and its file are undone
            // when the control socket fails.
            close(fd);
            unlink(socket_path.c_str());
            return false;
        }
    }
    {
        // Descriptors and paths are recorded before the accept threads start, so shutdown can find
        // every socket that a thread may be blocked on.
        std::lock_guard<std::mutex> lock(mutex_);
        listen_fds_.push_back(fd);
        socket_paths_.push_back(socket_path);
        if (cfd >= 0) {
            listen_fds_.push_back(cfd);
            socket_paths_.push_back(control_path);
        }
    }
    std::thread(&Usbmux::accept_loop, this, fd, false).detach();
    if (cfd >= 0) std::thread(&Usbmux::accept_loop, this, cfd, true).detach();
    return true;
}

void Usbmux::accept_loop(int listen_fd, bool control) {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal or a client that gave up while queued says nothing about the listening
            // socket, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: the waiting connection stays queued and accept would fail
                // again at once, so the pause keeps the loop from spinning until some connection
                // closes.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return;  // shut down
        }
        auto conn = std::make_unique<Connection>(fd);
        // Registration happens before the serving thread exists, so shutdown can reach the
        // connection from its first moment. A refusal means shutdown has begun; conn is then
        // destroyed here and the loop ends.
        if (!track(conn.get())) return;
        if (control) {
            std::thread(&Usbmux::serve_control, this, std::move(conn)).detach();
        } else {
            std::thread(&Usbmux::serve_client, this, std::move(conn)).detach();
        }
    }
}

// Checks stopping_ under the lock that shutdown holds for its whole run. A connection is therefore
// either in the set before shutdown walks it, or refused.
bool Usbmux::track(Connection* conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    connections_.insert(conn);
    return true;
}

// Must run before the Connection is destroyed, since both sets hold raw pointers that broadcast
// and shutdown follow. Taking the lock also waits for a broadcast in progress to finish with the
// connection.
void Usbmux::untrack(Connection* conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(conn);
    listeners_.erase(conn);
}

// Only signals the threads and does not join them. Each serving thread still owns its Connection
// and removes it through untrack once its blocked call returns.
void Usbmux::shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Wakes the threads blocked in accept4, which then fails with an error that accept_loop treats
    // as the end.
    for (int fd : listen_fds_) ::shutdown(fd, SHUT_RDWR);
    for (const auto& path : socket_paths_) unlink(path.c_str());
    for (Connection* c : connections_) c->abort();
    for (auto& entry : devices_) entry.second->detach();
}

bool Usbmux::attach(const std::string& dir, std::string* udid, std::string* error) {
    // The image is loaded before the lock is taken, so reading it does not hold up other clients.
    std::shared_ptr<SimDevice> dev = SimDevice::load(dir, error);
    if (!dev) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : devices_) {
        if (entry.second->udid() == dev->udid()) {
            *error = "device already attached: " + dev->udid();
            return false;
        }
    }
    // Numbers only go up and are not reused: a device that is detached and attached again gets a
    // new DeviceID. A duplicate turned away above uses up no number.
    dev->set_device_id(next_device_id_++);
    devices_[dev->device_id()] = dev;
    // A newly plugged handset brings its own pairing: the host's record is
    // made from the image on first read.
    pair_records_.erase(dev->udid());
    pending_records_.erase(dev->udid());
    // The entry is a weak pointer, so a record nobody has asked for does not keep a detached
    // device alive. With Paired false there is no entry, and ReadPairRecord fails until a client
    // saves a record.
    if (dev->behaviour_bool("Paired", true)) pending_records_[dev->udid()] = dev;
    Plist msg(attached_message(*dev));
    broadcast(msg.get());
    *udid = dev->udid();
    return true;
}

// Removes the device from the registry, ends its connections and tells the listeners. A pair
// record already made or saved stays readable, because only attach and DeletePairRecord remove it.
bool Usbmux::detach(const std::string& udid) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if (it->second->udid() != udid) continue;
        // This reference keeps the device alive after the erase, as its DeviceID is still needed
        // for the message. The erase also invalidates the iterator, so the loop has to return
        // rather than go on.
        std::shared_ptr<SimDevice> dev = it->second;
        devices_.erase(it);
        dev->detach();
        Plist msg(plist_new_dict());
        plist_dict_set_item(msg.get(), "DeviceID", plist_new_uint(dev->device_id()));
        plist_dict_set_item(msg.get(), "MessageType", plist_new_string("Detached"));
        broadcast(msg.get());
        return true;
    }
    return false;
}

std::string Usbmux::list() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = "ok";
    for (auto& entry : devices_) out += " " + entry.second->udid();
    return out;
}

// Caller holds mutex_. A listener that cannot take the message is dropped.
void Usbmux::broadcast(plist_t msg) {
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        // Tag 0, because a push answers no request.
        if (send_plist(**it, 0, msg)) {
            ++it;
        } else {
            (*it)->abort();
            // Only the set entry goes. The object belongs to the thread in listen_for_events,
            // which untracks and destroys it.
            it = listeners_.erase(it);
        }
    }
}

// Frames msg as XML behind the 16-byte header and sends both in one write. The length field counts
// the header too: 300 bytes of XML give a packet and a length of 316. The caller keeps msg. False
// means that no XML could be made or that the write failed.
bool Usbmux::send_plist(Connection& conn, uint32_t tag, plist_t msg) {
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(msg, &xml, &len);
    if (!xml) return false;
    std::vector<char> packet(sizeof(UsbmuxHeader) + len);
    UsbmuxHeader hdr{htole32(static_cast<uint32_t>(packet.size())), htole32(1), htole32(kUsbmuxMessagePlist),
                     htole32(tag)};
    std::memcpy(packet.data(), &hdr, sizeof(hdr));
    std::memcpy(packet.data() + sizeof(hdr), xml, len);
    free(xml);
    return conn.write_all(packet.data(), packet.size());
}

bool Usbmux::send_result(Connection& conn, uint32_t tag, uint32_t number) {
    Plist msg(plist_new_dict());
    plist_dict_set_item(msg.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(msg.get(), "Number", plist_new_uint(number));
    return send_plist(conn, tag, msg.get());
}

// Returns a new node for the caller to free. The array takes over each message, and the reply
// takes over the array.
plist_t Usbmux::device_list() {
    std::lock_guard<std::mutex> lock(mutex_);
    plist_t list = plist_new_array();
    for (auto& entry : devices_) plist_array_append_item(list, attached_message(*entry.second));
    plist_t reply = plist_new_dict();
    plist_dict_set_item(reply, "DeviceList", list);
    return reply;
}

// Turns the connection into a push channel and blocks until the client hangs up or the connection
// is aborted. Every return leads serve_client to untrack, so the pointer stored in listeners_ does
// not outlive the connection.
void Usbmux::listen_for_events(Connection& conn, uint32_t tag) {
    // Pushes go out under the registry lock: a listener that stops reading
    // is dropped after a while instead of stalling every other client.
    timeval timeout{2, 0};
    setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    {
        // The result, the present devices and the registration share one lock. An attach on
        // another thread comes either before, and is in the loop, or after, and is broadcast; with
        // a gap between the steps a device could be missed.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!send_result(conn, tag, kUsbmuxResultOk)) return;
        for (auto& entry : devices_) {
            Plist msg(attached_message(*entry.second));
            if (!send_plist(conn, 0, msg.get())) return;
        }
        listeners_.insert(&conn);
    }
    // The client only reads from now on; wait for it to hang up.
    char byte;
    // Bytes that do arrive are thrown away.
    while (conn.read_exact(&byte, 1)) {
    }
}

// Returns a stored record, or makes it from the device image on first request. It works in three
// steps: look up under the lock, generate without it, then lock again and publish only if the
// pending entry is still the same one.
bool Usbmux::read_pair_record(const std::string& id, std::string* data) {
    std::shared_ptr<SimDevice> dev;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pair_records_.find(id);
        if (it != pair_records_.end()) {
            *data = it->second;
            return true;
        }
        auto pending = pending_records_.find(id);
        if (pending == pending_records_.end()) return false;
        dev = pending->second.lock();
        // The device was detached and its last user is gone, so there is no image left to make the
        // record from.
        if (!dev) return false;
    }
    // Key generation is slow: done outside the registry lock.
    Plist record(dev->initial_pair_record(buid_));
    if (!record) return false;
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(record.get(), &xml, &len);
    if (!xml) return false;
    std::string bytes(xml, len);
    free(xml);
    std::lock_guard<std::mutex> lock(mutex_);
    // Two clients may generate for the same id at once. The first to get here removes the pending
    // entry and stores its bytes; the second finds no entry and returns the stored ones, so both
    // get the same record. Comparing pointers is reliable because dev still holds the object.
    auto pending = pending_records_.find(id);
    if (pending == pending_records_.end() || pending->second.lock() != dev) {
        // Deleted or replaced while it was being made.
        auto it = pair_records_.find(id);
        if (it == pair_records_.end()) return false;
        *data = it->second;
        return true;
    }
    pending_records_.erase(pending);
    pair_records_[id] = bytes;
    *data = bytes;
    return true;
}

// Resolves the port to a service and runs it on this thread until it returns. conn is passed by
// reference and stays owned by serve_client, which still has to untrack it afterwards.
void Usbmux::connect_service(std::unique_ptr<Connection>& conn, uint32_t tag, plist_t msg) {
    uint32_t device_id = static_cast<uint32_t>(uint_item(msg, "DeviceID"));
    // PortNumber holds the port in network byte order.
    uint16_t port = ntohs(static_cast<uint16_t>(uint_item(msg, "PortNumber")));
    std::shared_ptr<SimDevice> dev;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = devices_.find(device_id);
        if (it != devices_.end()) dev = it->second;
    }
    if (!dev) {
        send_result(*conn, tag, kUsbmuxResultBadDevice);
        return;
    }
    // Null from here on stands for lockdown, the one service that is not looked up in the table;
    // for other ports a null result is refused below.
    ServiceFn fn = nullptr;
    if (port != kLockdownPort) {
        std::string name = dev->take_port(port);
        fn = name.empty() ? nullptr : find_service(name);
        if (!fn) {
            send_result(*conn, tag, kUsbmuxResultConnRefused);
            return;
        }
    }
    // Ties the connection to the device. This can fail even though the lookup succeeded, since the
    // registry lock was released in between and the device may have been detached.
    if (!dev->add_connection(conn.get())) {
        send_result(*conn, tag, kUsbmuxResultBadDevice);
        return;
    }
    // The result has to be the last usbmuxd message, ahead of any service byte. The link shape is
    // set only afterwards, so it does not apply to this reply.
    if (send_result(*conn, tag, kUsbmuxResultOk)) {
        LinkShape shape = dev->link_shape();
        // lockdown is never split: clients read its length prefix whole.
        if (!fn) shape.split_bytes = 0;
        conn->set_link_shape(shape);
        if (fn) {
            fn(*dev, *conn);
        } else {
            lockdown_service(*dev, *conn);
        }
    }
    // Also reached when the result could not be sent, so the device is not left with a pointer to
    // a connection about to be destroyed.
    dev->remove_connection(conn.get());
}

// Reads one request at a time and answers it before reading the next. Listen and Connect take over
// the socket for good, so they leave the loop when they return.
void Usbmux::serve_client(std::unique_ptr<Connection> conn) {
    for (;;) {
        UsbmuxHeader hdr;
        if (!conn->read_exact(&hdr, sizeof(hdr))) break;
        uint32_t length = le32toh(hdr.length);
        uint32_t tag = le32toh(hdr.tag);
        // Lengths from 16 bytes to 1 MiB pass. A smaller one would wrap around in the subtraction
        // below. With a bad length the start of the next message is unknown, so the connection
        // ends instead of getting an error reply.
        if (length < sizeof(hdr) || length > kMaxRequest) break;
        std::vector<char> payload(length - sizeof(hdr));
        if (!payload.empty() && !conn->read_exact(payload.data(), payload.size())) break;
        // The whole message has been consumed here, so the stream is still in step and the client
        // can be told and go on.
        if (le32toh(hdr.version) != 1 || le32toh(hdr.message) != kUsbmuxMessagePlist || payload.empty()) {
            if (!send_result(*conn, tag, kUsbmuxResultBadCommand)) break;
            continue;
        }
        plist_t parsed = nullptr;
        plist_from_memory(payload.data(), static_cast<uint32_t>(payload.size()), &parsed);
        Plist msg(parsed);
        // A payload that does not parse or is not a dictionary gives an empty type, which ends in
        // the BadCommand branch at the bottom.
        std::string type = parsed && plist_get_node_type(parsed) == PLIST_DICT ? string_item(parsed, "MessageType") : "";
        bool ok = true;
        if (type == "ListDevices") {
            Plist reply(device_list());
            ok = send_plist(*conn, tag, reply.get());
        } else if (type == "Listen") {
            listen_for_events(*conn, tag);
            break;
        } else if (type == "ReadBUID") {
            Plist reply(plist_new_dict());
            plist_dict_set_item(reply.get(), "BUID", plist_new_string(buid_.c_str()));
            ok = send_plist(*conn, tag, reply.get());
        } else if (type == "ReadPairRecord") {
            std::string data;
            if (read_pair_record(string_item(parsed, "PairRecordID"), &data)) {
                Plist reply(plist_new_dict());
                plist_dict_set_item(reply.get(), "PairRecordData", plist_new_data(data.data(), data.size()));
                ok = send_plist(*conn, tag, reply.get());
            } else {
                ok = send_result(*conn, tag, kUsbmuxResultBadDevice);
            }
        } else if (type == "SavePairRecord") {
            std::string id = string_item(parsed, "PairRecordID");
            plist_t node = plist_dict_get_item(parsed, "PairRecordData");
            if (id.empty() || !node || plist_get_node_type(node) != PLIST_DATA) {
                ok = send_result(*conn, tag, kUsbmuxResultBadCommand);
            } else {
                char* data = nullptr;
                uint64_t len = 0;
                plist_get_data_val(node, &data, &len);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    pair_records_[id] = std::string(data ? data : "", data ? len : 0);
                    // A saved record replaces the one still to be made; without this a generation
                    // already under way would overwrite it.
                    pending_records_.erase(id);
                }
                free(data);
                ok = send_result(*conn, tag, kUsbmuxResultOk);
            }
        } else if (type == "DeletePairRecord") {
            std::string id = string_item(parsed, "PairRecordID");
            size_t erased;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Deleting a record that was never read counts as success too, because its pending
                // entry is removed. The id then has no record until a client saves one or the
                // device is attached again.
                erased = pair_records_.erase(id) + pending_records_.erase(id);
            }
            ok = send_result(*conn, tag, erased ? kUsbmuxResultOk : kUsbmuxResultBadDevice);
        } else if (type == "Connect") {
            connect_service(conn, tag, parsed);
            break;
        } else {
            ok = send_result(*conn, tag, kUsbmuxResultBadCommand);
        }
        if (!ok) break;
    }
    // Every way out of the loop passes here while conn still owns the object.
    untrack(conn.get());
}

std::string Usbmux::control_command(const std::string& line) {
    std::string cmd = line, arg;
    // Only the first space separates, so an image path may contain spaces: "attach /tmp/my phone"
    // gives the argument "/tmp/my phone". A command without its argument falls through to the
    // unknown-command answer.
    size_t space = line.find(' ');
    if (space != std::string::npos) {
        cmd = line.substr(0, space);
        arg = line.substr(space + 1);
    }
    if (cmd == "attach" && !arg.empty()) {
        std::string udid, error;
        if (!attach(arg, &udid, &error)) return "error " + error;
        return "ok " + udid;
    }
    if (cmd == "detach" && !arg.empty()) {
        return detach(arg) ? "ok" : "error no such device: " + arg;
    }
    if (cmd == "list" && arg.empty()) return list();
    return "error unknown command: " + line;
}

// Line protocol: one answer line per command line, with carriage returns ignored. An unfinished
// line is dropped when the client hangs up.
void Usbmux::serve_control(std::unique_ptr<Connection> conn) {
    std::string line;
    char c;
    while (conn->read_exact(&c, 1)) {
        if (c == '\r') continue;
        if (c != '\n') {
            // Bounds the memory that a client can use by never sending a newline; the connection
            // ends without an answer.
            if (line.size() > 8192) break;
            line += c;
            continue;
        }
        std::string answer = control_command(line) + "\n";
        line.clear();
        if (!conn->write_all(answer.data(), answer.size())) break;
    }
    untrack(conn.get());
}

}  // namespace devicesim
