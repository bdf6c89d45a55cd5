// qff: the command-line export program. It runs the window program's device
// model without windows: one detection run fills the device slot table,
// then `devices`, `info` and `list` print what the slots hold, and `export`
// hands a job to the same export engine (or personal-data HTML export) the
// window's Export command uses, on a worker thread, while this thread draws
// the progress line and waits.
//
// Output discipline: data goes to standard output, messages and progress to
// standard error. The device model writes trace lines to standard output;
// qff points descriptor 1 at /dev/null before anything runs and writes its
// data to a duplicate of the original descriptor, so no trace line can mix
// with the data.
//
// Exit status: 0 everything done, 1 some items failed, 2 usage error, 3 no
// device / chosen device missing / device could not be read (or, for
// `pair`, did not pair), 130 Ctrl-C or SIGTERM (the export stops cleanly
// first).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wx/init.h>
#include <wx/log.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli_args.h"
#include "cli_rows.h"
#include "cli_signals.h"
#include "detect_thread.h"
#include "export_engine.h"
#include "export_job.h"
#include "export_records.h"
#include "paths.h"
#include "personal_export.h"
#include "product.h"
#include "progress_line.h"
#include "text_util.h"

namespace {

namespace fs = std::filesystem;

enum ExitStatus {
    kExitOk = 0,
    kExitItemsFailed = 1,
    kExitUsage = 2,
    kExitNoDevice = 3,
    kExitInterrupted = 130,
};

// Standard output as it was when qff started; the data stream.
std::FILE* g_data = stdout;

// Redirects descriptor 1 to /dev/null and keeps the original for the data.
void SeparateDataFromTraces() {
    const int data_fd = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (data_fd < 0 || null_fd < 0)
        return;  // traces would reach the data stream; nothing better to do
    ::fcntl(data_fd, F_SETFD, FD_CLOEXEC);
    std::FILE* data = ::fdopen(data_fd, "w");
    if (data == nullptr) {
        ::close(data_fd);
        ::close(null_fd);
        return;
    }
    std::fflush(stdout);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
    g_data = data;
}

void Message(const std::string& text) {
    std::fprintf(stderr, "qff: %s\n", text.c_str());
}

int UsageError(const std::string& error, CliCommand command) {
    Message(error);
    if (command == CliCommand::kNone)
        std::fprintf(stderr, "Try 'qff --help'.\n");
    else
        std::fprintf(stderr, "Try 'qff %s --help'.\n", CliCommandName(command));
    return kExitUsage;
}

// ---------------------------------------------------------------------------
// Interruption: what a signal does depends on the phase. Before an export
// runs nothing has been written to the destination, so the process ends at
// once; during an export the job is asked to stop and the main thread ends
// with 130 once the engine has cleaned up the item in progress.

class Interruption {
  public:
    // Called on the signal thread.
    void OnSignal(int signal_number) {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
        if (export_running_) {
            if (!announced_) {
                const char text[] = "\nqff: interrupted; stopping the export...\n";
                (void)!::write(STDERR_FILENO, text, sizeof text - 1);
                announced_ = true;
            }
            if (export_control_) export_control_->RequestCancel();
            return;
        }
        const char text[] = "\nqff: interrupted\n";
        (void)!::write(STDERR_FILENO, text, sizeof text - 1);
        std::_Exit(kExitInterrupted);
    }

    // Marks the export phase: a signal from now on cancels `control`
    // instead of ending the process. Returns false when a signal already
    // came.
    bool BeginExport(const ExportJobRef& control) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (interrupted_) return false;
        export_running_ = true;
        export_control_ = control;
        return true;
    }

    bool Interrupted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return interrupted_;
    }

  private:
    std::mutex mutex_;
    bool interrupted_ = false;
    bool export_running_ = false;
    bool announced_ = false;
    ExportJobRef export_control_;
};

Interruption g_interruption;

// ---------------------------------------------------------------------------
// Detection.

struct DetectedDevice {
    DeviceSlotRef slot;  // keeps the device's tables, lists and records alive
    std::string udid;
    std::string name;
    bool readable = false;  // connected and read
};

struct Detection {
    std::vector<DetectedDevice> devices;
    // Nothing was listed and usbmuxd's socket cannot be reached.
    bool usbmux_missing = false;
};

