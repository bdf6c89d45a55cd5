// qff-crash-report: started by the fatal-signal handler of the program (see
// crash_guard.h) as
//   qff-crash-report --record-fd R --done-fd N
// It reads the crash record from fd R (to its end), copies the memory map of
// the process that crashed (its parent, which waits), writes the report zip
// into the crash report folder and closes fd N so that the parent may end. Then it tells the person where the report is: in a message box
// followed by the folder opened in the file manager when a display is
// there, else on standard error. Exit status 0 when the zip was written,
// 1 when not (then nothing is shown), 2 for a wrong command line.
#include "crash_report.h"
#include "language.h"
#include "paths.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reads at most `limit` bytes of `fd` and closes it.
std::string ReadSmall(int fd, size_t limit)
{
    std::string text;
    if (fd < 0)
        return text;
    char buffer[8192];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// Reads at most `limit` bytes of a file ("" when it cannot be read).
std::string ReadSmallFile(const std::string& path, size_t limit)
{
    return ReadSmall(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW), limit);
}

bool HasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

void ApplyStoredLanguage(LanguageLocale& locale)
{
    locale.Apply(ReadStoredLanguage());
}

// Shows the message box, then opens the folder; ends at once.
class CrashMessageApp : public wxApp {
public:
    explicit CrashMessageApp(const wxString& folder) : folder_(folder) {}

    bool OnInit() override
    {
        shown = true;
        LanguageLocale locale;
        ApplyStoredLanguage(locale);
        wxMessageBox(CrashMessage(folder_), wxMessageBoxCaptionStr, wxOK);
        // Argument vector, no shell: the folder name is passed as one argument.
        const wxScopedCharBuffer dir = folder_.utf8_str();
        const char* argv[] = {"xdg-open", dir.data(), nullptr};
        wxExecute(const_cast<char**>(argv), wxEXEC_ASYNC);
        return false;
    }

    static bool shown;

private:
    wxString folder_;
};

bool CrashMessageApp::shown = false;

int Usage()
{
    std::fputs("usage: qff-crash-report --record-fd R [--done-fd N]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int record_fd = -1;
    int done_fd = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--record-fd") == 0 && i + 1 < argc)
            record_fd = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--done-fd") == 0 && i + 1 < argc)
            done_fd = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (record_fd < 0)
        return Usage();

    // A record is a few kilobytes; anything far larger is not one of ours.
    const std::string record = ReadSmall(record_fd, 1 << 20);
    // The parent is the process that crashed, waiting for us.
    const std::string maps =
        done_fd >= 0 ? ReadSmallFile("/proc/" + std::to_string(::getppid()) + "/maps", 8 << 20) : std::string();
    std::string zip;
    wxString folder;
    if (!record.empty()) {
        folder = GetCrashReportFolder();
        zip = WriteCrashZip(std::string(folder.utf8_str()), record, maps);
        if (zip.empty()) {
            // No state folder (read-only home, say): the temporary folder.
            const char* temp = std::getenv("TMPDIR");
            folder = wxString::FromUTF8(temp != nullptr && *temp == '/' ? temp : "/tmp");
            zip = WriteCrashZip(std::string(folder.utf8_str()), record, maps);
        }
    }
    if (done_fd >= 0)
        ::close(done_fd);
    if (zip.empty())
        return 1;

    if (HasDisplay()) {
        wxApp::SetInstance(new CrashMessageApp(folder));
        wxEntry(argc, argv);
    }
    if (!CrashMessageApp::shown) {
        wxInitializer initializer;
        wxString message = CrashMessage(folder);
        if (initializer.IsOk()) {
            LanguageLocale locale;
            ApplyStoredLanguage(locale);
            message = CrashMessage(folder);
        }
        std::fprintf(stderr, "%s\n", static_cast<const char*>(message.utf8_str()));
    }
    return 0;
}
