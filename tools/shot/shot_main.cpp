// qff-shot PAGE [max|min]: starts the program's main window like the program
// does (service tables, theme, first detection), waits for the first
// detection to end, opens PAGE and prints "ready" once it has been drawn.
// The caller takes the picture and ends the process. Warnings go to
// standard error instead of message boxes.
//
// Pages: nodevice (whatever shows without a device), summary, music,
// checked (music with rows checked), filter (music filtered by a genre),
// search, listview, movies, books, playlists, voicememos, camera-roll (the
// icons once every thumbnail is in, one picture selected), photos,
// camera-roll-list, contacts, messages (the first conversation), notes,
// bookmarks, about, progress, export (the end summary of an export that
// missed items).
#include "about_dialog.h"
#include "content_list.h"
#include "device_content_view.h"
#include "ferrule.h"
#include "filter_list.h"
#include "left_pane.h"
#include "picture_grid.h"
#include "podlink.h"
#include "progress_dialog.h"
#include "right_pane.h"
#include "theme_images.h"
#include "tool_bar.h"
#include "transfer_app.h"
#include "transfer_frame.h"

#include <wx/cmdline.h>
#include <wx/srchctrl.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Runs the real application with its start-up extended, and drives it by two timers. poll_ waits
// for the first detection to finish, then OpenPage brings up the requested page, and ready_
// reports once the page has had time to settle. Everything happens in timer events on the GUI
// thread, so the window goes on painting between the steps.
class ShotApp : public TransferApp {
public:
    void OnInitCmdLine(wxCmdLineParser& parser) override
    {
        // The base class adds its own options first; page and size are positional, so their order
        // here decides which is which.
        TransferApp::OnInitCmdLine(parser);
        parser.AddParam("page", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
        parser.AddParam("size", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
    }

    bool OnCmdLineParsed(wxCmdLineParser& parser) override
    {
        if (parser.GetParamCount() > 0)
            page_ = parser.GetParam(0);
        // Any second word other than "min" leaves the window maximised, as does leaving it out.
        if (parser.GetParamCount() > 1)
            maximise_ = parser.GetParam(1) != "min";
        return TransferApp::OnCmdLineParsed(parser);
    }

    bool OnInit() override
    {
        pod_ = CreatePodDeviceService();
        ferrule_ = CreateFerruleService();
        // The services have to be in place before the base OnInit, which builds the window and
        // starts the detection that uses them.
        InstallDeviceServices(pod_, ferrule_);
        if (!TransferApp::OnInit())
            return false;
        if (auto* left = dynamic_cast<LeftPane*>(GetLeftPane())) {
            left->SetWarningSink([](const wxString& text) {
                std::fprintf(stderr, "warning: %s\n", static_cast<const char*>(text.utf8_str()));
            });
        }
        // Done before polling starts, so the page is opened and laid out at its final size.
        if (maximise_)
            GetMainFrame()->Maximize(true);
        poll_.Bind(wxEVT_TIMER, &ShotApp::OnPoll, this);
        poll_.Start(100);
        return true;
    }

    int OnExit() override
    {
        // The order matters: slots are released while the services still exist, then the installed
        // pointers are cleared, and only then are the objects freed.
        ReleaseAllSlots();
        InstallDeviceServices(nullptr, nullptr);
        FreePodDeviceService(pod_);
        FreeFerruleService(ferrule_);
        return TransferApp::OnExit();
    }

private:
    void OnPoll(wxTimerEvent&)
    {
        auto* left = dynamic_cast<LeftPane*>(GetLeftPane());
        // IsDetecting alone is not enough, as it is also false before the first detection has
        // begun; the count shows that one has taken place.
        if (left == nullptr || left->GetDetectionCount() < 1 || left->IsDetecting())
            return;
        // Stopped first so that the page is opened just once.
        poll_.Stop();
        OpenPage(left);
        ready_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            // Picture pages wait until every thumbnail has been reported.
            if (!PicturesIn()) {
                // Checks again every 200 ms. If the last thumbnail arrives 1.1 s after the page
                // was opened, the checks at 0.8 s and 1.0 s fail and "ready" comes at about 1.2 s.
                ready_.StartOnce(200);
                return;
            }
            std::printf("ready\n");
            // Standard output is fully buffered when it goes to a pipe, and this process keeps
            // running, so without the flush the caller would wait for a line still in the buffer.
            std::fflush(stdout);
        });
        // A fixed delay gives pages without pictures time to load and paint before the first
        // check.
        ready_.StartOnce(800);
    }

    // True when no visible picture grid is still waiting for a thumbnail. An empty grid counts as
    // complete, and so does a window without the expected right pane, so neither holds back
    // "ready".
    bool PicturesIn()
    {
        auto* right = dynamic_cast<RightPane*>(GetRightPane());
        if (right == nullptr)
            return true;
        DeviceContentView* content = right->GetContentView();
        for (PictureGrid* grid : {content->GetCameraRollIcons(), content->GetPhotoIcons()}) {
            // Hidden grids are skipped, as their pictures do not appear in the shot.
            if (!grid->IsShownOnScreen())
                continue;
            for (size_t i = 0; i < grid->GetCount(); ++i) {
                if (!grid->GetData(i).loaded)
                    return false;
            }
        }
        return true;
    }