// One detection run on this thread, without progress events; each slot
// keeps its own connect result, from which the messages are made.
Detection DetectDevices() {
    RunDeviceDetection(nullptr);

    Detection detection;
    for (const DeviceSlotRef& slot : GetDeviceSlots()) {
        DetectedDevice device;
        device.slot = slot;
        device.udid = ToUtf8(slot->id);
        device.name = ToUtf8(slot->name);
        device.readable =
            slot->opened && slot->connect_result == POD_CONNECT_READY && slot->Ops() != nullptr;
        detection.devices.push_back(device);
    }
    PodDeviceService* service = GetPodService();
    if (detection.devices.empty() && service != nullptr && service->probe_usbmux != nullptr)
        detection.usbmux_missing = service->probe_usbmux() == POD_CONNECT_NO_USBMUXD;
    return detection;
}

// What to do, in one sentence, for the connect results that need a step on
// the phone or the computer; "" for the others.
std::string GuidanceText(int result, const std::string& udid) {
    switch (result) {
        case POD_CONNECT_TRUST_PENDING:
            return "The phone is waiting for an answer: unlock it, tap \"Trust\" on its screen "
                   "and run qff again.";
        case POD_CONNECT_TRUST_DENIED:
            return "The phone does not trust this computer: unplug it, plug it in again, tap "
                   "\"Trust\" and run qff again.";
        case POD_CONNECT_NO_USBMUXD:
            return "usbmuxd cannot be reached: install and start it (Debian: apt-get install "
                   "usbmuxd) and run qff again.";
        case POD_CONNECT_PAIRING_REFUSED:
            return "The phone no longer accepts this computer's pairing: run 'qff pair -d " + udid +
                   "' to pair again, then tap \"Trust\" on the phone.";
        default:
            return std::string();
    }
}

// What to tell the user about a device that could not be read: the
// detection's own message for its connect result, and what to do.
std::string UnreadableText(const DetectedDevice& device) {
    const int result = device.slot->connect_result;
    const std::string guidance = GuidanceText(result, device.udid);
    if (!guidance.empty())
        return "device " + device.udid + " could not be read. " + guidance;
    const std::string reason = ToUtf8(ConnectFailureText(result));
    std::string advice;
    switch (result) {
        case POD_CONNECT_PASSCODE_LOCKED:
            advice = "Unlock the device with its passcode, keep it unlocked and run qff again.";
            break;
        case POD_CONNECT_NO_DEVICE:
            advice = "It went away while it was read: check the cable and connect it again.";
            break;
        default:
            // A device that does not trust this computer refuses the session the
            // same way as one that fails for another reason.
            advice =
                "If the device asks whether to trust this computer, unlock it, tap Trust and run "
                "qff "
                "again; otherwise unplug it and connect it again.";
            break;
    }
    return "device " + device.udid + " could not be read: " + reason + " " + advice;
}

std::string NoDeviceText(const Detection& detection) {
    if (detection.usbmux_missing)
        return "no device found, and usbmuxd cannot be reached: connect the phone by USB; if it "
               "still does not appear, install and start usbmuxd (Debian: apt-get install "
               "usbmuxd) and run qff again.";
    return ToUtf8(ConnectFailureText(POD_CONNECT_NO_DEVICE)) +
           " Connect the device by USB, unlock it, and tap Trust if it asks whether to trust this "
           "computer.";
}

// The device a command works on, or an exit status when there is none.
struct Choice {
    const DetectedDevice* device = nullptr;
    int status = kExitOk;
};

