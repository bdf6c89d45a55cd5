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
#pragma once

#include "device_slots.h"

#include "job_control.h"

#include <wx/image.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <map>
#include <memory>
#include <string>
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

// What one worker run knows of the device's own thumbnails. A device that
// has none (older systems, or another layout) answers every request with a
// miss, so after kGiveUpAfter misses without any hit the run stops asking
// and downloads originals only. Once the device has given a thumbnail, the
// run fetches the thumbnails of the request's `upcoming` pictures together
// with it (up to kBatch in all, over kFetchThreads connections at once, so
// the round trips of one overlap those of the others) and keeps them
// (100x100, at most kMaxKept) until they are asked for. Owned by the worker
// thread.
class DeviceThumbnailState {
public:
    static constexpr int kGiveUpAfter = 8;
    static constexpr size_t kBatch = 16;
    static constexpr int kFetchThreads = 4;
    static constexpr size_t kMaxKept = 256;

    bool ShouldTry() const { return hits_ > 0 || misses_ < kGiveUpAfter; }
    bool ShouldBatch() const { return hits_ > 0; }
    void Record(bool hit) { hit ? ++hits_ : ++misses_; }
    int Hits() const { return hits_; }
    int Misses() const { return misses_; }

    // A kept thumbnail of `path` (removed from the store), or false.
    bool Take(const std::string& path, wxImage* image);
    bool Has(const std::string& path) const { return kept_.count(path) != 0; }
    // Keeps a fetched thumbnail (not IsOk() for a miss) of `path`.
    void Keep(const std::string& path, const wxImage& image);

private:
    int hits_ = 0;
    int misses_ = 0;
    std::map<std::string, wxImage> kept_;
};

// Loads the thumbnail of request.path of `device` (sets loaded /
// thumbnail): from the device's own thumbnail when `device_thumbnails` is
// given and says to try (see DeviceThumbnailState, which may also fetch the
// thumbnails of the request's upcoming pictures), else (or when that is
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
