// Detection against devicesim: the slot table, the sixteen progress events,
// the finish event and the failure messages.
#include "app_test_support.h"

#include "app_events.h"
#include "detect_thread.h"
#include "export_records.h"
#include "paths.h"
#include "text_util.h"

#include <cstring>

#include <filesystem>
#include <fstream>

namespace {

using apptest::EventRecorder;

// Entry i belongs to progress event i, so order counts as much as spelling. The expected text is
// the device name with the label in brackets: with i = 0 it is "Eleanor's iPhone (Init Device)".
const char* const kLabels[16] = {"Init Device", "Music", "Movies", "TV Shows", "Podcast", "Audiobooks",
                                 "Books", "Ringtones", "Playlists", "Voice Memos", "Camera Roll", "Photos",
                                 "Contact", "Message", "Note", "Bookmark"};

// Runs detection against a shared simulator that already holds the sample device. Attach adds
// further devices, and TearDown removes them again. A test that detaches the sample must attach it
// again itself, because later tests count on finding it.
class DetectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (apptest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
    }
    void TearDown() override
    {
        // gtest calls TearDown even after SetUp has skipped. The list is then empty, so the null
        // Sim() is not dereferenced.
        for (const std::string& udid : attached_)
            apptest::Sim()->control("detach " + udid);
        // The recorders are locals of the test bodies and are gone by now, so the worker target
        // must not go on pointing at one.
        SetWorkerEventTarget(nullptr);
    }

    // Attaches a copy of the sample device with `udid`, customised.
    void Attach(const std::string& udid, bool locked)
    {
        std::string image = apptest::MakeImage(images_.path(), udid, udid);
        ASSERT_FALSE(image.empty());
        // The switch goes into the image before the attach, so the device is locked from the
        // moment detection can see it.
        if (locked)
            apptest::SetBehaviourBool(image, "PasscodeLocked", true);
        // rfind with position 0 is a starts-with test: a reply such as "ok" plus more text gives
        // 0, and any other reply gives npos. A fatal assertion here ends only Attach; the calling
        // test runs on, marked as failed.
        ASSERT_EQ(apptest::Sim()->control("attach " + image).rfind("ok", 0), 0u);
        attached_.push_back(udid);
    }

    // Searches by identifier, so tests need not assume an order of the table. It gives a null
    // reference when nothing matches, which is why callers assert the result before using it. The
    // returned reference shares ownership, so the slot outlives a temporary vector passed in.
    static DeviceSlotRef SlotOf(const std::vector<DeviceSlotRef>& slots, const std::string& udid)
    {
        for (const DeviceSlotRef& slot : slots)
            if (slot->id == wxString::FromUTF8(udid.c_str()))
                return slot;
        return nullptr;
    }

    // Destroyed with the fixture, which is after TearDown has detached the devices whose images
    // lie here.
    simtest::TempDir images_;
    std::vector<std::string> attached_;
};

