// podlink_disk_bench [--tracks N] [--playlists N] [--copy-mb N]
//
// Writes a large music database with libgpod's writer (the benchmark
// library of devicesim's large image), places it in a folder laid out like
// a mounted iPod, shows that folder to libpodlink through a test mount table
// (QFF_MOUNTINFO) and times what a detection does with it: the device list
// (which parses the database to decide whether the drive is an iPod), the
// device information (the table's one parse) and every list, in the
// detection's order. Then times the drive copy of one large file. Prints
// each step, the whole set and the peak resident memory of this process
// (the database is generated in a child process so it does not count).
#include "bench_support.h"
#include "podlink.h"
#include "sample_media.h"
#include "sim_harness.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

uint64_t count_of(plist_t list)
{
    if (!list)
        return 0;
    if (plist_get_node_type(list) == PLIST_ARRAY) {
        uint64_t n = 0;
        for (uint32_t i = 0; i < plist_array_get_size(list); ++i)
            n += bench::ListNumber(plist_array_get_item(list, i));
        return n;
    }
    return bench::ListNumber(list);
}

// The large database in a child process: a handset image whose plain
// iTunesDB (with locations) becomes the iPod's database.
bool build_ipod(const std::string& scratch, const std::string& ipod, const devicesim::LargeMediaOptions& options)
{
    return bench::RunInChild([&] {
        const std::string image = scratch + "/image";
        std::error_code ec;
        fs::create_directories(image + "/root/iTunes_Control/iTunes", ec);
        const bool ok = !ec && devicesim::write_large_media(image, options);
        if (ok) {
            fs::create_directories(ipod + "/iPod_Control/iTunes", ec);
            fs::copy_file(image + "/root/iTunes_Control/iTunes/iTunesDB", ipod + "/iPod_Control/iTunes/iTunesDB",
                          ec);
        }
        return ok && !ec;
    });
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    devicesim::LargeMediaOptions options;
    options.pictures = 0;
    int copy_mb = 256;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--tracks"))
            options.tracks = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--playlists"))
            options.playlists = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--copy-mb"))
            copy_mb = std::atoi(argv[i + 1]);
    }

    simtest::TempDir dir;
    const std::string ipod = dir.path() + "/media/Large iPod";
    const auto built = std::chrono::steady_clock::now();
    if (!build_ipod(dir.path(), ipod, options)) {
        std::fprintf(stderr, "cannot write the large database\n");
        return 1;
    }
    std::printf("iPod: %d tracks, %d playlists, database %.1f MB, written in %.1f s\n", options.tracks,
                options.playlists, fs::file_size(ipod + "/iPod_Control/iTunes/iTunesDB") / 1e6, since(built));

    const std::string table = dir.path() + "/mountinfo";
    {
        std::ofstream out(table);
        out << "40 1 0:140 / " << dir.path() << "/media/Large\\040iPod rw,relatime - vfat /dev/sdz1 rw\n";
    }
    setenv("QFF_MOUNTINFO", table.c_str(), 1);
    const std::string nowhere = "UNIX:" + dir.path() + "/no-usbmuxd";
    setenv("USBMUXD_SOCKET_ADDRESS", nowhere.c_str(), 1);

    PodDeviceService* service = CreatePodDeviceService();
    bench::StepTable steps;
    steps.Time("device list", [&] {
        plist_t devices = service->list_devices();
        const uint64_t n = plist_array_get_size(devices);
        plist_free(devices);
        return n;
    });
    if (steps.LastItems() != 1) {
        std::fprintf(stderr, "the iPod was not listed\n");
        return 1;
    }
    steps.Time("device list", [&] {  // again, with the library's first-use costs paid
        plist_t devices = service->list_devices();
        const uint64_t n = plist_array_get_size(devices);
        plist_free(devices);
        return n;
    });
    PodDeviceOps* ops = service->open_device(ipod.c_str(), "path");
    for (const auto& [name, slot] : bench::DetectionLists()) {
        steps.Time(name, [&, slot = slot] {
            plist_t list = (ops->*slot)(ops);
            const uint64_t n = name == std::string("device info") ? 0 : count_of(list);
            plist_free(list);
            return n;
        });
    }
    const double total = steps.Print();
    std::printf("whole set    %9.3f s\n", total);

    // The drive copy: one file of copy_mb megabytes, read from the page cache.
    if (copy_mb > 0) {
        const std::string song = ipod + "/iPod_Control/Music/F00/LARGE.m4v";
        fs::create_directories(fs::path(song).parent_path());
        {
            std::ofstream out(song, std::ios::binary);
            const std::string block(1 << 20, 'v');
            for (int i = 0; i < copy_mb; ++i)
                out << block;
        }
        const std::string target = dir.path() + "/copy.m4v";
        const auto t0 = std::chrono::steady_clock::now();
        ops->copy_file_from_device(ops, "/iPod_Control/Music/F00/LARGE.m4v", target.c_str(), nullptr);
        const double seconds = since(t0);
        const bool whole = fs::file_size(target) == uint64_t(copy_mb) << 20;
        std::printf("drive copy   %9.3f s for %d MB (%.0f MB/s)%s\n", seconds, copy_mb, copy_mb / seconds,
                    whole ? "" : " INCOMPLETE");
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory  %9.1f MB\n", usage.ru_maxrss / 1024.0);

    service->close_device(ops);
    FreePodDeviceService(service);
    return 0;
}
