// devicesim: a simulated handset served through a private usbmuxd socket,
// so that the real libimobiledevice (library and tools) can meet a device
// without one being plugged in.
//
//   devicesim --socket PATH --image DIR [--image DIR ...] [--control PATH]
//   devicesim --make-sample DIR
//   devicesim --make-sample-modern DIR
//
// Prints "ready" once it accepts connections; SIGTERM or SIGINT closes
// everything and removes the sockets.
#include "sample.h"
#include "sample_modern.h"
#include "service_table.h"
#include "usbmux.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: devicesim --socket PATH --image DIR [--image DIR ...] [--control PATH]\n"
                 "       devicesim --make-sample DIR\n"
                 "       devicesim --make-sample-modern DIR\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path, control_path, sample_dir, modern_dir;
    std::vector<std::string> images;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--socket" && has_value) {
            socket_path = argv[++i];
        } else if (arg == "--image" && has_value) {
            images.push_back(argv[++i]);
        } else if (arg == "--control" && has_value) {
            control_path = argv[++i];
        } else if (arg == "--make-sample" && has_value) {
            sample_dir = argv[++i];
        } else if (arg == "--make-sample-modern" && has_value) {
            modern_dir = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }

    if (!sample_dir.empty()) {
        return devicesim::write_sample_image(sample_dir) ? 0 : 1;
    }
    if (!modern_dir.empty()) {
        return devicesim::write_modern_sample_image(modern_dir) ? 0 : 1;
    }
    if (socket_path.empty()) {
        usage();
        return 2;
    }

    // Signals are taken by sigwait below; every thread inherits the mask.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    devicesim::register_builtin_services();
    static devicesim::Usbmux mux;
    for (const auto& dir : images) {
        std::string udid, error;
        if (!mux.attach(dir, &udid, &error)) {
            std::fprintf(stderr, "devicesim: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "devicesim: attached %s from %s\n", udid.c_str(), dir.c_str());
    }
    std::string error;
    if (!mux.listen(socket_path, control_path, &error)) {
        std::fprintf(stderr, "devicesim: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    mux.shutdown();
    std::fflush(stderr);
    // Service threads may still be unwinding; leave without running static
    // destructors under them.
    _exit(0);
}
