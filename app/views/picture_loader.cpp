// The GUI half of the thumbnail handshake for one picture grid.
#include "picture_loader.h"

#include "app_events.h"
#include "picture_grid.h"

#include <wx/event.h>

#include <cstdio>
#include <vector>

namespace {

// Hints sent with each answer: at most kUpcoming waiting cells among the
// kUpcomingScan cells after the chosen one.
constexpr size_t kUpcoming = 15;
constexpr size_t kUpcomingScan = 64;

}  // namespace

PictureLoader::PictureLoader(PictureKind kind, PictureGrid* grid) : kind_(kind), grid_(grid)
{
    grid_->SetLoadNeededCallback([this] { AnswerParked(); });
}

PictureLoader::~PictureLoader()
{
    grid_->SetLoadNeededCallback(nullptr);
    // Nobody answers this loader's worker any more: its generation ends, so
    // that it stops at its next look instead of waiting for an answer, and a
    // parked request is released at once.
    {
        wxMutexLocker locker(GenerationLock());
        if (GenerationCounter() == generation_)
            ++GenerationCounter();
    }
    if (parked_)
        AnswerPictureRequest(kind_, parked_.get(), true, false, 0, wxString());
    parked_.reset();
}

wxMutex& PictureLoader::GenerationLock() const
{
    return kind_ == PICTURE_PHOTO ? photo_generation_lock : camera_roll_generation_lock;
}

std::atomic<int>& PictureLoader::GenerationCounter() const
{
    return kind_ == PICTURE_PHOTO ? photo_generation : camera_roll_generation;
}

bool PictureLoader::Start(const DeviceSlotRef& device)
{
    parked_.reset();
    thumbnails_ = 0;
    failures_ = 0;
    {
        wxMutexLocker locker(GenerationLock());
        generation_ = ++GenerationCounter();
    }
    if (!device || grid_->GetCount() == 0)
        return true;
    DoLoadPicture* worker = nullptr;
    if (kind_ == PICTURE_PHOTO)
        worker = new DoLoadPhotoPicture(generation_, device);
    else
        worker = new DoLoadCameraRollPicture(generation_, device);
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        delete worker;
        return false;
    }
    return true;
}

bool PictureLoader::HandleThreadEvent(wxThreadEvent& event)
{
    const int id = event.GetId();
    const int next_id = kind_ == PICTURE_PHOTO ? ID_PHOTO_NEXT : ID_CAMERA_ROLL_NEXT;
    const int ready_id = kind_ == PICTURE_PHOTO ? ID_PHOTO_READY : ID_CAMERA_ROLL_READY;
    if (id != next_id && id != ready_id)
        return false;
    const LoadPictureRef request = event.GetPayload<LoadPictureRef>();
    if (!request)
        return true;
    if (id == next_id)
        OnRequest(request);
    else
        OnReady(request);
    return true;
}

bool PictureLoader::IsCurrent(const LoadPictureInfo& request) const
{
    return request.generation == generation_ && request.generation == CurrentPictureGeneration(kind_);
}

void PictureLoader::OnRequest(const LoadPictureRef& request)
{
    if (!IsCurrent(*request)) {
        // A worker of an earlier fill: it ends on the answer.
        AnswerPictureRequest(kind_, request.get(), true, false, 0, wxString());
        return;
    }
    Answer(request);
}

void PictureLoader::Answer(const LoadPictureRef& request)
{
    int index = -1;
    switch (grid_->ChooseNextPicture(&index)) {
    case PictureGrid::kNextIndex: {
        if (parked_ == request)
            parked_.reset();
        // The cells after the chosen one that still wait: what the grid
        // will most likely ask for next (the worker may fetch them along).
        std::vector<wxString> upcoming;
        const size_t count = grid_->GetCount();
        const size_t last = static_cast<size_t>(index) + kUpcomingScan;
        for (size_t i = static_cast<size_t>(index) + 1; i < count && i <= last && upcoming.size() < kUpcoming; ++i) {
            const PictureGrid::ThumbnailState state = grid_->GetThumbnailState(i);
            if (state == PictureGrid::kWaiting || state == PictureGrid::kEvicted)
                upcoming.push_back(grid_->GetData(i).path);
        }
        AnswerPictureRequest(kind_, request.get(), false, false, index,
                             grid_->GetData(static_cast<size_t>(index)).path, upcoming);
        break;
    }
    case PictureGrid::kNextFinished:
        if (parked_ == request)
            parked_.reset();
        AnswerPictureRequest(kind_, request.get(), true, false, 0, wxString());
        break;
    case PictureGrid::kNextNone:
        parked_ = request;
        break;
    }
}

void PictureLoader::AnswerParked()
{
    if (!parked_)
        return;
    if (!IsCurrent(*parked_)) {
        parked_.reset();  // its worker ends by itself
        return;
    }
    const LoadPictureRef request = parked_;
    Answer(request);
}

void PictureLoader::OnReady(const LoadPictureRef& request)
{
    int index = -1;
    const wxImage thumbnail = TakeReadyPicture(kind_, request.get(), &index);
    if (!IsCurrent(*request))
        return;
    if (index < 0 || static_cast<size_t>(index) >= grid_->GetCount() ||
        grid_->GetData(static_cast<size_t>(index)).path != request->path)
        return;
    if (thumbnail.IsOk())
        ++thumbnails_;
    else
        ++failures_;
    grid_->SetThumbnail(index, thumbnail);
}
