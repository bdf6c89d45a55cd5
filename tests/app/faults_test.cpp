// The device model under faults, against devicesim: a device unplugged while
// detection reads it (media lists, personal data) or while thumbnails load,
// a slow link during detection, a destination folder that fills up or turns
// read-only in the middle of an export, and two devices exported one after
// the other. Each ends: nothing hangs, what failed is named, no partial file
// stays under a final name.
#include "app_test_support.h"

#include "app_events.h"
#include "detect_thread.h"
#include "export_engine.h"
#include "thumbnail_threads.h"

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Device content of file i of device `seed`: distinct bytes.
std::string Content(int seed, int i, size_t size)
{
    std::string data(size, '\0');
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(seed * 7919 + i);
    for (char& c : data) {
        x = x * 16777619u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

std::string DevicePath(int i) { return "/DCIM/many/F" + std::to_string(i) + ".JPG"; }

// Progress handler that sees each detection step as it is posted, on the
// detection thread, and calls `hook` for the steps of one device.
class StepWatcher : public apptest::EventRecorder {
public:
    void QueueEvent(wxEvent* event) override
    {
        if (event->GetEventType() == EVT_STATUS_UPDATE && hook) {
            const std::string text(static_cast<wxCommandEvent*>(event)->GetString().utf8_str());
            if (text.find(device_name) != std::string::npos)
                hook(text);
        }
        apptest::EventRecorder::QueueEvent(event);
    }
    std::string device_name;
    std::function<void(const std::string&)> hook;
};

// Calls `hook` (once) when the job has reported `after` progress values.
class HookProgress : public ExportProgress {
public:
    void SetProgressValue(int value) override
    {
        ExportProgress::SetProgressValue(value);
        if (++values == after && hook)
            hook();
    }
    std::atomic<int> values{0};
    int after = 0;
    std::function<void()> hook;
};

class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        folder_ = out_.path() + "/export";
        fs::create_directories(folder_);
    }

    void TearDown() override
    {
        for (const std::string& udid : attached_)
            apptest::Sim()->control("detach " + udid);
        SetWorkerEventTarget(nullptr);
        // The next test starts from a table without this test's devices.
        if (apptest::Sim() != nullptr) {
            apptest::EventRecorder recorder;
            apptest::Detect(recorder);
        }
    }

    // A copy of the sample named `name`, with `count` files /DCIM/many/F<i>.JPG
    // of `size` bytes (Content(n, i)) and the given behaviour switches.
    std::string MakeDevice(int n, const std::string& name, int count, size_t size,
                           std::initializer_list<std::pair<const char*, uint64_t>> behaviour)
    {
        const std::string udid = apptest::TestUdid(1900 + n);
        const std::string image = apptest::MakeImage(images_.path(), udid, udid);
        if (image.empty())
            return std::string();
        plist_t value = plist_new_string(name.c_str());
        simtest::set_lockdown_value(image, "DeviceName", value);
        plist_free(value);
        fs::create_directories(image + "/root/DCIM/many");
        for (int i = 0; i < count; ++i) {
            std::ofstream file(image + "/root" + DevicePath(i), std::ios::binary);
            file << Content(n, i, size);
        }
        for (const auto& entry : behaviour)
            apptest::SetBehaviourUint(image, entry.first, entry.second);
        return udid;
    }

    bool Plug(const std::string& udid)
    {
        if (apptest::Sim()->control("attach " + images_.path() + "/" + udid).rfind("ok", 0) != 0)
            return false;
        attached_.push_back(udid);
        return true;
    }

    static DeviceSlotRef SlotOf(const std::string& udid)
    {
        for (const DeviceSlotRef& slot : GetDeviceSlots())
            if (slot->id == wxString::FromUTF8(udid.c_str()))
                return slot;
        return nullptr;
    }

    // A job exporting /DCIM/many/F0..F<count-1> of `device` into `folder`.
    std::unique_ptr<ExportCatalogInfo> Job(const DeviceSlotRef& device, int count, const std::string& folder,
                                           const std::shared_ptr<ExportProgress>& progress)
    {
        auto job = std::make_unique<ExportCatalogInfo>();
        job->target_folder = wxString::FromUTF8(folder.c_str());
        job->progress_dialog = progress;
        job->device = device;
        job->control = std::make_shared<ExportJob>();
        for (int i = 0; i < count; ++i)
            job->items.push_back(new ExportItemInfo(wxString::FromUTF8(DevicePath(i).c_str()), wxString(),
                                                    wxString::FromUTF8(("Pic " + std::to_string(i)).c_str())));
        return job;
    }

    // Every visible file of `folder` is the complete copy of an exported
    // item; hidden files (temporary files the folder would not let go) hold
    // nothing.
    static void ExpectOnlyCompleteCopies(const ExportCatalogInfo& job, const std::string& folder, int seed,
                                         size_t size)
    {
        size_t exported = 0;
        for (size_t i = 0; i < job.items.size(); ++i) {
            const ExportItemInfo* item = job.items[i];
            if (item->status != EXPORT_ITEM_EXPORTED)
                continue;
            ++exported;
            EXPECT_EQ(apptest::ReadFile(std::string(item->target_path.utf8_str())),
                      Content(seed, static_cast<int>(i), size))
                << "item " << i;
        }
        size_t visible = 0;
        for (const std::string& name : apptest::ListFolder(folder)) {
            if (name[0] == '.')
                EXPECT_EQ(fs::file_size(folder + "/" + name), 0u) << name;
            else
                ++visible;
        }
        EXPECT_EQ(visible, exported) << "no partial file under a final name";
    }

    simtest::TempDir images_, out_;
    std::string folder_;
    std::vector<std::string> attached_;
};

