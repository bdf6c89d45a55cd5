// PictureLoader: the GUI side of one kind's thumbnail worker (camera roll or
// photos) for the PictureGrid that shows that kind. It starts the worker
// after the grid was filled, answers the worker's next-picture requests with
// the grid's visible-first choice, and hands each finished thumbnail to the
// grid. The navigation pane passes it the kind's thread events.
//
// When the grid has nothing to fetch for the moment (the cache is full and
// what is in view is shown) but will need more once the person scrolls, the
// request is kept unanswered ("parked"): the worker waits without using the
// processor, and the grid's load-needed callback answers it as soon as a
// cell in view needs a thumbnail. A parked worker still ends at once when its
// generation changes or the workers are stopped.
//
// Results are taken only for the loader's own generation and only when the
// cell at the result's index still holds the requested path; anything else is
// released and dropped. GUI thread only. The loader must not outlive its
// grid; when destroyed it clears the grid's callback and ends its worker
// (the kind's generation goes up).
#pragma once

#include "device_slots.h"
#include "thumbnail_threads.h"

class PictureGrid;
class wxThreadEvent;

class PictureLoader {
public:
    PictureLoader(PictureKind kind, PictureGrid* grid);
    ~PictureLoader();
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    // Makes what earlier workers of this kind fetch stale (the kind's
    // generation goes up) and starts a worker for `device` with the new
    // generation. Call it right after filling the grid. Nothing starts for an
    // empty grid or a null device. False when the thread could not start.
    bool Start(const DeviceSlotRef& device);

    // Handles a thread event of this kind (next-picture or picture-ready);
    // false for any other event, which is left alone.
    bool HandleThreadEvent(wxThreadEvent& event);

    // The two halves, for the event handler above and for tests.
    void OnRequest(const LoadPictureRef& request);
    void OnReady(const LoadPictureRef& request);

    PictureKind GetKind() const { return kind_; }
    // Generation of the last Start (-1 before the first).
    int GetGeneration() const { return generation_; }
    bool HasParkedRequest() const { return parked_ != nullptr; }
    // Thumbnails taken into the grid, and results that came without one,
    // since the last Start.
    int GetThumbnailCount() const { return thumbnails_; }
    int GetFailureCount() const { return failures_; }

private:
    bool IsCurrent(const LoadPictureInfo& request) const;
    wxMutex& GenerationLock() const;
    std::atomic<int>& GenerationCounter() const;
    // Answers `request` from the grid's choice; parks it when nothing is to
    // be fetched now.
    void Answer(const LoadPictureRef& request);
    void AnswerParked();

    PictureKind kind_;
    PictureGrid* grid_;
    int generation_ = -1;
    LoadPictureRef parked_;
    int thumbnails_ = 0;
    int failures_ = 0;
};
