// The export engine with several copies in flight, against devicesim: many
// files byte-identical with "(n)" numbering in item order, a cancel or an
// unplug in the middle, a link cut on one connection, and the device's sync
// lock held from a job's first file to its last and free after every job.
#include "app_test_support.h"

#include "export_engine.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;

// Calls `hook` (once) when the job has reported `after` progress values.
class HookProgress : public ExportProgress {
public:
    void SetProgressValue(int value) override
    {
        ExportProgress::SetProgressValue(value);
        if (++values == after && hook)
            hook();
    }
    int values = 0;
    int after = 0;
    std::function<void()> hook;
};

// Device content of file i: distinct bytes, sizes from a few bytes to well
// past one device read.
std::string Content(int i)
{
    const size_t size = 1 + static_cast<size_t>(i) * 37813 % 400000;
    std::string data(size, '\0');
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(i);
    for (char& c : data) {
        x = x * 16777619u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

using apptest::SyncLockIsFree;

class ExportManyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        pod_ = CreatePodDeviceService();
        folder_ = out_.path() + "/export";
        fs::create_directories(folder_);
    }

    void TearDown() override
    {
        slot_.reset();
        for (const std::string& udid : attached_)
            apptest::Sim()->control("detach " + udid);
        if (pod_)
            FreePodDeviceService(pod_);
    }

    // Attaches a device with `count` files /DCIM/many/F<i>.JPG (Content(i))
    // and the given behaviour switches, and opens its table.
    void Attach(int n, int count, std::initializer_list<std::pair<const char*, uint64_t>> behaviour)
    {
        udid_ = apptest::TestUdid(1800 + n);
        const std::string image = apptest::MakeImage(images_.path(), udid_, udid_);
        ASSERT_FALSE(image.empty());
        fs::create_directories(image + "/root/DCIM/many");
        for (int i = 0; i < count; ++i) {
            std::ofstream file(image + "/root" + DevicePath(i), std::ios::binary);
            file << Content(i);
        }
        for (const auto& entry : behaviour)
            apptest::SetBehaviourUint(image, entry.first, entry.second);
        ASSERT_EQ(apptest::Sim()->control("attach " + image).rfind("ok", 0), 0u);
        attached_.push_back(udid_);
        slot_ = std::make_shared<DeviceSlot>();
        slot_->ops = pod_->open_device(udid_.c_str(), "uuid");
        slot_->opened = true;
        ASSERT_NE(slot_->ops, nullptr);
    }

    static std::string DevicePath(int i) { return "/DCIM/many/F" + std::to_string(i) + ".JPG"; }

    // A job of `count` items; item i is titled titles(i).
    std::unique_ptr<ExportCatalogInfo> Job(int count, const std::function<std::string(int)>& titles)
    {
        auto job = std::make_unique<ExportCatalogInfo>();
        job->target_folder = wxString::FromUTF8(folder_.c_str());
        job->progress_dialog = progress_;
        job->device = slot_;
        job->control = control_;
        for (int i = 0; i < count; ++i)
            job->items.push_back(new ExportItemInfo(wxString::FromUTF8(DevicePath(i).c_str()), wxString(),
                                                    wxString::FromUTF8(titles(i).c_str())));
        return job;
    }

    // Every file of the folder is the complete copy of an exported item.
    void ExpectOnlyCompleteCopies(const ExportCatalogInfo& job)
    {
        size_t exported = 0;
        for (size_t i = 0; i < job.items.size(); ++i) {
            const ExportItemInfo* item = job.items[i];
            if (item->status != EXPORT_ITEM_EXPORTED)
                continue;
            ++exported;
            EXPECT_EQ(apptest::ReadFile(std::string(item->target_path.utf8_str())), Content(static_cast<int>(i)))
                << "item " << i;
        }
        EXPECT_EQ(apptest::ListFolder(folder_).size(), exported) << "no partial, temporary or reserved file";
    }

    simtest::TempDir images_, out_;
    std::string folder_, udid_;
    std::vector<std::string> attached_;
    PodDeviceService* pod_ = nullptr;
    DeviceSlotRef slot_;
    ExportJobRef control_ = std::make_shared<ExportJob>();
    std::shared_ptr<HookProgress> progress_ = std::make_shared<HookProgress>();
};

