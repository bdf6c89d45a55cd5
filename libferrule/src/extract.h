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

#include <cstdint>
#include <string>

namespace ferrule {

// Bounds on what one operation may write. An archive from a device can
// expand to anything (a few megabytes of gzip hold gigabytes of zeros); an
// operation that reaches a bound stops and fails.
struct ExtractLimits {
    // Real user-database archives (SQLite files) compress about 3 to 10
    // times; 200 times is far beyond them and stops a bomb early.
    uint64_t max_ratio = 200;
    // Far above the largest user databases of a phone.
    uint64_t max_bytes = uint64_t(4) << 30;
    // Left free on the file system of the target, for everything else the
    // computer does. Checked before writing starts.
    uint64_t free_space_reserve = uint64_t(256) << 20;
};

// What an operation reading archive_size bytes may write into folder:
// min(max_ratio x archive_size, max_bytes, free space - reserve). False
// when the free space of folder cannot be read or is not above the reserve.
bool OutputBudget(const std::string& folder, uint64_t archive_size, const ExtractLimits& limits,
                  uint64_t* budget);

// The bytes an unprivileged process may still write on path's file system.
bool FreeSpace(const std::string& path, uint64_t* free_bytes);

// Writes the archive's first non-folder entry to target_file (its folder is
// created when missing; an existing file is replaced). True also when the
// archive holds no file entry. An entry that would pass the output budget
// fails the operation and its partial file is removed.
bool ExtractSingle(const std::string& archive_path, const std::string& target_file, const std::string& password,
                   const ExtractLimits& limits = ExtractLimits());

// Writes every file entry below target_folder, keeping the archive's
// folders. The budget holds for all entries together. A cpio archive is
// refused before anything is written when an entry's header, name or body
// reaches beyond the file (libarchive would reserve memory for what the
// header claims).
bool ExtractAll(const std::string& password, const std::string& target_folder, const std::string& archive_path,
                const ExtractLimits& limits = ExtractLimits());

// Creates path and any missing parents with mode 0700; false when it cannot
// be created or is not a folder.
bool MakeFolders(const std::string& path);

// Creates the folders of relative ("a/b/c") below base, each 0700; false when
// a level cannot be created or is not a real folder (a symbolic link is not).
bool MakeFoldersBelow(const std::string& base, const std::string& relative);

// Removes path and everything below it without following symbolic links.
void RemoveTree(const std::string& path);

}  // namespace ferrule
