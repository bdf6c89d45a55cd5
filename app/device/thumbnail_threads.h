// Thumbnail workers: DoLoadCameraRollPicture and DoLoadPhotoPicture fetch
// one picture at a time from their device into the per-device cache (or the
// phone's own small thumbnail of it), decode PNG, JPEG or HEIC and scale it
// to 100x100 as a wxImage (a bitmap may only be
// made on the GUI thread). The GUI thread decides which picture comes next,
// through a handshake of thread events and conditions:
//
//   worker                                   GUI thread (navigation pane)
//   queue NEXT event (payload: request) ---> AnswerPictureRequest(): fill
//   wait until answered                <---  path/index, or skip, or finished
//   load the picture
//   queue READY event (payload)        ---> TakeReadyPicture(): take the
//   wait until taken                   <---  thumbnail (GUI owns it now)
//
// A worker ends when the GUI answers `finished`, when the generation counter
// of its kind changes (a new detection started, StopPictureWorkers), when
// its control block is cancelled (StopAllWorkers), or when no navigation
// pane is registered to receive its events; a worker waiting for an answer
// notices the last three within a fraction of a second even if its event is
// never handled. Each worker holds a reference to its device for its whole
// run. Lock order: generation mutex, then slot_lock.
//
// While it has pictures to load, a worker holds the device's sync lock
// (hold_sync_lock) from one picture to the next, so that its downloads do
// not each lock and unlock the device; it gives the lock back as soon as the
// GUI leaves it waiting for longer than a moment (nothing queued: the phone's
// own sync may need the lock) and whenever it ends.
#pragma once

#include "device_slots.h"

#include "job_control.h"

#include <wx/image.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LoadPictureInfo {
public:
    virtual ~LoadPictureInfo() = default;

    bool finished = false;  // GUI: no more pictures; the worker ends
    bool skip = false;      // GUI: nothing to load this time; ask again
    bool loaded = false;    // worker: thumbnail produced and valid
    int generation = 0;     // worker's generation
    int index = 0;          // GUI: the picture's position in its view
    wxString path;          // GUI: the picture's device path
    wxImage thumbnail;      // worker: 100x100, or not IsOk(); GUI takes it
    // GUI: pictures likely to be asked for next, in order (a hint: the
    // worker may fetch their device thumbnails together with this one).
    std::vector<wxString> upcoming;

    // Handshake state, written under the kind's request/ready mutex by the
    // helpers below; guards against spurious wake-ups.
    bool answered = false;
    bool taken = false;
};

// The payload of the NEXT and READY events: shared by the worker and its
// queued events. The GUI reads it with event.GetPayload<LoadPictureRef>().
typedef std::shared_ptr<LoadPictureInfo> LoadPictureRef;

enum PictureKind {
    PICTURE_CAMERA_ROLL = 0,
    PICTURE_PHOTO = 1,
};

// GUI side of a next-picture event (ID_CAMERA_ROLL_NEXT / ID_PHOTO_NEXT):
// answers the worker's request. With `finished` or `skip` set, path and
// index are ignored.
void AnswerPictureRequest(PictureKind kind, LoadPictureInfo* request, bool finished, bool skip, int index,
                          const wxString& path, const std::vector<wxString>& upcoming = {});

// GUI side of a picture-ready event (ID_CAMERA_ROLL_READY / ID_PHOTO_READY):
// returns the thumbnail (not IsOk() when none) and the picture's index, then
// releases the worker. The GUI makes the bitmap from the image.
wxImage TakeReadyPicture(PictureKind kind, LoadPictureInfo* request, int* index);

// Generation counter and its mutex of a kind.
int CurrentPictureGeneration(PictureKind kind);

// The device path of the small JPEG a current phone keeps of a camera
// picture or video: "/PhotoData/Thumbnails/V2" + path + "/5005.JPG" for a
// path under "/DCIM/" (a folder named like the original holds the
// thumbnails of each size; 5005 is the one the phone's grid shows). Empty
// for other paths.
std::string DeviceThumbnailPath(const std::string& path);