// The sample is the single device attached, so the table must have exactly one slot, and index 0
// becomes the current device.
TEST_F(DetectTest, SampleDeviceFillsSlotAndSendsSixteenStepsThenFinish)
{
    EventRecorder recorder;
    apptest::Detect(recorder);

    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(GetCurrentDeviceIndex(), 0);
    const DeviceSlot& slot = *slots[0];
    EXPECT_EQ(slot.id, wxString::FromUTF8(apptest::SampleUdid().c_str()));
    EXPECT_EQ(slot.type, "uuid");
    EXPECT_TRUE(slot.opened);
    EXPECT_EQ(slot.name, wxString::FromUTF8("Eleanor's iPhone"));
    EXPECT_NE(slot.info, nullptr);
    EXPECT_GT(MediaListCount(slot.music), 0);
    EXPECT_GT(MediaListCount(slot.camera_roll), 0);
    EXPECT_NE(slot.books, nullptr);
    EXPECT_GT(slot.contact_count, 0);
    // The index has one entry per contact, and the loop below compares neighbours to prove it is
    // sorted by name in strcmp order. Equal names are allowed.
    EXPECT_EQ(slot.contact_index.size(), static_cast<size_t>(slot.contact_count));
    for (size_t i = 1; i < slot.contact_index.size(); ++i)
        EXPECT_LE(std::strcmp(slot.contact_index[i - 1]->name, slot.contact_index[i]->name), 0);
    EXPECT_GT(slot.note_count, 0);
    EXPECT_GT(slot.message_count, 0);
    EXPECT_NE(slot.bookmarks, nullptr);

    // Fatal, because the loop below indexes sixteen entries.
    ASSERT_EQ(recorder.progress.size(), 16u);
    // Step n of 16 as a whole percentage, rounded down: step 1 is 100 / 16 = 6.25, so 6; step 3 is
    // 18.75, so 18; step 16 is exactly 100.
    const int values[16] = {6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(recorder.progress[i].value, values[i]) << "step " << i + 1;
        EXPECT_EQ(recorder.progress[i].text, std::string("Eleanor's iPhone (") + kLabels[i] + ")");
    }
    ASSERT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.finished[0].text, "");

    // The work folder holds the database copies.
    const std::string folder = std::string(DeviceFolder(slot.id).utf8_str());
    EXPECT_TRUE(apptest::FileExists(folder + "/database"));
    EXPECT_EQ(folder.rfind(apptest::PrivateHome(), 0), 0u) << "work folder outside the private home";
}

TEST_F(DetectTest, SecondRunReleasesAndRebuildsTheTable)
{
    EventRecorder recorder;
    apptest::Detect(recorder);
    // Reads the counter under its lock, the same way before and after the second run, so the two
    // values can be compared.
    auto generation = [] {
        wxMutexLocker lock(camera_roll_generation_lock);
        return camera_roll_generation.load();
    };
    const int generation_before = generation();
    // Held on purpose across the second run: it keeps the old slot alive for the checks on its
    // lists and its owner count.
    const DeviceSlotRef first = GetDeviceSlot(0);
    ASSERT_TRUE(first);
    apptest::Detect(recorder);
    EXPECT_EQ(generation(), generation_before + 1);
    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    ASSERT_EQ(slots.size(), 1u);
    // Comparing addresses is meaningful because first still owns the old slot, so its memory
    // cannot have been reused for the new one.
    EXPECT_NE(slots[0], first) << "a new run builds new slots";
    EXPECT_GT(MediaListCount(slots[0]->music), 0);
    // A holder of the previous slot still reads complete lists.
    EXPECT_GT(MediaListCount(first->music), 0);
    // The vector above holds the new slot, which leaves first as the sole owner of the old one. A
    // reference kept anywhere else would make this 2.
    EXPECT_EQ(first.use_count(), 1) << "the table no longer holds the previous slot";
    // The recorder is not cleared between runs: 2 runs of 16 steps give 32 events, and each run
    // adds one finish event.
    EXPECT_EQ(recorder.progress.size(), 32u);
    EXPECT_EQ(recorder.finished.size(), 2u);
}

// One device fails and one succeeds in the same run. The failure must reach both the slot and the
// finish text without stopping the other device from being read.
TEST_F(DetectTest, PasscodeLockedDeviceReportsAndTheNextDeviceIsStillRead)
{
    const std::string locked = apptest::TestUdid(1);
    Attach(locked, true);
    EventRecorder recorder;
    apptest::Detect(recorder);

    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    ASSERT_EQ(slots.size(), 2u);
    const DeviceSlotRef locked_slot = SlotOf(slots, locked);
    const DeviceSlotRef sample_slot = SlotOf(slots, apptest::SampleUdid());
    ASSERT_TRUE(locked_slot);
    ASSERT_TRUE(sample_slot);
    EXPECT_FALSE(locked_slot->opened);
    EXPECT_EQ(locked_slot->connect_result, POD_CONNECT_PASSCODE_LOCKED);
    EXPECT_EQ(locked_slot->music, nullptr);
    EXPECT_NE(locked_slot->ops, nullptr) << "a failed slot keeps its table";
    EXPECT_TRUE(sample_slot->opened);
    EXPECT_EQ(sample_slot->connect_result, POD_CONNECT_READY);
    EXPECT_GT(MediaListCount(sample_slot->music), 0);
    // Two devices are in the table but 16 events arrive, not 32: the locked one fails before its
    // first step is reported.
    EXPECT_EQ(recorder.progress.size(), 16u) << "only the readable device reports steps";
    ASSERT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.finished[0].text, "Device is protected by passcode,unlock it first.");
}

