// The fatal-signal guard: when the process dies of SIGSEGV, SIGBUS, SIGFPE,
// SIGILL or SIGABRT (in any thread, also of a stack overflow, which runs the
// handler on an alternate signal stack), the handler writes a small crash
// record into a pipe and hands it to the crash-report helper, a separate program that
// writes the report zip and tells the person where it is. Then the signal is
// raised again with its default action, so the process still ends as it
// would have (core dump, exit status of the signal).
//
// What the handler does is limited to async-signal-safe calls (write, close,
// pipe2, fcntl, dup2, fork without atfork handlers, execve, poll, raise), with one
// exception: the stack's return addresses are taken with backtrace(), which
// is called once at installation so that it needs no allocation later.
//
// The crash record (text, written into the pipe before the helper starts):
//   Quillon Ferrule Free crash record 1
//   signal: <number> <name>
//   code: <si_code>
//   address: 0x<fault address, 16 hex digits>
//   pc: 0x<instruction pointer>
//   sp: 0x<stack pointer>
//   pid: <process id>
//   thread: <thread id> main|worker
//   time: <seconds since the epoch>
//   stack:
//   0x<return address>        (one line per frame, innermost first)
//
// The helper is started as
//   <helper> --record-fd 3 --done-fd 4
// with the process's environment; fd 3 reads the record, fd 4 is the write
// end of a pipe that the helper closes once the zip is written (or it
// exits). The dying process
// waits for that (at most kCrashHelperWaitMs) so that the helper can still
// read the process's memory map, then re-raises the signal.
#pragma once

// Longest a dying process waits for the helper to report the zip written.
constexpr int kCrashHelperWaitMs = 60000;

// Installs the guard for the whole process: an alternate signal stack for
// the calling thread (the main thread: a stack overflow there still reaches
// the handler) and handlers for the five fatal signals. `helper_path` is the
// helper program (copied; a later call replaces it). False when a handler
// could not be installed or the path is too long. Call before worker threads
// exist.
bool InstallCrashGuard(const char* helper_path);

