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
#include "bench_support.h"
#include "podlink.h"
#include "sample_media.h"
#include "sample_media_library.h"
#include "sim_harness.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

uint64_t count_of(plist_t list)
{
    if (!list)
        return 0;
    if (plist_get_node_type(list) == PLIST_ARRAY) {
        uint64_t n = 0;  // playlists, or the two book catalogs
        for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
            plist_t entry = plist_array_get_item(list, i);
            n += plist_get_node_type(plist_dict_get_item(entry, "catalog")) == PLIST_STRING ? bench::ListNumber(entry)
                                                                                             : 1;
        }
        return n;
    }
    return bench::ListNumber(list);
}

bool build_image(const std::string& image, const devicesim::LargeMediaOptions& options, bool modern)
{
    return bench::RunInChild([&] {
        return modern ? simtest::make_modern_sample_image(image) && devicesim::write_large_modern_media(image, options)
                      : simtest::make_sample_image(image) && devicesim::write_large_media(image, options);
    });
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
        bench::TakeImageOption(argv[i], argv[i + 1], &given_image, &options);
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
    if (!bench::EmulateLink("podlink_media_bench", image))
        return 1;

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

    bench::StepTable steps;
    int status = -1;
    steps.Time("connect", [&] {
        status = ops->connect(ops, cache.c_str());
        return uint64_t(0);
    });
    if (status != POD_CONNECT_READY) {
        std::fprintf(stderr, "connect returned %d\n", status);
        return 1;
    }
    for (const auto& [name, slot] : bench::DetectionLists()) {
        steps.Time(name, [&, slot = slot] {
            plist_t list = (ops->*slot)(ops);
            const uint64_t n = count_of(list);
            plist_free(list);
            return n;
        });
    }

    const double total = steps.Print();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("whole set    %9.3f s (goal <= 10 s)\n", total);
    std::printf("peak memory  %9.1f MB (goal <= 300 MB)\n", usage.ru_maxrss / 1024.0);

    service->close_device(ops);
    FreePodDeviceService(service);
    sim.stop();
    return 0;
}
