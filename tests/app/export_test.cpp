// The export engine against devicesim: target names, "(n)" numbering, no
// overwriting, temporary files, cancellation, failures and e-book packing.
#include "app_test_support.h"

#include "export_engine.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Runs export jobs against the simulated sample device and compares what lands in a temporary
// folder with the device's own files. The fixture builds a job from path and title pairs, and
// RunDeviceExport works through it on the calling thread. The test then reads the item statuses,
// the folder listing and the outcome kept by the progress object. Later tests hand the job to a
// worker thread and wait on the shared control object before they read results. The sample device
// folder is shared too, and the fixture does not remove files that a test adds to it.
const char kSong[] = "/iTunes_Control/Music/F00/QXLM.mp3";
const char kOtherSong[] = "/iTunes_Control/Music/F01/BKRT.mp3";
const char kBook[] = "/Books/Sea Stories.epub";
const char kBig[] = "/big-recording.m4a";
// 1048576 bytes. It must span more than one copy chunk, or a cancel asked for at the first
// progress value would find the copy already complete.
constexpr size_t kBigSize = 1 << 20;

// Records progress texts and can ask for cancellation on the first value.
class RecordingProgress : public ExportProgress {
public:
    // The cancel request comes from inside the callback, so it lands at a known point of the copy
    // and does not depend on timing.
    void SetProgressValue(int value) override
    {
        ExportProgress::SetProgressValue(value);
        values.push_back(value);
        if (cancel_on_progress && control)
            control->RequestCancel();
    }
    void SetProgressText(const wxString& text) override
    {
        ExportProgress::SetProgressText(text);
        texts.push_back(std::string(text.utf8_str()));
    }
    // Neither vector has a lock, so when a worker thread does the export they may be read only
    // after it has finished.
    std::vector<int> values;
    std::vector<std::string> texts;
    bool cancel_on_progress = false;
    ExportJobRef control;  // the job to cancel on the first value
};

class ExportTest : public ::testing::Test {
protected:
    // Without a simulator this returns quietly and leaves it to SetUp to skip each test.
    static void SetUpTestSuite()
    {
        if (apptest::Sim() == nullptr)
            return;
        // A file large enough for many progress calls.
        std::ofstream big(apptest::SampleRoot() + kBig, std::ios::binary);
        big << std::string(kBigSize, 'r');
        big.close();
        apptest::EventRecorder recorder;
        // Fills the device table from which SetUp takes slot 0.
        apptest::Detect(recorder);
    }

    void SetUp() override
    {
        // A skip or a fatal assertion in SetUp keeps the test body from running, so the bodies use
        // device_ and the simulator without checking them.
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        device_ = GetDeviceSlot(0);
        ASSERT_TRUE(device_);
        ASSERT_NE(device_->Ops(), nullptr);
        folder_ = out_.path() + "/export";
        fs::create_directories(folder_);
        // Each test gets a new control, so a cancel request cannot carry over to the next.
        // Ownership is shared, which lets a test wait on it whatever becomes of the job.
        control_ = std::make_shared<ExportJob>();
        progress_ = std::make_shared<RecordingProgress>();
        progress_->control = control_;
    }

    // Each pair is a device path and a title. The caller owns the result: direct runs keep it in a
    // unique_ptr, threaded ones pass it to StartWorker. Jobs made in one test share folder,
    // progress and control unless the test replaces them before the start.
    ExportCatalogInfo* Job(std::initializer_list<std::pair<const char*, const char*>> items)
    {
        auto* job = new ExportCatalogInfo();
        job->target_folder = wxString::FromUTF8(folder_.c_str());
        job->progress_dialog = progress_;
        job->device = device_;
        job->control = control_;
        for (const auto& item : items)
            job->items.push_back(new ExportItemInfo(wxString::FromUTF8(item.first), wxString(),
                                                    wxString::FromUTF8(item.second)));
        return job;
    }

    // Reads the folder behind the simulated device directly, so the expected bytes do not pass
    // through the export code under test.
    std::string Device(const char* path) { return apptest::ReadFile(apptest::SampleRoot() + path); }
    std::string Local(const std::string& name) { return apptest::ReadFile(folder_ + "/" + name); }

    simtest::TempDir out_;
    std::string folder_;
    DeviceSlotRef device_;
    ExportJobRef control_;
    std::shared_ptr<RecordingProgress> progress_;
};

