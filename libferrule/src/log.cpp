// Library log; see log.h for where the lines go.
#include "log.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace ferrule {
namespace {

constexpr size_t kMaxLine = 1024;
// The program's folder under the state base folder, shared with the
// program's own logs and crash reports.
constexpr const char* kProductFolder = "quillon-ferrule-free";

std::mutex g_log_mutex;

// Empty when there is nowhere to write; "-" stands for standard error.
std::string LogPath() {
    const char* env = getenv("FERRULE_LOG");
    if (env && *env) {
        if (std::string(env) == "stderr") return "-";
        return env;
    }
    std::string state;
    const char* xdg = getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') {
        state = xdg;
    } else {
        // A relative HOME would put the log wherever the process happens to run.
        const char* home = getenv("HOME");
        if (!home || *home != '/') return std::string();
        state = std::string(home) + "/.local";
        mkdir(state.c_str(), 0700);
        state += "/state";
    }
    mkdir(state.c_str(), 0700);
    std::string folder = state + "/" + kProductFolder;
    mkdir(folder.c_str(), 0700);
    return folder + "/ferrule.log";
}

}  // namespace

void Log(const char* format, ...) {
    char line[kMaxLine + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;

    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::string path = LogPath();
    if (path.empty()) return;
    if (path == "-") {
        fputs(line, stderr);
        return;
    }
    FILE* f = fopen(path.c_str(), "ae");
    if (!f) return;
    fputs(line, f);
    fclose(f);
}

}  // namespace ferrule
