// Read throughput of devicesim's AFC service through libimobiledevice's own
// AFC client: a 256 MiB file read in 4 KiB and in 1 MiB requests, from an
// unthrottled device and from one with an emulated USB link (300 us per
// round trip, 40 MB/s). Prints MB/s (10^6 bytes per second) for each.
//
// Goals on the development machine (unthrottled): >= 300 MB/s with 4 KiB
// requests, >= 1000 MB/s with 1 MiB requests, so that devicesim is never the
// bottleneck of another benchmark. The file holds real (non-zero) data so
// that reads do not take the kernel's zero-page shortcut. The last two lines
// give the machine's ceiling: the same request/reply pattern over a bare Unix
// socket pair, with no AFC work on either side.
//
//   devicesim_afc_bench [MiB]     (default 256)
#include "sim_harness.h"

#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kFastUdid[] = "b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0";
const char kLinkUdid[] = "c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1";

bool make_image(const std::string& dir, const char* udid, bool link, uint64_t file_bytes) {
    if (!simtest::make_sample_image(dir)) return false;
    plist_t value = plist_new_string(udid);
    bool ok = simtest::set_lockdown_value(dir, "UniqueDeviceID", value);
    plist_free(value);
    if (link) {
        plist_t behaviour = plist_new_dict();
        plist_dict_set_item(behaviour, "LinkLatencyMicroseconds", plist_new_uint(300));
        plist_dict_set_item(behaviour, "LinkBytesPerSecond", plist_new_uint(40000000));
        ok = ok && simtest::write_behaviour(dir, behaviour);
        plist_free(behaviour);
    }
    std::ofstream out(dir + "/root/Downloads/bench.bin", std::ios::binary | std::ios::trunc);
    std::vector<char> block(1024 * 1024);
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (uint64_t done = 0; done < file_bytes; done += block.size()) out.write(block.data(), block.size());
    return ok && static_cast<bool>(out.flush());
}

// Reads up to limit bytes in requests of request bytes; returns MB/s, or a
// negative value on failure.
double measure(const char* udid, uint32_t request, uint64_t limit, uint64_t* read_bytes) {
    idevice_t dev = nullptr;
    if (idevice_new(&dev, udid) != IDEVICE_E_SUCCESS) return -1;
    afc_client_t afc = nullptr;
    if (afc_client_start_service(dev, &afc, "devicesim-bench") != AFC_E_SUCCESS) {
        idevice_free(dev);
        return -1;
    }
    uint64_t h = 0;
    double result = -1;
    if (afc_file_open(afc, "/Downloads/bench.bin", AFC_FOPEN_RDONLY, &h) == AFC_E_SUCCESS) {
        std::vector<char> buf(request);
        uint64_t total = 0;
        auto start = std::chrono::steady_clock::now();
        bool ok = true;
        while (total < limit) {
            uint32_t got = 0;
            if (afc_file_read(afc, h, buf.data(), request, &got) != AFC_E_SUCCESS) {
                ok = false;
                break;
            }
            if (got == 0) break;
            total += got;
        }
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        afc_file_close(afc, h);
        *read_bytes = total;
        if (ok && secs > 0) result = static_cast<double>(total) / secs / 1e6;
    }
    afc_client_free(afc);
    idevice_free(dev);
    return result;
}

bool write_full(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_full(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The machine's own ceiling for request/reply traffic: two threads on a Unix
// socket pair exchanging an AFC-sized read request (48 bytes) and a reply of
// a 40-byte header plus `payload` bytes, with no AFC or libimobiledevice work
// at all. Returns MB/s of payload.
double socket_ceiling(size_t payload, uint64_t limit) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    const uint64_t rounds = limit / payload;
    std::thread server([&] {
        std::vector<char> request(48), reply(40 + payload, 'x');
        for (uint64_t i = 0; i < rounds; i++) {
            if (!read_full(fds[1], request.data(), request.size())) break;
            if (!write_full(fds[1], reply.data(), reply.size())) break;
        }
    });
    std::vector<char> request(48, 'r'), reply(40 + payload);
    auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    for (; done < rounds; done++) {
        if (!write_full(fds[0], request.data(), request.size())) break;
        if (!read_full(fds[0], reply.data(), 40)) break;
        if (!read_full(fds[0], reply.data() + 40, payload)) break;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fds[0]);
    server.join();
    ::close(fds[1]);
    return secs > 0 ? static_cast<double>(done * payload) / secs / 1e6 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    if (mib == 0) mib = 256;
    const uint64_t file_bytes = mib * 1024 * 1024;
    simtest::TempDir dir;
    std::string fast = dir.path() + "/fast", link = dir.path() + "/link";
    if (!make_image(fast, kFastUdid, false, file_bytes) || !make_image(link, kLinkUdid, true, file_bytes)) {
        std::fprintf(stderr, "cannot build the benchmark images in %s\n", dir.path().c_str());
        return 1;
    }
    simtest::Simulator sim;
    if (!sim.start({fast, link})) {
        std::fprintf(stderr, "devicesim did not start\n");
        return 1;
    }

    struct Run {
        const char* label;
        const char* udid;
        uint32_t request;
        uint64_t limit;  // the emulated link is slow: a slice of the file is enough
    } runs[] = {
        {"unthrottled, 4 KiB requests", kFastUdid, 4096, file_bytes},
        {"unthrottled, 1 MiB requests", kFastUdid, 1024 * 1024, file_bytes},
        {"USB link (300 us, 40 MB/s), 4 KiB requests", kLinkUdid, 4096, 4ull * 1024 * 1024},
        {"USB link (300 us, 40 MB/s), 1 MiB requests", kLinkUdid, 1024 * 1024, 64ull * 1024 * 1024},
    };
    int failures = 0;
    for (const auto& r : runs) {
        uint64_t bytes = 0;
        double mbps = measure(r.udid, r.request, r.limit, &bytes);
        if (mbps < 0) {
            std::printf("%-46s FAILED\n", r.label);
            failures++;
            continue;
        }
        std::printf("%-46s %8.1f MB/s  (%llu MiB read)\n", r.label, mbps,
                    static_cast<unsigned long long>(bytes / (1024 * 1024)));
        std::fflush(stdout);
    }
    // What a bare socket exchange reaches on this machine, for reading the
    // figures above: the AFC path cannot beat it.
    std::printf("%-46s %8.1f MB/s\n", "bare socket round trips, 4 KiB replies",
                socket_ceiling(4096, 256ull * 1024 * 1024));
    std::printf("%-46s %8.1f MB/s\n", "bare socket round trips, 1 MiB replies",
                socket_ceiling(1024 * 1024, 1024ull * 1024 * 1024));
    return failures ? 1 : 0;
}
