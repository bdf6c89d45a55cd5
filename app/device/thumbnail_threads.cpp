// The thumbnail workers and the GUI half of their handshake.
#include "thumbnail_threads.h"

#include "app_events.h"
#include "detect_thread.h"
#include "heif_image.h"
#include "paths.h"
#include "text_util.h"

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// How long a worker waits for the GUI before it looks again whether it
// should end: short enough that closing the window is not held up.
constexpr int kWaitSliceMs = 100;
// How long a worker that holds the device's sync lock waits for the GUI
// before it gives the lock back: the GUI answers within a few milliseconds
// while it has pictures to ask for, so a longer wait means the worker has
// nothing queued (the view is complete, or the window is busy).
constexpr int kHoldWhileWaitingMs = 50;

struct KindState {
    std::atomic<int>* counter;
    wxMutex* generation_lock;
    wxMutex request_lock;
    wxCondition answered;
    wxMutex ready_lock;
    wxCondition taken;
    int next_event_id;
    int ready_event_id;
    const char* cache_folder;

    KindState(std::atomic<int>* c, wxMutex* g, int next_id, int ready_id, const char* folder)
        : counter(c), generation_lock(g), answered(request_lock), taken(ready_lock), next_event_id(next_id),
          ready_event_id(ready_id), cache_folder(folder)
    {
    }
};

KindState& State(PictureKind kind)
{
    static KindState camera_roll(&camera_roll_generation, &camera_roll_generation_lock, ID_CAMERA_ROLL_NEXT,
                                 ID_CAMERA_ROLL_READY, "/camera-roll");
    static KindState photo(&photo_generation, &photo_generation_lock, ID_PHOTO_NEXT, ID_PHOTO_READY, "/photo");
    return kind == PICTURE_PHOTO ? photo : camera_roll;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileNotEmpty(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

int CurrentPictureGeneration(PictureKind kind)
{
    KindState& state = State(kind);
    wxMutexLocker lock(*state.generation_lock);
    return *state.counter;
}

void AnswerPictureRequest(PictureKind kind, LoadPictureInfo* request, bool finished, bool skip, int index,
                          const wxString& path, const std::vector<wxString>& upcoming)
{
    KindState& state = State(kind);
    wxMutexLocker lock(state.request_lock);
    request->finished = finished;
    request->skip = skip;
    if (!finished && !skip) {
        request->index = index;
        request->path = path.Clone();
        request->upcoming.clear();
        for (const wxString& next : upcoming)
            request->upcoming.push_back(next.Clone());
    }
    request->answered = true;
    state.answered.Broadcast();
}

wxImage TakeReadyPicture(PictureKind kind, LoadPictureInfo* request, int* index)
{
    KindState& state = State(kind);
    wxMutexLocker lock(state.ready_lock);
    wxImage thumbnail;
    if (request->loaded)
        thumbnail = request->thumbnail;
    request->thumbnail = wxImage();
    if (index != nullptr)
        *index = request->index;
    request->taken = true;
    state.taken.Broadcast();
    return thumbnail;
}

std::string DeviceThumbnailPath(const std::string& path)
{
    if (path.compare(0, 6, "/DCIM/") != 0 || path.size() <= 6 || path.back() == '/')
        return std::string();
    return "/PhotoData/Thumbnails/V2" + path + "/5005.JPG";
}

namespace {

// Downloads `source` to `file` (removed first) with up to `attempts` tries;
// true when a non-empty file arrived.
bool Download(PodDeviceOps* ops, const std::string& source, const std::string& file, int attempts)
{
    ::unlink(file.c_str());
    for (int attempt = 0; attempt < attempts && !FileExists(file); ++attempt) {
        std::printf("ExportFile begin\n");
        ops->copy_file_from_device(ops, source.c_str(), file.c_str(), nullptr);
        std::printf("ExportFile end\n");
        std::fflush(stdout);
    }
    return FileNotEmpty(file);
}

// Decodes a picture file by the extension of `name` (lower-case): PNG,
// JPEG (.jpg, .jpeg) and HEIF (.heic, .heif). Not IsOk() for other types
// and for files that do not decode.
wxImage DecodePicture(const std::string& file, const wxString& name)
{
    const wxString lower = name.Lower();
    wxImage image;
    if (lower.EndsWith(".heic") || lower.EndsWith(".heif")) {
        // A HEIC of a camera embeds a small preview; it is enough here.
        if (!LoadHeifImage(file, 100, &image))
            return wxImage();
        return image;
    }
    wxBitmapType type = wxBITMAP_TYPE_INVALID;
    if (lower.EndsWith(".png"))
        type = wxBITMAP_TYPE_PNG;
    else if (lower.EndsWith(".jpg") || lower.EndsWith(".jpeg"))
        type = wxBITMAP_TYPE_JPEG;
    if (type == wxBITMAP_TYPE_INVALID)
        return wxImage();
    wxLogNull quiet;
    if (!image.LoadFile(WxFromUtf8(file.c_str()), type) || !image.IsOk())
        return wxImage();
    return image;
}

// The largest device thumbnail read into memory: a phone's 5005.JPG is a
// few tens of kilobytes.
constexpr uint64_t kMaxDeviceThumbnailBytes = 4 * 1024 * 1024;

// Decodes a JPEG held in memory; not IsOk() when it does not decode.
wxImage DecodeJpeg(const unsigned char* data, size_t size)
{
    wxLogNull quiet;
    wxMemoryInputStream stream(data, size);
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_JPEG) || !image.IsOk())
        return wxImage();
    return image;
}

// The device thumbnail of the original `source`, decoded; not IsOk() when
// the device has none or it does not decode. Read into memory when the
// table can (read_small_file), else downloaded to `local` (removed after).
wxImage FetchDeviceThumbnail(PodDeviceOps* ops, const std::string& source, const std::string& local)
{
    wxImage image;
    const std::string thumbnail = DeviceThumbnailPath(source);
    if (ops->read_small_file != nullptr) {
        uint64_t size = 0;
        std::unique_ptr<unsigned char, decltype(&std::free)> data(
            ops->read_small_file(ops, thumbnail.c_str(), kMaxDeviceThumbnailBytes, &size), &std::free);
        if (data && size > 0)
            image = DecodeJpeg(data.get(), size_t(size));
    } else {
        struct Removed {
            const std::string& path;
            ~Removed() { ::unlink(path.c_str()); }
        } removed{local};
        if (Download(ops, thumbnail, local, 1))
            image = DecodePicture(local, "5005.jpg");
    }
    if (image.IsOk())
        image.Rescale(100, 100, wxIMAGE_QUALITY_NORMAL);
    return image;
}

}  // namespace