    // Selects the category first and then sets up the state that the page needs within it. A name
    // that matches nothing, including the default "summary", leaves the window as detection left
    // it.
    void OpenPage(LeftPane* left)
    {
        auto* right = dynamic_cast<RightPane*>(GetRightPane());
        DeviceContentView* content = right != nullptr ? right->GetContentView() : nullptr;
        // These five pages are all views of the music list and differ only in the steps further
        // down.
        const bool media = page_ == "music" || page_ == "checked" || page_ == "filter" || page_ == "search" ||
                           page_ == "listview";
        if (media)
            left->SelectCategory(kNavMusic);
        if (page_ == "movies")
            left->SelectCategory(kNavMovies);
        if (page_ == "books")
            left->SelectCategory(kNavBooks);
        if (page_ == "playlists")
            left->SelectCategory(kNavPlaylists);
        if (page_ == "voicememos")
            left->SelectCategory(kNavVoiceMemos);
        if (page_ == "camera-roll" || page_ == "camera-roll-list")
            left->SelectCategory(kNavCameraRoll);
        if (page_ == "photos")
            left->SelectCategory(kNavPhotos);
        if (page_ == "contacts")
            left->SelectCategory(kNavContacts);
        if (page_ == "messages")
            left->SelectCategory(kNavMessages);
        if (page_ == "notes")
            left->SelectCategory(kNavNotes);
        if (page_ == "bookmarks")
            left->SelectCategory(kNavSafari);
        if (content == nullptr)
            return;
        // Index 1 is the second picture, so at least two are needed; with fewer the page is shown
        // without a selection.
        if (page_ == "camera-roll" && content->GetCameraRollIcons()->GetCount() > 1) {
            content->GetCameraRollIcons()->Select(1, true);
            content->GetCameraRollIcons()->SetCurrent(1);
            content->UpdateSelectionSummary();
        }
        if (page_ == "camera-roll-list")
            content->ShowListView();
        ContentListCtrl* list = content->GetMediaList();
        // Checks the first and third rows and selects the second, so that checked and selected
        // rows can be told apart in the picture. Row index 2 needs at least three rows.
        if (page_ == "checked" && list->RowCount() >= 3) {
            for (unsigned int row : {0u, 2u})
                list->GetContentModel()->SetChecked(row, true);
            list->Refresh();
            list->Select(list->GetContentModel()->GetItem(1));
            content->UpdateSelectionSummary();
        }
        // Picks the second row of the genre list and needs it to exist. The notifying call is used
        // so that the media list follows the choice.
        if (page_ == "filter" && content->GetGenreFilterList()->RowCount() > 1)
            content->GetGenreFilterList()->SelectRowAndNotify(1);
        // SetValue sends a text event just as typing does, so the search runs through its usual
        // handler.
        if (page_ == "search")
            GetToolBar()->GetSearchBox()->SetValue("ro");
        if (page_ == "listview")
            content->ShowListView();
        if (page_ == "about") {
            about_ = new AboutDialog();
            const wxBitmap background = ThemeBitmap("image/dialog/info_bg.png");
            about_->CreateDialog(background, nullptr, wxID_ANY, _("About"), wxDefaultPosition,
                                 background.IsOk() ? background.GetSize() : wxDefaultSize,
                                 wxBORDER_NONE | wxFRAME_SHAPED);
            // Shown modeless: a modal dialog would not return from here, and ready_ would not be
            // started.
            about_->Show();
            about_->Raise();
        }
        // Both pages show invented progress on an empty job, so no export has to run.
        if (page_ == "progress" || page_ == "export") {
            auto progress = std::make_shared<ExportProgress>();
            progress_ = new DhProgressDialog(GetMainFrame(), _("Export"));
            progress_->Attach(progress, std::make_shared<ExportJob>());
            progress->SetProgressText(wxString::Format(_("Exporting %d of %d items"), 3, 11) + ": Harbor Lights");
            progress->SetProgressValue(40);
            progress_->RefreshFromProgress();
            progress_->Show();
            if (page_ == "export") {
                ExportOutcome outcome;
                outcome.exported = 8;
                outcome.failed = 2;
                outcome.skipped = 1;
                // The figures agree with each other: 8 exported, 2 failed and 1 skipped make the
                // 11 items named above, and the three entries here account for the failed and
                // skipped ones.
                outcome.missed = {{"Harbor Lights", EXPORT_FAILURE_DISK_FULL},
                                  {"Sea Stories", EXPORT_FAILURE_READ},
                                  {"Road Trip Mix", EXPORT_FAILURE_CANCELLED}};
                // The outcome is stored before the end is announced, so it is there when the
                // dialog handles the event.
                progress->SetOutcome(outcome);
                progress->QueueExportDone();
            }
        }
    }

    wxString page_ = "summary";
    bool maximise_ = true;
    // Both services are created in OnInit and freed in OnExit; these pointers are the owners, and
    // the installed ones only refer to them.
    PodDeviceService* pod_ = nullptr;
    FerruleService* ferrule_ = nullptr;
    wxTimer poll_;
    wxTimer ready_;
    AboutDialog* about_ = nullptr;
    DhProgressDialog* progress_ = nullptr;
};

}  // namespace

wxIMPLEMENT_APP(ShotApp);
