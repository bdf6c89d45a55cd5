// Application start-up, the component registry and the crash report.
#include "transfer_app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <memory>

#include <wx/datetime.h>
#include <wx/debugrpt.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <unistd.h>

#include "crash_guard.h"
#include "face_table.h"
#include "paths.h"
#include "product.h"
#include "theme_images.h"
#include "transfer_frame.h"

TransferApp* GetTransferApp()
{
    return dynamic_cast<TransferApp*>(wxApp::GetInstance());
}

int CrashSelfTestRecurse(int depth);

namespace {

// The real path of the running program, read without the toolkit (the
// application object is still being built).
wxString ExecutablePath()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return wxString();
    path[n] = '\0';
    return wxString::FromUTF8(path);
}

// Makes the program fail at start in the way QFF_CRASH_SELF_TEST names, so
// that the crash report can be checked end to end: "thread" (an invalid
// write on a worker thread), "stack" (endless recursion on the main
// thread), "abort" (abort()). Any other value does nothing.
void RunCrashSelfTest()
{
    const char* kind = std::getenv("QFF_CRASH_SELF_TEST");
    if (kind == nullptr)
        return;
    if (std::strcmp(kind, "thread") == 0) {
        std::thread worker([] {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        });
        worker.join();
    } else if (std::strcmp(kind, "stack") == 0) {
        CrashSelfTestRecurse(1);
    } else if (std::strcmp(kind, "abort") == 0) {
        std::abort();
    }
}

} // namespace

// Not static and not inlined, so that the recursion stays a recursion.
__attribute__((noinline)) int CrashSelfTestRecurse(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 0)  // never: depth only grows
        return frame[0];
    return CrashSelfTestRecurse(depth + 1) + frame[0];
}

TransferApp::TransferApp()
{
    // The process's own fatal-signal handlers (alternate stack, SIGABRT
    // too) write the report through the helper program beside this one; the
    // toolkit's handler would write it inside the dying process.
    const wxString root = InstallRootFromExecutable(ExecutablePath());
    const wxString helper = root + "/bin/qff-crash-report";
    InstallCrashGuard(helper.utf8_str());
    RunCrashSelfTest();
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