wxImage DeviceThumbnailState::Fetch(PodDeviceOps* ops, const std::string& source,
                                    const std::vector<std::string>& ahead, const std::string& local_stem)
{
    std::string local;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ops_ != ops) {
            // Another device (never within one worker run): start afresh.
            lock.unlock();
            Stop();
            lock.lock();
            ops_ = ops;
        }
        stopping_ = false;
        local_stem_ = local_stem;
        // The GUI's newest hints replace those no thread has started.
        queue_.clear();
        for (const std::string& next : ahead) {
            if (queue_.size() >= kAhead)
                break;
            if (next != source && !DeviceThumbnailPath(next).empty() && !kept_.count(next) &&
                !in_flight_.count(next) && std::find(queue_.begin(), queue_.end(), next) == queue_.end())
                queue_.push_back(next);
        }
        if (!queue_.empty()) {
            for (size_t t = threads_.size(); t < size_t(kFetchThreads); ++t) {
                try {
                    threads_.emplace_back([this] { FetchLoop(); });
                } catch (...) {
                    break;  // fewer threads: the caller fetches what it needs itself
                }
            }
            work_.notify_all();
        }
        // A thread may be fetching it already: wait for that one. A result
        // dropped meanwhile (kMaxKept) is fetched again below.
        while (!kept_.count(source) && in_flight_.count(source))
            done_.wait(lock);
        auto it = kept_.find(source);
        if (it != kept_.end()) {
            wxImage image = it->second;
            kept_.erase(it);
            return image;
        }
        in_flight_.insert(source);
        local = local_stem_ + "." + std::to_string(next_local_++) + ".5005.jpg";
    }
    wxImage image;
    try {
        image = FetchDeviceThumbnail(ops, source, local);
    } catch (...) {
        // Out of memory: this one simply has no device thumbnail.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    in_flight_.erase(source);
    done_.notify_all();
    return image;
}