// Each state of a handset that keeps it from being read gives its own
// result and a sentence that says what to do.
struct GuidanceCase {
    // Also becomes the last part of the gtest name, so it has to consist of letters and digits and
    // be unique in the list.
    const char* name;
    const char* key;    // behaviour switch
    const char* value;  // "true" for a bool switch, else a string
    // False writes Paired = false into the image; true leaves the image's own pairing state as it
    // is.
    bool paired;
    // Expected in the slot and in the finish event alike.
    int result;
    const char* text;
};

// gtest finds this by argument lookup and prints the case name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const GuidanceCase& c, std::ostream* os) { *os << c.name; }

class DetectGuidance : public DetectTest, public ::testing::WithParamInterface<GuidanceCase> {};

TEST_P(DetectGuidance, FailingHandsetReportsWhatToDo)
{
    const GuidanceCase& c = GetParam();
    const std::string udid = apptest::TestUdid(20);
    std::string image = apptest::MakeImage(images_.path(), udid, udid);
    ASSERT_FALSE(image.empty());
    if (!c.paired)
        apptest::SetBehaviourBool(image, "Paired", false);
    // The text "true" selects a bool switch. Any other value is written as a string, so the first
    // case gives a dictionary with PairingDialogResponse set to "Pending".
    if (std::string(c.value) == "true") {
        apptest::SetBehaviourBool(image, c.key, true);
    } else {
        plist_t dict = plist_new_dict();
        // The dictionary takes ownership of the new string node, so the single plist_free below
        // releases both.
        plist_dict_set_item(dict, c.key, plist_new_string(c.value));
        simtest::write_behaviour(image, dict);
        plist_free(dict);
    }
    ASSERT_EQ(apptest::Sim()->control("attach " + image).rfind("ok", 0), 0u);
    attached_.push_back(udid);
    EventRecorder recorder;
    apptest::Detect(recorder);

    const DeviceSlotRef slot = SlotOf(GetDeviceSlots(), udid);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->connect_result, c.result);
    EXPECT_FALSE(slot->opened);
    EXPECT_EQ(slot->music, nullptr);
    ASSERT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.finished[0].text, c.text);
    // The sample device succeeds in the same run, yet the finish event has to carry the failing
    // handset's result, not the ready one.
    EXPECT_EQ(recorder.finished[0].result, c.result);
    // The sentence from ConnectFailureText has to match the one sent with the event, so the two
    // cannot drift apart.
    EXPECT_EQ(ToUtf8(ConnectFailureText(c.result)), c.text);
    // The sample device beside it is still read.
    const DeviceSlotRef sample = SlotOf(GetDeviceSlots(), apptest::SampleUdid());
    ASSERT_TRUE(sample);
    EXPECT_TRUE(sample->opened);
}

