// The library log: one line per call, at most 1024 characters, appended to
// the log file, which is opened and closed for every line so that a crash
// loses nothing. The file is $FERRULE_LOG when set, else ferrule.log in
// "$XDG_STATE_HOME/quillon-ferrule-free" (default ~/.local/state);
// FERRULE_LOG=stderr writes to standard error instead. Safe from any thread.
#pragma once

namespace ferrule {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ferrule
