// The application object of the shell tests: a TransferApp that shows no
// frame on start and records the crash report instead of showing it.
#include "shell_env.h"

#include <cstdio>
#include <unistd.h>

#include "theme_images.h"

TestTransferApp::TestTransferApp() = default;

bool TestTransferApp::OnInit()
{
    RegisterThemeHandlers();
    return true;
}

void TestTransferApp::ShowCrashReport(const wxString& message, const wxString& report_dir)
{
    if (!crash_note_path.empty()) {
        if (std::FILE* note = std::fopen(crash_note_path.utf8_str(), "w")) {
            std::fputs(report_dir.utf8_str(), note);
            std::fputs("\n", note);
            std::fputs(message.utf8_str(), note);
            std::fclose(note);
        }
    }
}

namespace {
// Installed before the toolkit environment starts (static initialisation).
struct InstallApp {
    InstallApp() { wxApp::SetInstance(new TestTransferApp); }
} install_app;
} // namespace
