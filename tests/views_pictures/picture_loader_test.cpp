// The picture pages against devicesim: the real thumbnail workers fetch the
// pictures the grid chooses, the grid shows what arrives, a video and a
// picture that cannot be decoded keep their placeholders, scrolling moves the
// loading to what is in view, a new detection ends the old worker.
#include "app_test_support.h"
#include "picture_grid.h"
#include "picture_loader.h"
#include "views_gui_env.h"

#include "app_events.h"
#include "detect_thread.h"
#include "job_control.h"

#include <wx/mstream.h>
#include <wx/sizer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// With the five other items this makes 85 pictures, more than the 75 that the smallest cache
// holds, which the parked worker test needs.
constexpr int kExtraPictures = 80;

// A JPEG of a few pixels, different for every n.
std::string SmallJpeg(int n)
{
    wxImage image(16, 12);
    // For n below 80 red stays under 240 and blue above 175, so no channel wraps around.
    image.SetRGB(wxRect(0, 0, 16, 12), static_cast<unsigned char>(n * 3), 90, static_cast<unsigned char>(255 - n));
    wxMemoryOutputStream out;
    // SaveFile finds its encoder by type, so the JPEG image handler has to be registered before
    // this runs.
    image.SaveFile(out, wxBITMAP_TYPE_JPEG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

// The suite attaches a second device once; each test then gets its own frame and grid. Worker
// events go to recorder_, which hands them to OnPicture and so to loader_. That happens while the
// test pumps events, so a test that waits without pumping would stall the loading.
class PictureLoaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Nothing is prepared without the simulator; SetUp then skips each test.
        if (apptest::Sim() == nullptr)
            return;
        // A second handset whose camera roll is found by walking its camera
        // folders: the sample's four items, a picture that is not a picture,
        // and kExtraPictures more.
        images_ = new simtest::TempDir();
        // The id must differ from the sample's, as Device tells the two handsets apart by it.
        large_udid_ = apptest::TestUdid(14);
        const std::string image = apptest::MakeImage(images_->path(), "large", large_udid_);
        if (image.empty())
            return;
        const std::string root = image + "/root";
        // All changes to the image come before the attach, so detection finds the final content.
        fs::remove(root + "/PhotoData/Photos.sqlite");
        std::ofstream(root + "/DCIM/100APPLE/IMG_0004.JPG", std::ios::binary) << "these bytes are no JPEG";
        fs::create_directories(root + "/DCIM/101APPLE");
        for (int i = 0; i < kExtraPictures; ++i) {
            char name[64];
            // The names run from IMG_1000 to IMG_1079, clear of the IMG_000x names of the other
            // items.
            std::snprintf(name, sizeof name, "/DCIM/101APPLE/IMG_%04d.JPG", 1000 + i);
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the device is attached.
            std::ofstream(root + name, std::ios::binary) << SmallJpeg(i);
        }
        apptest::Sim()->control("attach " + image);
        // This recorder lives only in this function, so the worker event target is set to null
        // before it goes.
        apptest::EventRecorder recorder;
        apptest::Detect(recorder);
        SetWorkerEventTarget(nullptr);
    }
    static void TearDownTestSuite()
    {
        delete images_;
        images_ = nullptr;
    }

    void SetUp() override
    {
        // The skip returns from SetUp at once and leaves frame_ null, which TearDown tests for.
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        frame_ = viewtest::MakeFrame(606, 400);
        grid_ = new PictureGrid(frame_, 305, "cameraRollIcons");
        frame_->GetSizer()->Add(grid_, 1, wxEXPAND);
        frame_->Layout();
        viewtest::PumpUntil([this] { return grid_->GetClientSize().GetWidth() == 606; }, 3000);
        // Events are routed only once the grid has its final size, so no worker result meets a
        // half-built page.
        SetWorkerEventTarget(&recorder_);
        recorder_.on_picture = [this](wxThreadEvent& event) { OnPicture(event); };
    }

    void TearDown() override
    {
        // googletest calls TearDown for a skipped test too, and then there is nothing to take
        // down.
        if (frame_ == nullptr)
            return;
        // The order matters: the workers are told to stop and have ended before the loader goes,
        // the recorder stops being the target next, and the frame goes last because the loader
        // holds a pointer to its grid.
        StopPictureWorkers();
        viewtest::PumpUntil([] { return RunningWorkerCount() == 0; }, 5000);
        loader_.reset();
        SetWorkerEventTarget(nullptr);
        frame_->Destroy();
        viewtest::PumpFor(20);
    }

    DeviceSlotRef Device(const std::string& udid)
    {
        for (const DeviceSlotRef& slot : GetDeviceSlots()) {
            // Empty slots are passed over. Without a match the result is null, so callers assert
            // it before use.
            if (slot && std::string(slot->id.utf8_str()) == udid)
                return slot;
        }
        return nullptr;
    }

    void Start(PictureKind kind, const DeviceSlotRef& device, MediaList list)
    {
        // The grid is filled first because the loader answers the worker with the grid's choice of
        // picture.
        grid_->Fill(ReadPictureItems(list));
        loader_ = std::make_unique<PictureLoader>(kind, grid_);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(loader_->Start(device));
    }

    void OnPicture(wxThreadEvent& event)
    {
        // Without a loader the event is dropped and its request stays unanswered, the case that
        // LoaderGoneEndsItsWorkerThatNobodyAnswers sets up.
        if (!loader_)
            return;
        // The reference is taken before the loader handles the event, so the answer written into
        // the request can be read afterwards.
        const LoadPictureRef request = event.GetPayload<LoadPictureRef>();
        // Two ids ask for the next picture, one for each kind of list; any other event here is
        // taken as a result.
        const bool next = event.GetId() == ID_CAMERA_ROLL_NEXT || event.GetId() == ID_PHOTO_NEXT;
        ASSERT_TRUE(loader_->HandleThreadEvent(event));
        // Only an answer that names a picture counts. A parked request is not answered yet, and a
        // finished or skipped one has no index to fetch.
        if (next && request->answered && !request->finished && !request->skip)
            served_.push_back(request->index);
        // The hook runs after the loader has dealt with the result, so it may scroll the grid or
        // even destroy the loader.
        if (!next && on_ready_)
            on_ready_();
    }

    bool AllLoaded() const
    {
        for (size_t i = 0; i < grid_->GetCount(); ++i) {
            // Failed pictures count as loaded as well, so this turns true even with a video in the
            // list. It is also true for an empty grid, which is why tests check the count.
            if (!grid_->GetData(i).loaded)
                return false;
        }
        return true;
    }

    int IndexOf(const wxString& name) const
    {
        for (size_t i = 0; i < grid_->GetCount(); ++i) {
            // Grid names have no extension, so callers look for IMG_0001. The -1 for no match must
            // be checked before the cast to size_t.
            if (grid_->GetData(i).name == name)
                return static_cast<int>(i);
        }
        return -1;
    }

    static simtest::TempDir* images_;
    static std::string large_udid_;
    apptest::EventRecorder recorder_;
    wxFrame* frame_ = nullptr;
    PictureGrid* grid_ = nullptr;
    std::unique_ptr<PictureLoader> loader_;
    // Indices in the order in which the loader handed them to the worker, failed pictures
    // included.
    std::vector<int> served_;
    std::function<void()> on_ready_;
};

