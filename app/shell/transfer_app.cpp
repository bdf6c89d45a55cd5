// Application start-up, the component registry and the crash report.
#include "transfer_app.h"

#include <cstdio>
#include <memory>

#include <wx/datetime.h>
#include <wx/debugrpt.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "face_table.h"
#include "paths.h"
#include "product.h"
#include "theme_images.h"
#include "transfer_frame.h"

TransferApp* GetTransferApp()
{
    return dynamic_cast<TransferApp*>(wxApp::GetInstance());
}

TransferApp::TransferApp()
{
    wxHandleFatalExceptions(true);
}

bool TransferApp::OnInit()
{
    // Release builds report programming errors nowhere (a partial theme
    // must not open assertion dialogs); debug builds keep the checks.
    wxDISABLE_ASSERTS_IN_RELEASE_BUILD();
    if (!wxApp::OnInit())
        return false;
    RegisterThemeHandlers();
    LoadFaceFile(GetFaceFilePath());
    wxLog::SetLogLevel(wxLOG_FatalError);
    auto* frame = new TransferFrame(wxDefaultPosition, GetProductDisplayName(), wxDefaultSize);
    SetMainFrame(frame);
    frame->Show(true);
    return true;
}

wxString CrashMessage(const wxString& report_dir)
{
    wxString message = _("Application have crashed due to some unknown reasons,\n"
                         "Please email the zip crashing report file that is generated in \n%s\n to us.");
    message.Replace("%s", report_dir);
    return message;
}

bool WriteCrashReport(wxString* report_dir)
{
    std::unique_ptr<wxDebugReportCompress> report(new wxDebugReportCompress);
    report->AddAll(wxDebugReport::Context_Exception);

    const wxString work_dir = report->GetDirectory();
    const wxString stamp_path = wxFileName(work_dir, "timestamp.my").GetFullPath();
    if (std::FILE* stamp = std::fopen(stamp_path.utf8_str(), "w")) {
        const wxDateTime now = wxDateTime::Now();
        const wxString text = now.FormatISODate() + " " + now.FormatISOTime();
        std::fputs(text.utf8_str(), stamp);
        std::fclose(stamp);
    }
    // The zip goes where the person's logs are kept; its name (the working
    // folder's, with the process id and time) is new for every report. The
    // working folder in the temporary folder is removed with the report
    // object, unless it has to hold the zip because the state folder could
    // not be made.
    wxString dir = GetCrashReportFolder();
    const bool keep_work_dir = !wxFileName::DirExists(dir);
    if (keep_work_dir)
        dir = work_dir;
    report->SetCompressedFileDirectory(dir);
    report->AddFile("timestamp.my", "timestamp of this report");
    if (!report->Process())
        return false;
    // Without Reset() the report deletes its working files when destroyed.
    if (keep_work_dir)
        report->Reset();
    if (report_dir != nullptr)
        *report_dir = dir;
    return true;
}

void TransferApp::ShowCrashReport(const wxString& message, const wxString& report_dir)
{
    wxMessageBox(message, wxMessageBoxCaptionStr, wxOK);
    // Argument vector, no shell: the folder name is passed as one argument.
    const wxScopedCharBuffer dir = report_dir.utf8_str();
    const char* argv[] = {"xdg-open", dir.data(), nullptr};
    wxExecute(const_cast<char**>(argv), wxEXEC_ASYNC);
}

void TransferApp::OnFatalException()
{
    wxString dir;
    if (WriteCrashReport(&dir))
        ShowCrashReport(CrashMessage(dir), dir);
}
