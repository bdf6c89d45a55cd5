// Ctrl-C and SIGTERM for qff. Both signals are blocked in every thread and
// taken by one waiting thread with sigwait(), so a signal never interrupts
// the device libraries in the middle of a call; the waiting thread turns it
// into an ordinary function call (cancel the running export, or end a
// command that has not written anything yet).
//
// Use: BlockTerminationSignals() first thing in main, before any thread
// exists (threads inherit the mask), then StartSignalThread().
#pragma once

#include <functional>

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards. Returns false when the mask could not be set.
bool BlockTerminationSignals();

// Starts a detached thread that waits for SIGINT and SIGTERM and calls
// `on_signal` with the signal number, on that thread, once per signal. The
// function must stay callable until the process ends. Returns false when the
// thread could not start.
bool StartSignalThread(std::function<void(int)> on_signal);
