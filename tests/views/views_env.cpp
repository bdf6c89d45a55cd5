// See views_env.h. The test main is here too.
#include "views_env.h"

#include "detect_thread.h"
#include "device_slots.h"
#include "face_table.h"
#include "ferrule.h"
#include "job_control.h"
#include "left_pane.h"
#include "podlink.h"
#include "theme_images.h"
#include "transfer_app.h"
#include "transfer_frame.h"

#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace viewtest {
namespace {

// main fills these before any test runs. `g_sim` stays null unless the simulator started, and that
// null is what the fixtures test before they skip.
simtest::TempDir* g_images = nullptr;
simtest::Simulator* g_sim = nullptr;
std::string g_sample;
std::string g_udid;
std::string g_home;

// OnInit replaces the one of TransferApp without calling it. Only the theme and the face table are
// prepared, and windows appear when a test calls OpenFrame.
class ViewsTestApp : public TransferApp {
public:
    bool OnInit() override
    {
        RegisterThemeHandlers();
        SetThemeArchivePath(QFF_THEME_ARCHIVE);
        LoadFaceFile(QFF_FACE_FILE);
        return true;
    }
};

// Prints and returns, so a toolkit assertion does not open a dialog that would wait for a click in
// an unattended run.
void PrintingAssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                           const wxString& msg)
{
    std::fprintf(stderr, "assert %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
}

}  // namespace

simtest::Simulator* Sim() { return g_sim; }
const std::string& SampleImage() { return g_sample; }
const std::string& SampleUdid() { return g_udid; }

std::string TestUdid(int n)
{
    char buf[41];
    // Eight and thirty-two hex digits make the 40 characters; the buffer's last byte holds the
    // terminator. For n = 7 the result is "b7700007", then 31 zeros and a 7.
    std::snprintf(buf, sizeof buf, "%08x%032x", 0xb7700000u + static_cast<unsigned>(n), n);
    return std::string(buf, 40);
}

std::string MakeImage(const std::string& name, int n)
{
    return simtest::copy_image(g_sample, g_images->path(), name, TestUdid(n));
}

void SetBehaviourBool(const std::string& image, const char* key, bool value)
{
    plist_t dict = plist_new_dict();
    // The dictionary takes over the new node, so freeing the dictionary frees both.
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

std::string NewFolder(const std::string& name)
{
    static int counter = 0;
    // The counter makes each path new even when a name is repeated, for example "out-1-export" and
    // later "out-2-export", so tests can expect an empty folder.
    const std::string path = g_home + "/out-" + std::to_string(++counter) + "-" + name;
    std::filesystem::create_directories(path);
    return path;
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
        // Tested after events and idle work and before the deadline, so it is evaluated at least
        // once, and a condition met in the last pass still counts.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Gives worker threads time to run instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void PumpFor(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The limit lies a second beyond the wait, so the condition normally ends it: for 50 ms the
    // limit is 1050.
    PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

TransferFrame* OpenFrame()
{
    auto* frame = new TransferFrame(wxDefaultPosition, "Quillon Ferrule Free", wxDefaultSize);
    wxTheApp->SetTopWindow(frame);
    frame->Show();
    auto* left = dynamic_cast<LeftPane*>(GetTransferApp()->GetLeftPane());
    if (left == nullptr)
        return frame;
    left->SetWarningSink([](const wxString& text) {
        std::fprintf(stderr, "unexpected warning: %s\n", static_cast<const char*>(text.utf8_str()));
    });
    const bool done =
        PumpUntil([&] { return left->GetDetectionCount() >= 1 && !left->IsDetecting(); }, 60000);
    if (!done)
        std::fprintf(stderr, "the first detection did not end\n");
    return frame;
}

void CloseFrame(TransferFrame* frame)
{
    if (frame != nullptr) {
        // A detection that is still running finishes before its pane goes.
        PumpUntil([] { return !IsDetectionRunning(); }, 60000);
        frame->Destroy();
        // Destroy only marks a top-level window; the idle pass in here deletes it.
        PumpFor(20);
    }
    // Runs for a null frame too, so the registry keeps no pointers to views that are gone.
    if (TransferApp* app = GetTransferApp()) {
        app->SetLeftPane(nullptr);
        app->SetRightPane(nullptr);
        app->SetContentView(nullptr);
    }
}

}  // namespace viewtest

int main(int argc, char** argv)
{
    // Static, so the folder outlives everything below. The variables are set before the toolkit
    // and the libraries start and read them.
    static simtest::TempDir home;
    viewtest::g_home = home.path();
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("FERRULE_LOG", (home.path() + "/ferrule.log").c_str(), 1);
    // The final 0 keeps a TMPDIR that is already set; the others are overwritten.
    setenv("TMPDIR", home.path().c_str(), 0);
    setenv("NO_AT_BRIDGE", "1", 1);
    // The file chooser keeps its settings in memory, not in a session bus.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    std::filesystem::create_directories(home.path() + "/Documents");
    ::testing::InitGoogleTest(&argc, argv);

    viewtest::g_images = new simtest::TempDir();
    viewtest::g_sample = viewtest::g_images->path() + "/sample";
    PodDeviceService* pod = nullptr;
    FerruleService* ferrule = nullptr;
    if (simtest::make_sample_image(viewtest::g_sample)) {
        viewtest::g_udid = simtest::lockdown_string(viewtest::g_sample, "UniqueDeviceID");
        auto* sim = new simtest::Simulator();
        if (sim->start({viewtest::g_sample}))
            viewtest::g_sim = sim;
        else
            delete sim;
    }
    // The personal-data library follows the socket that is current when its
    // table is created: create the tables after the simulator runs.
    pod = CreatePodDeviceService();
    ferrule = CreateFerruleService();
    InstallDeviceServices(pod, ferrule);

    wxSetAssertHandler(viewtest::PrintingAssertHandler);
    // With an instance set, wxEntryStart uses it and does not create an application of its own.
    wxApp::SetInstance(new viewtest::ViewsTestApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the GUI toolkit could not start (no display?)\n");
        return 1;
    }
    // Lesser messages would otherwise open boxes that wait for a click.
    wxLog::SetLogLevel(wxLOG_FatalError);
    // The application's own main loop never runs; Pending and Dispatch in PumpUntil work on this
    // active loop.
    auto* loop = new wxGUIEventLoop;
    wxEventLoopBase::SetActive(loop);

    const int result = RUN_ALL_TESTS();

    // Workers end first, while the loop, the toolkit and the services they may use still exist.
    StopAllWorkers(10000);
    wxEventLoopBase::SetActive(nullptr);
    delete loop;
    wxTheApp->OnExit();
    wxEntryCleanup();
    ReleaseAllSlots();
    if (viewtest::g_sim != nullptr) {
        viewtest::g_sim->stop();
        delete viewtest::g_sim;
    }
    // The tables are taken out of use before they are freed.
    InstallDeviceServices(nullptr, nullptr);
    FreePodDeviceService(pod);
    FreeFerruleService(ferrule);
    delete viewtest::g_images;
    return result;
}
