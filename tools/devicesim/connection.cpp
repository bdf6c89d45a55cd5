// Buffered socket I/O with link emulation for every simulator connection.
#include "connection.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace devicesim {

namespace {
constexpr size_t kReadBuffer = 256 * 1024;
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// How long a reader polls for the next request before it sleeps.
constexpr int kPollMicroseconds = 50;
}  // namespace

Connection::Connection(int fd) : fd_(fd), rbuf_(kReadBuffer) {
    int size = kSocketBuffer;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    link_free_ = std::chrono::steady_clock::now();
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

void Connection::set_link_shape(const LinkShape& shape) { shape_ = shape; }

void Connection::abort() {
    aborted_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

bool Connection::aborted() const { return aborted_; }

void Connection::close() { abort(); }

// Holds the caller until the emulated link has carried n more bytes in the
// given direction. Every message takes its share of the device's bandwidth
// (free_at moves on by its cost), but only long messages queue behind what
// the other connections already put on the link: USB carries the host's
// requests between the device's data packets, and the device's multiplexer
// sends each connection's data in packets of at most kLinkPacketBytes, so a
// short reply waits at most for the packet on the wire, never for a whole
// multi-megabyte read of another connection.
void Connection::pace(size_t n, Direction direction) {
    if (shape_.bytes_per_second == 0) return;
    const auto cost = std::chrono::microseconds(n * 1000000ull / shape_.bytes_per_second);
    const auto packet = std::chrono::microseconds(kLinkPacketBytes * 1000000ull / shape_.bytes_per_second);
    auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point* free_at = &link_free_;
    std::unique_lock<std::mutex> lock;
    if (shape_.clock) {
        lock = std::unique_lock<std::mutex>(shape_.clock->mutex);
        free_at = &shape_.clock->free_at;
    }
    const auto start = std::max(*free_at, now);
    *free_at = start + cost;
    std::chrono::steady_clock::time_point until = *free_at;
    if (n <= kLinkPacketBytes) {
        const auto behind = direction == Direction::ToDevice ? now : std::min(start, now + packet);
        until = behind + cost;
    }
    if (lock.owns_lock()) lock.unlock();
    std::this_thread::sleep_until(until);
}

// Reads what the socket has (waiting up to timeout_ms, -1 for ever) into
// the empty buffer. False on end of stream, error or timeout.
bool Connection::fill(int timeout_ms) {
    if (aborted_) return false;
    if (timeout_ms >= 0) {
        pollfd p{fd_, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return false;
    }
    ssize_t got = -1;
    bool pending = true;  // nothing read and no hard error yet
    if (timeout_ms < 0) {
        // Clients send their next request within microseconds of reading a
        // reply; polling briefly saves the wake-up of a sleeping reader,
        // which is most of the cost of small requests. Yielding between
        // polls keeps the poller from starving the client on busy cores.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kPollMicroseconds);
        for (int i = 0;; i++) {
            got = ::recv(fd_, rbuf_.data(), rbuf_.size(), MSG_DONTWAIT);
            if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                pending = false;
                break;
            }
            sched_yield();
            if ((i & 7) == 7 && std::chrono::steady_clock::now() > until) break;
        }
    }
    if (pending) {
        do {
            got = ::recv(fd_, rbuf_.data(), rbuf_.size(), 0);
        } while (got < 0 && errno == EINTR);
    }
    if (got <= 0) return false;
    rpos_ = 0;
    rlen_ = static_cast<size_t>(got);
    return true;
}

bool Connection::read_exact(void* buf, size_t n) {
    char* out = static_cast<char*>(buf);
    size_t want = n;
    while (want > 0) {
        if (rpos_ < rlen_) {
            size_t take = std::min(want, rlen_ - rpos_);
            std::memcpy(out, rbuf_.data() + rpos_, take);
            rpos_ += take;
            out += take;
            want -= take;
            continue;
        }
        if (aborted_) return false;
        if (want >= rbuf_.size()) {
            // Large bulk data goes straight into the caller's buffer.
            ssize_t got;
            do {
                got = ::recv(fd_, out, want, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return false;
            out += got;
            want -= static_cast<size_t>(got);
            continue;
        }
        if (!fill(-1)) return false;
    }
    pace(n, Direction::ToDevice);
    return !aborted_;
}

bool Connection::write_all(const void* buf, size_t n) {
    if (aborted_) return false;
    if (shape_.latency_us) std::this_thread::sleep_for(std::chrono::microseconds(shape_.latency_us));
    const char* p = static_cast<const char*>(buf);
    size_t left = n;
    while (left > 0) {
        size_t piece = left;
        if (shape_.split_bytes && piece > shape_.split_bytes) piece = static_cast<size_t>(shape_.split_bytes);
        ssize_t sent = ::send(fd_, p, piece, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += sent;
        left -= static_cast<size_t>(sent);
        // A pause lets the client read each piece on its own.
        if (shape_.split_bytes && left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pace(n, Direction::ToHost);
    return !aborted_;
}

bool Connection::wait_readable(int timeout_ms) {
    if (rpos_ < rlen_) return true;
    if (aborted_) return false;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && !aborted_;
}

}  // namespace devicesim