simtest::TempDir* PictureLoaderTest::images_ = nullptr;
std::string PictureLoaderTest::large_udid_;

TEST_F(PictureLoaderTest, SampleCameraRollGetsThumbnailsAndTheVideoKeepsItsPlaceholder)
{
    const DeviceSlotRef device = Device(apptest::SampleUdid());
    ASSERT_TRUE(device);
    Start(PICTURE_CAMERA_ROLL, device, device->camera_roll);
    ASSERT_EQ(grid_->GetCount(), 4u);
    ASSERT_TRUE(viewtest::PumpUntil([this] { return AllLoaded(); })) << "every picture is reported";
    EXPECT_TRUE(viewtest::PumpUntil([] { return RunningWorkerCount() == 0; }, 5000))
        << "the worker ends once everything is in";
    for (const char* name : {"IMG_0001", "IMG_0002", "IMG_0005"}) {
        const int index = IndexOf(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(index)), PictureGrid::kCached) << name;
    }
    // The video has no thumbnail, yet it is reported, so it ends as kFailed and not as waiting.
    const int video = IndexOf("IMG_0003");
    ASSERT_GE(video, 0);
    EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(video)), PictureGrid::kFailed);
    EXPECT_EQ(loader_->GetThumbnailCount(), 3);
    EXPECT_EQ(loader_->GetFailureCount(), 1);
    // Three thumbnails and one failure make four answers, with none repeated.
    EXPECT_EQ(served_.size(), 4u) << "each picture is asked for once";
}