void DeviceThumbnailState::FetchLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!stopping_ && queue_.empty())
            work_.wait(lock);
        if (stopping_)
            return;
        const std::string source = queue_.front();
        queue_.pop_front();
        in_flight_.insert(source);
        PodDeviceOps* ops = ops_;
        const std::string local = local_stem_ + "." + std::to_string(next_local_++) + ".5005.jpg";
        lock.unlock();
        wxImage image;
        try {
            image = FetchDeviceThumbnail(ops, source, local);
        } catch (...) {
            // Out of memory: this one simply has no device thumbnail.
        }
        lock.lock();
        in_flight_.erase(source);
        if (!stopping_) {
            if (kept_.size() >= kMaxKept)
                kept_.clear();  // hints the GUI did not follow; fetched again if asked
            kept_[source] = image;
        }
        done_.notify_all();
    }
}

void DeviceThumbnailState::Stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
        threads.swap(threads_);
        work_.notify_all();
    }
    for (std::thread& thread : threads)
        thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
}

void LoadPicture(PictureKind kind, const DeviceSlot& device, LoadPictureInfo& request)
{
    LoadPicture(kind, device, request, nullptr);
}

void LoadPicture(PictureKind kind, const DeviceSlot& device, LoadPictureInfo& request, DeviceThumbnailState* state_of_run)
{
    KindState& state = State(kind);
    request.loaded = false;
    request.thumbnail = wxImage();

    PodDeviceOps* ops = device.Ops();
    if (ops == nullptr || ops->copy_file_from_device == nullptr || !IsSafeDeviceFolderName(device.id))
        return;

    wxString name = request.path.AfterLast('/');
    if (name.empty() || name == "." || name == "..")
        return;
    const wxString folder = DeviceFolder(device.id) + state.cache_folder;
    ::mkdir(DeviceFolder(device.id).utf8_str(), 0700);
    ::mkdir(folder.utf8_str(), 0700);
    const std::string file = ToUtf8(folder + "/" + name);
    const std::string source = ToUtf8(request.path);

    wxImage image;
    // The phone's own small JPEG of the picture, when it keeps one: a few
    // kilobytes instead of the original's megabytes, and a poster frame for
    // videos. One attempt; a miss falls back to the original.
    const std::string thumbnail = DeviceThumbnailPath(source);
    if (state_of_run != nullptr && !thumbnail.empty() && state_of_run->ShouldTry()) {
        std::vector<std::string> ahead;
        if (state_of_run->ShouldFetchAhead()) {
            for (const wxString& next : request.upcoming) {
                if (ahead.size() >= DeviceThumbnailState::kAhead)
                    break;
                ahead.push_back(ToUtf8(next));
            }
        }
        image = state_of_run->Fetch(ops, source, ahead, file);
        state_of_run->Record(image.IsOk());
    }
    if (!image.IsOk()) {
        if (!Download(ops, source, file, 3))
            return;
        image = DecodePicture(file, name);
        if (!image.IsOk())
            return;
    }
    image.Rescale(100, 100, wxIMAGE_QUALITY_NORMAL);
    if (!image.IsOk())
        return;
    request.thumbnail = image;
    request.loaded = true;
}

void StopPictureWorkers()
{
    for (PictureKind kind : {PICTURE_CAMERA_ROLL, PICTURE_PHOTO}) {
        KindState& state = State(kind);
        {
            wxMutexLocker lock(*state.generation_lock);
            ++*state.counter;
        }
        {
            wxMutexLocker lock(state.request_lock);
            state.answered.Broadcast();
        }
        {
            wxMutexLocker lock(state.ready_lock);
            state.taken.Broadcast();
        }
    }
}

namespace {

// The device's sync lock as one worker holds it (hold_sync_lock): taken
// when the worker is about to talk to the device and kept from picture to
// picture, so that each download does not lock and unlock on its own; given
// back when the worker waits for the GUI longer than kHoldWhileWaitingMs
// (the phone's own sync must not find it taken while the worker is idle)
// and when the worker ends, whatever ends it. A table that cannot hold it
// (no lock file, no connection, no slot) is not asked again in the run: its
// transfers then lock per call. Owned by the worker thread.
class WorkerSyncLock {
public:
    explicit WorkerSyncLock(PodDeviceOps* ops) : ops_(ops) {}
    ~WorkerSyncLock() { Release(); }
    WorkerSyncLock(const WorkerSyncLock&) = delete;
    WorkerSyncLock& operator=(const WorkerSyncLock&) = delete;

