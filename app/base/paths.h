// Where the program finds its read-only resources (the installation root) and
// where it keeps per-user data. Every path returned uses forward slashes and
// has no trailing slash. Callable from any thread (no shared state).
#pragma once

#include <wx/string.h>

// The folder above the folder that holds `executable_path`: backslashes become
// slashes, then the path is cut at its last '/' twice. A path with fewer
// separators gives an empty string.
wxString InstallRootFromExecutable(const wxString& executable_path);

// The installation root of the running program, from the executable's real
// path as the system reports it (not from argv[0], which may be a bare name
// found through PATH).
wxString GetInstallRoot();

// <documents>/Quillon files/Quillon Ferrule Free, where <documents> is the
// user's documents folder reported by wxStandardPaths. Both levels are
// created (mode 0777 before the umask) when missing, on every call; the path
// is returned even when creation fails.
wxString GetUserDataFolder();

wxString GetLanguageFilePath();   // user data folder + "/language.txt"
wxString GetOptionFilePath();     // installation root + "/option.cfg"
wxString GetThemeArchivePath();   // installation root + "/Themes/default.zip"
wxString GetFaceFilePath();       // installation root + "/Themes/face.xml"
wxString GetLanguageFolderPath(); // installation root + "/Language"
wxString GetTemplatePath();       // installation root + "/template.html"
