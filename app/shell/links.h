// Opening the program's web links (help, support, home and social pages)
// in the desktop's browser: xdg-open is started with the address as one
// argument of an argument vector, never through a shell. Only http and
// https addresses are opened; anything else (an empty entry of option.cfg,
// a text that could pass for an option) is refused. GUI thread.
#pragma once

#include <wx/string.h>

#include <functional>
#include <vector>

// True when `url` would be opened.
bool IsOpenableLink(const wxString& url);

// Starts the browser on `url`; false when the address was refused or the
// launcher could not be started.
bool OpenLinkInBrowser(const wxString& url);

// Replaces the launcher (tests record the argument vector instead of
// starting a program); an empty function restores xdg-open.
void SetLinkLauncher(std::function<bool(const std::vector<wxString>& argv)> launcher);
