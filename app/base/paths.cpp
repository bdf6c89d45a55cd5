// Installation root and the person's folders (XDG base directories and the
// documents folder of xdg-user-dirs). Paths use forward slashes.
#include "paths.h"

#include "product.h"

#include <wx/stdpaths.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Creates `path` and its missing parents, each with mode 0700; an existing
// folder is left as it is. Returns false when the folder does not exist
// afterwards.
bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    if (errno != ENOENT)
        return false;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    if (!MakeFolders(path.substr(0, slash)))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// An absolute path in UTF-8 (the program keeps paths as UTF-8 text).
bool IsUsablePath(const char* path)
{
    return path != nullptr && path[0] == '/' && !wxString::FromUTF8(path).empty();
}

// $HOME when it is an absolute path, else the password database's entry.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (IsUsablePath(home))
        return WithoutTrailingSlashes(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        IsUsablePath(found->pw_dir))
        return WithoutTrailingSlashes(found->pw_dir);
    return "/";
}

// Home folder + "/" + `relative`, without a doubled slash for the root.
std::string UnderHome(const std::string& relative)
{
    std::string home = HomeFolder();
    if (home == "/")
        home.clear();
    return home + "/" + relative;
}

// The value of the XDG variable `name` when it is an absolute path, else
// home + "/" + `fallback`.
std::string BaseFolder(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    if (IsUsablePath(value))
        return WithoutTrailingSlashes(value);
    return UnderHome(fallback);
}

wxString ProgramFolder(const char* variable, const char* fallback)
{
    std::string base = BaseFolder(variable, fallback);
    if (base == "/")
        base.clear();
    const std::string folder = base + "/" + kUserFolderName;
    MakeFolders(folder);
    return wxString::FromUTF8(folder.c_str());
}

// XDG_DOCUMENTS_DIR of a user-dirs.dirs file: lines of the form
//   XDG_DOCUMENTS_DIR="$HOME/Documents"   or   XDG_DOCUMENTS_DIR="/abs/path"
// with blanks allowed around the name and the '=', '\' escaping the next
// character inside the quotes, '#' starting a comment line. Other forms are
// skipped, as xdg-user-dir does; the last valid line counts. Empty when none.
std::string DocumentsFromUserDirs(const std::string& file, const std::string& home)
{
    std::ifstream in(file, std::ios::binary);
    std::string line, found;
    const std::string key = "XDG_DOCUMENTS_DIR";
    while (std::getline(in, line)) {
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line.compare(p, key.size(), key) != 0)
            continue;
        p = line.find_first_not_of(" \t", p + key.size());
        if (p == std::string::npos || line[p] != '=')
            continue;
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || line[p] != '"')
            continue;
        ++p;
        std::string value;
        bool closed = false;
        for (; p < line.size(); ++p) {
            if (line[p] == '"') {
                closed = true;
                break;
            }
            if (line[p] == '\\' && p + 1 < line.size())
                ++p;
            value += line[p];
        }
        if (!closed)
            continue;
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            found = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            found = value;
    }
    return found.empty() ? found : WithoutTrailingSlashes(found);
}

wxString Slashed(wxString path)
{
    path.Replace("\\", "/");
    return path;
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

wxString GetConfigFolder() { return ProgramFolder("XDG_CONFIG_HOME", ".config"); }
wxString GetCacheFolder() { return ProgramFolder("XDG_CACHE_HOME", ".cache"); }
wxString GetStateFolder() { return ProgramFolder("XDG_STATE_HOME", ".local/state"); }

wxString GetDocumentsFolder()
{
    std::string home = HomeFolder();
    if (home == "/")
        home.clear();
    std::string folder = DocumentsFromUserDirs(BaseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs", home);
    if (!IsUsablePath(folder.c_str()))
        folder = home + "/Documents";
    MakeFolders(folder);
    return wxString::FromUTF8(folder.c_str());
}

wxString GetUserDataFolder() { return GetCacheFolder(); }

wxString GetCrashReportFolder()
{
    const wxString folder = GetStateFolder() + "/crash-reports";
    MakeFolders(std::string(folder.utf8_str()));
    return folder;
}

wxString GetLanguageFilePath() { return GetConfigFolder() + "/language.txt"; }
wxString GetOptionFilePath() { return GetInstallRoot() + "/option.cfg"; }
wxString GetThemeArchivePath() { return GetInstallRoot() + "/Themes/default.zip"; }
wxString GetFaceFilePath() { return GetInstallRoot() + "/Themes/face.xml"; }
wxString GetLanguageFolderPath() { return GetInstallRoot() + "/Language"; }
wxString GetTemplatePath() { return GetInstallRoot() + "/template.html"; }
