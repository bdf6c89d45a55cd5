// Crash report zip from a crash record; the crash message.
#include "crash_report.h"

#include <wx/intl.h>

#include <zip.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

// Turns the text of a crash record and of a memory map into a report zip, and builds the message
// that points to its folder. WriteCrashZip drives the work: it takes time and pid from the record
// for the names, has the stack addresses annotated through the parsed mappings, then adds the
// texts as entries. The functions share no state and report failure through empty or zero results.
wxString CrashMessage(const wxString& report_dir)
{
    wxString message = _("Application have crashed due to some unknown reasons,\n"
                         "Please email the zip crashing report file that is generated in \n%s\n to us.");
    // Plain replacement rather than formatting, so a percent sign in the folder name or the
    // translation is harmless.
    message.Replace("%s", report_dir);
    return message;
}

namespace {

std::vector<CrashMapping> ParseMaps(const std::string& maps)
{
    std::vector<CrashMapping> result;
    std::istringstream in(maps);
    std::string line;
    while (std::getline(in, line)) {
        CrashMapping mapping;
        unsigned long long start = 0, end = 0, offset = 0;
        char perms[8] = {0};
        int path_at = -1;
        // Suppressed fields and %n do not count, so 4 means range, permissions and offset were
        // read. The blank before %n skips the padding, leaving path_at at the path's first
        // character; taking the rest of the line keeps paths with spaces whole.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %n", &start, &end, perms, &offset, &path_at) < 4)
            continue;
        mapping.start = start;
        mapping.end = end;
        mapping.offset = offset;
        if (path_at > 0 && static_cast<size_t>(path_at) < line.size())
            mapping.file = line.substr(static_cast<size_t>(path_at));
        result.push_back(mapping);
    }
    return result;
}

// The value after "<key>: " on a line of the record, or "".
std::string RecordValue(const std::string& record, const char* key)
{
    const std::string prefix = std::string(key) + ": ";
    std::istringstream in(record);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    }
    return std::string();
}

struct ZipCloser {
    void operator()(zip_t* archive) const
    {
        if (archive != nullptr)
            zip_discard(archive);
    }
};

// On success the archive owns the source; after a failed add it is still ours to free.
bool AddEntry(zip_t* archive, const char* name, const std::string& text)
{
    // libzip reads the buffer at zip_close(); the caller keeps `text` alive.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    if (source == nullptr)
        return false;
    if (zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        return false;
    }
    return true;
}

} // namespace

std::string AnnotateCrashRecord(const std::string& record, const std::string& maps)
{
    const std::vector<CrashMapping> mappings = ParseMaps(maps);
    std::istringstream in(record);
    std::string line, result;
    bool in_stack = false;
    while (std::getline(in, line)) {
        result += line;
        unsigned long long address = 0;
        // The flag is set at the bottom of the loop, so matching begins on the line after
        // "stack:".
        if (in_stack && std::sscanf(line.c_str(), "0x%llx", &address) == 1) {
            for (const CrashMapping& mapping : mappings) {
                if (address >= mapping.start && address < mapping.end) {
                    char offset[32];
                    // Gives the position in the file, not in memory: address 0x5010 in a mapping
                    // that starts at 0x5000 with file offset 0x2000 yields +0x2010.
                    std::snprintf(offset, sizeof offset, "+0x%llx", address - mapping.start + mapping.offset);
                    result += "  " + (mapping.file.empty() ? std::string("[anonymous]") : mapping.file) + offset;
                    break;
                }
            }
        }
        if (line == "stack:")
            in_stack = true;
        result += '\n';
    }
    return result;
}

std::time_t CrashRecordTime(const std::string& record)
{
    // A missing or non-numeric value parses as 0, which WriteCrashZip replaces with the current
    // time.
    return static_cast<std::time_t>(std::strtoll(RecordValue(record, "time").c_str(), nullptr, 10));
}

long CrashRecordPid(const std::string& record)
{
    return std::strtol(RecordValue(record, "pid").c_str(), nullptr, 10);
}

std::string WriteCrashZip(const std::string& folder, const std::string& record, const std::string& maps)
{
    std::time_t when = CrashRecordTime(record);
    if (when == 0)
        when = std::time(nullptr);
    struct tm local;
    localtime_r(&when, &local);
    char stamp[32], name_time[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(name_time, sizeof name_time, "%Y%m%d-%H%M%S", &local);
    const std::string timestamp = stamp;
    const std::string annotated = AnnotateCrashRecord(record, maps);

    const std::string base = folder + "/crash-" + name_time + "-" + std::to_string(CrashRecordPid(record));
    // A name already taken moves on to the next suffix: base.zip, base-1.zip, up to base-99.zip.
    // Any other open error gives up at once.
    for (int n = 0; n < 100; ++n) {
        const std::string path = base + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".zip";
        int error = 0;
        // libzip writes the archive under a temporary name in the same
        // folder and renames it when zip_close() succeeds.
        std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
        if (!archive) {
            if (error == ZIP_ER_EXISTS)
                continue;
            return std::string();
        }
        // An early return here discards the archive, so no zip appears. The entry texts are
        // declared outside the loop and outlive zip_close().
        if (!AddEntry(archive.get(), "timestamp.my", timestamp) || !AddEntry(archive.get(), "crash.txt", annotated) ||
            (!maps.empty() && !AddEntry(archive.get(), "maps.txt", maps)))
            return std::string();
        if (zip_close(archive.get()) != 0)
            return std::string();
        // A successful zip_close() has freed the archive, so the deleter must not see it again;
        // after a failed one it still has to be discarded.
        archive.release();
        return path;
    }
    return std::string();
}
