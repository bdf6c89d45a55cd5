// Installation root and user data folder. Paths use forward slashes.
#include "paths.h"

#include "product.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>

#include <sys/stat.h>
#include <cerrno>

namespace {

wxString Slashed(wxString path)
{
    path.Replace("\\", "/");
    return path;
}

// mkdir with mode 0777 (the umask applies); an existing folder is fine.
void EnsureFolder(const wxString& path)
{
    ::mkdir(path.utf8_str(), 0777);
}

}  // namespace

wxString GetProductDisplayName()
{
    wxString name = kProductIdentifier;
    name.Replace("/", " ");
    name.Replace("+", " ");
    return name;
}

wxString InstallRootFromExecutable(const wxString& executable_path)
{
    wxString path = Slashed(executable_path);
    for (int level = 0; level < 2; ++level) {
        int cut = path.Find('/', true);
        if (cut == wxNOT_FOUND)
            return wxString();
        path.Truncate(static_cast<size_t>(cut));
    }
    return path;
}

wxString GetInstallRoot()
{
    return InstallRootFromExecutable(wxStandardPaths::Get().GetExecutablePath());
}

wxString GetUserDataFolder()
{
    wxString folder = Slashed(wxStandardPaths::Get().GetDocumentsDir());
    while (folder.length() > 1 && folder.EndsWith("/"))
        folder.RemoveLast();
    folder += "/" + wxString(kMakerName) + " files";
    EnsureFolder(folder);
    folder += "/" + GetProductDisplayName();
    EnsureFolder(folder);
    return folder;
}

wxString GetLanguageFilePath() { return GetUserDataFolder() + "/language.txt"; }
wxString GetOptionFilePath() { return GetInstallRoot() + "/option.cfg"; }
wxString GetThemeArchivePath() { return GetInstallRoot() + "/Themes/default.zip"; }
wxString GetFaceFilePath() { return GetInstallRoot() + "/Themes/face.xml"; }
wxString GetLanguageFolderPath() { return GetInstallRoot() + "/Language"; }
wxString GetTemplatePath() { return GetInstallRoot() + "/template.html"; }
