// Thumbnail workers against devicesim, with this test playing the GUI side
// of the handshake.
#include "app_test_support.h"

#include "app_events.h"
#include "detect_thread.h"
#include "thumbnail_threads.h"

#include <wx/bitmap.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// A worker whose end the test can see.
template <typename Worker>
class WatchedWorker : public Worker {
public:
    // `ended` is borrowed and must outlive the worker; the tests pass the fixture's `ended_`.
    // Nothing sets the flag back to false, so one fixture can watch one worker.
    WatchedWorker(int generation, std::atomic<bool>* ended) : Worker(generation), ended_(ended) {}
    // The tests neither join nor delete the worker, so the run of its destructor is their sign
    // that it ended. This body runs before the base destructor, so a true flag means that
    // destruction has begun.
    ~WatchedWorker() override { *ended_ = true; }

private:
    std::atomic<bool>* ended_;
};

// What one "ready" event delivered. `loaded` is false when the image was not valid, and then both
// sizes are 0.
struct Ready {
    int index;
    bool loaded;
    int width;
    int height;
};

class ThumbnailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (apptest::Sim() == nullptr)
            return;
        // Detection runs once for the whole suite, and SetUp later picks device 0 from what it
        // found. This recorder is needed just for that; each test has its own `recorder_`.
        apptest::EventRecorder recorder;
        apptest::Detect(recorder);
    }

    void SetUp() override
    {
        // TearDown still runs after a skip or a failed assertion here, so it must cope with a
        // target that was never set.
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        SetCurrentDeviceIndex(0);
        const DeviceSlotRef device = GetCurrentDeviceSlot();
        ASSERT_TRUE(device);
        cache_root_ = std::string(DeviceFolder(device->id).utf8_str());
        SetWorkerEventTarget(&recorder_);
        recorder_.on_picture = [this](wxThreadEvent& event) { OnPicture(event); };
    }

    // `recorder_` dies with the fixture, so it must not stay behind as the target of worker
    // events.
    void TearDown() override { SetWorkerEventTarget(nullptr); }

    // The GUI side: hand out `queue_` in order, then `finished`.
    void OnPicture(wxThreadEvent& event)
    {
        // `request` points into what `shared` holds, so `shared` stays in scope until the request
        // is answered or its picture is taken.
        LoadPictureRef shared = event.GetPayload<LoadPictureRef>();
        LoadPictureInfo* request = shared.get();
        // The two photo ids give PICTURE_PHOTO; any other id is taken as camera roll.
        const PictureKind kind = (event.GetId() == ID_PHOTO_NEXT || event.GetId() == ID_PHOTO_READY)
                                     ? PICTURE_PHOTO
                                     : PICTURE_CAMERA_ROLL;
        if (event.GetId() == ID_CAMERA_ROLL_NEXT || event.GetId() == ID_PHOTO_NEXT) {
            ++requests_;
            // The hook runs between the worker's request and its answer, which lets a test change
            // the generation while the worker waits.
            if (before_answer_)
                before_answer_();
            if (next_ < queue_.size()) {
                // The queue position is the picture's index and comes back with the ready event:
                // the third path is answered with 2 and reported with 2.
                AnswerPictureRequest(kind, request, false, false, static_cast<int>(next_), queue_[next_]);
                ++next_;
            } else {
                // An empty queue is answered with `finished`, so a worker that runs to its end
                // asks once more than there are paths.
                AnswerPictureRequest(kind, request, true, false, 0, wxString());
            }
        } else {
            int index = -1;
            const wxImage thumbnail = TakeReadyPicture(kind, request, &index);
            ready_.push_back({index, thumbnail.IsOk(), thumbnail.IsOk() ? thumbnail.GetWidth() : 0,
                              thumbnail.IsOk() ? thumbnail.GetHeight() : 0});
        }
    }

    template <typename Worker>
    void RunWorker(PictureKind kind)
    {
        // The worker gets the generation that is current now, so it counts as up to date until
        // something raises that number.
        auto* worker = new WatchedWorker<Worker>(CurrentPictureGeneration(kind), &ended_);
        ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        // Pumping is what calls OnPicture, so the worker gets its answers during this wait. A
        // failed assertion leaves just this helper; the calling test goes on to its own checks.
        ASSERT_TRUE(recorder_.PumpUntil([&] { return ended_.load(); }, 30000)) << "the worker did not end";
        // The condition is never true, so this pumps for the full 50 ms, and a surplus event would
        // show in `requests_` or `ready_`.
        recorder_.PumpUntil([] { return false; }, 50);  // nothing may follow
    }

    std::string CameraRoll(const char* name) { return "/DCIM/100APPLE/" + std::string(name); }

    apptest::EventRecorder recorder_;
    std::vector<wxString> queue_;
    size_t next_ = 0;
    int requests_ = 0;
    std::function<void()> before_answer_;
    std::vector<Ready> ready_;
    // Set from the worker's destructor while the test thread polls it, hence atomic.
    std::atomic<bool> ended_{false};
    std::string cache_root_;
};

