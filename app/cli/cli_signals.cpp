// The signal-waiting thread of qff.
#include "cli_signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace {

// Blocking and waiting share this set, because sigwait needs the signals it waits for to be
// blocked; a signal added here reaches both.
sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool BlockTerminationSignals() {
    const sigset_t set = TerminationSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool StartSignalThread(std::function<void(int)> on_signal) {
    try {
        std::thread waiter([handler = std::move(on_signal)] {
            const sigset_t set = TerminationSignals();
            for (;;) {
                int signal_number = 0;
                // The handler runs as ordinary code, not in signal context; a signal that arrives
                // meanwhile stays pending until it returns.
                if (sigwait(&set, &signal_number) == 0) handler(signal_number);
            }
        });
        waiter.detach();
        return true;
    } catch (...) {
        return false;
    }
}
