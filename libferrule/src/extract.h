// The archive layer for the file-relay archive: gzip to one file, then a cpio
// archive into a folder tree. Built on libarchive; the format is chosen by
// the archive's extension: ".gzip" is one gzip stream, ".cpio" a cpio
// archive; any other extension is refused.
//
// Safety: extraction writes only regular files and folders, only below the
// target. Entries with an absolute path or a ".." component, links, and
// special files are skipped. Existing files in the way are replaced, never
// followed through a symbolic link. A damaged archive ends the operation
// with false, after the entries already written.
#pragma once

#include <string>

namespace ferrule {

// Writes the archive's first non-folder entry to target_file (its folder is
// created when missing; an existing file is replaced). True also when the
// archive holds no file entry.
bool ExtractSingle(const std::string& archive_path, const std::string& target_file, const std::string& password);

// Writes every file entry below target_folder, keeping the archive's folders.
bool ExtractAll(const std::string& password, const std::string& target_folder, const std::string& archive_path);

// Creates path and any missing parents with mode 0700; false when it cannot
// be created or is not a folder.
bool MakeFolders(const std::string& path);

// Creates the folders of relative ("a/b/c") below base, each 0700; false when
// a level cannot be created or is not a real folder (a symbolic link is not).
bool MakeFoldersBelow(const std::string& base, const std::string& relative);

// Removes path and everything below it without following symbolic links.
void RemoveTree(const std::string& path);

}  // namespace ferrule