Choice ChooseDevice(const Detection& detection, const CliOptions& options) {
    Choice choice;
    if (detection.devices.empty()) {
        Message(NoDeviceText(detection));
        choice.status = kExitNoDevice;
        return choice;
    }
    if (options.udid) {
        for (const DetectedDevice& device : detection.devices) {
            if (device.udid == *options.udid) choice.device = &device;
        }
        if (choice.device == nullptr) {
            std::string names;
            for (const DetectedDevice& device : detection.devices)
                names += "\n  " + device.udid + (device.name.empty() ? "" : "  " + device.name);
            Message("device " + *options.udid + " is not connected. Connected:" + names);
            choice.status = kExitNoDevice;
            return choice;
        }
    } else if (detection.devices.size() > 1 && options.command == CliCommand::kExport) {
        // Exporting from a device picked by position could copy the wrong
        // person's data; a script has to say which one.
        std::string names;
        for (const DetectedDevice& device : detection.devices)
            names += "\n  " + device.udid + (device.name.empty() ? "" : "  " + device.name);
        Message(std::to_string(detection.devices.size()) +
                " devices are connected; choose one with -d UDID:" + names);
        choice.status = kExitUsage;
        return choice;
    } else {
        choice.device = &detection.devices.front();
    }
    if (!choice.device->readable) {
        Message(UnreadableText(*choice.device));
        choice.status = kExitNoDevice;
        choice.device = nullptr;
    }
    return choice;
}

// ---------------------------------------------------------------------------
// pair: pairs a device again whose pair record it refused.

int RunPair(const Detection& detection, const CliOptions& options) {
    if (detection.devices.empty()) {
        Message(NoDeviceText(detection));
        return kExitNoDevice;
    }
    const DetectedDevice* chosen = nullptr;
    if (options.udid) {
        for (const DetectedDevice& device : detection.devices) {
            if (device.udid == *options.udid) chosen = &device;
        }
        if (chosen == nullptr) {
            Message("device " + *options.udid + " is not connected.");
            return kExitNoDevice;
        }
    } else {
        std::vector<const DetectedDevice*> refused;
        for (const DetectedDevice& device : detection.devices) {
            if (device.slot->connect_result == POD_CONNECT_PAIRING_REFUSED) refused.push_back(&device);
        }
        if (refused.size() == 1) {
            chosen = refused.front();
        } else if (refused.empty() && detection.devices.size() == 1) {
            chosen = &detection.devices.front();
        } else {
            std::string names;
            for (const DetectedDevice& device : detection.devices)
                names += "\n  " + device.udid + (device.name.empty() ? "" : "  " + device.name);
            Message("several devices are connected; choose one with -d UDID:" + names);
            return kExitUsage;
        }
    }
    if (chosen->readable) {
        Message("device " + chosen->udid + " is paired with this computer; nothing to do.");
        return kExitOk;
    }
    // Only a pairing the device refused or has not answered yet is replaced;
    // a locked or failing device keeps its record.
    const int before = chosen->slot->connect_result;
    if (before != POD_CONNECT_PAIRING_REFUSED && before != POD_CONNECT_TRUST_PENDING &&
        before != POD_CONNECT_TRUST_DENIED) {
        Message(UnreadableText(*chosen));
        return kExitNoDevice;
    }
    PodDeviceOps* ops = chosen->slot->Ops();
    if (ops == nullptr || ops->pair_again == nullptr) {
        Message("device " + chosen->udid + " cannot be paired (it is not a USB device).");
        return kExitNoDevice;
    }
    const int result = ops->pair_again(ops);
    if (result == POD_CONNECT_READY) {
        Message("paired with device " + chosen->udid + ".");
        return kExitOk;
    }
    std::string guidance = result == POD_CONNECT_PAIRING_REFUSED
                               ? std::string("Device connect failed.")
                               : GuidanceText(result, chosen->udid);
    if (guidance.empty()) {
        guidance = result == POD_CONNECT_PASSCODE_LOCKED
                       ? "Unlock the device with its passcode, keep it unlocked and run qff pair again."
                       : ToUtf8(ConnectFailureText(result));
    }
    Message("device " + chosen->udid + " did not pair. " + guidance);
    return kExitNoDevice;
}

// ---------------------------------------------------------------------------
// devices, info, list.

int RunDevices(const Detection& detection, const CliOptions& options) {
    std::vector<CliDeviceInfo> infos;
    int status = kExitOk;
    for (const DetectedDevice& device : detection.devices)
        infos.push_back(ReadCliDeviceInfo(*device.slot));
    if (options.json)
        WriteCliJson(g_data, CliDevicesJson(infos));
    else
        WriteCliDevicesText(g_data, infos);
    std::fflush(g_data);
    if (detection.devices.empty()) {
        Message(NoDeviceText(detection));
        return kExitNoDevice;
    }
    for (const DetectedDevice& device : detection.devices) {
        if (!device.readable) {
            Message(UnreadableText(device));
            status = kExitNoDevice;
        }
    }
    return status;
}