// The generator at the end yields names such as
// States/DetectGuidance.FailingHandsetReportsWhatToDo/TrustPending. Of these cases, PairingRefused
// alone keeps the pairing, since a host can be refused only where a pair record exists.
INSTANTIATE_TEST_SUITE_P(
    States, DetectGuidance,
    ::testing::Values(
        GuidanceCase{"TrustPending", "PairingDialogResponse", "Pending", false, POD_CONNECT_TRUST_PENDING,
                     "Unlock the phone and tap \"Trust\" on its screen, then press Refresh."},
        GuidanceCase{"TrustDenied", "PairingDialogResponse", "Denied", false, POD_CONNECT_TRUST_DENIED,
                     "The phone does not trust this computer: unplug it, plug it in again, tap \"Trust\" and "
                     "press Refresh."},
        GuidanceCase{"PasscodeLockedUnpaired", "PasscodeLocked", "true", false, POD_CONNECT_PASSCODE_LOCKED,
                     "Device is protected by passcode,unlock it first."},
        GuidanceCase{"PairingRefused", "HostIDRefused", "true", true, POD_CONNECT_PAIRING_REFUSED,
                     "The phone no longer accepts this computer's pairing: pair it again and tap \"Trust\" on "
                     "the phone."}),
    [](const ::testing::TestParamInfo<GuidanceCase>& info) { return std::string(info.param.name); });

TEST_F(DetectTest, PairAgainRecoversAHandsetThatRefusedThePairRecord)
{
    const std::string udid = apptest::TestUdid(21);
    std::string image = apptest::MakeImage(images_.path(), udid, udid);
    ASSERT_FALSE(image.empty());
    apptest::SetBehaviourBool(image, "HostIDRefused", true);
    ASSERT_EQ(apptest::Sim()->control("attach " + image).rfind("ok", 0), 0u);
    attached_.push_back(udid);
    EventRecorder recorder;
    apptest::Detect(recorder);
    DeviceSlotRef slot = SlotOf(GetDeviceSlots(), udid);
    ASSERT_TRUE(slot);
    // Fatal, because the recovery below proves nothing unless the first run really was refused.
    ASSERT_EQ(slot->connect_result, POD_CONNECT_PAIRING_REFUSED);

    // The answer to the pair-again question: a run that pairs it first.
    SetWorkerEventTarget(&recorder);
    // The last argument lists the identifiers to pair before reading; here it is just the refused
    // handset.
    ASSERT_TRUE(RunDeviceDetection(&recorder, nullptr, {udid}));
    // The first run already left one finish event in the recorder, so the wait is for the second.
    // Its events are delivered while the recorder pumps.
    ASSERT_TRUE(recorder.PumpUntil([&] { return recorder.finished.size() == 2; }, 5000));
    EXPECT_EQ(recorder.finished[1].text, "");
    EXPECT_EQ(recorder.finished[1].result, POD_CONNECT_READY);
    // Looked up again because each run builds new slots; the old reference would still show the
    // refused result.
    slot = SlotOf(GetDeviceSlots(), udid);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->connect_result, POD_CONNECT_READY);
    EXPECT_TRUE(slot->opened);
    EXPECT_GT(MediaListCount(slot->music), 0);

    // A plain run later finds it paired.
    apptest::Detect(recorder);
    slot = SlotOf(GetDeviceSlots(), udid);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->connect_result, POD_CONNECT_READY);
}

TEST_F(DetectTest, NothingListedWithoutUsbmuxdGivesTheHintButNoWarning)
{
    const char* old = getenv("USBMUXD_SOCKET_ADDRESS");
    // Copied at once, since the pointer from getenv may become invalid when setenv changes the
    // variable.
    const std::string saved = old ? old : "";
    // An empty folder, so the socket path built from it names nothing and no connection can be
    // made.
    simtest::TempDir nowhere;
    setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + nowhere.path() + "/usbmuxd").c_str(), 1);
    EventRecorder recorder;
    apptest::Detect(recorder);
    // Restored before the first check, so a failed assertion cannot leave later tests without
    // usbmuxd. A variable that was not set is removed again rather than set to an empty string.
    if (old)
        setenv("USBMUXD_SOCKET_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("USBMUXD_SOCKET_ADDRESS");

    EXPECT_TRUE(GetDeviceSlots().empty());
    ASSERT_EQ(recorder.finished.size(), 1u);
    // An empty text with a result other than ready is the quiet case: the result selects the hint,
    // while no warning text is sent.
    EXPECT_EQ(recorder.finished[0].text, "");
    EXPECT_EQ(recorder.finished[0].result, POD_CONNECT_NO_USBMUXD);
    EXPECT_EQ(ToUtf8(ConnectFailureText(POD_CONNECT_NO_USBMUXD)),
              "Connect the phone by USB; if it still does not appear, install and start usbmuxd, then press "
              "Refresh.");

    // With usbmuxd back, the run reads the sample and reports nothing.
    apptest::Detect(recorder);
    ASSERT_EQ(recorder.finished.size(), 2u);
    EXPECT_EQ(recorder.finished[1].result, POD_CONNECT_READY);
}

