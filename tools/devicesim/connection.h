// One client socket of the simulator: buffered reads, whole writes, and the
// link emulation (latency and bandwidth cap) of a USB connection.
//
// A Connection starts as a usbmuxd control connection and, after a
// successful Connect, becomes the raw pipe of a device service; bytes the
// client sent ahead stay in the read buffer across that change.
//
// Threads: a Connection is used by the one thread serving it, except
// abort(), which any thread may call to end a blocked read or write.
#pragma once

#include "service.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <cstdint>
#include <vector>

namespace devicesim {

// When one device's emulated USB link is idle again. Every service
// connection of a device shares it: the bus carries one transfer at a time,
// so parallel connections share the bandwidth while their latencies overlap.
struct LinkClock {
    std::mutex mutex;
    std::chrono::steady_clock::time_point free_at{};
};

// Link emulation settings; zero disables each.
struct LinkShape {
    uint64_t latency_us = 0;        // added once before every reply
    uint64_t bytes_per_second = 0;  // cap on both directions
    uint64_t split_bytes = 0;       // writes go out in pieces of at most this size
    std::shared_ptr<LinkClock> clock;  // the device's link; null: this connection's own
};

class Connection : public Stream {
public:
    // Takes ownership of fd (a connected stream socket) and closes it.
    explicit Connection(int fd);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool read_exact(void* buf, size_t n) override;
    bool write_all(const void* buf, size_t n) override;
    bool wait_readable(int timeout_ms) override;
    void close() override;

    // Ends blocked reads and writes from another thread (shutdown of the
    // socket); the fd itself is closed only by the destructor.
    void abort();
    bool aborted() const;

    void set_link_shape(const LinkShape& shape);
    int fd() const { return fd_; }

private:
    enum class Direction { ToDevice, ToHost };
    // Packets the device's multiplexer interleaves its connections' data in.
    static constexpr size_t kLinkPacketBytes = 16 * 1024;
    void pace(size_t n, Direction direction);
    bool fill(int timeout_ms);

    int fd_;
    std::vector<char> rbuf_;
    size_t rpos_ = 0;
    size_t rlen_ = 0;
    std::atomic<bool> aborted_{false};
    LinkShape shape_;
    std::chrono::steady_clock::time_point link_free_;  // when the emulated link is idle again
};

}  // namespace devicesim
