// Thumbnails of a current handset's camera roll: HEIC originals decode, and
// the phone's own small JPEG thumbnails (/PhotoData/Thumbnails/V2/...) are
// read instead of the originals when they are there. The sample device gets
// the modern camera roll of devicesim before detection; this test plays the
// GUI side of the handshake.
#include "app_test_support.h"

#include "app_events.h"
#include "detect_thread.h"
#include "heif_image.h"
#include "sample_media_bytes.h"
#include "sample_modern_photos.h"
#include "thumbnail_threads.h"

#include <wx/image.h>
#include <wx/log.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

template <typename Worker>
class WatchedWorker : public Worker {
public:
    WatchedWorker(int generation, std::atomic<bool>* ended) : Worker(generation), ended_(ended) {}
    ~WatchedWorker() override { *ended_ = true; }

private:
    std::atomic<bool>* ended_;
};

// What the GUI would show for a device file: the file decoded and scaled
// like the worker does.
wxImage Expected(const std::string& host_file, bool heif)
{
    wxImage image;
    if (heif) {
        if (!LoadHeifImage(host_file, 100, &image))
            return wxImage();
    } else {
        wxLogNull quiet;
        if (!image.LoadFile(host_file, wxBITMAP_TYPE_ANY))
            return wxImage();
    }
    image.Rescale(100, 100, wxIMAGE_QUALITY_NORMAL);
    return image;
}

bool SameImage(const wxImage& a, const wxImage& b)
{
    return a.IsOk() && b.IsOk() && a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::equal(a.GetData(), a.GetData() + size_t(a.GetWidth()) * a.GetHeight() * 3, b.GetData());
}

std::string Thumb(const std::string& name) { return "/PhotoData/Thumbnails/V2/DCIM/100APPLE/" + name + "/5005.JPG"; }
std::string Original(const std::string& name) { return "/DCIM/100APPLE/" + name; }

class ModernThumbnailTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (apptest::Sim() == nullptr)
            return;
        fs::remove_all(apptest::SampleRoot() + "/DCIM");
        modern_ok_ = devicesim::WriteModernPhotos(apptest::SampleRoot());
        apptest::EventRecorder recorder;
        apptest::Detect(recorder);
    }

    void SetUp() override
    {
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        ASSERT_TRUE(modern_ok_) << "the modern camera roll could not be written (HEIC encoder?)";
        SetCurrentDeviceIndex(0);
        const DeviceSlotRef device = GetCurrentDeviceSlot();
        ASSERT_TRUE(device);
        cache_ = std::string(DeviceFolder(device->id).utf8_str()) + "/camera-roll";
        fs::remove_all(cache_);
        SetWorkerEventTarget(&recorder_);
        recorder_.on_picture = [this](wxThreadEvent& event) { OnPicture(event); };
    }

    void TearDown() override { SetWorkerEventTarget(nullptr); }

    void OnPicture(wxThreadEvent& event)
    {
        LoadPictureRef shared = event.GetPayload<LoadPictureRef>();
        if (event.GetId() == ID_CAMERA_ROLL_NEXT) {
            if (before_answer_)
                before_answer_();
            if (next_ < queue_.size()) {
                // With hints on, the rest of the queue (and one path that
                // is never asked for) come along as upcoming pictures.
                std::vector<wxString> upcoming;
                if (hints_) {
                    upcoming.assign(queue_.begin() + long(next_) + 1, queue_.end());
                    upcoming.push_back("/DCIM/100APPLE/IMG_0004.PNG");
                }
                AnswerPictureRequest(PICTURE_CAMERA_ROLL, shared.get(), false, false, int(next_), queue_[next_],
                                     upcoming);
                ++next_;
            } else if (park_) {
                parked_ = shared;  // as a grid whose view is complete
            } else {
                AnswerPictureRequest(PICTURE_CAMERA_ROLL, shared.get(), true, false, 0, wxString());
            }
        } else if (event.GetId() == ID_CAMERA_ROLL_READY) {
            int index = -1;
            ready_.push_back(TakeReadyPicture(PICTURE_CAMERA_ROLL, shared.get(), &index));
        }
    }

    void Start(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths)
            queue_.push_back(wxString::FromUTF8(path.c_str()));
        auto* worker = new WatchedWorker<DoLoadCameraRollPicture>(CurrentPictureGeneration(PICTURE_CAMERA_ROLL),
                                                                  &ended_);
        ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    }

    void Run(std::vector<std::string> paths)
    {
        Start(paths);
        ASSERT_TRUE(recorder_.PumpUntil([&] { return ended_.load(); }, 30000)) << "the worker did not end";
        ASSERT_EQ(ready_.size(), paths.size());
    }

    std::string Host(const std::string& device_path) { return apptest::SampleRoot() + device_path; }

    static bool modern_ok_;
    bool hints_ = false;
    bool park_ = false;  // requests past the queue stay unanswered (parked_)
    LoadPictureRef parked_;
    std::function<void()> before_answer_;  // on each next-picture request
    apptest::EventRecorder recorder_;
    std::vector<wxString> queue_;
    size_t next_ = 0;
    std::vector<wxImage> ready_;
    std::atomic<bool> ended_{false};
    std::string cache_;
};

