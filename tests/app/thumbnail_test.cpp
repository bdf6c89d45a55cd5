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
    WatchedWorker(int generation, std::atomic<bool>* ended) : Worker(generation), ended_(ended) {}

protected:
    void OnExit() override { *ended_ = true; }

private:
    std::atomic<bool>* ended_;
};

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
        apptest::EventRecorder recorder;
        apptest::Detect(recorder);
    }

    void SetUp() override
    {
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        wxMutexLocker lock(slot_lock);
        ASSERT_GE(device_count, 1);
        current_device = 0;
        cache_root_ = std::string(DeviceFolder(device_slots[0].id).utf8_str());
        SetWorkerEventTarget(&recorder_);
        recorder_.on_picture = [this](wxThreadEvent& event) { OnPicture(event); };
    }

    void TearDown() override { SetWorkerEventTarget(nullptr); }

    // The GUI side: hand out `queue_` in order, then `finished`.
    void OnPicture(wxThreadEvent& event)
    {
        auto* request = event.GetPayload<LoadPictureInfo*>();
        const PictureKind kind = (event.GetId() == ID_PHOTO_NEXT || event.GetId() == ID_PHOTO_READY)
                                     ? PICTURE_PHOTO
                                     : PICTURE_CAMERA_ROLL;
        if (event.GetId() == ID_CAMERA_ROLL_NEXT || event.GetId() == ID_PHOTO_NEXT) {
            ++requests_;
            if (before_answer_)
                before_answer_();
            if (next_ < queue_.size()) {
                AnswerPictureRequest(kind, request, false, false, static_cast<int>(next_), queue_[next_]);
                ++next_;
            } else {
                AnswerPictureRequest(kind, request, true, false, 0, wxString());
            }
        } else {
            int index = -1;
            std::unique_ptr<wxBitmap> thumbnail(TakeReadyPicture(kind, request, &index));
            ready_.push_back({index, thumbnail != nullptr, thumbnail ? thumbnail->GetWidth() : 0,
                              thumbnail ? thumbnail->GetHeight() : 0});
        }
    }

    template <typename Worker>
    void RunWorker(PictureKind kind)
    {
        auto* worker = new WatchedWorker<Worker>(CurrentPictureGeneration(kind), &ended_);
        ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(recorder_.PumpUntil([&] { return ended_.load(); }, 30000)) << "the worker did not end";
        recorder_.PumpUntil([] { return false; }, 50);  // nothing may follow
    }

    std::string CameraRoll(const char* name) { return "/DCIM/100APPLE/" + std::string(name); }

    apptest::EventRecorder recorder_;
    std::vector<wxString> queue_;
    size_t next_ = 0;
    int requests_ = 0;
    std::function<void()> before_answer_;
    std::vector<Ready> ready_;
    std::atomic<bool> ended_{false};
    std::string cache_root_;
};

TEST_F(ThumbnailTest, PicturesBecomeThumbnailsAndAVideoGetsNone)
{
    queue_ = {CameraRoll("IMG_0001.JPG"), CameraRoll("IMG_0002.PNG"), CameraRoll("IMG_0003.MOV")};
    RunWorker<DoLoadCameraRollPicture>(PICTURE_CAMERA_ROLL);
    ASSERT_EQ(ready_.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ready_[i].index, i);
        EXPECT_TRUE(ready_[i].loaded) << i;
        EXPECT_EQ(ready_[i].width, 100);
        EXPECT_EQ(ready_[i].height, 100);
    }
    EXPECT_EQ(ready_[2].index, 2);
    EXPECT_FALSE(ready_[2].loaded) << "a video gets no thumbnail";
    EXPECT_EQ(requests_, 4);
    EXPECT_TRUE(apptest::FileExists(cache_root_ + "/camera-roll/IMG_0001.JPG"));
}

TEST_F(ThumbnailTest, FinishedAtTheFirstRequestEndsWithoutDownload)
{
    fs::remove_all(cache_root_ + "/camera-roll");
    RunWorker<DoLoadCameraRollPicture>(PICTURE_CAMERA_ROLL);
    EXPECT_EQ(requests_, 1);
    EXPECT_TRUE(ready_.empty());
    EXPECT_TRUE(apptest::ListFolder(cache_root_ + "/camera-roll").empty());
}

TEST_F(ThumbnailTest, NewDetectionGenerationEndsAWaitingWorker)
{
    queue_ = {CameraRoll("IMG_0001.JPG"), CameraRoll("IMG_0002.PNG")};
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
    SetWorkerEventTarget(nullptr);
    auto* worker = new WatchedWorker<DoLoadPhotoPicture>(CurrentPictureGeneration(PICTURE_PHOTO), &ended_);
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(recorder_.PumpUntil([&] { return ended_.load(); }, 10000));
    EXPECT_EQ(requests_, 0);
}

}  // namespace