TEST_F(DetectTest, TwoFailingDevicesReportTheFirstMessage)
{
    // A locked device and one whose identifier may not name a folder.
    Attach(apptest::TestUdid(2), true);
    // The underscore is what makes this identifier unfit, as the "a_b" case in DetectNames shows.
    Attach("unsafe_identifier", false);
    EventRecorder recorder;
    apptest::Detect(recorder);

    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    // The two attached here plus the sample device.
    ASSERT_EQ(slots.size(), 3u);
    std::string expected;
    // The table order is not fixed by this test, so the expected message is taken from it: the
    // first failing slot decides. With the order sample, unsafe_identifier, locked device, it is
    // "Device connect failed."
    for (size_t i = 0; i < slots.size() && expected.empty(); ++i) {
        if (slots[i]->id == "unsafe_identifier")
            expected = "Device connect failed.";
        else if (slots[i]->id == wxString(apptest::TestUdid(2)))
            expected = "Device is protected by passcode,unlock it first.";
    }
    ASSERT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.finished[0].text, expected);
}

TEST_F(DetectTest, IdentifierThatIsNoFolderNameGetsNoWorkFolderAndNothingIsRemoved)
{
    // "..-x" would resolve next to the user data folder; a sibling folder
    // there must survive detection.
    const std::string parent = std::string(GetUserDataFolder().BeforeLast('/').utf8_str());
    // The parent is the user data folder's path up to its last slash, so this folder lies right
    // beside the user data.
    const std::string victim = parent + "/keep";
    std::filesystem::create_directories(victim);
    std::ofstream(victim + "/precious.txt") << "user data";
    Attach("..", false);
    EventRecorder recorder;
    apptest::Detect(recorder);

    EXPECT_TRUE(apptest::FileExists(victim + "/precious.txt"));
    // The user data folder itself must survive too, not just its neighbour.
    EXPECT_TRUE(apptest::FileExists(std::string(GetUserDataFolder().utf8_str())));
    ASSERT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.finished[0].text, "Device connect failed.");
    const DeviceSlotRef slot = SlotOf(GetDeviceSlots(), "..");
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->opened);
}

TEST_F(DetectTest, DeviceWithoutNameIsUnknownDeviceInEveryStep)
{
    const std::string udid = apptest::TestUdid(3);
    std::string image = apptest::MakeImage(images_.path(), udid, udid);
    ASSERT_FALSE(image.empty());
    // The name is present but empty, which has to be treated as having no name.
    plist_t empty = plist_new_string("");
    simtest::set_lockdown_value(image, "DeviceName", empty);
    plist_free(empty);
    // With the sample gone, the 16 events and the one slot checked below can come only from the
    // nameless device.
    ASSERT_EQ(apptest::Sim()->control("detach " + apptest::SampleUdid()), "ok");
    ASSERT_EQ(apptest::Sim()->control("attach " + image).rfind("ok", 0), 0u);
    attached_.push_back(udid);
    EventRecorder recorder;
    apptest::Detect(recorder);
    // Attached again before the checks, so a fatal failure below cannot leave later tests without
    // the sample.
    ASSERT_EQ(apptest::Sim()->control("attach " + apptest::SampleImage()).rfind("ok", 0), 0u);

    ASSERT_EQ(recorder.progress.size(), 16u);
    EXPECT_EQ(recorder.progress[0].text, "Unknown Device (Init Device)");
    EXPECT_EQ(recorder.progress[15].text, "Unknown Device (Bookmark)");
    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0]->name, "Unknown Device");
}