TEST_F(ThumbnailTest, PicturesBecomeThumbnailsAndAVideoGetsNone)
{
    queue_ = {CameraRoll("IMG_0001.JPG"), CameraRoll("IMG_0002.PNG"), CameraRoll("IMG_0003.MOV")};
    RunWorker<DoLoadCameraRollPicture>(PICTURE_CAMERA_ROLL);
    // The video reports back too, with an invalid image, so three paths give three entries.
    ASSERT_EQ(ready_.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ready_[i].index, i);
        EXPECT_TRUE(ready_[i].loaded) << i;
        EXPECT_EQ(ready_[i].width, 100);
        EXPECT_EQ(ready_[i].height, 100);
    }
    EXPECT_EQ(ready_[2].index, 2);
    EXPECT_FALSE(ready_[2].loaded) << "a video gets no thumbnail";
    // Three paths and the final request that is answered with `finished`.
    EXPECT_EQ(requests_, 4);
    EXPECT_TRUE(apptest::FileExists(cache_root_ + "/camera-roll/IMG_0001.JPG"));
}

TEST_F(ThumbnailTest, FinishedAtTheFirstRequestEndsWithoutDownload)
{
    // Other tests may have left files in this cache folder; with it gone, an empty listing proves
    // that nothing was downloaded.
    fs::remove_all(cache_root_ + "/camera-roll");
    RunWorker<DoLoadCameraRollPicture>(PICTURE_CAMERA_ROLL);
    EXPECT_EQ(requests_, 1);
    EXPECT_TRUE(ready_.empty());
    EXPECT_TRUE(apptest::ListFolder(cache_root_ + "/camera-roll").empty());
}

TEST_F(ThumbnailTest, NewDetectionGenerationEndsAWaitingWorker)
{
    queue_ = {CameraRoll("IMG_0001.JPG"), CameraRoll("IMG_0002.PNG")};
    // The worker was started with generation g and finds g + 1 when its answer arrives. It must
    // then drop the path it was handed and not ask for the second one.
    before_answer_ = [] {
        wxMutexLocker lock(camera_roll_generation_lock);
        ++camera_roll_generation;
    };
    fs::remove_all(cache_root_ + "/camera-roll");
    RunWorker<DoLoadCameraRollPicture>(PICTURE_CAMERA_ROLL);
    EXPECT_EQ(requests_, 1);
    EXPECT_TRUE(ready_.empty()) << "nothing is loaded for an old generation";
    EXPECT_TRUE(apptest::ListFolder(cache_root_ + "/camera-roll").empty());
}

TEST_F(ThumbnailTest, StaleCachedFileIsDownloadedAgain)
{
    fs::create_directories(cache_root_ + "/photo");
    // A file of the right name but with useless content sits in the cache. The byte comparison
    // below shows that it was replaced by the device's picture and not merely skipped.
    std::ofstream(cache_root_ + "/photo/IMG_8001.JPG") << "not a picture";
    queue_ = {"/PhotoData/Sync/100SYNCD/IMG_8001.JPG"};
    RunWorker<DoLoadPhotoPicture>(PICTURE_PHOTO);
    ASSERT_EQ(ready_.size(), 1u);
    EXPECT_TRUE(ready_[0].loaded);
    EXPECT_EQ(apptest::ReadFile(cache_root_ + "/photo/IMG_8001.JPG"),
              apptest::ReadFile(apptest::SampleRoot() + "/PhotoData/Sync/100SYNCD/IMG_8001.JPG"));
}

