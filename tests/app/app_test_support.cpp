/*
 * Runs the test program around one lazily started simulator and gives the suites helpers for
 * images, events, locks and files. main points HOME and the XDG folders at a temporary folder,
 * starts the toolkit, runs the tests and then tears down the shared globals in a fixed order. The
 * first call of Sim() makes the sample image, starts the simulator and installs the service
 * tables; the sample's path and identifier are empty before that. EventRecorder collects queued
 * events only while something pumps them, which PumpUntil does and Detect relies on.
 */
#include "app_test_support.h"

#include "app_events.h"
#include "detect_thread.h"

#include <libimobiledevice/lockdown.h>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace apptest {
namespace {

std::string g_home;
simtest::TempDir* g_images = nullptr;
simtest::Simulator* g_sim = nullptr;
// Tells "not tried yet" from "tried and failed", which a null g_sim alone can't.
bool g_sim_tried = false;
std::string g_sample;
std::string g_sample_udid;
PodDeviceService* g_pod = nullptr;
FerruleService* g_ferrule = nullptr;

// Leaves g_sim null on either early return, so the service tables exist only when the simulator
// runs.
void StartSimulator()
{
    // Set before anything can fail, so a failed start is not repeated by each later Sim() call.
    g_sim_tried = true;
    g_images = new simtest::TempDir();
    g_sample = g_images->path() + "/sample";
    if (!simtest::make_sample_image(g_sample))
        return;
    g_sample_udid = simtest::lockdown_string(g_sample, "UniqueDeviceID");
    auto* sim = new simtest::Simulator();
    if (!sim->start({g_sample})) {
        delete sim;
        return;
    }
    g_sim = sim;
    // The personal-data library follows device arrivals on the socket that
    // is current when its table is created: create it after the start.
    g_pod = CreatePodDeviceService();
    g_ferrule = CreateFerruleService();
    InstallDeviceServices(g_pod, g_ferrule);
}

}  // namespace

const std::string& PrivateHome() { return g_home; }

// Eight digits plus 32 digits fill the 40, and the buffer has one more byte for the terminator. n
// appears in both parts: 26 gives "a990001a", then 30 zeros and "1a".
std::string TestUdid(int n)
{
    char buf[41];
    std::snprintf(buf, sizeof buf, "%08x%032x", 0xa9900000u + static_cast<unsigned>(n), n);
    return std::string(buf, 40);
}

// Asking Sim() first makes sure the sample exists before it is copied; without a running simulator
// nothing is copied.
std::string MakeImage(const std::string& parent, const std::string& name, const std::string& udid)
{
    if (Sim() == nullptr)
        return "";
    return simtest::copy_image(g_sample, parent, name, udid);
}

// Passes a dictionary with this single key to write_behaviour; the dictionary stays owned here and
// is freed after the call.
void SetBehaviourBool(const std::string& image, const char* key, bool value)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key, plist_new_bool(value ? 1 : 0));
    simtest::write_behaviour(image, dict);
    plist_free(dict);
}

void SetBehaviourUint(const std::string& image, const char* key, uint64_t value)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key, plist_new_uint(value));
    simtest::write_behaviour(image, dict);
    plist_free(dict);
}

simtest::Simulator* Sim()
{
    if (!g_sim_tried)
        StartSimulator();
    return g_sim;
}

// Empty until the first Sim() call has made the sample, so call that first. The same goes for
// SampleImage(), while SampleRoot() would give just "/root".
const std::string& SampleUdid() { return g_sample_udid; }
const std::string& SampleImage() { return g_sample; }
std::string SampleRoot() { return g_sample + "/root"; }

EventRecorder::EventRecorder()
{
    Bind(EVT_STATUS_UPDATE, &EventRecorder::OnStatus, this);
    Bind(EVT_EXPORT_DONE, &EventRecorder::OnExportDone, this);
    Bind(wxEVT_THREAD, &EventRecorder::OnThread, this);
}

void EventRecorder::OnStatus(wxCommandEvent& event)
{
    progress.push_back({event.GetInt(), std::string(event.GetString().utf8_str())});
}

void EventRecorder::OnExportDone(wxCommandEvent&)
{
    export_done = true;
}

void EventRecorder::OnThread(wxThreadEvent& event)
{
    // Finish events are stored. Other thread events go to on_picture, and are dropped while no
    // callback is set.
    if (event.GetId() == ID_DETECT_FINISHED)
        finished.push_back({event.GetId(), std::string(event.GetString().utf8_str()), event.GetInt()});
    else if (on_picture)
        on_picture(event);
}

// Each round dispatches events, then tests done, and only then looks at the clock. A timeout of 0
// therefore still gets one full round, and a condition met in the last round counts as success.
bool EventRecorder::PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The application dispatches every handler with queued events.
        if (wxTheApp != nullptr)
            wxTheApp->ProcessPendingEvents();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The recorder remains the worker target on return, so it must outlive any later worker events or