// ---------------------------------------------------------------- detection

struct UnplugStep {
    const char* name;
    const char* label;  // the step after which the device goes
};

class DetectUnplugTest : public FaultsTest, public ::testing::WithParamInterface<UnplugStep> {};

TEST_P(DetectUnplugTest, DetectionEndsNamesTheLostDeviceAndKeepsTheOther)
{
    // A slow link, so that the unplug lands while the next read is under way.
    const std::string udid = MakeDevice(1, "Faulty Phone", 0, 0, {{"LinkLatencyMicroseconds", 20000}});
    ASSERT_TRUE(Plug(udid));
    StepWatcher watcher;
    watcher.device_name = "Faulty Phone";
    std::thread unplug;
    const std::string label = GetParam().label;
    watcher.hook = [&](const std::string& text) {
        if (text.find(label) != std::string::npos && !unplug.joinable())
            unplug = std::thread([udid] { apptest::Sim()->control("detach " + udid); });
    };
    SetWorkerEventTarget(&watcher);
    RunDeviceDetection(&watcher);
    ASSERT_TRUE(unplug.joinable()) << "the step was never reached";
    unplug.join();
    ASSERT_TRUE(watcher.PumpUntil([&] { return !watcher.finished.empty(); }, 10000));

    // The device that stayed is read completely.
    const DeviceSlotRef sample = SlotOf(apptest::SampleUdid());
    ASSERT_TRUE(sample);
    EXPECT_TRUE(sample->opened);
    EXPECT_GT(MediaListCount(sample->music), 0);
    EXPECT_GT(sample->contact_count, 0);
    EXPECT_GT(sample->note_count, 0);

    // The lost one does not pass for a device that was read, and the finish
    // text says what happened.
    const DeviceSlotRef lost = SlotOf(udid);
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->opened);
    EXPECT_EQ(watcher.finished.back().text, std::string(ConnectFailureText(POD_CONNECT_NO_DEVICE).utf8_str()));
}

INSTANTIATE_TEST_SUITE_P(Steps, DetectUnplugTest,
                         ::testing::Values(UnplugStep{"MediaLists", "Init Device"},
                                           UnplugStep{"CameraRoll", "Voice Memos"},
                                           UnplugStep{"Messages", "Contact"},
                                           UnplugStep{"Bookmarks", "Note"}),
                         [](const ::testing::TestParamInfo<UnplugStep>& info) { return std::string(info.param.name); });