TEST_F(DetectTest, DriveDeviceGetsNoWorkFolderAndNoConnect)
{
    simtest::TempDir drive;
    // Built by hand and passed straight to InitDevice, so neither detection nor the simulator
    // takes part.
    DeviceSlot slot;
    slot.id = wxString::FromUTF8(drive.path().c_str());
    slot.type = "path";
    slot.ops = GetPodService()->open_device(drive.path().c_str(), "path");
    // Set beforehand, because InitDevice is expected to leave the flag as it is for a slot of type
    // "path".
    slot.opened = true;
    wxString status;
    EXPECT_EQ(InitDevice(slot, status), POD_CONNECT_READY);
    EXPECT_TRUE(status.empty());
    EXPECT_TRUE(slot.opened);
    EXPECT_EQ(slot.Ops()->cache_folder, nullptr) << "connect was not called";
    // The folder started empty, so a single file or folder written by InitDevice would show here.
    EXPECT_TRUE(apptest::ListFolder(drive.path()).empty());
}

TEST_F(DetectTest, ElevenDevicesOpenTen)
{
    // n runs from 10 to 19, which with the sample makes eleven devices. Locked ones are enough,
    // because a failed slot keeps its ops. Which device is left out is not checked.
    for (int n = 10; n < 20; ++n)
        Attach(apptest::TestUdid(n), true);
    EventRecorder recorder;
    apptest::Detect(recorder);

    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    EXPECT_EQ(slots.size(), 10u);
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_NE(slots[i]->ops, nullptr) << "slot " << i;
}

TEST_F(DetectTest, NoDeviceGivesEmptyTableAndEmptyText)
{
    ASSERT_EQ(apptest::Sim()->control("detach " + apptest::SampleUdid()), "ok");
    EventRecorder recorder;
    apptest::Detect(recorder);
    // Put back before the checks, so a failure below does not carry over into later tests.
    ASSERT_EQ(apptest::Sim()->control("attach " + apptest::SampleImage()).rfind("ok", 0), 0u);
    EXPECT_EQ(GetDeviceCount(), 0);
    EXPECT_TRUE(recorder.progress.empty());
    ASSERT_EQ(recorder.finished.size(), 1u);
    EXPECT_EQ(recorder.finished[0].text, "");
}

TEST_F(DetectTest, DetachedThreadQueuesFinishToTheRegisteredTarget)
{
    EventRecorder recorder;
    // Registered before the thread starts, so that its first event already has somewhere to go.
    SetWorkerEventTarget(&recorder);
    // There is no delete here: a detached wxThread deletes itself when it ends, so the pointer
    // must not be used after Run.
    DoDetectDevice* thread = new DoDetectDevice(&recorder);
    ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(recorder.PumpUntil([&] { return !recorder.finished.empty(); }));
    // The wait ended on the finish event, so the steps must have been delivered before it.
    EXPECT_EQ(recorder.progress.size(), 16u);
    EXPECT_EQ(recorder.finished[0].text, "");
}

// A plain TEST without the fixture, because the check works on strings and needs no simulator.
TEST(DetectNames, OnlyLettersDigitsAndDashNameAFolder)
{
    // Accepted are a dashed identifier and a mixed-case one. Rejected are the empty string, dots,
    // both kinds of slash, a space and an underscore.
    struct Case {
        const char* id;
        bool safe;
    } cases[] = {{"00008030-001A2B3C4D5E802E", true}, {"abcDEF0123", true}, {"", false},   {"..", false},
                 {"../x", false},  {"a/b", false}, {"a b", false}, {"C:\\x", false}, {"a_b", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeDeviceFolderName(c.id), c.safe) << c.id;
}

}  // namespace
