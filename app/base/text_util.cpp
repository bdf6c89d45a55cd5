// Text helpers: folder join, file-name cleaning, size/duration text, UTF-8.
#include "text_util.h"

#include <wx/filename.h>


// Stateless helpers that turn names, byte counts, durations and UTF-8 into the text the program
// shows or stores.
wxString JoinFolder(const wxString& folder, const wxString& name)
{
    if (folder.EndsWith("/") || folder.EndsWith("\\"))
        return folder + name;
    return folder + wxFileName::GetPathSeparator() + name;
}

void CleanFileName(wxString& name)
{
    static const wxChar kForbidden[] = wxT("\\/:*?\"<>|");
    for (auto it = name.begin(); it != name.end(); ++it) {
        if (wxStrchr(kForbidden, static_cast<wxChar>(*it)) != nullptr)
            *it = '_';
    }
}

wxString SizeText(uint64_t bytes)
{
    const uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    if (bytes >= kGB)
        return wxString::Format("%.2fGB", static_cast<double>(bytes) / static_cast<double>(kGB));
    if (bytes >= kMB)
        return wxString::Format("%.2fMB", static_cast<double>(bytes) / static_cast<double>(kMB));
    // Everything from 1 byte to just under 1 MiB lands here, so 512 bytes read "0.50KB" and a
    // single byte "0.00KB"; only zero reaches the last line.
    if (bytes > 0)
        return wxString::Format("%.2fKB", static_cast<double>(bytes) / static_cast<double>(kKB));
    return wxString::Format("%dKB", 0);
}

wxString DurationText(uint64_t milliseconds)
{
    const uint64_t s = milliseconds / 1000;
    const uint64_t h = s / 3600;
    // For 3725999 ms, s is 3725, h is 1, m is (3725 - 3600) / 60 = 2 and r is 5; the odd 999 ms
    // are dropped.
    const uint64_t m = (s - 3600 * h) / 60;
    const uint64_t r = s % 60;
    return wxString::Format("%llu:%llu:%llu", static_cast<unsigned long long>(h),
                            static_cast<unsigned long long>(m), static_cast<unsigned long long>(r));
}

wxString WxFromUtf8(const char* utf8)
{
    if (utf8 == nullptr || *utf8 == '\0')
        return wxString();
    // FromUTF8 answers invalid input with an empty string. Empty input has already returned, so an
    // empty result here can only mean failed decoding.
    wxString text = wxString::FromUTF8(utf8);
    if (text.empty())
        text = wxString::From8BitData(utf8);
    return text;
}

std::string ToUtf8(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}
