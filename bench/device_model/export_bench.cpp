// export_bench [--small N] [--large N] [--cold N]
//
// Many files through the export engine on an emulated USB 2.0 link (300 us
// per request, 40 MB/s shared by every connection of the device):
//  1. N small files of 256 KiB (default 2,000) and N large files of 8 MiB
//     (default 200) exported with RunDeviceExport: seconds, MB/s and the
//     ratio to the link's bandwidth (goals >= 0.85 and >= 0.95);
//  2. beside them the same files one after the other with the three table
//     calls of an item (is_directory, get_file_info, copy_file_from_device)
//     on one thread, and the same for the first N (--cold, default 100)
//     small files with a fresh table per call, so that no connection is
//     reused (each call pays usbmux connect, lockdown handshake, service
//     start).
// Device files are sparse; each run's copies are removed before the next.
#include "bench_device.h"
#include "bench_support.h"
#include "device_slots.h"
#include "export_engine.h"
#include "sim_harness.h"

#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;
namespace fs = std::filesystem;

const char kUdid[] = "5eedbe0c000000000000000000000000000000b1";
const double kLinkBytesPerSecond = 40e6;
const uint64_t kSmall = 256 * 1024;
const uint64_t kLarge = 8 * 1024 * 1024;

std::string DevicePath(const char* folder, int i, const char* ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "/DCIM/%s/IMG_%05d.%s", folder, i, ext);
    return name;
}

bool MakeImage(const std::string& image, int small, int large)
{
    if (!simtest::make_sample_image(image))
        return false;
    plist_t value = plist_new_string(kUdid);
    simtest::set_lockdown_value(image, "UniqueDeviceID", value);
    plist_free(value);
    if (!bench::EmulateLink("export_bench", image))
        return false;
    std::error_code ec;
    fs::create_directories(image + "/root/DCIM/small", ec);
    fs::create_directories(image + "/root/DCIM/large", ec);
    for (int i = 0; i < small; ++i)
        if (!bench::MakeSparse(image + "/root" + DevicePath("small", i, "JPG"), kSmall))
            return false;
    for (int i = 0; i < large; ++i)
        if (!bench::MakeSparse(image + "/root" + DevicePath("large", i, "MOV"), kLarge))
            return false;
    return true;
}

struct Figure {
    double seconds = 0;
    uint64_t bytes = 0;
    int ok = 0;
};

void Print(const char* what, const Figure& f, int count)
{
    const double mbs = f.seconds > 0 ? f.bytes / f.seconds / 1e6 : 0;
    std::printf("  %-34s %7.2f s %7.1f MB/s  ratio %.3f  (%d of %d files)\n", what, f.seconds, mbs,
                mbs * 1e6 / kLinkBytesPerSecond, f.ok, count);
}

void ClearFolder(const std::string& folder)
{
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
}

Figure EngineRun(const DeviceSlotRef& slot, const char* folder, const char* ext, int count,
                 const std::string& out)
{
    ClearFolder(out);
    ExportCatalogInfo job;
    job.target_folder = wxString::FromUTF8(out.c_str());
    job.device = slot;
    job.control = std::make_shared<ExportJob>();
    job.progress_dialog = std::make_shared<ExportProgress>();
    for (int i = 0; i < count; ++i)
        job.items.push_back(new ExportItemInfo(wxString::FromUTF8(DevicePath(folder, i, ext).c_str()), wxString(),
                                               wxString::Format("IMG_%05d", i)));
    const auto start = Clock::now();
    RunDeviceExport(&job);
    Figure f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (ExportItemInfo* item : job.items) {
        if (item->status == EXPORT_ITEM_EXPORTED) {
            ++f.ok;
            std::error_code ec;
            f.bytes += fs::file_size(std::string(item->target_path.utf8_str()), ec);
        }
    }
    ClearFolder(out);
    return f;
}

int CountProgress(uint64_t, uint64_t, int, void*) { return 0; }

// Mean time of one request on a warm connection (a file-information query),
// what every per-file round trip costs on this machine at its present load.
double RoundTripMs(PodDeviceOps* ops, int count)
{
    PodFreeFileInfo(ops->get_file_info(ops, "/DCIM"));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        PodFreeFileInfo(ops->get_file_info(ops, "/DCIM"));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

// The three calls of an item, one item after the other. With `cold`, every
// call gets a table of its own (closing a table drops its connections).
Figure SequentialRun(PodDeviceService* service, PodDeviceOps* warm, const char* folder, const char* ext,
                     int count, const std::string& out, bool cold)
{
    ClearFolder(out);
    Figure f;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string source = DevicePath(folder, i, ext);
        const std::string local = out + "/" + std::to_string(i) + "." + ext;
        auto call = [&](auto&& fn) {
            PodDeviceOps* ops = cold ? service->open_device(kUdid, "uuid") : warm;
            fn(ops);
            if (cold)
                service->close_device(ops);
        };
        int dir = 0;
        call([&](PodDeviceOps* ops) { dir = ops->is_directory(ops, source.c_str()); });
        if (dir == 1)
            continue;
        call([&](PodDeviceOps* ops) { PodFreeFileInfo(ops->get_file_info(ops, source.c_str())); });
        call([&](PodDeviceOps* ops) { ops->copy_file_from_device(ops, source.c_str(), local.c_str(), CountProgress); });
        std::error_code ec;
        const uint64_t size = fs::file_size(local, ec);
        if (!ec && size > 0) {
            ++f.ok;
            f.bytes += size;
        }
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ClearFolder(out);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    int small = 2000, large = 200, cold = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--small"))
            small = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--large"))
            large = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cold"))
            cold = std::atoi(argv[i + 1]);
    }
    if (cold > small)
        cold = small;

    simtest::TempDir dir;
    const std::string image = dir.path() + "/usb2";
    const std::string out = dir.path() + "/out";
    if (!MakeImage(image, small, large)) {
        std::fprintf(stderr, "export_bench: could not write the device image\n");
        return 1;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "export_bench: the toolkit could not start\n");
        return 1;
    }
    bench::ServedDevice device;
    if (!device.Start("export_bench", image, false))
        return 1;
    PodDeviceService* service = device.pod();
    auto slot = std::make_shared<DeviceSlot>();
    slot->ops = service->open_device(kUdid, "uuid");
    slot->opened = true;

    std::printf("Emulated USB 2.0 link: 300 us per request, 40 MB/s shared by the device's connections\n");
    std::printf("one request on a warm connection: %.3f ms (link latency 0.300 ms)\n", RoundTripMs(slot->ops, 500));
    std::printf("%d files of 256 KiB\n", small);
    Print("export engine", EngineRun(slot, "small", "JPG", small, out), small);
    Print("sequential, warm connections", SequentialRun(service, slot->ops, "small", "JPG", small, out, false), small);
    if (cold > 0) {
        char what[64];
        std::snprintf(what, sizeof what, "sequential, chain per call (%d)", cold);
        Print(what, SequentialRun(service, nullptr, "small", "JPG", cold, out, true), cold);
    }
    std::printf("%d files of 8 MiB\n", large);
    Print("export engine", EngineRun(slot, "large", "MOV", large, out), large);
    Print("sequential, warm connections", SequentialRun(service, slot->ops, "large", "MOV", large, out, false), large);

    slot.reset();
    device.Stop();
    return 0;
}
