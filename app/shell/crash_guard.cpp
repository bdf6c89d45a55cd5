// The fatal-signal handler and its installation. Everything the handler
// touches is prepared at installation: the paths in fixed buffers, the
// alternate stack, the unwinder (one backtrace() call loads it).
#include "crash_guard.h"

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr size_t kPathBytes = 4096;
constexpr int kMaxFrames = 64;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char helper_path[kPathBytes];
// Set by the first thread that enters the handler; any other thread that
// crashes meanwhile waits for that one to end the process.
int handling = 0;

// A line under construction on the handler's stack; no allocation.
class Line {
public:
    void Text(const char* text)
    {
        while (*text != '\0' && length_ < sizeof buffer_)
            buffer_[length_++] = *text++;
    }
    void Decimal(uint64_t value)
    {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0 && length_ < sizeof buffer_)
            buffer_[length_++] = digits[--n];
    }
    void Hex(uint64_t value)
    {
        Text("0x");
        for (int shift = 60; shift >= 0; shift -= 4) {
            if (length_ < sizeof buffer_)
                buffer_[length_++] = "0123456789abcdef"[(value >> shift) & 0xF];
        }
    }
    // Writes the line with a line end and starts a new one.
    void Flush(int fd)
    {
        Text("\n");
        size_t done = 0;
        while (done < length_) {
            const ssize_t n = ::write(fd, buffer_ + done, length_ - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        length_ = 0;
    }

private:
    char buffer_[256];
    size_t length_ = 0;
};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

void ContextRegisters(const void* context, uint64_t& pc, uint64_t& sp)
{
    pc = sp = 0;
    if (context == nullptr)
        return;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    pc = uc->uc_mcontext.pc;
    sp = uc->uc_mcontext.sp;
#elif defined(__i386__)
    pc = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
    sp = static_cast<uint32_t>(uc->uc_mcontext.gregs[REG_ESP]);
#else
    (void)uc;
#endif
}

// Writes the record into `fd` (a pipe whose buffer holds all of it: the
// record is a few kilobytes, a pipe buffer at least 64).
void WriteRecord(int fd, int signal, const siginfo_t* info, const void* context)
{
    Line line;
    line.Text("Quillon Ferrule Free crash record 1");
    line.Flush(fd);
    line.Text("signal: ");
    line.Decimal(static_cast<uint64_t>(signal));
    line.Text(" ");
    line.Text(SignalName(signal));
    line.Flush(fd);
    line.Text("code: ");
    if (info != nullptr && info->si_code < 0) {
        line.Text("-");
        line.Decimal(static_cast<uint64_t>(-static_cast<int64_t>(info->si_code)));
    } else {
        line.Decimal(info != nullptr ? static_cast<uint64_t>(info->si_code) : 0);
    }
    line.Flush(fd);
    line.Text("address: ");
    line.Hex(info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
    line.Flush(fd);
    uint64_t pc = 0, sp = 0;
    ContextRegisters(context, pc, sp);
    line.Text("pc: ");
    line.Hex(pc);
    line.Flush(fd);
    line.Text("sp: ");
    line.Hex(sp);
    line.Flush(fd);
    const pid_t pid = ::getpid();
    const long tid = ::syscall(SYS_gettid);
    line.Text("pid: ");
    line.Decimal(static_cast<uint64_t>(pid));
    line.Flush(fd);
    line.Text("thread: ");
    line.Decimal(static_cast<uint64_t>(tid));
    line.Text(tid == pid ? " main" : " worker");
    line.Flush(fd);
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    line.Text("time: ");
    line.Decimal(static_cast<uint64_t>(now.tv_sec));
    line.Flush(fd);
    line.Text("stack:");
    line.Flush(fd);
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
        line.Hex(reinterpret_cast<uintptr_t>(frames[i]));
        line.Flush(fd);
    }
}

// A fork that runs no atfork handlers (those may take locks the crashed
// thread holds).
pid_t ForkBare()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork();
#else
    return static_cast<pid_t>(::syscall(SYS_fork));
#endif
}