TEST_F(FaultsTest, FiftyMillisecondsPerRequestStillReadsEverything)
{
    const std::string udid = MakeDevice(2, "Slow Phone", 0, 0, {{"LinkLatencyMicroseconds", 50000}});
    ASSERT_TRUE(Plug(udid));
    apptest::EventRecorder recorder;
    SetWorkerEventTarget(&recorder);
    RunDeviceDetection(&recorder);
    ASSERT_TRUE(recorder.PumpUntil([&] { return !recorder.finished.empty(); }, 10000));
    EXPECT_EQ(recorder.finished.back().text, "");

    // The slow copy of the sample reads the same as the sample itself.
    const DeviceSlotRef sample = SlotOf(apptest::SampleUdid());
    const DeviceSlotRef slow = SlotOf(udid);
    ASSERT_TRUE(sample);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->opened);
    EXPECT_EQ(slow->name, wxString("Slow Phone"));
    for (plist_t DeviceSlot::*list :
         {&DeviceSlot::music, &DeviceSlot::movies, &DeviceSlot::tv_shows, &DeviceSlot::podcasts,
          &DeviceSlot::audiobooks, &DeviceSlot::books, &DeviceSlot::ringtones, &DeviceSlot::playlists,
          &DeviceSlot::voice_memos, &DeviceSlot::camera_roll, &DeviceSlot::photos}) {
        EXPECT_EQ(MediaListCount((*slow).*list), MediaListCount((*sample).*list));
    }
    EXPECT_GT(MediaListCount(slow->music), 0);
    EXPECT_GT(MediaListCount(slow->camera_roll), 0);
    EXPECT_EQ(slow->contact_count, sample->contact_count);
    EXPECT_EQ(slow->message_count, sample->message_count);
    EXPECT_EQ(slow->note_count, sample->note_count);
    EXPECT_EQ(slow->bookmark_count, sample->bookmark_count);
}

// --------------------------------------------------------------- thumbnails

struct Ready {
    int index;
    bool loaded;
};

TEST_F(FaultsTest, UnplugWhileThumbnailsLoadEndsTheWorkerCachesNoPartialPictureAndLeavesNoLockHold)
{
    const std::string udid = MakeDevice(3, "Picture Phone", 0, 0, {{"LinkLatencyMicroseconds", 5000}});
    ASSERT_TRUE(Plug(udid));
    apptest::EventRecorder recorder;
    apptest::Detect(recorder);
    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    int index = -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->id == wxString::FromUTF8(udid.c_str()))
            index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    SetCurrentDeviceIndex(index);
    const std::string cache = std::string(DeviceFolder(slots[static_cast<size_t>(index)]->id).utf8_str()) +
                              "/camera-roll";

    const std::vector<wxString> queue = {"/DCIM/100APPLE/IMG_0001.JPG", "/DCIM/100APPLE/IMG_0002.PNG",
                                         "/DCIM/100APPLE/IMG_0005.JPG", "/DCIM/100APPLE/IMG_0003.MOV"};
    size_t next = 0;
    std::vector<Ready> ready;
    recorder.on_picture = [&](wxThreadEvent& event) {
        LoadPictureRef request = event.GetPayload<LoadPictureRef>();
        if (event.GetId() == ID_CAMERA_ROLL_NEXT) {
            // The device goes after the first picture arrived.
            if (next == 1)
                apptest::Sim()->control("detach " + udid);
            if (next < queue.size()) {
                AnswerPictureRequest(PICTURE_CAMERA_ROLL, request.get(), false, false, static_cast<int>(next),
                                     queue[next]);
                ++next;
            } else {
                AnswerPictureRequest(PICTURE_CAMERA_ROLL, request.get(), true, false, 0, wxString());
            }
        } else if (event.GetId() == ID_CAMERA_ROLL_READY) {
            int at = -1;
            const wxImage image = TakeReadyPicture(PICTURE_CAMERA_ROLL, request.get(), &at);
            ready.push_back({at, image.IsOk()});
        }
    };
    std::atomic<bool> ended{false};
    struct Watched : DoLoadCameraRollPicture {
        Watched(int generation, std::atomic<bool>* ended) : DoLoadCameraRollPicture(generation), ended_(ended) {}
        ~Watched() override { *ended_ = true; }
        std::atomic<bool>* ended_;
    };
    auto* worker = new Watched(CurrentPictureGeneration(PICTURE_CAMERA_ROLL), &ended);
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(recorder.PumpUntil([&] { return ended.load(); }, 60000)) << "the worker did not end";
    recorder.on_picture = nullptr;

    ASSERT_EQ(ready.size(), queue.size());
    EXPECT_TRUE(ready[0].loaded);
    for (size_t i = 1; i < ready.size(); ++i) {
        EXPECT_EQ(ready[i].index, static_cast<int>(i));
        EXPECT_FALSE(ready[i].loaded) << "picture " << i << " after the unplug";
    }
    // Only the picture that arrived is in the cache.
    EXPECT_EQ(apptest::ListFolder(cache), std::vector<std::string>{"IMG_0001.JPG"});

    // The worker held the device's sync lock while it loaded; ending on the
    // unplug, it gave that hold back. Once the phone is back, a hold of the
    // same table (still alive through `slots`) locks the device again
    // instead of nesting into a hold left behind.
    ASSERT_TRUE(Plug(udid));
    PodDeviceOps* ops = slots[static_cast<size_t>(index)]->Ops();
    ASSERT_TRUE(ops != nullptr && ops->hold_sync_lock != nullptr);
    // Connections from before the unplug fail once and are dropped.
    ASSERT_TRUE(recorder.PumpUntil([&] { return ops->hold_sync_lock(ops) == 1; }, 30000));
    EXPECT_FALSE(apptest::SyncLockIsFree(udid));
    ops->release_sync_lock(ops);
    EXPECT_TRUE(apptest::SyncLockIsFree(udid));
}

