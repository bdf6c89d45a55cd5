// Set-up shared by the benchmarks: a private home for the program's caches,
// the large image written in a child process, the emulated USB 2.0 link,
// memory figures, sparse device files, the raw AFC loop the program's
// transfers are compared with, and the step table of the detection
// benchmarks. Single-threaded: call from the benchmark's main thread.
#pragma once

#include "podlink.h"
#include "sample_media.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes one option of the large image (name and its value): --image DIR
// (an image make-large-image wrote) into *image, --tracks N, --playlists N,
// --pictures N into *options. False for any other option.
bool TakeImageOption(const char* name, const char* value, std::string* image,
                     devicesim::LargeMediaOptions* options);

// Points HOME and XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME (dir/cache,
// dir/config, dir/state) at dir, so that the program's caches and settings
// go below it; with `ferrule_log`, FERRULE_LOG too (dir/ferrule.log).
void UsePrivateHome(const std::string& dir, bool ferrule_log);

// Runs `work` in a forked child and waits for it, so that the memory the
// work takes does not count in this process's figures. True when the child
// ran `work` and it returned true.
bool RunInChild(const std::function<bool()>& work);

// Writes the sample handset with the large generated media of `options`
// into `image` (in a child, see RunInChild).
bool BuildLargeImage(const std::string& image, const devicesim::LargeMediaOptions& options);

// The start of a benchmark on the large image: when *image is empty, builds
// it at dir/large, sets *image and prints "image: T tracks, P pictures,
// built in S s". Then sets the emulated USB 2.0 link on *image (300 us per
// request, 40 MB/s). On failure says why on stderr, prefixed "program: ",
// and returns false.
bool PrepareLargeImage(const char* program, const std::string& dir, const devicesim::LargeMediaOptions& options,
                       std::string* image);

// Sets the emulated USB 2.0 link on image; on failure says so on stderr,
// prefixed "program: ", and returns false.
bool EmulateLink(const char* program, const std::string& image);

// A value of /proc/self/status ("VmHWM:" the peak, "VmRSS:" the current
// resident memory) in MB; 0 when absent.
double StatusMb(const char* key);

// Creates (or truncates) path as a sparse file of `size` bytes.
bool MakeSparse(const std::string& path, uint64_t size);

// Reads `paths` whole with libimobiledevice's AFC client on one connection
// to the device `udid`, 1 MiB per request: what the link carries with
// nothing of ours around it. Files that do not open are passed over. Returns
// the seconds the reads took and sets *bytes to what they read; -1 when no
// connection was made or no file opened.
double RawAfcRead(const char* udid, const std::vector<std::string>& paths, uint64_t* bytes);

// The steps of a detection-like run, each with its time and item count.
class StepTable {
public:
    // Times `body`, which returns the step's item count.
    template <typename Body>
    void Time(const char* name, Body&& body)
    {
        const auto start = Clock::now();
        const uint64_t items = body();
        steps_.push_back({name, Seconds(Clock::now() - start), items});
    }
    uint64_t LastItems() const { return steps_.empty() ? 0 : steps_.back().items; }
    // Prints "step seconds share items", one row a step, and returns the
    // steps' total seconds.
    double Print() const;

private:
    struct Step {
        const char* name;
        double seconds;
        uint64_t items;
    };
    std::vector<Step> steps_;
};

// The "number" entry of a media list (a dictionary of libpodlink's lists,
// or one playlist or book catalog); 0 when there is none.
uint64_t ListNumber(plist_t list);

// The lists a detection reads from an open device, in the detection's
// order, after the connect: name and entry of the operation table.
using PodListEntry = plist_t (*PodDeviceOps::*)(PodDeviceOps*);
const std::vector<std::pair<const char*, PodListEntry>>& DetectionLists();

}  // namespace bench