// Writes the record, starts the helper with it and waits until the helper
// closed its end of the done pipe.
void RunHelper(int signal, const siginfo_t* info, const void* context)
{
    int record[2], done[2];
    if (::pipe2(record, O_CLOEXEC) != 0)
        return;
    WriteRecord(record[1], signal, info, context);
    ::close(record[1]);
    if (::pipe2(done, O_CLOEXEC) != 0) {
        ::close(record[0]);
        return;
    }
    const pid_t child = ForkBare();
    if (child == 0) {
        // The record on fd 3, the done pipe on fd 4; every other descriptor
        // of ours closes on exec, except the standard ones the helper writes
        // its message to. Moved out of the way first so that neither dup2
        // overwrites the other.
        const int record_fd = ::fcntl(record[0], F_DUPFD, 10);
        const int done_fd = ::fcntl(done[1], F_DUPFD, 10);
        if (record_fd < 0 || done_fd < 0 || ::dup2(record_fd, 3) != 3 || ::dup2(done_fd, 4) != 4)
            ::_exit(127);
        ::close(record_fd);
        ::close(done_fd);
        char record_option[] = "--record-fd";
        char record_number[] = "3";
        char done_option[] = "--done-fd";
        char done_number[] = "4";
        char* argv[] = {helper_path, record_option, record_number, done_option, done_number, nullptr};
        ::execve(helper_path, argv, environ);
        ::_exit(127);
    }
    ::close(record[0]);
    ::close(done[1]);
    if (child > 0) {
        struct pollfd wait_for = {done[0], POLLIN, 0};
        int left = kCrashHelperWaitMs;
        struct timespec start, now;
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        while (left > 0) {
            const int ready = ::poll(&wait_for, 1, left);
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            left = kCrashHelperWaitMs - static_cast<int>((now.tv_sec - start.tv_sec) * 1000 +
                                                          (now.tv_nsec - start.tv_nsec) / 1000000);
        }
        // The helper goes on (it shows the message) after the process ends;
        // reap it now if it already ended, so no zombie is left to init.
        ::waitpid(child, nullptr, WNOHANG);
    }
    ::close(done[0]);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    if (__atomic_exchange_n(&handling, 1, __ATOMIC_SEQ_CST) != 0) {
        // Another thread is writing the report; it ends the process.
        for (;;)
            ::pause();
    }
    RunHelper(signal, info, context);
    // The handler was installed with SA_RESETHAND: the default action is in
    // place again. A raised SIGABRT or a signal sent by another process would
    // not repeat when the handler returns, so it is raised again; a fault
    // repeats at once, and then this pending one ends the process anyway.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

bool CopyPath(char* buffer, const char* path)
{
    if (path == nullptr || std::strlen(path) >= kPathBytes)
        return false;
    std::strcpy(buffer, path);
    return true;
}

bool InstallAlternateStack()
{
    static bool installed = false;
    if (installed)
        return true;
    // Room for the handler, the unwinder and the dynamic loader's lazy
    // binding; the stack is never freed.
    const size_t size = 256 * 1024;
    void* memory = std::malloc(size);
    if (memory == nullptr)
        return false;
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return false;
    }
    installed = true;
    return true;
}

} // namespace

bool InstallCrashGuard(const char* helper)
{
    if (!CopyPath(helper_path, helper))
        return false;
    // Loads the unwinder now: its first use allocates.
    void* frames[2];
    ::backtrace(frames, 2);
    InstallAlternateStack();
    bool ok = true;
    for (int signal : kFatalSignals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        ::sigemptyset(&action.sa_mask);
        // While the report is written no other fatal signal interrupts it.
        for (int other : kFatalSignals)
            ::sigaddset(&action.sa_mask, other);
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    }
    return ok;
}
