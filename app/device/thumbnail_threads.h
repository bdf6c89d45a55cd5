// Thumbnail workers: DoLoadCameraRollPicture and DoLoadPhotoPicture fetch
// one picture at a time from the current device into the per-device cache,
// decode PNG or JPEG and scale it to 100x100. The GUI thread decides which
// picture comes next, through a handshake of thread events and conditions:
//
//   worker                                   GUI thread (navigation pane)
//   queue NEXT event (payload: request) ---> AnswerPictureRequest(): fill
//   wait until answered                <---  path/index, or skip, or finished
//   load the picture
//   queue READY event (payload)        ---> TakeReadyPicture(): take the
//   wait until taken                   <---  thumbnail (GUI owns it now)
//
// A worker ends when the GUI answers `finished`, when the generation counter
// of its kind changes (a new detection started), or when no navigation pane
// is registered to receive its events. Lock order: generation mutex, then
// slot_lock.
#pragma once

#include "device_slots.h"

#include <wx/bitmap.h>
#include <wx/string.h>
#include <wx/thread.h>

class LoadPictureInfo {
public:
    virtual ~LoadPictureInfo() = default;

    bool finished = false;  // GUI: no more pictures; the worker ends
    bool skip = false;      // GUI: nothing to load this time; ask again
    bool loaded = false;    // worker: thumbnail produced and valid
    int generation = 0;     // worker's generation
    int index = 0;          // GUI: the picture's position in its view
    wxString path;          // GUI: the picture's device path
    wxBitmap* thumbnail = nullptr;  // worker: 100x100, or null; GUI takes it

    // Handshake state, written under the kind's request/ready mutex by the
    // helpers below; guards against spurious wake-ups.
    bool answered = false;
    bool taken = false;
};

enum PictureKind {
    PICTURE_CAMERA_ROLL = 0,
    PICTURE_PHOTO = 1,
};

// GUI side of a next-picture event (ID_CAMERA_ROLL_NEXT / ID_PHOTO_NEXT):
// answers the worker's request. With `finished` or `skip` set, path and
// index are ignored.
void AnswerPictureRequest(PictureKind kind, LoadPictureInfo* request, bool finished, bool skip, int index,
                          const wxString& path);

// GUI side of a picture-ready event (ID_CAMERA_ROLL_READY / ID_PHOTO_READY):
// returns the thumbnail (caller owns and deletes it; null when none) and the
// picture's index, then releases the worker.
wxBitmap* TakeReadyPicture(PictureKind kind, LoadPictureInfo* request, int* index);

// Generation counter and its mutex of a kind.
int CurrentPictureGeneration(PictureKind kind);

// Loads request->path of slot current_device into the kind's cache folder
// and makes the thumbnail (sets loaded / thumbnail). Takes slot_lock; the
// caller holds the kind's generation mutex. Exposed for tests.
void LoadPicture(PictureKind kind, LoadPictureInfo& request);

// Common worker body; detached.
class DoLoadPicture : public wxThread {
public:
    DoLoadPicture(PictureKind kind, int generation);

protected:
    ExitCode Entry() override;

private:
    PictureKind kind_;
    int generation_;
};

// The creator locks the kind's generation mutex, reads the counter, creates
// the worker with it, unlocks, then Create()s and Run()s the thread.
class DoLoadCameraRollPicture : public DoLoadPicture {
public:
    explicit DoLoadCameraRollPicture(int generation) : DoLoadPicture(PICTURE_CAMERA_ROLL, generation) {}
};

class DoLoadPhotoPicture : public DoLoadPicture {
public:
    explicit DoLoadPhotoPicture(int generation) : DoLoadPicture(PICTURE_PHOTO, generation) {}
};