// What one worker run knows of the device's own thumbnails, and the threads
// that fetch them ahead of the GUI's requests. A device that has none (older
// systems, or another layout) answers every request with a miss, so after
// kGiveUpAfter misses without any hit the run stops asking and downloads
// originals only. Once the device has given a thumbnail, each request's
// `upcoming` pictures (at most kAhead) are handed to kFetchThreads
// background threads, each with a connection of its own, which fetch and
// decode them while the worker and the GUI go on with the pictures already
// in; a new request's hints replace the ones not yet started. Results wait
// (100x100, at most kMaxKept) until they are asked for. The requested picture
// itself is taken from the results, waited for when a thread is fetching it,
// or else fetched by the caller at once. Owned by the worker thread, which
// calls Stop() before it lets go of its device.
class DeviceThumbnailState {
public:
    static constexpr int kGiveUpAfter = 8;
    static constexpr size_t kAhead = 15;
    static constexpr int kFetchThreads = 6;
    static constexpr size_t kMaxKept = 256;

    DeviceThumbnailState() = default;
    ~DeviceThumbnailState() { Stop(); }
    DeviceThumbnailState(const DeviceThumbnailState&) = delete;
    DeviceThumbnailState& operator=(const DeviceThumbnailState&) = delete;

    bool ShouldTry() const { return hits_ > 0 || misses_ < kGiveUpAfter; }
    bool ShouldFetchAhead() const { return hits_ > 0; }
    void Record(bool hit) { hit ? ++hits_ : ++misses_; }
    int Hits() const { return hits_; }
    int Misses() const { return misses_; }

    // The decoded 100x100 device thumbnail of the original `source` of
    // `ops`' device (not IsOk() when the device has none or it does not
    // decode), after queueing `ahead` (originals; the ones without a device
    // thumbnail path are left out) for the background threads. A table
    // without read_small_file downloads each thumbnail next to `local_stem`
    // and removes it. Every call of a run passes the same `ops`.
    wxImage Fetch(PodDeviceOps* ops, const std::string& source, const std::vector<std::string>& ahead,
                  const std::string& local_stem);

    // Ends the background threads (the ones fetching finish their picture
    // first) and drops what they kept. The state can fetch again afterwards.
    void Stop();

private:
    void FetchLoop();

    int hits_ = 0;
    int misses_ = 0;

    // Shared with the background threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable work_;  // queue_ filled or stopping_
    std::condition_variable done_;  // a fetch ended
    std::deque<std::string> queue_;
    std::set<std::string> in_flight_;
    std::map<std::string, wxImage> kept_;
    bool stopping_ = false;
    PodDeviceOps* ops_ = nullptr;
    std::string local_stem_;
    unsigned next_local_ = 0;
    std::vector<std::thread> threads_;  // started on the first look ahead
};

// Loads the thumbnail of request.path of `device` (sets loaded /
// thumbnail): from the device's own thumbnail when `device_thumbnails` is
// given and says to try (see DeviceThumbnailState, which also fetches the
// thumbnails of the request's upcoming pictures in the background), else (or when that is
// missing or does not decode) from the original downloaded into the kind's
// cache folder. PNG, JPEG (.jpg, .jpeg) and HEIC/HEIF decode; other
// originals (videos) get no thumbnail of their own. Holds no table lock
// while it talks to the device; the caller holds the kind's generation
// mutex. The first form never asks for device thumbnails.
void LoadPicture(PictureKind kind, const DeviceSlot& device, LoadPictureInfo& request);
void LoadPicture(PictureKind kind, const DeviceSlot& device, LoadPictureInfo& request,
                 DeviceThumbnailState* device_thumbnails);

// Ends every thumbnail worker: increments both generation counters and wakes
// workers that wait for the GUI. GUI thread (before the navigation pane
// goes) or any thread.
void StopPictureWorkers();

// Common worker body; detached. The worker keeps `device` (by default the
// current device when it is created) until it ends.
class DoLoadPicture : public wxThread {
public:
    DoLoadPicture(PictureKind kind, int generation, DeviceSlotRef device);
    ~DoLoadPicture() override;

protected:
    ExitCode Entry() override;

private:
    PictureKind kind_;
    int generation_;
    DeviceSlotRef device_;
    JobControlRef control_;
    DeviceThumbnailState device_thumbnails_;
};

// The creator locks the kind's generation mutex, reads the counter, creates
// the worker with it, unlocks, then Create()s and Run()s the thread.
class DoLoadCameraRollPicture : public DoLoadPicture {
public:
    explicit DoLoadCameraRollPicture(int generation, DeviceSlotRef device = GetCurrentDeviceSlot())
        : DoLoadPicture(PICTURE_CAMERA_ROLL, generation, std::move(device))
    {
    }
};

class DoLoadPhotoPicture : public DoLoadPicture {
public:
    explicit DoLoadPhotoPicture(int generation, DeviceSlotRef device = GetCurrentDeviceSlot())
        : DoLoadPicture(PICTURE_PHOTO, generation, std::move(device))
    {
    }
};