int RunInfo(const DetectedDevice& device, const CliOptions& options) {
    const CliDeviceInfo info = ReadCliDeviceInfo(*device.slot);
    if (options.json)
        WriteCliJson(g_data, CliInfoJson(info));
    else
        WriteCliInfoText(g_data, info);
    std::fflush(g_data);
    return kExitOk;
}

int RunList(const DetectedDevice& device, const CliOptions& options) {
    const CliCategoryInfo& category = CliCategoryOf(options.category);
    const std::vector<CliRow> rows = BuildCliRows(*device.slot, options.category);
    if (options.json)
        WriteCliJson(g_data, CliRowsJson(rows, category));
    else
        WriteCliRowsText(g_data, rows, category);
    std::fflush(g_data);
    return kExitOk;
}

// ---------------------------------------------------------------------------
// export.

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

size_t TerminalWidth() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Draws the progress line from the engine's transfer state (only on a
// terminal), and clears it at the end.
class ProgressDrawer {
  public:
    // `item_sizes`: the sizes the device's lists give for the items, in job
    // order (0 where unknown); the real size of each file replaces its
    // listed one once its copy has started.
    ProgressDrawer(const ExportProgress& progress, std::vector<uint64_t> item_sizes,
                   const std::string& first_title)
        : progress_(progress),
          item_sizes_(std::move(item_sizes)),
          first_title_(first_title),
          enabled_(StderrIsTerminal()) {}

    void Draw() {
        if (!enabled_) return;
        CliProgressSnapshot snapshot;
        const ExportTransfer transfer = progress_.GetTransfer();
        const size_t count = item_sizes_.size();
        const size_t index = transfer.item > 0 ? static_cast<size_t>(transfer.item - 1) : 0;
        snapshot.item = static_cast<int>(index + 1);
        snapshot.items = static_cast<int>(count);
        snapshot.title = transfer.item > 0 ? ToUtf8(transfer.name) : first_title_;
        snapshot.done_bytes = transfer.finished_bytes + transfer.done;
        uint64_t total = transfer.finished_bytes;
        total += transfer.total > 0 ? transfer.total : (index < count ? item_sizes_[index] : 0);
        for (size_t i = index + 1; i < count; ++i) total += item_sizes_[i];
        snapshot.total_bytes = total;
        meter_.Add(RateMeter::Clock::now(), snapshot.done_bytes);
        snapshot.bytes_per_second = meter_.Rate();
        const std::string line = FormatProgressLine(snapshot, TerminalWidth());
        std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    void Clear() {
        if (drawn_) {
            std::fprintf(stderr, "\r\x1b[K");
            std::fflush(stderr);
        }
        drawn_ = false;
    }

  private:
    const ExportProgress& progress_;
    std::vector<uint64_t> item_sizes_;
    std::string first_title_;
    bool enabled_;
    bool drawn_ = false;
    RateMeter meter_;
};

// Runs `work` on a worker thread and draws progress on this one until it
// has returned.
template <typename Work>
void RunWorker(Work work, ProgressDrawer& drawer) {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            lock.unlock();
            drawer.Draw();
            lock.lock();
            done_changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; });
        }
    }
    worker.join();
    drawer.Clear();
}

void PrintSummary(int exported, int failed, int skipped, const std::vector<std::string>& failures) {
    std::fprintf(stderr, "qff: exported %d, failed %d, skipped %d\n", exported, failed, skipped);
    for (const std::string& failure : failures)
        std::fprintf(stderr, "  failed: %s\n", failure.c_str());
}

int ExportStatus(int failed) {
    if (g_interruption.Interrupted()) return kExitInterrupted;
    return failed > 0 ? kExitItemsFailed : kExitOk;
}