TEST_F(ExportTest, SameTitlesAreNumberedAndNothingElseIsLeft)
{
    // All three want T.mp3. The first gets it, the second finds it taken and becomes T(1).mp3, the
    // third becomes T(2).mp3.
    std::unique_ptr<ExportCatalogInfo> job(Job({{kSong, "T"}, {kOtherSong, "T"}, {kSong, "T"}}));
    RunDeviceExport(job.get());
    // The list is in byte order, where "(" comes before ".". Comparing the whole listing also
    // catches a leftover temporary file.
    EXPECT_EQ(apptest::ListFolder(folder_), (std::vector<std::string>{"T(1).mp3", "T(2).mp3", "T.mp3"}));
    EXPECT_EQ(Local("T.mp3"), Device(kSong));
    EXPECT_EQ(Local("T(1).mp3"), Device(kOtherSong));
    EXPECT_EQ(Local("T(2).mp3"), Device(kSong));
    for (ExportItemInfo* item : job->items)
        EXPECT_EQ(item->status, EXPORT_ITEM_EXPORTED);
    // The item must record the numbered name that was really used, not the one first wanted.
    EXPECT_EQ(job->items[1]->target_path, wxString::FromUTF8((folder_ + "/T(1).mp3").c_str()));
    EXPECT_EQ(progress_->GetOutcome().exported, 3);
    EXPECT_EQ(job->total, 3);
}

TEST_F(ExportTest, AnExistingUserFileIsNeverOverwritten)
{
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // export looks for the name.
    std::ofstream(folder_ + "/T.mp3") << "mine";
    std::unique_ptr<ExportCatalogInfo> job(Job({{kSong, "T"}}));
    RunDeviceExport(job.get());
    EXPECT_EQ(Local("T.mp3"), "mine");
    EXPECT_EQ(Local("T(1).mp3"), Device(kSong));
}

TEST_F(ExportTest, TitlesBecomeSafeFileNames)
{
    // The extension comes from the source path and the base from the title. Each of the nine
    // reserved characters turns into one underscore, so "../../etc/passwd" cannot leave the
    // folder. An empty title or ".." falls back to the source's file name. The dot in "/a.b/c"
    // belongs to a folder and gives no extension, while ".a:b" is cleaned to ".a_b".
    struct Case {
        const char* title;
        const char* source;
        const char* expected;
    } cases[] = {
        {"a\\b/c:d*e?f\"g<h>i|j", kSong, "a_b_c_d_e_f_g_h_i_j.mp3"},
        {"", kSong, "QXLM.mp3"},
        {"..", kOtherSong, "BKRT.mp3"},
        {"No extension", "/iTunes_Control/Music/F02/NOEXT", "No extension"},
        {"Dotted folder", "/a.b/c", "Dotted folder"},
        {"../../etc/passwd", kSong, ".._.._etc_passwd.mp3"},
        {"Trailing", "/x/y.m4a/../z.a:b", "Trailing.a_b"},
    };
    for (const Case& c : cases) {
        ExportTargetName name = MakeExportTargetName(folder_, wxString::FromUTF8(c.title), c.source);
        // Base and extension are separate because a number goes between them, as in T, (1), .mp3.
        EXPECT_EQ(name.base + name.extension, folder_ + "/" + c.expected) << c.title;
    }
}

TEST_F(ExportTest, OverlongTitleIsShortenedKeepingExtensionAndNumber)
{
    // Longer than the 255 bytes that common Linux file systems allow for one name.
    const std::string title(400, 'x');
    std::unique_ptr<ExportCatalogInfo> job(Job({{kSong, title.c_str()}, {kSong, title.c_str()}}));
    RunDeviceExport(job.get());
    std::vector<std::string> names = apptest::ListFolder(folder_);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        // The limit holds for the numbered name as well, so shortening must leave room for "(1)"
        // and the extension.
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
    }
    // The numbered name sorts first, since "(" comes before both "x" and ".".
    EXPECT_NE(names[0].find("(1).mp3"), std::string::npos) << names[0];
}

