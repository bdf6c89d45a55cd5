// Product identity: the fixed names and version of the program. Compile-time
// constants; the display name is derived from the identifier.
#pragma once

#include <wx/string.h>

// Identifier of the product; every '/' and '+' becomes a space in the
// display name.
constexpr const char kProductIdentifier[] = "Quillon+Ferrule+Free";
constexpr const char kMakerName[] = "Quillon";
constexpr const char kProgramVersion[] = "1.0.17";

// "Quillon Ferrule Free": frame title, about box and update check. (The
// person's folders use kUserFolderName of paths.h instead.)
wxString GetProductDisplayName();
