// The crash report written from a crash record (see crash_guard.h) by the
// helper program qff-crash-report, outside the process that crashed.
//
// The report is one zip in GetCrashReportFolder() named
// "crash-<YYYYMMDD>-<HHMMSS>-<pid>.zip" (local time of the crash) holding:
//   timestamp.my  "<YYYY-MM-DD> <HH:MM:SS>", the local time of the crash, no
//                 line end
//   crash.txt     the crash record, each stack address followed by the
//                 mapped file it lies in and its offset there
//                 ("0x...  /usr/bin/quillon-ferrule-free+0x1a2b")
//   maps.txt      the crashed process's memory map (when it could be read)
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <ctime>
#include <string>

// The crash message naming `report_dir`, in the current language.
wxString CrashMessage(const wxString& report_dir);

// One mapping of a memory map ("/proc/<pid>/maps" line).
struct CrashMapping {
    uint64_t start = 0, end = 0, offset = 0;
    std::string file;  // empty for anonymous memory
};

// The crash record with every stack address of its "stack:" section
// annotated from `maps` (the text of a memory map); lines that are no
// address stay as they are. Never fails.
std::string AnnotateCrashRecord(const std::string& record, const std::string& maps);

// The "time:" value of a record (seconds since the epoch), or 0.
std::time_t CrashRecordTime(const std::string& record);
// The "pid:" value of a record, or 0.
long CrashRecordPid(const std::string& record);

// Writes the report zip for `record` (and the memory map `maps`, may be
// empty) into `folder`; the zip is created under a temporary name and put in
// place when complete. Returns the zip's path, "" on failure (nothing is
// left behind then).
std::string WriteCrashZip(const std::string& folder, const std::string& record, const std::string& maps);
