// make-large-image DIR [--tracks N] [--playlists N] [--pictures N] [--modern]
//
// Writes the sample device into DIR (through devicesim --make-sample) and
// replaces its music database and camera roll with a large generated
// library for benchmarks. With --modern the camera roll is that of a
// current phone instead: a Core Data photo library with N HEIC pictures of
// 256 KiB and the phone's own thumbnails (sample_modern_photos.h). The
// image is built on demand, never committed.
#include "sample_media.h"
#include "sample_modern_photos.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: make-large-image DIR [--tracks N] [--playlists N] [--pictures N] [--modern]\n");
    return 2;
}

bool make_sample(const std::string& dir)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        execl(DEVICESIM_PATH, DEVICESIM_PATH, "--make-sample", dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    const std::string dir = argv[1];
    devicesim::LargeMediaOptions options;
    bool modern = false;
    for (int i = 2; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--modern") == 0) {
            modern = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const int value = std::atoi(argv[i + 1]);
        if (value < 0)
            return usage();
        if (std::strcmp(argv[i], "--tracks") == 0)
            options.tracks = value;
        else if (std::strcmp(argv[i], "--playlists") == 0)
            options.playlists = value;
        else if (std::strcmp(argv[i], "--pictures") == 0)
            options.pictures = value;
        else
            return usage();
    }
    if (!make_sample(dir)) {
        std::fprintf(stderr, "make-large-image: devicesim --make-sample %s failed\n", dir.c_str());
        return 1;
    }
    const int pictures = options.pictures;
    if (modern)
        options.pictures = 0;  // the modern roll below replaces the older one
    if (!devicesim::write_large_media(dir, options)) {
        std::fprintf(stderr, "make-large-image: cannot write the large media library in %s\n", dir.c_str());
        return 1;
    }
    options.pictures = pictures;
    if (modern && !devicesim::WriteLargeModernPhotos(dir + "/root", pictures)) {
        std::fprintf(stderr, "make-large-image: cannot write the modern camera roll in %s\n", dir.c_str());
        return 1;
    }
    std::printf("%s: %d tracks, %d playlists, %d camera-roll pictures\n", dir.c_str(), options.tracks,
                options.playlists, options.pictures);
    return 0;
}