TEST_F(ExportTest, SourceWithoutExtensionIsExportedWithout)
{
    // Added after detection, which is enough because the export opens the file by its path and
    // needs no entry in a media list.
    std::ofstream(apptest::SampleRoot() + "/iTunes_Control/Music/F02/NOEXT") << "plain bytes";
    std::unique_ptr<ExportCatalogInfo> job(Job({{"/iTunes_Control/Music/F02/NOEXT", "Plain"}}));
    RunDeviceExport(job.get());
    EXPECT_EQ(apptest::ListFolder(folder_), std::vector<std::string>{"Plain"});
    EXPECT_EQ(Local("Plain"), "plain bytes");
}

TEST_F(ExportTest, FailedCopyIsRecordedAndLeavesNothing)
{
    // The bad item stands first to show that one failure does not end the job.
    std::unique_ptr<ExportCatalogInfo> job(Job({{"/no/such/file.mp3", "Gone"}, {kSong, "Here"}}));
    RunDeviceExport(job.get());
    EXPECT_EQ(job->items[0]->status, EXPORT_ITEM_FAILED);
    EXPECT_EQ(job->items[1]->status, EXPORT_ITEM_EXPORTED);
    EXPECT_EQ(apptest::ListFolder(folder_), std::vector<std::string>{"Here.mp3"});
    ExportOutcome outcome = progress_->GetOutcome();
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.exported, 1);
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(outcome.failed_titles.size(), 1u);
    EXPECT_EQ(outcome.failed_titles[0], "Gone");
}

TEST_F(ExportTest, CancelledCopyLeavesNoPartialFileAndRecordsTheRest)
{
    progress_->cancel_on_progress = true;
    std::unique_ptr<ExportCatalogInfo> job(Job({{kBig, "Big"}, {kSong, "Small"}}));
    RunDeviceExport(job.get());
    EXPECT_TRUE(apptest::ListFolder(folder_).empty()) << "no partial or temporary file may remain";
    EXPECT_EQ(job->items[0]->status, EXPORT_ITEM_SKIPPED);
    // The second item is never begun, yet it must be marked as skipped so that the outcome
    // accounts for both.
    EXPECT_EQ(job->items[1]->status, EXPORT_ITEM_SKIPPED);
    EXPECT_EQ(progress_->GetOutcome().skipped, 2);
    EXPECT_EQ(progress_->values.size(), 1u) << "the copy stops at the first chunk after the request";
}

TEST_F(ExportTest, ProgressTextNamesItemAndCountSingularAndPlural)
{
    std::unique_ptr<ExportCatalogInfo> one(Job({{kSong, "Solo"}}));
    RunDeviceExport(one.get());
    ASSERT_FALSE(progress_->texts.empty());
    EXPECT_EQ(progress_->texts.back(), "Exporting 1 of 1 item: Solo");
    EXPECT_EQ(progress_->values.back(), 100);

    // Both jobs write to the same progress object, so the texts of the first are still in the
    // list. The checks therefore use the last entry or search for one.
    std::unique_ptr<ExportCatalogInfo> two(Job({{kSong, "A/B"}, {kOtherSong, "C"}}));
    RunDeviceExport(two.get());
    EXPECT_EQ(progress_->texts.back(), "Exporting 2 of 2 items: C");
    // The text shows the title as it is, with its slash, although the file name cannot contain
    // one.
    EXPECT_NE(std::find(progress_->texts.begin(), progress_->texts.end(), "Exporting 1 of 2 items: A/B"),
              progress_->texts.end());
}

TEST_F(ExportTest, CallbackOutsideAJobOnlyAnswersZero)
{
    EXPECT_EQ(DoExportFileCallback(0, 0, 0, nullptr), 0);
    // The request sits in control_, which the callback cannot reach while no job is running on
    // this thread.
    control_->RequestCancel();
    EXPECT_EQ(DoExportFileCallback(10, 5, 0, nullptr), 0) << "no job runs on this thread";
}

TEST_F(ExportTest, EmptyDeviceFileIsExportedAsAnEmptyFile)
{
    std::ofstream(apptest::SampleRoot() + "/iTunes_Control/Music/F02/EMPTY.mp3").close();
    std::unique_ptr<ExportCatalogInfo> job(Job({{"/iTunes_Control/Music/F02/EMPTY.mp3", "Silence"}}));
    RunDeviceExport(job.get());
    EXPECT_EQ(job->items[0]->status, EXPORT_ITEM_EXPORTED);
    // The listing proves that the file was created; the content check after it shows that it is
    // empty.
    EXPECT_EQ(apptest::ListFolder(folder_), std::vector<std::string>{"Silence.mp3"});
    EXPECT_EQ(Local("Silence.mp3"), "");
    EXPECT_EQ(progress_->GetOutcome().exported, 1);
}

