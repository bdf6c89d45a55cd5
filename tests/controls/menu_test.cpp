// The menu bar with real pointer input (XTest under Xvfb): one open menu
// follows the pointer onto the neighbouring button, stays open when the
// pointer leaves the bar, and a press on its own button closes it for good.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "gui_env.h"
#include "zl_menu_bar.h"

namespace {

wxBitmap Solid(int width, int height, const wxColour& colour)
{
    wxBitmap bitmap(width, height);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    return bitmap;
}

wxMenu* MenuWith(int id, const char* label)
{
    auto* menu = new wxMenu;
    menu->Append(id, label);
    return menu;
}

// Runs steps one after another from a timer, which keeps firing inside the
// nested loops of open popup menus. A step runs once its condition holds;
// `ticks` counts the timer ticks spent waiting for the current step.
struct Step {
    std::function<bool(int ticks)> ready;
    std::function<void()> act;
};

class Script : public wxTimer {
public:
    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {}
    void Notify() override
    {
        if (next_ >= steps_.size())
            return;
        if (!steps_[next_].ready(++ticks_))
            return;
        ticks_ = 0;
        steps_[next_++].act();
        if (next_ >= steps_.size())
            Stop();
    }
    bool Done() const { return next_ >= steps_.size(); }
    size_t StepsRun() const { return next_; }

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    int ticks_ = 0;
};

TEST(MenuBarPointer, OpenMenuFollowsThePointerAndItsOwnButtonClosesIt)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "menus", wxPoint(50, 50), wxSize(500, 300));
    auto* bar = new ZLMenuBar(new wxBitmap(Solid(8, 16, *wxBLACK)), frame, wxPoint(0, 0));
    bar->AddMenu(235, MenuWith(1, "Quit"), "File", *wxWHITE, *wxRED);
    bar->AddMenu(236, MenuWith(2, "Export"), "Edit", *wxWHITE, *wxRED);
    frame->Show();
    frame->Raise();
    PumpEvents();
    wxMilliSleep(200);
    PumpEvents();

    ZlMenuButton* file = bar->GetButtons()[0];
    EXPECT_EQ(file->GetLabel(), "File");
    EXPECT_EQ(bar->GetButtons()[1]->GetLabel(), "Edit");
    ZlMenuButton* edit = bar->GetButtons()[1];
    const wxPoint on_file = file->GetScreenPosition() + wxPoint(5, 5);
    const wxPoint on_edit = edit->GetScreenPosition() + wxPoint(5, 5);
    const wxPoint off_bar = frame->GetScreenPosition() + wxPoint(450, 250);

    wxUIActionSimulator pointer;
    std::vector<int> open_ids;
    auto record = [&] { open_ids.push_back(bar->GetOpenMenuId()); };
    auto open_is = [&](int id) { return [&, id](int) { return bar->GetOpenMenuId() == id; }; };
    auto after = [](int ticks) { return [ticks](int waited) { return waited >= ticks; }; };
    Script script({
        {open_is(235), [&] { record(); pointer.MouseMove(on_edit); }},   // File open
        {open_is(236), [&] { record(); pointer.MouseMove(off_bar); }},   // Edit follows
        {after(8), [&] { record(); pointer.MouseMove(on_edit); }},       // still Edit
        {after(2), [&] { pointer.MouseDown(); }},                        // press Edit again
        {after(1), [&] { pointer.MouseUp(); }},
        {open_is(-1), [&] { record(); }},                                // closed
        {after(8), [&] { record(); }},                                   // not reopened
    });

    pointer.MouseMove(on_file);
    PumpEvents();
    script.Start(40);
    pointer.MouseClick();
    const wxLongLong deadline = wxGetLocalTimeMillis() + 8000;
    while (!script.Done() && wxGetLocalTimeMillis() < deadline) {
        PumpEvents();
        wxMilliSleep(10);
    }
    // Leave no menu open before the frame goes away.
    if (bar->GetOpenMenuId() != -1)
        pointer.Char(WXK_ESCAPE);
    PumpEvents();
    frame->Destroy();
    PumpEvents();

    if (script.StepsRun() == 0)
        GTEST_SKIP() << "the X server did not open the menu on a synthetic press";
    ASSERT_TRUE(script.Done()) << "the pointer script stopped before step " << script.StepsRun();
    ASSERT_EQ(5u, open_ids.size());
    EXPECT_EQ(235, open_ids[0]);
    EXPECT_EQ(236, open_ids[1]);
    EXPECT_EQ(236, open_ids[2]);
    EXPECT_EQ(-1, open_ids[3]);
    EXPECT_EQ(-1, open_ids[4]);
}

} // namespace
