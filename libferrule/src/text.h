// Text helpers: the library keeps device text as UTF-16 (std::u16string) and
// converts to UTF-8 only at its edges (record fields, file paths, SQLite).
// Invalid UTF-8 bytes become U+FFFD; unpaired surrogates likewise.
#pragma once

#include <string>

namespace ferrule {

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);

// ASCII-only case folding, as the device's message names are ASCII.
bool EqualsNoCase(const std::u16string& a, const char* b);

}  // namespace ferrule
