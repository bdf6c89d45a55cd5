/*
 * Registers a global googletest environment that brings up wxWidgets before the first test and
 * shuts it down after the last, and gives tests functions to inject mouse events and drain queues.
 * SendMouse runs the window's handlers before it returns, while work they post or defer waits for
 * PumpEvents. PumpEvents goes through wxTheApp, so it needs the environment to be set up.
 */
#include "gui_env.h"

#include <cstdio>

#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/log.h>

namespace {

void PrintingAssertHandler(const wxString& file, int line, const wxString& func, const wxString& cond,
                           const wxString& msg)
{
    std::fprintf(stderr, "assert %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
}

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gui-test";
        static char* argv[] = {name, nullptr};
        wxSetAssertHandler(PrintingAssertHandler);
        if (wxApp::GetInstance() == nullptr)
            wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under xvfb-run";
        ASSERT_TRUE(wxTheApp->CallOnInit());
        wxLog::SetLogLevel(wxLOG_FatalError);
        // Pending() and Dispatch() work only with an active loop.
        loop_ = new wxGUIEventLoop;
        wxEventLoopBase::SetActive(loop_);
    }
    void TearDown() override
    {
        // Deactivate the loop before deleting it, so wx holds no pointer to freed memory, and do
        // both while the toolkit is still up.
        wxEventLoopBase::SetActive(nullptr);
        delete loop_;
        wxEntryCleanup();
    }

private:
    wxGUIEventLoop* loop_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

} // namespace

void SendMouse(wxWindow* window, wxEventType type, const wxPoint& where, bool left_down)
{
    wxMouseEvent event(type);
    event.SetEventObject(window);
    event.SetId(window->GetId());
    event.SetPosition(where);
    event.m_leftDown = left_down;
    window->GetEventHandler()->ProcessEvent(event);
}

void PumpEvents()
{
    // Idle handlers can queue events for the next pass; the fixed count ends the rounds even if
    // idle work keeps asking for more.
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessIdle();
    }
}

ClickCounter::ClickCounter(wxWindow* parent)
{
    parent->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) {
        ++count;
        last_id = event.GetId();
    });
}
