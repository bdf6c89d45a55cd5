// Test harness around devicesim; see sim_harness.h.
#include "sim_harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Builds device image folders by running the devicesim binary, edits their property lists, and
// runs one simulator process that serves them. The plist editors share one path: read the whole
// file, change the tree in memory, write it back as XML. A Simulator goes from start through
// control calls to stop: start forks the binary, waits on a pipe for the ready line, then points
// USBMUXD_SOCKET_ADDRESS at the private socket, while control opens a new connection for each
// command. The member pid_ carries the state, positive while a child is owned and -1 otherwise.
extern char** environ;

namespace simtest {

namespace {

// Bounds on every wait, so that a broken simulator fails a test instead of
// hanging it.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;
// Bounds the whole answer, not each byte: control() fixes one deadline and polls only for what is
// left of it.
constexpr int kControlTimeoutMs = 10000;

// Callback for nftw. With FTW_DEPTH a folder arrives as FTW_DP after its contents, when rmdir can
// succeed; other entries, symbolic links included, are unlinked. A non-zero return ends the walk.
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
    return type == FTW_DP ? rmdir(path) : unlink(path);
}

// Returns a new tree that the caller frees, or null when the file is missing, empty or does not
// parse.
plist_t read_plist(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    if (data.empty()) return nullptr;
    plist_t node = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &node);
    return node;
}

bool write_plist(const std::string& path, plist_t node) {
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(node, &xml, &len);
    if (!xml) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(xml, len);
    free(xml);
    // Buffered bytes may fail only when they reach the file, so the flush comes before the stream
    // state is read.
    return static_cast<bool>(out.flush());
}

// Runs argv to completion; true when it exits with status 0.
bool run(const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn.
    // posix_spawn does not search PATH, hence args[0] has to be a path.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A process ended by a signal has no exit status, so WIFEXITED is asked first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string devicesim_path() { return DEVICESIM_PATH; }

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qff-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp replaces the X characters in place, which is why it gets a writable buffer. On
    // failure path_ stays empty, and both the destructor and Simulator::start test for that.
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    // FTW_PHYS keeps the walk from following symbolic links, so a link inside the folder never
    // leads to deletions outside it.
    if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool make_sample_image(const std::string& dir) { return run({devicesim_path(), "--make-sample", dir}); }

bool make_modern_sample_image(const std::string& dir) {
    return run({devicesim_path(), "--make-sample-modern", dir});
}

bool emulate_usb2_link(const std::string& image_dir) {
    plist_t link = plist_new_dict();
    plist_dict_set_item(link, "LinkLatencyMicroseconds", plist_new_uint(300));
    plist_dict_set_item(link, "LinkBytesPerSecond", plist_new_uint(40000000));
    const bool ok = write_behaviour(image_dir, link);
    plist_free(link);
    return ok;
}

bool write_behaviour(const std::string& image_dir, plist_t dict) {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return false;
    std::string path = image_dir + "/device.plist";
    plist_t current = read_plist(path);
    // A missing or unusable device.plist is replaced by an empty dictionary here, whereas
    // set_lockdown_value refuses to go on without a valid file.
    if (!current || plist_get_node_type(current) != PLIST_DICT) {
        plist_free(current);
        current = plist_new_dict();
    }
    // Entries of dict replace those with the same key, and the other entries of the file stay.
    plist_dict_merge(&current, dict);
    bool ok = write_plist(path, current);
    plist_free(current);
    return ok;
}

bool set_lockdown_value(const std::string& image_dir, const char* key, plist_t value) {
    std::string path = image_dir + "/lockdown.plist";
    plist_t dict = read_plist(path);
    if (!dict || plist_get_node_type(dict) != PLIST_DICT || !key || !value) {
        plist_free(dict);
        return false;
    }
    // The dictionary takes ownership of what is set into it, so it gets a copy and the caller can
    // still free value.
    plist_dict_set_item(dict, key, plist_copy(value));
    bool ok = write_plist(path, dict);
    plist_free(dict);
    return ok;
}

std::string lockdown_string(const std::string& image_dir, const char* key) {
    plist_t dict = read_plist(image_dir + "/lockdown.plist");
    std::string out;
    // The node found here belongs to dict, so its text must be copied out before dict is freed.
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key) : nullptr;
    if (node && plist_get_node_type(node) == PLIST_STRING) {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        if (s) out = s;
        free(s);
    }
    plist_free(dict);
    return out;
}

