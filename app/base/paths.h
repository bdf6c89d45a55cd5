// Where the program finds its read-only resources (the installation root) and
// where it keeps the person's files. The person's files follow the XDG base
// directories, each under one folder named kUserFolderName:
//   configuration ("language.txt")          $XDG_CONFIG_HOME, default ~/.config
//   per-device caches and thumbnails        $XDG_CACHE_HOME,  default ~/.cache
//   logs and crash reports                  $XDG_STATE_HOME,  default ~/.local/state
// An XDG variable that is unset, empty or not an absolute path is ignored,
// as the XDG base-directory rules ask. The home folder is $HOME when that is an
// absolute path, else the home folder of the password database.
//
// Every path returned uses forward slashes and has no trailing slash. The
// folder functions read the environment anew on every call, create the
// missing levels of their folder with mode 0700 (the umask applies) and
// return the path even when creation fails; a file inside it then fails to
// open and each user reacts as it must. Callable from any thread while
// nobody changes the environment.
#pragma once

#include <wx/string.h>

// Name of the program's folder under each base folder.
constexpr const char kUserFolderName[] = "quillon-ferrule-free";

// The folder above the folder that holds `executable_path`: backslashes become
// slashes, then the path is cut at its last '/' twice. A path with fewer
// separators gives an empty string.
wxString InstallRootFromExecutable(const wxString& executable_path);

// The installation root of the running program, from the executable's real
// path as the system reports it (not from argv[0], which may be a bare name
// found through PATH).
wxString GetInstallRoot();

// <config>/quillon-ferrule-free: the person's settings.
wxString GetConfigFolder();

// <cache>/quillon-ferrule-free: what can be rebuilt from the device (working
// copies of device databases, thumbnails), one folder per device.
wxString GetCacheFolder();

// <state>/quillon-ferrule-free: logs and crash reports.
wxString GetStateFolder();

// The person's documents folder, where the folder chooser of an export
// starts: XDG_DOCUMENTS_DIR of <config>/user-dirs.dirs (the file that
// `xdg-user-dir DOCUMENTS` reads; "$HOME/..." or an absolute path, the last
// such line counts), else ~/Documents. Created (0700) when missing.
wxString GetDocumentsFolder();

// The folder of the per-device caches: GetCacheFolder().
wxString GetUserDataFolder();

// GetStateFolder() + "/crash-reports", created (0700) when missing.
wxString GetCrashReportFolder();

wxString GetLanguageFilePath();   // GetConfigFolder() + "/language.txt"
wxString GetOptionFilePath();     // installation root + "/option.cfg"
wxString GetThemeArchivePath();   // installation root + "/Themes/default.zip"
wxString GetFaceFilePath();       // installation root + "/Themes/face.xml"
wxString GetLanguageFolderPath(); // installation root + "/Language"
wxString GetTemplatePath();       // installation root + "/template.html"