// The fixed part of a ZIP local header is 30 bytes. The 8-byte name fills 30 to 37 and the 20-byte
// media type 38 to 57, so the offsets end at 58. The size test must come first, because u16 reads
// without a bounds check.
bool LooksLikeEpub(const std::string& data)
{
    // First local header: signature, method 0 (stored), name "mimetype",
    // no extra field, then the media type.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(data[at])) |
                                       static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 8; };
    return data.size() > 58 && data.compare(0, 4, "PK\x03\x04") == 0 && u16(8) == 0 && u16(26) == 8 &&
           u16(28) == 0 && data.compare(30, 8, "mimetype") == 0 && data.compare(38, 20, "application/epub+zip") == 0;
}

TEST_F(ExportTest, BookFolderBecomesOneEpubReplacingAnOlderFileAndNoWorkFolderRemains)
{
    // A book replaces an older file of the same name, whereas a song would be numbered.
    std::ofstream(folder_ + "/Sea Stories.epub") << "older copy";
    // This name resembles one a work folder might take, so packing must neither reuse nor remove
    // it.
    std::ofstream(folder_ + "/Sea Stories.epub.dir") << "a file of the user";
    std::unique_ptr<ExportCatalogInfo> job(Job({{kBook, "Sea Stories"}}));
    RunDeviceExport(job.get());
    EXPECT_EQ(job->items[0]->status, EXPORT_ITEM_EXPORTED);
    EXPECT_EQ(apptest::ListFolder(folder_), (std::vector<std::string>{"Sea Stories.epub", "Sea Stories.epub.dir"}));
    EXPECT_EQ(Local("Sea Stories.epub.dir"), "a file of the user");
    const std::string epub = Local("Sea Stories.epub");
    EXPECT_TRUE(LooksLikeEpub(epub));
    // ZIP keeps entry names uncompressed, so they can be found in the raw bytes.
    EXPECT_NE(epub.find("META-INF/container.xml"), std::string::npos);
    EXPECT_NE(epub.find("OEBPS/chapter1.xhtml"), std::string::npos);
    // The full archive test runs only where unzip is installed; the checks above hold without it.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
        const std::string command = "unzip -tq '" + folder_ + "/Sea Stories.epub' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST_F(ExportTest, EmptyBookFolderFailsAndLeavesTheOlderFile)
{
    fs::create_directories(apptest::SampleRoot() + "/Books/Empty.epub");
    // Stands in the way of the target name, to show that the older book is given up only once a
    // new one is ready.
    std::ofstream(folder_ + "/Empty.epub") << "older copy";
    std::unique_ptr<ExportCatalogInfo> job(Job({{"/Books/Empty.epub", "Empty"}}));
    RunDeviceExport(job.get());
    EXPECT_EQ(job->items[0]->status, EXPORT_ITEM_FAILED);
    EXPECT_EQ(apptest::ListFolder(folder_), std::vector<std::string>{"Empty.epub"});
    EXPECT_EQ(Local("Empty.epub"), "older copy");
}

TEST_F(ExportTest, BookWithAFileThatCannotBeCopiedFailsAndPacksNothing)
{
    // One entry of the book folder cannot be copied (a link on the device):
    // an EPUB without it would look complete and not be.
    const std::string book = apptest::SampleRoot() + "/Books/Torn.epub";
    fs::create_directories(book);
    fs::copy(apptest::SampleRoot() + kBook, book, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The link's target exists in the same folder, so the failure comes from the entry being a
    // link and not from a missing file.
    fs::create_symlink("mimetype", book + "/loop");
    std::ofstream(folder_ + "/Torn.epub") << "older copy";
    std::unique_ptr<ExportCatalogInfo> job(Job({{"/Books/Torn.epub", "Torn"}}));
    RunDeviceExport(job.get());
    EXPECT_EQ(job->items[0]->status, EXPORT_ITEM_FAILED);
    EXPECT_EQ(apptest::ListFolder(folder_), std::vector<std::string>{"Torn.epub"});
    EXPECT_EQ(Local("Torn.epub"), "older copy");
}

TEST_F(ExportTest, CancelledBookLeavesNoWorkFolder)
{
    progress_->cancel_on_progress = true;
    std::unique_ptr<ExportCatalogInfo> job(Job({{kBook, "Sea Stories"}}));
    RunDeviceExport(job.get());
    // A cancelled book counts as skipped, not failed, just like a cancelled song.
    EXPECT_EQ(job->items[0]->status, EXPORT_ITEM_SKIPPED);
    EXPECT_TRUE(apptest::ListFolder(folder_).empty());
}

TEST_F(ExportTest, SummaryExportTakesTheWholeMusicList)
{
    // This fills in only the items and the category. Folder, progress, device and control have to
    // be set before the job can run.
    std::unique_ptr<ExportCatalogInfo> job(MakeMediaListJob(kMusicExportCategory, device_->music));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->items.size(), static_cast<size_t>(MediaListCount(device_->music)));
    EXPECT_EQ(job->category, 1);
    job->target_folder = wxString::FromUTF8(folder_.c_str());
    job->progress_dialog = progress_;
    job->device = device_;
    job->control = control_;
    RunDeviceExport(job.get());
    const ExportOutcome outcome = progress_->GetOutcome();
    // Single items may fail, but each must end as exported or failed, with none skipped.
    EXPECT_EQ(outcome.exported + outcome.failed, static_cast<int>(job->items.size()));
    EXPECT_GT(outcome.exported, 0);
    for (ExportItemInfo* item : job->items) {
        if (item->status == EXPORT_ITEM_EXPORTED) {
            EXPECT_EQ(apptest::ReadFile(std::string(item->target_path.utf8_str())),
                      Device(std::string(item->device_path.utf8_str()).c_str()))
                << item->title;
        }
    }
    plist_t empty = plist_new_dict();
    // The dictionary takes over the array, so freeing the dictionary below frees both.
    plist_dict_set_item(empty, "item", plist_new_array());
    // A list without items gives no job at all, the same answer as for a null list.
    EXPECT_EQ(MakeMediaListJob(kMusicExportCategory, empty), nullptr);
    EXPECT_EQ(MakeMediaListJob(kMusicExportCategory, nullptr), nullptr);
    plist_free(empty);
}

// Starts a detached export worker for `job`.
void StartWorker(ExportCatalogInfo* job)
{
    // A detached wxThread deletes itself when it ends, so the pointer must not be used once Run
    // has succeeded.
    auto* thread = new DoExportDeviceFile(job);
    ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
}

TEST_F(ExportTest, WorkerThreadFinishesAndQueuesDone)
{
    apptest::EventRecorder recorder;
    // Set before the worker starts, so that its done event has somewhere to go.
    progress_->SetDoneHandler(&recorder);
    StartWorker(Job({{kSong, "Threaded"}}));
    EXPECT_TRUE(control_->IsRunning());
    ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.export_done; }, 30000));
    // The queued event and the finished state are separate signals, so each is waited for.
    EXPECT_TRUE(control_->WaitFinished(10000));
    EXPECT_FALSE(control_->IsCancelled()) << "an export that ran to its end was not cancelled";
    EXPECT_EQ(apptest::ListFolder(folder_), std::vector<std::string>{"Threaded.mp3"});
    EXPECT_EQ(progress_->GetOutcome().exported, 1);
}

