// Small text helpers shared by the windows and the device model: folder
// joining, file-name cleaning, size and duration text, UTF-8 conversion.
// All are pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <wx/string.h>

// folder + name when the folder ends with '/' or '\', else
// folder + the platform separator + name.
wxString JoinFolder(const wxString& folder, const wxString& name);

// Replaces, in place, each of \ / : * ? " < > | by '_'.
void CleanFileName(wxString& name);

// "%.2fGB" / "%.2fMB" / "%.2fKB" of a byte count (1024-based); 0 gives "0KB".
wxString SizeText(uint64_t bytes);

// "h:m:s" of a duration in milliseconds, without leading zeros ("1:2:5").
wxString DurationText(uint64_t milliseconds);

// A wxString of UTF-8 text; null gives an empty string, and invalid UTF-8
// is read as Latin-1 rather than dropped.
wxString WxFromUtf8(const char* utf8);

// UTF-8 bytes of a wxString, for the library boundaries.
std::string ToUtf8(const wxString& text);