// be replaced as target.
void Detect(EventRecorder& recorder)
{
    SetWorkerEventTarget(&recorder);
    // Counting first lets a recorder be used for several runs: a finish event of an earlier run
    // doesn't end the wait. After five seconds the wait ends regardless, so a test should look at
    // finished itself.
    const size_t before = recorder.finished.size();
    RunDeviceDetection(&recorder);
    recorder.PumpUntil([&] { return recorder.finished.size() > before; }, 5000);
}

// Opens device, lockdown, AFC service and lock file in turn, each step needing the one before. A
// failure leaves the later members null or 0, which is what the destructor and Free() test.
SyncLockProbe::SyncLockProbe(const std::string& udid)
{
    if (idevice_new(&device_, udid.c_str()) != IDEVICE_E_SUCCESS) {
        device_ = nullptr;
        return;
    }
    lockdownd_client_t lockdown = nullptr;
    lockdownd_service_descriptor_t service = nullptr;
    if (lockdownd_client_new_with_handshake(device_, &lockdown, "test") == LOCKDOWN_E_SUCCESS &&
        lockdownd_start_service(lockdown, "com.apple.afc", &service) == LOCKDOWN_E_SUCCESS &&
        afc_client_new(device_, service, &afc_) == AFC_E_SUCCESS) {
        if (afc_file_open(afc_, "/com.apple.itunes.lock_sync", AFC_FOPEN_RW, &handle_) != AFC_E_SUCCESS)
            handle_ = 0;
    } else {
        // Reset so that the destructor doesn't free a client that was never made.
        afc_ = nullptr;
    }
    // Both were needed just to start the service, so they go here whichever step failed.
    if (service)
        lockdownd_service_descriptor_free(service);
    if (lockdown)
        lockdownd_client_free(lockdown);
}

// Closes in reverse order of opening: the file handle needs the client, and the client needs the
// device.
SyncLockProbe::~SyncLockProbe()
{
    if (handle_ != 0)
        afc_file_close(afc_, handle_);
    if (afc_)
        afc_client_free(afc_);
    if (device_)
        idevice_free(device_);
}

bool SyncLockProbe::Free()
{
    if (handle_ == 0)
        return false;
    // 4: do not wait for the lock.
    const bool free_lock = afc_file_lock(afc_, handle_, static_cast<afc_lock_op_t>(AFC_LOCK_EX | 4)) == AFC_E_SUCCESS;
    afc_file_lock(afc_, handle_, AFC_LOCK_UN);
    return free_lock;
}

bool SyncLockIsFree(const std::string& udid)
{
    SyncLockProbe probe(udid);
    return probe.Free();
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Looks at the link itself, so a symbolic link with a missing target still counts as existing. An
// error gives false.
bool FileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Errors end the loop instead of throwing: a missing folder gives an empty list. Directory order
// is unspecified, hence the sort.
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace apptest

// Test main: a private HOME before anything reads it, then the toolkit
// (console, or the GUI toolkit for suites built with APPTEST_GUI).
int main(int argc, char** argv)
{
    // Static, so it is destroyed after main has returned and the folder object outlives the whole
    // teardown below.
    static simtest::TempDir home;
    apptest::g_home = home.path();
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home.path() + "/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("FERRULE_LOG", (home.path() + "/ferrule.log").c_str(), 1);
    // The 0 keeps a TMPDIR that the caller has set; the variables above are replaced even when
    // set.
    setenv("TMPDIR", home.path().c_str(), 0);
    ::testing::InitGoogleTest(&argc, argv);

#ifdef APPTEST_GUI
    // The instance has to be in place before wxEntryStart, which would otherwise look for an
    // application class registered by the program.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the GUI toolkit could not start (no display?)\n");
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler());
    wxImage::AddHandler(new wxJPEGHandler());
    int result = RUN_ALL_TESTS();
    // OnExit runs first because wxEntryCleanup deletes the application object.
    wxTheApp->OnExit();
    wxEntryCleanup();
#else
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "the toolkit could not start\n");
        return 1;
    }
    int result = RUN_ALL_TESTS();
#endif
    // The simulator stops before the process ends; the device tables are
    // released the way the program does it at exit.
    ReleaseAllSlots();
    // Null when no suite called Sim() or the start failed. The simulator stops before g_images is
    // deleted, since the image it serves lies in that folder.
    if (apptest::g_sim != nullptr) {
        apptest::g_sim->stop();
        delete apptest::g_sim;
    }
    FreePodDeviceService(apptest::g_pod);
    FreeFerruleService(apptest::g_ferrule);
    delete apptest::g_images;
    return result;
}