TEST_F(ThumbnailTest, MissingPictureAndUndecodableFileGiveNoThumbnail)
{
    std::ofstream(apptest::SampleRoot() + "/DCIM/100APPLE/BROKEN.JPG") << "garbage bytes";
    // An absent file, one that cannot be decoded, a path without a usable file name, then a good
    // picture. The good one comes last to show that no failure ends the worker.
    queue_ = {CameraRoll("NOPE.JPG"), CameraRoll("BROKEN.JPG"), "/DCIM/100APPLE/..", CameraRoll("IMG_0005.JPG")};
    RunWorker<DoLoadCameraRollPicture>(PICTURE_CAMERA_ROLL);
    ASSERT_EQ(ready_.size(), 4u);
    EXPECT_FALSE(ready_[0].loaded);
    EXPECT_FALSE(ready_[1].loaded);
    EXPECT_FALSE(ready_[2].loaded);
    EXPECT_TRUE(ready_[3].loaded) << "the worker goes on after failures";
}

TEST_F(ThumbnailTest, WorkerOfAnOldGenerationEndsAtOnce)
{
    auto* worker = new WatchedWorker<DoLoadCameraRollPicture>(CurrentPictureGeneration(PICTURE_CAMERA_ROLL) - 1,
                                                              &ended_);
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(recorder_.PumpUntil([&] { return ended_.load(); }, 10000));
    EXPECT_EQ(requests_, 0);
}

TEST_F(ThumbnailTest, WorkerWithoutNavigationPaneEnds)
{
    // The target is cleared before the worker starts, so no request can reach `recorder_` and the
    // worker has to end without an answer.
    SetWorkerEventTarget(nullptr);
    auto* worker = new WatchedWorker<DoLoadPhotoPicture>(CurrentPictureGeneration(PICTURE_PHOTO), &ended_);
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(recorder_.PumpUntil([&] { return ended_.load(); }, 10000));
    EXPECT_EQ(requests_, 0);
}

}  // namespace

namespace {

// Waits for `flag` without handling any event.
bool WaitWithoutEvents(const std::atomic<bool>& flag, int timeout_ms)
{
    // Sleeps in steps of 10 ms, so 300 means at most 30 sleeps. Unlike PumpUntil it delivers
    // nothing, which leaves a worker's request unanswered.
    for (int waited = 0; waited < timeout_ms && !flag.load(); waited += 10)
        wxMilliSleep(10);
    return flag.load();
}

TEST_F(ThumbnailTest, WorkerWhoseRequestIsNeverAnsweredEndsWhenStopped)
{
    // The pane went away after the worker's event was queued: nobody will
    // answer. Stopping the thumbnail workers must still end it, and the late
    // event must be harmless.
    queue_ = {CameraRoll("IMG_0001.JPG")};
    auto* worker = new WatchedWorker<DoLoadCameraRollPicture>(CurrentPictureGeneration(PICTURE_CAMERA_ROLL),
                                                              &ended_);
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    EXPECT_FALSE(WaitWithoutEvents(ended_, 300)) << "the worker waits for its answer";
    StopPictureWorkers();
    EXPECT_TRUE(WaitWithoutEvents(ended_, 5000)) << "a stopped worker must not wait forever";
    // Only now does OnPicture see the queued request, which is why `requests_` is 1 although the
    // worker has already ended.
    recorder_.PumpUntil([] { return false; }, 100);  // the stale request is answered into the void
    EXPECT_EQ(requests_, 1);
    EXPECT_TRUE(ready_.empty());
}

TEST_F(ThumbnailTest, StopAllWorkersEndsAWaitingThumbnailWorker)
{
    auto* worker = new WatchedWorker<DoLoadPhotoPicture>(CurrentPictureGeneration(PICTURE_PHOTO), &ended_);
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    EXPECT_TRUE(StopAllWorkers(5000));
    EXPECT_TRUE(WaitWithoutEvents(ended_, 5000));
    // Delivers a request that may still be queued while `recorder_` is alive and set as the
    // target.
    recorder_.PumpUntil([] { return false; }, 50);
}

}  // namespace