TEST_F(ExportTest, CancelAndWaitReturnsOnlyAfterTheWorkerCleanedUp)
{
    apptest::EventRecorder recorder;
    progress_->SetDoneHandler(&recorder);
    StartWorker(Job({{kBig, "Big"}, {kBig, "Big"}, {kBig, "Big"}}));
    control_->RequestCancel();
    ASSERT_TRUE(control_->WaitFinished(30000));
    // The worker has ended its copy and removed what it wrote.
    for (const std::string& name : apptest::ListFolder(folder_))
        EXPECT_EQ(name.rfind("Big", 0), 0u) << "temporary file left: " << name;
    ExportOutcome outcome = progress_->GetOutcome();
    // The cancel may arrive before, during or after a copy, so only the sum of the three counts is
    // certain.
    EXPECT_EQ(outcome.exported + outcome.skipped + outcome.failed, 3);
    // A cancelled export reports done as well. Pumping here also takes the event in while the
    // recorder on this stack still exists.
    EXPECT_TRUE(recorder.PumpUntil([&] { return recorder.export_done; }, 10000));
}

TEST_F(ExportTest, OneJobsCancelLeavesAnotherRunningJobAlone)
{
    const std::string other_folder = out_.path() + "/other";
    fs::create_directories(other_folder);
    auto other_control = std::make_shared<ExportJob>();
    auto other_progress = std::make_shared<RecordingProgress>();
    ExportCatalogInfo* other = Job({{kBig, "Kept"}, {kSong, "Kept too"}});
    // Job filled in the fixture's folder, control and progress; all three are replaced before the
    // start, or the two jobs would share one cancel flag.
    other->target_folder = wxString::FromUTF8(other_folder.c_str());
    other->control = other_control;
    other->progress_dialog = other_progress;

    StartWorker(Job({{kBig, "Dropped"}, {kBig, "Dropped"}}));
    StartWorker(other);
    control_->RequestCancel();
    ASSERT_TRUE(control_->WaitFinished(30000));
    ASSERT_TRUE(other_control->WaitFinished(30000));
    EXPECT_FALSE(other_control->IsCancelled());
    EXPECT_EQ(other_progress->GetOutcome().exported, 2);
    EXPECT_EQ(apptest::ReadFile(other_folder + "/Kept.m4a"), Device(kBig));
}