bool ModernThumbnailTest::modern_ok_ = false;

TEST_F(ModernThumbnailTest, TheCameraRollIsReadFromTheAssetLibrary)
{
    const DeviceSlotRef device = GetCurrentDeviceSlot();
    ASSERT_TRUE(device && device->camera_roll);
    plist_t cloud = plist_dict_get_item(device->camera_roll, "cloud_only");
    uint64_t count = 0;
    ASSERT_TRUE(cloud);
    plist_get_uint_val(cloud, &count);
    EXPECT_EQ(count, 1u);
}

TEST_F(ModernThumbnailTest, DeviceThumbnailIsUsedInsteadOfTheOriginal)
{
    Run({Original("IMG_0001.HEIC"), Original("IMG_0005.JPG")});
    // Each thumbnail shows the phone's 5005.JPG (other colours than the
    // original), and no original was downloaded.
    EXPECT_TRUE(SameImage(ready_[0], Expected(Host(Thumb("IMG_0001.HEIC")), false)));
    EXPECT_FALSE(SameImage(ready_[0], Expected(Host(Original("IMG_0001.HEIC")), true)));
    EXPECT_TRUE(SameImage(ready_[1], Expected(Host(Thumb("IMG_0005.JPG")), false)));
    EXPECT_FALSE(apptest::FileExists(cache_ + "/IMG_0001.HEIC"));
    EXPECT_FALSE(apptest::FileExists(cache_ + "/IMG_0005.JPG"));
}

// The upcoming pictures' thumbnails are fetched along (several at once) and
// each answer still gets its own picture's thumbnail, in the GUI's order; a
// hinted picture without a device thumbnail still gets its original.
TEST_F(ModernThumbnailTest, UpcomingThumbnailsComeAlongInOrder)
{
    hints_ = true;
    const std::string trashed_thumb = Host(Thumb("IMG_0007.HEIC"));
    ASSERT_FALSE(apptest::FileExists(trashed_thumb));
    Run({Original("IMG_0001.HEIC"), Original("IMG_0002.HEIC"), Original("IMG_0003.MOV"), Original("IMG_0007.HEIC"),
         Original("IMG_0005.JPG"), Original("IMG_0006.MP4"), Original("IMG_0008.HEIC"), Original("IMG_0002.HEIC")});
    const char* names[] = {"IMG_0001.HEIC", "IMG_0002.HEIC", "IMG_0003.MOV", nullptr,
                           "IMG_0005.JPG",  "IMG_0006.MP4",  "IMG_0008.HEIC", "IMG_0002.HEIC"};
    for (size_t i = 0; i < ready_.size(); ++i) {
        if (names[i] == nullptr)
            continue;
        EXPECT_TRUE(SameImage(ready_[i], Expected(Host(Thumb(names[i])), false))) << i << " " << names[i];
    }
    EXPECT_TRUE(SameImage(ready_[3], Expected(Host(Original("IMG_0007.HEIC")), true)));
    EXPECT_FALSE(apptest::FileExists(cache_ + "/IMG_0001.HEIC"));
    EXPECT_FALSE(apptest::FileExists(cache_ + "/IMG_0005.JPG"));
    EXPECT_TRUE(apptest::FileExists(cache_ + "/IMG_0007.HEIC"));
    for (const std::string& name : apptest::ListFolder(cache_))
        EXPECT_EQ(name.find("5005"), std::string::npos) << "leftover " << name;
}

