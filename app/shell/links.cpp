// Browser launching by argument vector.
#include "links.h"

#include <wx/utils.h>

#include <string>

namespace {

// Built on first use, so it exists whenever a caller asks. While it is empty, OpenLinkInBrowser
// starts the real process.
std::function<bool(const std::vector<wxString>&)>& Launcher()
{
    static std::function<bool(const std::vector<wxString>&)> launcher;
    return launcher;
}

bool ExecuteVector(const std::vector<wxString>& argv)
{
    std::vector<std::string> storage;
    for (const wxString& argument : argv)
        storage.push_back(std::string(argument.utf8_str()));
    // Pointers are taken only after storage has stopped growing, since another push_back could
    // move the strings and leave them dangling.
    std::vector<char*> pointers;
    for (std::string& argument : storage)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    return wxExecute(pointers.data(), wxEXEC_ASYNC) > 0;
}

}  // namespace

bool IsOpenableLink(const wxString& url)
{
    const wxString lower = url.Lower();
    if (!lower.StartsWith("https://") && !lower.StartsWith("http://"))
        return false;
    for (wxUniChar c : url) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

bool OpenLinkInBrowser(const wxString& url)
{
    if (!IsOpenableLink(url))
        return false;
    const std::vector<wxString> argv = {"xdg-open", url};
    if (Launcher())
        return Launcher()(argv);
    return ExecuteVector(argv);
}

void SetLinkLauncher(std::function<bool(const std::vector<wxString>&)> launcher)
{
    Launcher() = std::move(launcher);
}