TEST_F(ExportManyTest, ManyFilesAreByteIdenticalAndNumberedInItemOrder)
{
    const int kCount = 60;
    Attach(1, kCount, {});
    // Every third item is titled "Same": their numbers follow item order.
    auto job = Job(kCount, [](int i) { return i % 3 == 0 ? std::string("Same") : "Pic " + std::to_string(i); });
    RunDeviceExport(job.get());
    int same = 0;
    for (int i = 0; i < kCount; ++i) {
        const ExportItemInfo* item = job->items[static_cast<size_t>(i)];
        ASSERT_EQ(item->status, EXPORT_ITEM_EXPORTED) << "item " << i;
        std::string expected = i % 3 == 0 ? (same == 0 ? "Same" : "Same(" + std::to_string(same) + ")")
                                          : "Pic " + std::to_string(i);
        if (i % 3 == 0)
            ++same;
        EXPECT_EQ(fs::path(std::string(item->target_path.utf8_str())).filename().string(), expected + ".JPG");
    }
    ExpectOnlyCompleteCopies(*job);
    EXPECT_EQ(progress_->GetOutcome().exported, kCount);
    const ExportTransfer transfer = progress_->GetTransfer();
    EXPECT_EQ(transfer.item, kCount) << "the count shown ends at the last item";
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

TEST_F(ExportManyTest, CancelInTheMiddleLeavesOnlyCompleteFilesAndStopsEveryCopy)
{
    const int kCount = 60;
    Attach(2, kCount, {{"LinkBytesPerSecond", 20000000}});
    progress_->after = 20;
    progress_->hook = [this] { control_->RequestCancel(); };
    auto job = Job(kCount, [](int i) { return "Pic " + std::to_string(i); });
    RunDeviceExport(job.get());
    // Returning means every copy worker has ended.
    ExportOutcome outcome = progress_->GetOutcome();
    EXPECT_GT(outcome.skipped, 0);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_EQ(outcome.exported + outcome.skipped, kCount);
    EXPECT_EQ(job->items.back()->status, EXPORT_ITEM_SKIPPED);
    ExpectOnlyCompleteCopies(*job);
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

TEST_F(ExportManyTest, LinkCutOnAConnectionRetriesOnlyThatItem)
{
    const int kCount = 30;
    // Each connection is cut after about two files' data; the copy that was
    // cut resumes on a fresh connection, the others never notice.
    Attach(3, kCount, {{"DropAfterBytes", 500000}});
    auto job = Job(kCount, [](int i) { return "Pic " + std::to_string(i); });
    RunDeviceExport(job.get());
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(job->items[static_cast<size_t>(i)]->status, EXPORT_ITEM_EXPORTED) << "item " << i;
    ExpectOnlyCompleteCopies(*job);
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

TEST_F(ExportManyTest, UnplugInTheMiddleFailsTheRemainingItemsByName)
{
    const int kCount = 60;
    Attach(4, kCount, {{"LinkBytesPerSecond", 20000000}});
    std::atomic<bool> unplugged{false};
    progress_->after = 20;
    progress_->hook = [this, &unplugged] {
        unplugged = apptest::Sim()->control("detach " + udid_).rfind("ok", 0) == 0;
    };
    auto job = Job(kCount, [](int i) { return "Pic " + std::to_string(i); });
    RunDeviceExport(job.get());
    ASSERT_TRUE(unplugged);
    ExportOutcome outcome = progress_->GetOutcome();
    EXPECT_GT(outcome.failed, 0);
    EXPECT_EQ(outcome.skipped, 0);
    EXPECT_EQ(outcome.exported + outcome.failed, kCount);
    EXPECT_EQ(job->items.back()->status, EXPORT_ITEM_FAILED);
    ASSERT_EQ(outcome.failed_titles.size(), static_cast<size_t>(outcome.failed));
    for (const ExportItemInfo* item : job->items) {
        if (item->status == EXPORT_ITEM_FAILED) {
            EXPECT_FALSE(item->failure_reason.empty()) << item->title;
        }
    }
    ExpectOnlyCompleteCopies(*job);
}

TEST_F(ExportManyTest, SyncLockIsFreeAfterAJobWithFailures)
{
    const int kCount = 12;
    Attach(5, kCount, {});
    auto job = Job(kCount, [](int i) { return "Pic " + std::to_string(i); });
    // Items that are missing on the device fail between ones that copy.
    job->items[3]->device_path = "/DCIM/many/missing.JPG";
    job->items[7]->device_path = "/DCIM/many/also-missing.JPG";
    RunDeviceExport(job.get());
    EXPECT_EQ(job->items[3]->status, EXPORT_ITEM_FAILED);
    EXPECT_EQ(job->items[7]->status, EXPORT_ITEM_FAILED);
    EXPECT_EQ(progress_->GetOutcome().exported, kCount - 2);
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

TEST_F(ExportManyTest, SyncLockIsHeldFromTheFirstFileToTheLast)
{
    const int kCount = 24;
    Attach(6, kCount, {});
    // Looked at from another client while the copies are under way: one
    // lock for the whole job, not one per file with gaps in between.
    std::atomic<int> looked{0};
    std::atomic<bool> free_during_job{false};
    progress_->after = 10;
    progress_->hook = [this, &looked, &free_during_job] {
        free_during_job = SyncLockIsFree(udid_);
        ++looked;
    };
    auto job = Job(kCount, [](int i) { return "Pic " + std::to_string(i); });
    RunDeviceExport(job.get());
    ASSERT_EQ(looked.load(), 1);
    EXPECT_FALSE(free_during_job.load());
    EXPECT_EQ(progress_->GetOutcome().exported, kCount);
    ExpectOnlyCompleteCopies(*job);
    EXPECT_TRUE(SyncLockIsFree(udid_));
}

}  // namespace