TEST_F(ModernThumbnailTest, VideosGetThePhonesPosterFrame)
{
    Run({Original("IMG_0003.MOV"), Original("IMG_0006.MP4")});
    EXPECT_TRUE(SameImage(ready_[0], Expected(Host(Thumb("IMG_0003.MOV")), false)));
    EXPECT_TRUE(SameImage(ready_[1], Expected(Host(Thumb("IMG_0006.MP4")), false)));
}

struct FallbackCase {
    const char* name;
    const char* file;
    bool heif;
    const char* thumbnail_bytes;  // null: no thumbnail file
};

class ThumbnailFallback : public ModernThumbnailTest, public ::testing::WithParamInterface<FallbackCase> {};

// Without a usable device thumbnail the original is downloaded and decoded
// (HEIC through libheif).
TEST_P(ThumbnailFallback, DecodesTheOriginal)
{
    const FallbackCase& c = GetParam();
    const std::string thumb = Host(Thumb(c.file));
    const std::string saved = apptest::ReadFile(thumb);
    if (c.thumbnail_bytes == nullptr)
        fs::remove(thumb);
    else
        std::ofstream(thumb, std::ios::binary | std::ios::trunc) << c.thumbnail_bytes;
    Run({Original(c.file)});
    if (!saved.empty())
        std::ofstream(thumb, std::ios::binary | std::ios::trunc) << saved;
    ASSERT_TRUE(ready_[0].IsOk());
    EXPECT_EQ(ready_[0].GetWidth(), 100);
    EXPECT_EQ(ready_[0].GetHeight(), 100);
    EXPECT_TRUE(SameImage(ready_[0], Expected(Host(Original(c.file)), c.heif)));
    EXPECT_TRUE(apptest::FileExists(cache_ + "/" + c.file));
    EXPECT_FALSE(apptest::FileExists(cache_ + "/" + std::string(c.file) + ".5005.jpg")) << "no leftover";
}

