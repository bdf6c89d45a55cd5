// Files that appear complete or not at all: the data is written under a
// hidden temporary name in the target folder and renamed onto its final name
// only when complete, so a reader (or the person) never finds a partial file
// under the final name, and a document being replaced stays as it was until
// its successor is whole. Used by the file export and the HTML export.
#pragma once

#include <string>

// Creates a new empty file "<folder>/.<prefix>-XXXXXX" (mode 0644) and
// returns its path, or "" when it cannot be created. `folder` and the result
// are UTF-8 paths.
std::string CreateTempFileIn(const std::string& folder, const char* prefix);

// Folder part of a UTF-8 path ("." when it has none).
std::string FolderOf(const std::string& path);

// Renames `temp` onto `target` (replacing it). On failure removes `temp`
// and returns false; `target` is then as it was.
bool CommitTempFile(const std::string& temp, const std::string& target);