TEST_F(PictureLoaderTest, SyncedPhotosGetThumbnails)
{
    const DeviceSlotRef device = Device(apptest::SampleUdid());
    ASSERT_TRUE(device);
    ASSERT_NE(device->photos, nullptr);
    // The grid was built with the camera roll's name, so it is renamed before the photo loader
    // gets it.
    grid_->SetName("photoIcons");
    Start(PICTURE_PHOTO, device, device->photos);
    ASSERT_GT(grid_->GetCount(), 0u);
    ASSERT_TRUE(viewtest::PumpUntil([this] { return AllLoaded(); }));
    const int synced = IndexOf("IMG_8001");
    ASSERT_GE(synced, 0);
    EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(synced)), PictureGrid::kCached);
}

TEST_F(PictureLoaderTest, UndecodablePictureNeverStopsTheOthers)
{
    const DeviceSlotRef device = Device(large_udid_);
    ASSERT_TRUE(device) << "the second handset was not detected";
    Start(PICTURE_CAMERA_ROLL, device, device->camera_roll);
    // The 5 is the sample's four items and the file that is no JPEG.
    ASSERT_EQ(grid_->GetCount(), 5u + kExtraPictures);
    ASSERT_TRUE(viewtest::PumpUntil([this] { return AllLoaded(); }, 60000));
    const int broken = IndexOf("IMG_0004");
    ASSERT_GE(broken, 0);
    EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(broken)), PictureGrid::kFailed);
    // 83 thumbnails and 2 failures account for all 85 pictures, so the broken file cost no other
    // its thumbnail.
    EXPECT_EQ(loader_->GetThumbnailCount(), 3 + kExtraPictures);
    EXPECT_EQ(loader_->GetFailureCount(), 2) << "the video and the broken file";
}

TEST_F(PictureLoaderTest, ScrollingMovesTheLoadingToWhatIsInView)
{
    const DeviceSlotRef device = Device(large_udid_);
    ASSERT_TRUE(device);
    grid_->Fill(ReadPictureItems(device->camera_roll));
    // The scroll has to come before the loader starts, so that the first request already sees it;
    // this is why the Start helper is not used.
    grid_->ScrollToIndex(40);
    viewtest::PumpFor(30);
    ASSERT_EQ(grid_->GetFirstVisibleIndex(), 40);
    loader_ = std::make_unique<PictureLoader>(PICTURE_CAMERA_ROLL, grid_);
    int results = 0;
    on_ready_ = [&] {
        // By the fifth result 40 to 44 have been served. The scroll takes place before the next
        // request is handled, so served_[5] is 0 and not 45.
        if (++results == 5)
            grid_->ScrollToIndex(0);  // before the next request is answered
    };
    ASSERT_TRUE(loader_->Start(device));
    ASSERT_TRUE(viewtest::PumpUntil([this] { return AllLoaded(); }, 60000));
    // Guards the indexing of the first ten entries below.
    ASSERT_GE(served_.size(), 10u);
    EXPECT_EQ(served_[0], 40) << "the first visible picture comes first";
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(served_[i], static_cast<int>(40 + i));
    for (size_t i = 5; i < 10; ++i)
        EXPECT_EQ(served_[i], static_cast<int>(i - 5)) << "after scrolling, the pictures now in view";
    // The set drops repeats, so equal sizes mean that no index was served twice.
    std::set<int> distinct(served_.begin(), served_.end());
    EXPECT_EQ(distinct.size(), served_.size()) << "no picture is fetched twice";
}