INSTANTIATE_TEST_SUITE_P(Modern, ThumbnailFallback,
                         ::testing::Values(
                             // The trashed picture has no thumbnail.
                             FallbackCase{"HeicWithoutThumbnail", "IMG_0007.HEIC", true, nullptr},
                             FallbackCase{"HeicWithDamagedThumbnail", "IMG_0008.HEIC", true, "not a jpeg"},
                             FallbackCase{"PngWithoutThumbnail", "IMG_0004.PNG", false, nullptr}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

TEST_F(ModernThumbnailTest, JpegExtensionDecodes)
{
    ASSERT_TRUE(std::ofstream(Host("/DCIM/100APPLE/IMG_0100.jpeg"), std::ios::binary)
                << devicesim::make_jpeg(48, 32, 77));
    Run({Original("IMG_0100.jpeg")});
    EXPECT_TRUE(ready_[0].IsOk());
}

TEST_F(ModernThumbnailTest, DamagedHeicGivesNoThumbnail)
{
    const std::string heic = apptest::ReadFile(Host(Original("IMG_0001.HEIC")));
    ASSERT_GT(heic.size(), 200u);
    fs::create_directories(Host("/DCIM/102APPLE"));
    std::ofstream(Host("/DCIM/102APPLE/CUT.HEIC"), std::ios::binary) << heic.substr(0, heic.size() / 2);
    std::ofstream(Host("/DCIM/102APPLE/NOISE.HEIC"), std::ios::binary) << std::string(3000, '\x42');
    Run({"/DCIM/102APPLE/CUT.HEIC", "/DCIM/102APPLE/NOISE.HEIC", Original("IMG_0001.HEIC")});
    EXPECT_FALSE(ready_[0].IsOk());
    EXPECT_FALSE(ready_[1].IsOk());
    EXPECT_TRUE(ready_[2].IsOk()) << "the worker goes on";
}

// The worker keeps the device's sync lock from picture to picture instead of
// locking for each download, and gives it back when it ends; the pictures
// (device thumbnails, and the trashed picture's original, which has none)
// are right. Without hints nothing is fetched in the background, so while
// the worker waits for its next answer no download of its own holds the
// lock: only the run's hold can.
TEST_F(ModernThumbnailTest, SyncLockIsHeldFromPictureToPictureAndFreeOnceTheWorkerEnded)
{
    const std::vector<std::pair<std::string, bool>> pictures = {
        {"IMG_0001.HEIC", true}, {"IMG_0002.HEIC", true}, {"IMG_0003.MOV", true},
        {"IMG_0005.JPG", true},  {"IMG_0007.HEIC", false}, {"IMG_0008.HEIC", true}};
    std::vector<std::string> paths;
    for (int round = 0; round < 2; ++round)
        for (const auto& picture : pictures)
            paths.push_back(Original(picture.first));
    apptest::SyncLockProbe probe(apptest::SampleUdid());
    ASSERT_TRUE(probe.Opened());
    int asked = 0;
    int held = 0;
    before_answer_ = [&] {
        // A check that came later than the worker's patience finds the lock
        // given back; a few of the eleven are enough.
        if (next_ >= 1 && next_ < queue_.size()) {
            ++asked;
            held += probe.Free() ? 0 : 1;
        }
    };
    Run(paths);
    before_answer_ = nullptr;
    EXPECT_GT(held, 0) << "the lock was free between pictures at all " << asked << " checks";
    EXPECT_TRUE(apptest::SyncLockIsFree(apptest::SampleUdid()));
    for (size_t i = 0; i < ready_.size(); ++i) {
        const auto& picture = pictures[i % pictures.size()];
        const wxImage expected = picture.second ? Expected(Host(Thumb(picture.first)), false)
                                                : Expected(Host(Original(picture.first)), true);
        EXPECT_TRUE(SameImage(ready_[i], expected)) << i << " " << picture.first;
    }
}

// A worker whose next request the GUI leaves unanswered (everything in view
// is in) has nothing to do: it must not keep the phone's own sync from the
// lock meanwhile.
TEST_F(ModernThumbnailTest, AWorkerWaitingForItsNextPictureGivesTheSyncLockBack)
{
    park_ = true;
    Start({Original("IMG_0001.HEIC"), Original("IMG_0007.HEIC")});
    ASSERT_TRUE(recorder_.PumpUntil([&] { return parked_ != nullptr; }, 30000)) << "no request after the queue";
    EXPECT_EQ(ready_.size(), 2u);
    EXPECT_TRUE(recorder_.PumpUntil([] { return apptest::SyncLockIsFree(apptest::SampleUdid()); }, 10000));
    EXPECT_FALSE(ended_.load()) << "the worker still waits for its answer";
    AnswerPictureRequest(PICTURE_CAMERA_ROLL, parked_.get(), true, false, 0, wxString());
    EXPECT_TRUE(recorder_.PumpUntil([&] { return ended_.load(); }, 30000));
    EXPECT_TRUE(apptest::SyncLockIsFree(apptest::SampleUdid()));
}

TEST(DeviceThumbnailPath, FollowsThePhonesLayout)
{
    EXPECT_EQ(DeviceThumbnailPath("/DCIM/100APPLE/IMG_0001.HEIC"),
              "/PhotoData/Thumbnails/V2/DCIM/100APPLE/IMG_0001.HEIC/5005.JPG");
    EXPECT_EQ(DeviceThumbnailPath("/PhotoData/Sync/100SYNCD/IMG_8001.JPG"), "");
    EXPECT_EQ(DeviceThumbnailPath("/DCIM/"), "");
}

TEST(DeviceThumbnailState, StopsAskingAfterMissesWithoutAHit)
{
    DeviceThumbnailState never;
    for (int i = 0; i < DeviceThumbnailState::kGiveUpAfter; ++i) {
        EXPECT_TRUE(never.ShouldTry());
        never.Record(false);
    }
    EXPECT_FALSE(never.ShouldTry()) << "a phone without thumbnails costs a few misses, not one per picture";

    DeviceThumbnailState some;
    some.Record(true);
    for (int i = 0; i < 3 * DeviceThumbnailState::kGiveUpAfter; ++i)
        some.Record(false);
    EXPECT_TRUE(some.ShouldTry()) << "a phone that has thumbnails keeps being asked";
}

}  // namespace
