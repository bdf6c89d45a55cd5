// The export command: job from the shown page, folder, progress dialog.
#include "export_command.h"

#include "content_list.h"
#include "device_content_view.h"
#include "export_engine.h"
#include "job_control.h"
#include "left_pane.h"
#include "personal_export.h"
#include "personal_rows.h"
#include "picture_grid.h"
#include "progress_dialog.h"
#include "right_pane.h"
#include "status_bar.h"
#include "text_util.h"
#include "transfer_app.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/intl.h>

#include <functional>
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

// The dialog of the command that runs now (one at a time: the command is
// disabled while it runs), and whether the main window asked to close
// meanwhile.
struct RunningCommand {
    DhProgressDialog* dialog = nullptr;
    bool close_requested = false;
};

RunningCommand& Running()
{
    static RunningCommand running;
    return running;
}

// Runs the dialog's modal loop as the running command's. Returns false when
// the main window asked to close meanwhile: the caller then closes it once
// the dialog is gone, without touching the window's contents.
bool RunDialog(DhProgressDialog& dialog)
{
    Running().dialog = &dialog;
    Running().close_requested = false;
    dialog.ShowModal();
    Running().dialog = nullptr;
    return !Running().close_requested;
}

// The main window's close was deferred until the dialog ended; close it now.
// The toolkit destroys a top-level window on the next idle, after this
// command's callers have returned.
void CloseDeferredWindow(wxWindow* top)
{
    Running().close_requested = false;
    if (top != nullptr)
        top->Close(true);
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

bool EndExportCommandForClose()
{
    if (Running().dialog == nullptr)
        return false;
    Running().close_requested = true;
    Running().dialog->EndForClose();
    return true;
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
        job->device = device;
        return job.release();
    }
    DeviceContentView* content = right->GetContentView();
    const int page = content->GetShownInnerPage();
    job.reset(new ExportCatalogInfo());
    switch (page) {
    case DeviceContentView::kMediaPage: {
        const std::vector<const ContentRow*> rows = content->GetMediaList()->RowsToExport();
        if (rows.empty())
            return nullptr;
        job->category = rows.front()->kind;
        for (const ContentRow* row : rows)
            job->items.push_back(new ExportItemInfo(row->Path(), wxString(), row->Text(kMediaTitle)));
        break;
    }
    case DeviceContentView::kCameraRollIconsPage:
    case DeviceContentView::kPhotoIconsPage: {
        // The selected pictures, or all of them when none is selected.
        const PictureGrid* grid = page == DeviceContentView::kCameraRollIconsPage ? content->GetCameraRollIcons()
                                                                                   : content->GetPhotoIcons();
        job->category = page == DeviceContentView::kCameraRollIconsPage ? kCameraRollExportCategory
                                                                         : kPhotoExportCategory;
        for (int index : grid->IndicesToExport()) {
            const PictureIconViewData& data = grid->GetData(static_cast<size_t>(index));
            job->items.push_back(new ExportItemInfo(data.path, wxString(), data.name));
        }
        break;
    }
    case DeviceContentView::kCameraRollListPage:
    case DeviceContentView::kPhotoListPage: {
        const ContentListCtrl* list = page == DeviceContentView::kCameraRollListPage ? content->GetCameraRollList()
                                                                                      : content->GetPhotoList();
        job->category = page == DeviceContentView::kCameraRollListPage ? kCameraRollExportCategory
                                                                        : kPhotoExportCategory;
        for (const ContentRow* row : list->RowsToExport())
            job->items.push_back(new ExportItemInfo(row->Path(), wxString(), row->Text(kPictureTitle)));
        break;
    }
    default:
        return nullptr;  // personal-data pages export as documents (BuildPersonalExportJob)
    }
    if (job->items.empty())
        return nullptr;
    job->device = device;
    return job.release();
}

PersonalExportJob* BuildPersonalExportJob()
{
    RightPane* right = FindRightPane();
    if (right == nullptr || !right->IsContentShown())
        return nullptr;
    DeviceContentView* content = right->GetContentView();
    const int page = content->GetShownInnerPage();
    const ContentListCtrl* list = content->GetPersonalList(page);
    if (list == nullptr || list->RowCount() == 0 || !content->GetRecordsDevice())
        return nullptr;
    std::unique_ptr<PersonalExportJob> job(new PersonalExportJob());
    switch (page) {
    case DeviceContentView::kContactsPage:
        job->kind = PERSONAL_CONTACTS;
        break;
    case DeviceContentView::kMessagesPage:
        job->kind = PERSONAL_MESSAGES;
        break;
    case DeviceContentView::kNotesPage:
        job->kind = PERSONAL_NOTES;
        break;
    default:
        job->kind = PERSONAL_BOOKMARKS;
        break;
    }
    // Every row's record in row order, and the checked rows (all rows when
    // none is checked) as indices into them.
    const ContentListModel* model = list->GetContentModel();
    job->row_data.reserve(model->RowCount());
    for (unsigned int row = 0; row < model->RowCount(); ++row)
        job->row_data.push_back(const_cast<void*>(model->RowAt(row).row_data));
    for (unsigned int row : model->CheckedRows())
        job->selected_rows.push_back(static_cast<int>(row));
    if (job->selected_rows.empty()) {
        for (unsigned int row = 0; row < model->RowCount(); ++row)
            job->selected_rows.push_back(static_cast<int>(row));
    }
    // The records belong to the device the rows were filled from.
    job->device = content->GetRecordsDevice();
    return job.release();
}