// The engine's category numbers of the window's navigation kinds.
int ExportCategoryNumber(CliCategory category) {
    switch (category) {
        case CliCategory::kMusic:
            return 1;
        case CliCategory::kMovies:
            return 2;
        case CliCategory::kTvShows:
            return 3;
        case CliCategory::kPodcasts:
            return 4;
        case CliCategory::kAudiobooks:
            return 5;
        case CliCategory::kBooks:
            return 6;
        case CliCategory::kRingtones:
            return 8;
        case CliCategory::kPlaylists:
            return 9;
        case CliCategory::kVoiceMemos:
            return 11;
        case CliCategory::kCameraRoll:
            return 12;
        case CliCategory::kPhotos:
            return 13;
        default:
            return 0;
    }
}

int ExportFiles(const DetectedDevice& device, const CliOptions& options,
                const std::vector<CliRow>& rows, const wxString& folder) {
    auto job = std::make_unique<ExportCatalogInfo>();
    job->category = ExportCategoryNumber(options.category);
    job->target_folder = folder;
    std::vector<uint64_t> sizes;
    for (const CliRow& row : rows) {
        job->items.push_back(new ExportItemInfo(WxFromUtf8(row.path.c_str()), wxString(),
                                                WxFromUtf8(row.title.c_str())));
        sizes.push_back(row.size.value_or(0));
    }
    auto progress = std::make_shared<ExportProgress>();
    job->progress_dialog = progress;
    job->device = device.slot;
    job->control = std::make_shared<ExportJob>();
    job->control->MarkRunning();

    if (!g_interruption.BeginExport(job->control)) return kExitInterrupted;
    ProgressDrawer drawer(*progress, std::move(sizes), rows.front().title);
    ExportCatalogInfo* raw = job.get();
    RunWorker(
        [raw] {
            RunDeviceExport(raw);
            raw->control->Finish();
        },
        drawer);

    const ExportOutcome outcome = progress->GetOutcome();
    std::vector<std::string> failures;
    for (const ExportItemInfo* item : job->items) {
        if (item->status == EXPORT_ITEM_FAILED)
            failures.push_back(ToUtf8(item->title) + ": " + ToUtf8(item->failure_reason));
    }
    PrintSummary(outcome.exported, outcome.failed, outcome.skipped, failures);
    if (g_interruption.Interrupted() && outcome.skipped > 0)
        Message("interrupted: " + std::to_string(outcome.skipped) + " items were not exported");
    return ExportStatus(outcome.failed);
}

int ExportPersonal(const DetectedDevice& device, const CliOptions& options,
                   const std::vector<CliRow>& all_rows, const std::vector<size_t>& selected,
                   const wxString& folder) {
    int kind = PERSONAL_CONTACTS;
    switch (options.category) {
        case CliCategory::kMessages:
            kind = PERSONAL_MESSAGES;
            break;
        case CliCategory::kNotes:
            kind = PERSONAL_NOTES;
            break;
        case CliCategory::kBookmarks:
            kind = PERSONAL_BOOKMARKS;
            break;
        default:
            break;
    }
    auto job = std::make_unique<PersonalExportJob>();
    for (const CliRow& row : all_rows) job->row_data.push_back(row.record);
    job->device = device.slot;
    job->target_folder = folder;
    job->kind = kind;
    for (size_t index : selected) job->selected_rows.push_back(static_cast<int>(index));
    auto progress = std::make_shared<ExportProgress>();
    job->progress_dialog = progress;
    job->control = std::make_shared<ExportJob>();
    job->control->MarkRunning();
    const wxString document = PersonalDocumentPath(*job);

    if (!g_interruption.BeginExport(job->control)) return kExitInterrupted;
    ProgressDrawer drawer(*progress, {0}, CliCategoryOf(options.category).name);
    // The document is written beside its final name and renamed when
    // complete, so the writer is not cancelled midway: an interruption
    // takes effect when it returns.
    PersonalExportJob* raw = job.release();
    RunWorker([raw] { RunPersonalExport(raw); }, drawer);

    const ExportOutcome outcome = progress->GetOutcome();
    std::vector<std::string> failures;
    if (outcome.failed > 0)
        failures.push_back(ToUtf8(document) + ": the document could not be written");
    else
        Message("wrote " + ToUtf8(document) + " (" + std::to_string(selected.size()) + " records)");
    PrintSummary(outcome.exported, outcome.failed, outcome.skipped, failures);
    return ExportStatus(outcome.failed);
}