    void Hold()
    {
        if (held_ || refused_ || ops_ == nullptr || ops_->hold_sync_lock == nullptr ||
            ops_->release_sync_lock == nullptr)
            return;
        held_ = ops_->hold_sync_lock(ops_) == 1;
        refused_ = !held_;
    }
    void Release()
    {
        if (!held_)
            return;
        held_ = false;
        ops_->release_sync_lock(ops_);
    }
    bool Held() const { return held_; }

private:
    PodDeviceOps* ops_;
    bool held_ = false;
    bool refused_ = false;
};

// Waits until the GUI set `done` (written under `mutex`) and signalled
// `condition`; false when the worker should end instead. A sync lock the
// worker holds is given back once the wait outlasts kHoldWhileWaitingMs,
// outside `mutex` (the unlock is a device round trip, and the GUI takes that
// mutex to answer).
bool WaitForGui(wxMutex& mutex, wxCondition& condition, const bool& done, const std::function<bool()>& ended,
                WorkerSyncLock& sync_lock)
{
    for (;;) {
        bool idle = false;
        {
            wxMutexLocker lock(mutex);
            while (!done) {
                if (ended())
                    return false;
                if (!sync_lock.Held()) {
                    condition.WaitTimeout(kWaitSliceMs);
                } else if (condition.WaitTimeout(kHoldWhileWaitingMs) == wxCOND_TIMEOUT && !done) {
                    idle = true;
                    break;
                }
            }
            if (!idle)
                return true;
        }
        sync_lock.Release();
    }
}

}  // namespace

DoLoadPicture::DoLoadPicture(PictureKind kind, int generation, DeviceSlotRef device)
    : wxThread(wxTHREAD_DETACHED), kind_(kind), generation_(generation), device_(std::move(device)),
      control_(std::make_shared<JobControl>())
{
    control_->MarkRunning();
    RegisterWorker(control_);
}

DoLoadPicture::~DoLoadPicture()
{
    device_.reset();
    control_->Finish();
}

wxThread::ExitCode DoLoadPicture::Entry()
{
    KindState& state = State(kind_);
    if (kind_ == PICTURE_PHOTO) {
        std::printf("Entry DoLoadPhotoPicture::Entry()\n");
        std::fflush(stdout);
    }
    // Whether this worker should stop waiting for the GUI and end.
    const std::function<bool()> ended = [&state, this] {
        return state.counter->load() != generation_ || control_->IsCancelled();
    };
    // Given back on every return below (device gone, stop, window closed),
    // after the background fetches of device thumbnails have ended.
    WorkerSyncLock sync_lock(device_ ? device_->Ops() : nullptr);
    struct StopFetching {
        DeviceThumbnailState& state;
        ~StopFetching() { state.Stop(); }
    } stop_fetching{device_thumbnails_};

    state.generation_lock->Lock();
    if (*state.counter != generation_ || !device_) {
        state.generation_lock->Unlock();
        return 0;
    }
    for (;;) {
        state.generation_lock->Unlock();

        // Shared with the queued events, so a handler that runs after this
        // worker has ended still finds a valid request.
        LoadPictureRef shared = std::make_shared<LoadPictureInfo>();
        LoadPictureInfo& request = *shared;
        request.generation = generation_;
        {
            wxMutexLocker lock(state.request_lock);
            wxThreadEvent* next = new wxThreadEvent(wxEVT_THREAD, state.next_event_id);
            next->SetPayload<LoadPictureRef>(shared);
            if (!QueueToWorkerEventTarget(next))
                return 0;  // nobody to answer: end instead of waiting forever
        }
        if (!WaitForGui(state.request_lock, state.answered, request.answered, ended, sync_lock))
            return 0;

        state.generation_lock->Lock();
        if (*state.counter != generation_ || request.finished || control_->IsCancelled()) {
            state.generation_lock->Unlock();
            return 0;
        }
        if (request.skip) {
            // Ask again: the loop head unlocks the generation mutex.
            continue;
        }
        // Also covers the background fetches of the pictures ahead.
        sync_lock.Hold();
        LoadPicture(kind_, *device_, request, &device_thumbnails_);
        state.generation_lock->Unlock();

        {
            wxMutexLocker lock(state.ready_lock);
            wxThreadEvent* ready = new wxThreadEvent(wxEVT_THREAD, state.ready_event_id);
            ready->SetPayload<LoadPictureRef>(shared);
            if (!QueueToWorkerEventTarget(ready))
                return 0;
        }
        if (!WaitForGui(state.ready_lock, state.taken, request.taken, ended, sync_lock))
            return 0;

        state.generation_lock->Lock();
        if (*state.counter != generation_) {
            state.generation_lock->Unlock();
            return 0;
        }
    }
}