namespace {

// Asks for the target folder ('/'-separated) and gives `job` it, a fresh
// progress record and a fresh control block. False when the person
// cancelled the chooser; the job is then left as it was.
template <typename Job>
bool PrepareJob(wxWindow* top, Job& job, wxString* folder)
{
    if (!ChooseFolder(top, folder))
        return false;
    folder->Replace("\\", "/");
    job.target_folder = *folder;
    job.progress_dialog = std::make_shared<ExportProgress>();
    job.control = std::make_shared<ExportJob>();
    return true;
}

// Runs a job under the modal progress dialog "Export": `start` starts its
// worker on the dialog's first idle event (see StartOnFirstIdle), the
// navigation pane starts no detection meanwhile, and the test hooks see the
// dialog. Returns false when the main window asked to close meanwhile: the
// window is then closed (deferred) and the caller must leave its contents
// alone.
bool RunJobDialog(wxWindow* top, const ExportProgressRef& progress, const ExportJobRef& control,
                  std::function<bool()> start, int initial_value = 0)
{
    LeftPane* left = FindLeftPane();
    if (left != nullptr)
        left->SetExportRunning(true);
    bool window_closing = false;
    {
        DhProgressDialog dialog(top, _("Export"), wxDefaultPosition, wxSize(462, 137));
        dialog.Attach(progress, control);
        if (Hooks().on_started)
            dialog.SetStartedCallback(Hooks().on_started);
        if (Hooks().on_summary)
            dialog.SetSummaryCallback(Hooks().on_summary);
        dialog.StartOnFirstIdle(std::move(start), initial_value);
        window_closing = !RunDialog(dialog);
    }
    if (window_closing) {
        CloseDeferredWindow(top);
        return false;
    }
    if (left != nullptr)
        left->SetExportRunning(false);
    return true;
}

// The personal-data export: the page's records as one HTML document, written
// by RunPersonalExport on a TaskThread under the progress dialog.
ExportCommandResult RunPersonalExportCommand(std::unique_ptr<PersonalExportJob> job)
{
    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    wxString folder;
    if (!PrepareJob(top, *job, &folder))
        return kExportFolderCancelled;
    const ExportProgressRef progress = job->progress_dialog;
    const ExportJobRef control = job->control;
    const wxString document = PersonalDocumentPath(*job);

    // The job goes to the worker when it starts; until then the holder in
    // the dialog's start function owns it (and frees it with the dialog if
    // the worker never starts).
    auto start = [holder = std::make_shared<std::unique_ptr<PersonalExportJob>>(std::move(job)), control]() {
        control->MarkRunning();
        RegisterWorker(control);
        PersonalExportJob* owned = holder->release();
        auto* worker = new TaskThread(
            [](void* argument) { RunPersonalExport(static_cast<PersonalExportJob*>(argument)); }, owned);
        if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
            delete worker;
            delete owned;
            control->Finish();
            return false;
        }
        return true;
    };
    if (!RunJobDialog(top, progress, control, std::move(start), 50))
        return kExportRan;

    const ExportOutcome outcome = progress->GetOutcome();
    if (outcome.failed == 0 && outcome.exported > 0)
        SetStatus(wxString::Format(_("Exported to %s"), document));
    else if (outcome.failed > 0)
        SetStatus(wxString::Format(_("Could not write %s"), document));
    return kExportRan;
}

}  // namespace

ExportCommandResult RunExportCommand()
{
    if (std::unique_ptr<PersonalExportJob> personal{BuildPersonalExportJob()})
        return RunPersonalExportCommand(std::move(personal));
    std::unique_ptr<ExportCatalogInfo> job(BuildExportJob());
    if (!job)
        return kExportNothing;

    wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    wxString folder;
    if (!PrepareJob(top, *job, &folder))
        return kExportFolderCancelled;
    const ExportProgressRef progress = job->progress_dialog;
    const ExportJobRef control = job->control;
    const int total = static_cast<int>(job->items.size());

    // The job goes to the worker when it starts; until then the holder in
    // the dialog's start function owns it (and frees it with the dialog if
    // the worker never starts).
    auto start = [holder = std::make_shared<std::unique_ptr<ExportCatalogInfo>>(std::move(job))]() {
        // The worker owns the job from here on, and deletes it even when it
        // never runs.
        auto* worker = new DoExportDeviceFile(holder->release());
        if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
            delete worker;
            return false;
        }
        return true;
    };
    if (!RunJobDialog(top, progress, control, std::move(start)))
        return kExportRan;

    const ExportOutcome outcome = progress->GetOutcome();
    if (outcome.exported == total && total > 0)
        SetStatus(wxString::Format(wxPLURAL("Exported %d item to %s", "Exported %d items to %s", total), total,
                                   folder));
    else
        SetStatus(wxString::Format(_("Exported %d of %d items to %s"), outcome.exported, total, folder));
    return kExportRan;
}
