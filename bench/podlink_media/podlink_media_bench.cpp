// podlink_media_bench [--tracks N] [--playlists N] [--pictures N] [--image DIR] [--modern]
//
// --modern builds the modern sample with a generated media library of the
// same scale instead (its lists come from MediaLibrary.sqlitedb).
//
// Builds the large benchmark image (or serves DIR, an image made earlier by
// make-large-image), serves it through devicesim over an emulated USB 2.0
// link (300 us per request, 40 MB/s) and times connect plus every list a
// detection reads, in the detection's order. Prints each step's time and
// share, the whole set, and the peak resident memory of this process (the
// image is generated in a child process so it does not count).
#include "podlink.h"
#include "sample_media.h"
#include "sample_media_library.h"
#include "sim_harness.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Step {
    const char* name;
    double seconds = 0;
    uint64_t items = 0;
};

uint64_t count_of(plist_t list)
{
    if (!list)
        return 0;
    if (plist_get_node_type(list) == PLIST_ARRAY) {
        uint64_t n = 0;  // playlists, or the two book catalogs
        for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
            plist_t number = plist_dict_get_item(plist_array_get_item(list, i), "number");
            uint64_t v = 0;
            if (number)
                plist_get_uint_val(number, &v);
            n += plist_get_node_type(plist_dict_get_item(plist_array_get_item(list, i), "catalog")) ==
                         PLIST_STRING
                     ? v
                     : 1;
        }
        return n;
    }
    plist_t number = plist_dict_get_item(list, "number");
    uint64_t v = 0;
    if (number)
        plist_get_uint_val(number, &v);
    return v;
}

bool build_image(const std::string& image, const devicesim::LargeMediaOptions& options, bool modern)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const bool ok = modern ? simtest::make_modern_sample_image(image) &&
                                     devicesim::write_large_modern_media(image, options)
                               : simtest::make_sample_image(image) && devicesim::write_large_media(image, options);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    devicesim::LargeMediaOptions options;
    std::string given_image;
    bool modern = false;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--modern"))
            modern = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--modern")) {
            --i;
            continue;
        }
        if (!std::strcmp(argv[i], "--tracks"))
            options.tracks = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--playlists"))
            options.playlists = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--pictures"))
            options.pictures = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--image"))
            given_image = argv[i + 1];
    }

    simtest::TempDir dir;
    std::string image = given_image;
    if (image.empty()) {
        image = dir.path() + "/large";
        const auto t0 = std::chrono::steady_clock::now();
        if (!build_image(image, options, modern)) {
            std::fprintf(stderr, "cannot build the large image\n");
            return 1;
        }
        std::printf("image: %d tracks, %d playlists, %d pictures, built in %.1f s\n", options.tracks,
                    options.playlists, options.pictures,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const bool behaviour_ok = simtest::emulate_usb2_link(image);
    if (!behaviour_ok) {
        std::fprintf(stderr, "cannot set the link emulation\n");
        return 1;
    }

    simtest::Simulator sim;
    if (!sim.start({image})) {
        std::fprintf(stderr, "devicesim did not start\n");
        return 1;
    }
    const std::string udid = simtest::lockdown_string(image, "UniqueDeviceID");
    PodDeviceService* service = CreatePodDeviceService();
    PodDeviceOps* ops = service->open_device(udid.c_str(), "uuid");
    const std::string cache = dir.path() + "/cache";
    std::filesystem::create_directories(cache);

    std::vector<Step> steps;
    auto timed = [&](const char* name, auto&& body) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint64_t items = body();
        steps.push_back({name, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), items});
    };
    int status = -1;
    timed("connect", [&] {
        status = ops->connect(ops, cache.c_str());
        return uint64_t(0);
    });
    if (status != POD_CONNECT_READY) {
        std::fprintf(stderr, "connect returned %d\n", status);
        return 1;
    }
    using Slot = plist_t (*PodDeviceOps::*)(PodDeviceOps*);
    const std::pair<const char*, Slot> lists[] = {
        {"device info", &PodDeviceOps::get_device_info}, {"music", &PodDeviceOps::list_music},
        {"movies", &PodDeviceOps::list_movies},           {"tv shows", &PodDeviceOps::list_tv_shows},
        {"podcasts", &PodDeviceOps::list_podcasts},       {"audiobooks", &PodDeviceOps::list_audiobooks},
        {"books", &PodDeviceOps::list_books},             {"ringtones", &PodDeviceOps::list_ringtones},
        {"playlists", &PodDeviceOps::list_playlists},     {"voice memos", &PodDeviceOps::list_voice_memos},
        {"camera roll", &PodDeviceOps::list_camera_roll}, {"photos", &PodDeviceOps::list_photos},
    };
    for (const auto& [name, slot] : lists) {
        timed(name, [&, slot = slot] {
            plist_t list = (ops->*slot)(ops);
            const uint64_t n = count_of(list);
            plist_free(list);
            return n;
        });
    }

    double total = 0;
    for (const Step& s : steps)
        total += s.seconds;
    std::printf("%-12s %9s %7s %8s\n", "step", "seconds", "share", "items");
    for (const Step& s : steps)
        std::printf("%-12s %9.3f %6.1f%% %8llu\n", s.name, s.seconds, 100.0 * s.seconds / total,
                    static_cast<unsigned long long>(s.items));
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("whole set    %9.3f s (goal <= 10 s)\n", total);
    std::printf("peak memory  %9.1f MB (goal <= 300 MB)\n", usage.ru_maxrss / 1024.0);

    service->close_device(ops);
    FreePodDeviceService(service);
    sim.stop();
    return 0;
}