TEST_F(ExportTest, ExportKeepsItsDeviceWhileANewDetectionReplacesTheTable)
{
    // The worker holds the slot it started with; a detection that replaces
    // the table meanwhile must neither free it nor disturb the copy.
    StartWorker(Job({{kBig, "B1"}, {kBig, "B2"}, {kBig, "B3"}, {kSong, "S"}}));
    apptest::EventRecorder recorder;
    apptest::Detect(recorder);
    // device_ still holds the old slot, so the new one cannot have been given the same address.
    EXPECT_NE(GetDeviceSlot(0), device_) << "detection published a new slot";
    ASSERT_TRUE(control_->WaitFinished(60000));
    EXPECT_EQ(progress_->GetOutcome().exported, 4);
    EXPECT_EQ(Local("B3.m4a"), Device(kBig));
    EXPECT_EQ(Local("S.mp3"), Device(kSong));
    // Lets go of the replaced slot and takes the one now in the table.
    device_ = GetDeviceSlot(0);
}

TEST(ExportRecordsTest, MediaListItemsAndSelectionText)
{
    plist_t list = plist_new_dict();
    plist_t items = plist_new_array();
    for (int i = 0; i < 2; ++i) {
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "path", plist_new_string(i ? "/b.mp3" : "/a.mp3"));
        plist_dict_set_item(item, "title", plist_new_string(i ? "B" : "A"));
        plist_array_append_item(items, item);
    }
    // An entry that is not a dictionary is passed over, so the count stays at 2.
    plist_array_append_item(items, plist_new_string("not an item"));
    plist_dict_set_item(list, "item", items);
    std::vector<ExportItemInfo*> out;
    EXPECT_EQ(AddMediaListItems(list, out), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->device_path, "/a.mp3");
    EXPECT_EQ(out[1]->title, "B");
    // The list only receives pointers; the caller has to delete the items.
    for (ExportItemInfo* item : out)
        delete item;
    EXPECT_EQ(AddMediaListItems(nullptr, out), 0);
    plist_free(list);

    plist_t sized = plist_new_dict();
    EXPECT_EQ(MediaItemSize(sized), 0u);
    plist_dict_set_item(sized, "size", plist_new_uint(1536));
    EXPECT_EQ(MediaItemSize(sized), 1536u);
    // Setting a key again replaces and frees the earlier node. A size stored as text must read the
    // same as a number.
    plist_dict_set_item(sized, "size", plist_new_string("2048"));
    EXPECT_EQ(MediaItemSize(sized), 2048u);
    plist_free(sized);

    EXPECT_EQ(SelectionText(0, 0), "");
    // A total of 0 leaves out the size part of the text.
    EXPECT_EQ(SelectionText(1, 0), "Select 1 item");
    // 12 * 1048576 + 524288 is 13107200 bytes, and divided by 1048576 that gives 12.50. The next
    // case stays below one megabyte, so 1536 / 1024 is shown as 1.50KB.
    EXPECT_EQ(SelectionText(2, (1 << 20) * 12 + (1 << 19)), "Select 2 items, total 12.50MB");
    EXPECT_EQ(SelectionText(3, 1536), "Select 3 items, total 1.50KB");
}

}  // namespace
