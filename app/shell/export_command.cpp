// The export command: job from the shown page, folder, progress dialog.
#include "export_command.h"

#include "content_list.h"
#include "device_content_view.h"
#include "export_engine.h"
#include "left_pane.h"
#include "progress_dialog.h"
#include "right_pane.h"
#include "status_bar.h"
#include "text_util.h"
#include "transfer_app.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/intl.h>

#include <memory>

namespace {

ExportCommandHooks& Hooks()
{
    static ExportCommandHooks hooks;
    return hooks;
}

LeftPane* FindLeftPane()
{
    TransferApp* app = GetTransferApp();
    return app != nullptr ? dynamic_cast<LeftPane*>(app->GetLeftPane()) : nullptr;
}

RightPane* FindRightPane()
{
    TransferApp* app = GetTransferApp();
    return app != nullptr ? dynamic_cast<RightPane*>(app->GetRightPane()) : nullptr;
}

bool ChooseFolder(wxWindow* parent, wxString* folder)
{
    if (Hooks().choose_folder)
        return Hooks().choose_folder(parent, folder);
    wxDirDialog chooser(parent, _("Select export folder"), wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    chooser.CentreOnParent();
    if (chooser.ShowModal() != wxID_OK)
        return false;
    *folder = chooser.GetPath();
    return true;
}

void SetStatus(const wxString& text)
{
    TransferApp* app = GetTransferApp();
    if (app != nullptr && app->GetStatusBar() != nullptr)
        app->GetStatusBar()->SetText(text);
}

}  // namespace

void SetExportCommandHooks(ExportCommandHooks hooks)
{
    Hooks() = std::move(hooks);
}

ExportCatalogInfo* BuildExportJob()
{
    LeftPane* left = FindLeftPane();
    RightPane* right = FindRightPane();
    if (left == nullptr || right == nullptr || !left->GetShownDevice())
        return nullptr;
    const DeviceSlotRef device = left->GetShownDevice();

    std::unique_ptr<ExportCatalogInfo> job;
    if (!right->IsContentShown()) {
        // From the summary (or any page without a list): the whole music list.
        job.reset(MakeMediaListJob(kMusicExportCategory, device->music));
        if (!job)
            return nullptr;
    } else {
        DeviceContentView* content = right->GetContentView();
        if (content->GetShownInnerPage() != DeviceContentView::kMediaPage)
            return nullptr;  // the other pages list nothing yet
        const std::vector<const ContentRow*> rows = content->GetMediaList()->RowsToExport();
        if (rows.empty())
            return nullptr;
        job.reset(new ExportCatalogInfo());
        job->category = rows.front()->kind;
        for (const ContentRow* row : rows)
            job->items.push_back(new ExportItemInfo(row->Path(), wxString(), row->Text(kMediaTitle)));
    }
    job->device = device;
    return job.release();
}

ExportCommandResult RunExportCommand()
{
    std::unique_ptr<ExportCatalogInfo> job(BuildExportJob());
    if (!job)
        return kExportNothing;

    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    wxString folder;
    if (!ChooseFolder(top, &folder))
        return kExportFolderCancelled;
    folder.Replace("\\", "/");
    job->target_folder = folder;

    auto progress = std::make_shared<ExportProgress>();
    auto control = std::make_shared<ExportJob>();
    job->progress_dialog = progress;
    job->control = control;
    const int total = static_cast<int>(job->items.size());

    LeftPane* left = FindLeftPane();
    if (left != nullptr)
        left->SetExportRunning(true);
    {
        DhProgressDialog dialog(top, _("Export"), wxDefaultPosition, wxSize(462, 137));
        dialog.Attach(progress, control);
        if (Hooks().on_started)
            dialog.SetStartedCallback(Hooks().on_started);
        if (Hooks().on_summary)
            dialog.SetSummaryCallback(Hooks().on_summary);
        // The job goes to the worker when it starts; until then the holder
        // owns it (and frees it if the dialog never starts the worker).
        auto holder = std::make_shared<std::unique_ptr<ExportCatalogInfo>>(std::move(job));
        dialog.StartOnFirstIdle([holder]() {
            // The worker owns the job from here on, and deletes it even
            // when it never runs.
            auto* worker = new DoExportDeviceFile(holder->release());
            if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
                delete worker;
                return false;
            }
            return true;
        });
        dialog.ShowModal();
    }
    if (left != nullptr)
        left->SetExportRunning(false);

    const ExportOutcome outcome = progress->GetOutcome();
    if (outcome.exported == total && total > 0)
        SetStatus(wxString::Format(wxPLURAL("Exported %d item to %s", "Exported %d items to %s", total), total,
                                   folder));
    else
        SetStatus(wxString::Format(_("Exported %d of %d items to %s"), outcome.exported, total, folder));
    return kExportRan;
}