// ------------------------------------------------------------------- export

// A tmpfs of `bytes` mounted on a new folder for the test's lifetime, when
// this process may mount (root, or CAP_SYS_ADMIN); else path() is empty.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& parent, size_t bytes)
    {
        const std::string path = parent + "/small";
        fs::create_directories(path);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("qff-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            path_ = path;
        else
            error_ = errno;
    }
    ~SmallFileSystem()
    {
        if (!path_.empty())
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    const std::string& path() const { return path_; }
    int error() const { return error_; }

private:
    std::string path_;
    int error_ = 0;
};

TEST_F(FaultsTest, FullFolderFailsTheItemsThatDoNotFitByNameAndLeavesNoPartialFile)
{
    const int kCount = 12;
    const size_t kSize = 300 * 1024;
    // Room for about four of the twelve files.
    SmallFileSystem small(out_.path(), 4 * kSize + 64 * 1024);
    if (small.path().empty())
        GTEST_SKIP() << "no tmpfs could be mounted here (" << std::strerror(small.error())
                     << "); qff's export test fills a folder through a preload shim instead";
    const std::string udid = MakeDevice(4, "Full Phone", kCount, kSize, {});
    ASSERT_TRUE(Plug(udid));
    apptest::EventRecorder recorder;
    apptest::Detect(recorder);
    const DeviceSlotRef device = SlotOf(udid);
    ASSERT_TRUE(device);

    auto progress = std::make_shared<ExportProgress>();
    auto job = Job(device, kCount, small.path(), progress);
    RunDeviceExport(job.get());
    const ExportOutcome outcome = progress->GetOutcome();
    EXPECT_GT(outcome.exported, 0);
    EXPECT_GT(outcome.failed, 0);
    EXPECT_EQ(outcome.exported + outcome.failed, kCount);
    ASSERT_EQ(outcome.failed_titles.size(), static_cast<size_t>(outcome.failed));
    size_t named = 0;
    for (const ExportItemInfo* item : job->items) {
        if (item->status != EXPORT_ITEM_FAILED)
            continue;
        EXPECT_EQ(item->failure, EXPORT_FAILURE_DISK_FULL) << item->title;
        EXPECT_NE(item->failure_reason.Find("full"), wxNOT_FOUND) << item->failure_reason;
        EXPECT_EQ(outcome.failed_titles[named++], item->title);
    }
    ExpectOnlyCompleteCopies(*job, small.path(), 4, kSize);
    EXPECT_TRUE(apptest::ListFolder(small.path()).size() == static_cast<size_t>(outcome.exported))
        << "no temporary file either";
}

// Drops (or gives back) the calling thread's right to pass over file
// permissions; threads started afterwards inherit it. False when the
// capability calls are refused.
bool SetPermissionOverride(bool allowed)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (allowed)
            data[cap / 32].effective |= data[cap / 32].permitted & (1u << (cap % 32));
        else
            data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(FaultsTest, FolderTurningReadOnlyFailsTheRestByNameAndLeavesNoPartialFile)
{
    const int kCount = 40;
    const size_t kSize = 64 * 1024;
    const std::string udid = MakeDevice(5, "Locked Folder Phone", kCount, kSize, {{"LinkBytesPerSecond", 8000000}});
    ASSERT_TRUE(Plug(udid));
    apptest::EventRecorder recorder;
    apptest::Detect(recorder);
    const DeviceSlotRef device = SlotOf(udid);
    ASSERT_TRUE(device);

    // An administrator passes over folder permissions; the export runs
    // without that right where it can be dropped.
    const bool dropped = ::geteuid() == 0 && SetPermissionOverride(false);
    struct Restore {
        bool active;
        ~Restore()
        {
            if (active)
                SetPermissionOverride(true);
        }
    } restore{dropped};
    const std::string probe_folder = out_.path() + "/probe";
    fs::create_directories(probe_folder);
    ::chmod(probe_folder.c_str(), 0555);
    const bool bites = ::mkdir((probe_folder + "/x").c_str(), 0700) != 0;
    ::chmod(probe_folder.c_str(), 0755);
    if (!bites)
        GTEST_SKIP() << "a read-only folder does not stop this process (an administrator whose "
                        "permission override cannot be dropped)";

    auto progress = std::make_shared<HookProgress>();
    progress->after = 30;
    std::atomic<bool> locked{false};
    progress->hook = [&] { locked = ::chmod(folder_.c_str(), 0555) == 0; };
    auto job = Job(device, kCount, folder_, progress);
    RunDeviceExport(job.get());
    ::chmod(folder_.c_str(), 0755);
    ASSERT_TRUE(locked);

    const ExportOutcome outcome = progress->GetOutcome();
    EXPECT_GT(outcome.exported, 0);
    EXPECT_GT(outcome.failed, 0);
    EXPECT_EQ(outcome.exported + outcome.failed, kCount);
    EXPECT_EQ(job->items.back()->status, EXPORT_ITEM_FAILED);
    size_t named = 0;
    for (const ExportItemInfo* item : job->items) {
        if (item->status != EXPORT_ITEM_FAILED)
            continue;
        EXPECT_EQ(item->failure, EXPORT_FAILURE_WRITE) << item->title;
        EXPECT_FALSE(item->failure_reason.empty()) << item->title;
        ASSERT_LT(named, outcome.failed_titles.size());
        EXPECT_EQ(outcome.failed_titles[named++], item->title);
    }
    ExpectOnlyCompleteCopies(*job, folder_, 5, kSize);
}

TEST_F(FaultsTest, TwoDevicesExportedOneAfterTheOtherEachGiveTheirOwnFiles)
{
    const int kCount = 10;
    const size_t kSize = 50000;
    const std::string first = MakeDevice(6, "First Phone", kCount, kSize, {});
    const std::string second = MakeDevice(7, "Second Phone", kCount, kSize, {});
    ASSERT_TRUE(Plug(first));
    ASSERT_TRUE(Plug(second));
    apptest::EventRecorder recorder;
    apptest::Detect(recorder);
    int n = 0;
    for (const std::string& udid : {first, second}) {
        const int seed = 6 + n;
        const std::string folder = folder_ + "/" + std::to_string(n++);
        fs::create_directories(folder);
        const DeviceSlotRef device = SlotOf(udid);
        ASSERT_TRUE(device);
        auto progress = std::make_shared<ExportProgress>();
        auto job = Job(device, kCount, folder, progress);
        // The window's way: a worker thread that owns the job.
        const ExportJobRef control = job->control;
        auto* worker = new DoExportDeviceFile(job.release());
        ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(control->WaitFinished(60000)) << "the export did not end";
        const ExportOutcome outcome = progress->GetOutcome();
        EXPECT_EQ(outcome.exported, kCount) << udid;
        for (int i = 0; i < kCount; ++i)
            EXPECT_EQ(apptest::ReadFile(folder + "/Pic " + std::to_string(i) + ".JPG"), Content(seed, i, kSize))
                << udid << " item " << i;
        EXPECT_EQ(apptest::ListFolder(folder).size(), static_cast<size_t>(kCount));
    }
}

}  // namespace