TEST_F(PictureLoaderTest, ParkedWorkerFetchesWhatComesIntoView)
{
    const DeviceSlotRef device = Device(large_udid_);
    ASSERT_TRUE(device);
    grid_->Fill(ReadPictureItems(device->camera_roll));
    grid_->SetCacheCapacity(0);  // three screens: 75 of the 85 pictures
    const size_t capacity = grid_->GetCacheCapacity();
    ASSERT_LT(capacity, grid_->GetCount());
    loader_ = std::make_unique<PictureLoader>(PICTURE_CAMERA_ROLL, grid_);
    ASSERT_TRUE(loader_->Start(device));
    // A parked request is one the loader holds without an answer, because the grid needs nothing
    // now but may later.
    ASSERT_TRUE(viewtest::PumpUntil([this] { return loader_->HasParkedRequest(); }, 60000))
        << "with the cache full, the worker waits";
    EXPECT_EQ(RunningWorkerCount(), 1) << "a waiting worker is kept, not ended";
    EXPECT_EQ(grid_->GetCachedCount(), capacity) << "fetching ahead stopped when the cache was full";
    // Failed pictures are served without using cache room, so up to 75 + 2 requests can be
    // answered before the cache is full.
    EXPECT_LE(served_.size(), capacity + 2) << "the video and the broken picture take no room";
    const int last = static_cast<int>(grid_->GetCount()) - 1;
    EXPECT_EQ(grid_->GetThumbnailState(static_cast<size_t>(last)), PictureGrid::kWaiting);

    // The last picture, index 84, is still waiting; bringing it into view and painting must wake
    // the parked request.
    grid_->ScrollToIndex(last);
    grid_->Refresh();
    ASSERT_TRUE(viewtest::PumpUntil([this, last] { return grid_->GetData(static_cast<size_t>(last)).loaded; }, 30000))
        << "the pictures that came into view are fetched";
    loader_.reset();  // releases the parked worker
    EXPECT_TRUE(viewtest::PumpUntil([] { return RunningWorkerCount() == 0; }, 5000));
}

TEST_F(PictureLoaderTest, LoaderGoneEndsItsWorkerThatNobodyAnswers)
{
    const DeviceSlotRef device = Device(large_udid_);
    ASSERT_TRUE(device);
    int results = 0;
    on_ready_ = [&] {
        if (++results == 2)
            loader_.reset();  // the page goes while its worker fetches
    };
    Start(PICTURE_CAMERA_ROLL, device, device->camera_roll);
    // From here on OnPicture drops what the worker sends, so the worker has to end by itself.
    ASSERT_TRUE(viewtest::PumpUntil([&] { return !loader_; }, 30000));
    EXPECT_TRUE(viewtest::PumpUntil([] { return RunningWorkerCount() == 0; }, 5000))
        << "a worker whose requests nobody answers ends";
}

TEST_F(PictureLoaderTest, NewDetectionEndsTheOldWorkerAndItsResultsChangeNothing)
{
    const DeviceSlotRef device = Device(large_udid_);
    ASSERT_TRUE(device);
    int results = 0;
    on_ready_ = [&] { ++results; };
    Start(PICTURE_CAMERA_ROLL, device, device->camera_roll);
    // Two results show that the worker is in the middle of its work when the detection starts.
    ASSERT_TRUE(viewtest::PumpUntil([&] { return results >= 2; }, 30000));
    const int generation = loader_->GetGeneration();
    int loaded_before = 0;
    // Counted without pumping in between, so no result can slip in before the detection begins.
    for (size_t i = 0; i < grid_->GetCount(); ++i)
        loaded_before += grid_->GetData(i).loaded ? 1 : 0;

    // A detection starts (the counters go up) while the worker waits for an
    // answer or fetches; it ends, and what it still reports is dropped.
    apptest::EventRecorder detection;
    // The detection reports to a recorder of its own, so recorder_ has to be made the target again
    // before the second run.
    RunDeviceDetection(&detection);
    EXPECT_NE(CurrentPictureGeneration(PICTURE_CAMERA_ROLL), generation);
    ASSERT_TRUE(viewtest::PumpUntil([] { return RunningWorkerCount() == 0; }, 10000)) << "the old worker ended";
    int loaded = 0;
    for (size_t i = 0; i < grid_->GetCount(); ++i)
        loaded += grid_->GetData(i).loaded ? 1 : 0;
    EXPECT_EQ(loaded, loaded_before) << "nothing arrives after the generation changed";

    // The new device list: the pages start over from placeholders.
    SetWorkerEventTarget(&recorder_);
    // The slot is looked up again, since the one held from before belongs to the old detection.
    const DeviceSlotRef again = Device(large_udid_);
    ASSERT_TRUE(again);
    // Cleared so that the final count covers the second run alone.
    served_.clear();
    Start(PICTURE_CAMERA_ROLL, again, again->camera_roll);
    // No events have been pumped since the refill, so a cached thumbnail here could only be left
    // over from the first run.
    EXPECT_EQ(grid_->GetCachedCount(), 0u);
    EXPECT_GT(loader_->GetGeneration(), generation);
    ASSERT_TRUE(viewtest::PumpUntil([this] { return AllLoaded(); }, 60000));
    EXPECT_EQ(served_.size(), grid_->GetCount());
}

}  // namespace