int RunExport(const DetectedDevice& device, const CliOptions& options) {
    const CliCategoryInfo& category = CliCategoryOf(options.category);

    std::error_code ec;
    fs::path dest = fs::absolute(fs::u8path(options.dest), ec);
    if (ec) {
        Message("cannot use the destination '" + options.dest + "': " + ec.message());
        return kExitItemsFailed;
    }
    dest = dest.lexically_normal();
    fs::create_directories(dest, ec);
    if (!fs::is_directory(dest)) {
        Message("cannot create the destination folder '" + dest.u8string() + "'" +
                (ec ? ": " + ec.message() : std::string()));
        return kExitItemsFailed;
    }
    std::string folder_text = dest.u8string();
    while (folder_text.size() > 1 && folder_text.back() == '/') folder_text.pop_back();
    const wxString folder = WxFromUtf8(folder_text.c_str());

    // Rows are copied out of the slot; personal-data rows keep pointers to
    // records the slot owns, and the export job holds the slot.
    const std::vector<CliRow> rows = BuildCliRows(*device.slot, options.category);
    std::vector<size_t> selected;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (CliRowMatches(rows[i], category.shape, options)) selected.push_back(i);
    }
    if (selected.empty()) {
        Message(rows.empty() ? std::string("the device has no ") + category.name
                             : std::string("no item of ") + category.name + " matches");
        PrintSummary(0, 0, 0, {});
        return kExitOk;
    }

    switch (category.shape) {
        case CliRowShape::kMedia:
        case CliRowShape::kPicture: {
            std::vector<CliRow> chosen;
            for (size_t index : selected) chosen.push_back(rows[index]);
            return ExportFiles(device, options, chosen, folder);
        }
        default:
            return ExportPersonal(device, options, rows, selected, folder);
    }
}

int RunCommand(const CliOptions& options) {
    PodDeviceService* pod = CreatePodDeviceService();
    FerruleService* ferrule = CreateFerruleService();
    InstallDeviceServices(pod, ferrule);

    int status = kExitOk;
    Detection detection = DetectDevices();
    if (options.command == CliCommand::kDevices) {
        status = RunDevices(detection, options);
    } else if (options.command == CliCommand::kPair) {
        status = RunPair(detection, options);
    } else {
        const Choice choice = ChooseDevice(detection, options);
        if (choice.device == nullptr) {
            status = choice.status;
        } else {
            switch (options.command) {
                case CliCommand::kInfo:
                    status = RunInfo(*choice.device, options);
                    break;
                case CliCommand::kList:
                    status = RunList(*choice.device, options);
                    break;
                case CliCommand::kExport:
                    status = RunExport(*choice.device, options);
                    break;
                default:
                    break;
            }
        }
    }

    // Every table is closed before the services that made them go.
    detection.devices.clear();
    ReleaseAllSlots();
    FreePodDeviceService(pod);
    FreeFerruleService(ferrule);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread inherits the mask.
    BlockTerminationSignals();
    SeparateDataFromTraces();

    std::vector<std::string> arguments(argv + 1, argv + argc);
    const CliParseResult parsed = ParseCliArguments(arguments);
    if (!parsed.ok) {
        CliCommand command = CliCommand::kNone;
        if (!arguments.empty()) {
            for (CliCommand c : {CliCommand::kDevices, CliCommand::kInfo, CliCommand::kList,
                                 CliCommand::kExport, CliCommand::kPair}) {
                if (arguments[0] == CliCommandName(c)) command = c;
            }
        }
        return UsageError(parsed.error, command);
    }
    const CliOptions& options = parsed.options;
    if (options.version) {
        std::fprintf(g_data, "qff %s\n", kProgramVersion);
        std::fflush(g_data);
        return kExitOk;
    }
    if (options.help) {
        const std::string usage = CliUsage(options.command);
        std::fwrite(usage.data(), 1, usage.size(), g_data);
        std::fflush(g_data);
        return kExitOk;
    }

    StartSignalThread([](int signal_number) { g_interruption.OnSignal(signal_number); });

    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        Message("the toolkit could not start");
        return kExitItemsFailed;
    }
    // The toolkit's own log would open message boxes in a window program;
    // here it goes to standard error.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    return RunCommand(options);
}
