// The environment of the view suites (see views_gui_env.h).
#include "views_gui_env.h"

#include "theme_images.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace viewtest {
namespace {

int g_asserts = 0;

// Counts and prints the failure, then returns, so the run goes on past a failed toolkit assertion
// and AssertCount() reports it afterwards.
void PrintingAssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                           const wxString& msg)
{
    ++g_asserts;
    std::fprintf(stderr, "assert %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
}

class ViewEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxSetAssertHandler(PrintingAssertHandler);
        // Messages less severe than a fatal error are dropped, since a GUI program's default log
        // target could show them in a dialog that waits for a click.
        wxLog::SetLogLevel(wxLOG_FatalError);
        RegisterThemeHandlers();
        SetThemeArchivePath(QFF_THEME_ARCHIVE);
        // Pending() and Dispatch() work only with an active loop.
        loop_ = new wxGUIEventLoop;
        wxEventLoopBase::SetActive(loop_);
    }
    void TearDown() override
    {
        // The loop is deactivated before it is deleted, so the toolkit is not left with a pointer
        // to a dead loop.
        wxEventLoopBase::SetActive(nullptr);
        delete loop_;
    }

private:
    wxGUIEventLoop* loop_ = nullptr;
};

// Runs during static initialisation, before the tests start; the test framework takes ownership of
// the environment and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ViewEnvironment);

void PumpOnce()
{
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Pumping comes before both checks, so even a timeout of 0 gives one full pass and one
        // look at the condition.
        PumpOnce();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

wxFrame* MakeFrame(int width, int height)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "view test");
    frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    frame->SetClientSize(width, height);
    frame->Show();
    // A window system may apply the size later. The result is ignored: after 3 seconds the frame
    // is returned whatever its size.
    PumpUntil([frame, width, height] { return frame->GetClientSize() == wxSize(width, height); }, 3000);
    return frame;
}

int AssertCount()
{
    return g_asserts;
}

}  // namespace viewtest