std::string copy_image(const std::string& source_dir, const std::string& parent,
                       const std::string& name, const std::string& udid) {
    const std::string image = parent + "/" + name;
    std::error_code ec;
    // Without an overwrite option, a file already present under the target name makes the copy
    // fail, and the result is "".
    std::filesystem::copy(source_dir, image,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          ec);
    if (ec) return "";
    plist_t value = plist_new_string(udid.c_str());
    const bool ok = set_lockdown_value(image, "UniqueDeviceID", value);
    plist_free(value);
    return ok ? image : "";
}

std::vector<std::string> dict_keys(plist_t dict) {
    std::vector<std::string> keys;
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return keys;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &key, &value);
        // The iterator signals its end by leaving key null. Each key is an allocated string to
        // free, while value still belongs to dict.
        if (!key) break;
        keys.emplace_back(key);
        free(key);
    }
    free(it);
    return keys;
}

Simulator::Simulator() {
    socket_ = dir_.path() + "/usbmuxd.sock";
    control_ = dir_.path() + "/control.sock";
}

Simulator::~Simulator() { stop(); }

bool Simulator::start(const std::vector<std::string>& images) {
    if (pid_ > 0 || dir_.path().empty()) return false;
    std::vector<std::string> args = {devicesim_path(), "--socket", socket_, "--control", control_};
    for (const auto& image : images) {
        args.push_back("--image");
        args.push_back(image);
    }
    // Built before the fork because the child must not allocate memory between fork and exec.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The simulator dies with
        // the test process, so a crashed test leaves no orphan behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (getppid() != parent) _exit(127);
        dup2(pipe_fds[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file at once
    // instead of using up the start timeout.
    close(pipe_fds[1]);
    // Stored before the wait, so that stop() can end and reap a child that never becomes ready.
    pid_ = pid;

    // Wait for the "ready" line.
    std::string out;
    bool ready = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (!ready) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{pipe_fds[0], POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[256];
        ssize_t n = read(pipe_fds[0], buf, sizeof(buf));
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Searches all the output so far, since the line may arrive split, as "rea" and then
        // "dy\n".
        ready = out.find("ready\n") != std::string::npos;
    }
    close(pipe_fds[0]);
    if (!ready) {
        stop();
        return false;
    }
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket_).c_str(), 1);
    return true;
}

void Simulator::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        // A result of 0 means the child still runs; an error other than EINTR means there is
        // nothing left to wait for.
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Makes a second stop() a no-op and lets start() run again.
    pid_ = -1;
}

std::string Simulator::control(const std::string& command) {
    sockaddr_un addr{};
    // The terminating zero must fit too: with the 108 bytes of Linux, a path of 107 characters
    // passes and one of 108 is refused.
    if (control_.size() >= sizeof(addr.sun_path)) return "";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, control_.c_str(), control_.size() + 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::string line = command + "\n";
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the
        // test process.
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlTimeoutMs);
            for (;;) {
                int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - std::chrono::steady_clock::now())
                                                .count());
                if (left <= 0) {
                    answer.clear();
                    break;
                }
                pollfd p{fd, POLLIN, 0};
                int r = poll(&p, 1, left);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    answer.clear();
                    break;
                }
                char c;
                ssize_t n = recv(fd, &c, 1, 0);
                // An answer counts only once its newline has come, so a connection that closes
                // after "ok ab" yields "" and not the fragment.
                if (n <= 0) {
                    answer.clear();
                    break;
                }
                if (c == '\n') break;
                answer += c;
            }
        }
    }
    close(fd);
    return answer;
}

}  // namespace simtest
