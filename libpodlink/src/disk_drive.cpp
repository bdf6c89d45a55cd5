// The drive side of the disk-mode backend (see disk_mode.h): safe path
// resolution below a mount point, and the mount table with its removable
// entries.
#include "disk_mode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace podlink {
namespace disk {
namespace {

// The mount table is a few kilobytes; a file this large is not one.
const uint64_t kMaxMountTableBytes = 16u * 1024 * 1024;

bool equal_ignoring_ascii_case(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

// The name of an entry of folder `dir` equal to `name` ignoring ASCII case
// (the smallest in byte order when several are), or "" when none is.
std::string find_entry_ignoring_case(int dir, const std::string& name)
{
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::string();
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return std::string();
    }
    ::rewinddir(stream);
    std::string found;
    while (struct dirent* entry = ::readdir(stream)) {
        if (!equal_ignoring_ascii_case(name, entry->d_name))
            continue;
        if (found.empty() || std::strcmp(entry->d_name, found.c_str()) < 0)
            found = entry->d_name;
    }
    ::closedir(stream);
    return found;
}

// Opens one component below `dir`: a folder for reading when it is one (or
// must be, for an inner component), a regular file read-only when it is the
// last component. Links, FIFOs, sockets and devices are refused; the O_PATH
// probe looks at the entry without opening it, so a FIFO never blocks and a
// device is never opened. `missing` tells whether the entry does not exist
// at all (rather than being refused).
UniqueFd open_component(int dir, const std::string& name, bool last, struct stat& st, bool& missing)
{
    UniqueFd probe(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    missing = !probe && errno == ENOENT;
    if (!probe)
        return UniqueFd();
    struct stat seen;
    if (::fstat(probe.get(), &seen) != 0)
        return UniqueFd();
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    if (S_ISDIR(seen.st_mode))
        flags |= O_DIRECTORY;
    else if (last && S_ISREG(seen.st_mode))
        flags |= O_NONBLOCK;
    else
        return UniqueFd();
    UniqueFd opened(::openat(dir, name.c_str(), flags));
    if (!opened || ::fstat(opened.get(), &st) != 0)
        return UniqueFd();
    // The entry must still be what the probe saw.
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
        (st.st_mode & S_IFMT) != (seen.st_mode & S_IFMT))
        return UniqueFd();
    if (S_ISREG(st.st_mode)) {
        // Regular files ignore O_NONBLOCK; clear it all the same so reads
        // behave as ordinary blocking reads.
        const int status = ::fcntl(opened.get(), F_GETFL);
        if (status >= 0)
            ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK);
    }
    return opened;
}

std::string decode_mount_field(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool read_whole(const char* path, std::string& out, uint64_t max_bytes)
{
    out.clear();
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (out.size() + static_cast<size_t>(got) > max_bytes)
            return false;
        out.append(buffer, static_cast<size_t>(got));
    }
}

// The first character of a sysfs attribute file, or 0.
char sysfs_flag(const std::string& path)
{
    std::string text;
    if (!read_whole(path.c_str(), text, 64) || text.empty())
        return 0;
    return text[0];
}

bool under_folder(const std::string& path, const char* folder)
{
    const size_t n = std::strlen(folder);
    return path.size() > n + 1 && path.compare(0, n, folder) == 0 && path[n] == '/';
}

}  // namespace

bool split_drive_path(const std::string& path, std::vector<std::string>& parts)
{
    parts.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

UniqueFd open_on_drive(const std::string& mount_point, const std::string& path, struct stat& st)
{
    std::vector<std::string> parts;
    if (mount_point.empty() || !split_drive_path(path, parts))
        return UniqueFd();
    UniqueFd current(::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current || ::fstat(current.get(), &st) != 0)
        return UniqueFd();
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        bool missing = false;
        UniqueFd next = open_component(current.get(), parts[i], last, st, missing);
        if (!next && missing) {
            const std::string other = find_entry_ignoring_case(current.get(), parts[i]);
            if (!other.empty() && other != parts[i])
                next = open_component(current.get(), other, last, st, missing);
        }
        if (!next)
            return UniqueFd();
        current = std::move(next);
    }
    return current;
}

bool read_drive_file(const std::string& mount_point, const std::string& path, std::string& out,
                     uint64_t max_bytes)
{
    out.clear();
    struct stat st;
    UniqueFd fd = open_on_drive(mount_point, path, st);
    if (!fd || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_bytes)
        return false;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            out.clear();
            return false;
        }
        if (got == 0)
            return true;
        if (out.size() + static_cast<size_t>(got) > max_bytes) {
            out.clear();
            return false;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
}

std::vector<MountEntry> parse_mount_table(const std::string& text)
{
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field)
            f.push_back(field);
        if (f.size() < 7)
            continue;
        const auto dash = std::find(f.begin() + 6, f.end(), "-");
        if (dash == f.end() || dash + 1 == f.end())
            continue;
        unsigned major = 0, minor = 0;
        char tail = 0;
        if (std::sscanf(f[2].c_str(), "%u:%u%c", &major, &minor, &tail) != 2)
            continue;
        MountEntry entry;
        entry.major = major;
        entry.minor = minor;
        entry.mount_point = decode_mount_field(f[4]);
        entry.fs_type = decode_mount_field(*(dash + 1));
        if (entry.mount_point.empty() || entry.mount_point[0] != '/' ||
            entry.mount_point.find('\0') != std::string::npos)
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool read_mount_table(std::vector<MountEntry>& entries, bool& replaced)
{
    entries.clear();
    const char* custom = std::getenv("QFF_MOUNTINFO");
    replaced = custom && *custom;
    std::string text;
    if (!read_whole(replaced ? custom : "/proc/self/mountinfo", text, kMaxMountTableBytes))
        return false;
    entries = parse_mount_table(text);
    return true;
}

bool is_removable_mount(const MountEntry& entry, bool replaced)
{
    if (replaced)
        return true;
    if (under_folder(entry.mount_point, "/media") || under_folder(entry.mount_point, "/run/media"))
        return true;
    if (entry.major == 0)
        return false;  // no block device behind it (tmpfs, network, FUSE)
    char node[64];
    std::snprintf(node, sizeof node, "/sys/dev/block/%u:%u", entry.major, entry.minor);
    char flag = sysfs_flag(std::string(node) + "/removable");
    if (flag == 0)
        flag = sysfs_flag(std::string(node) + "/../removable");  // a partition: its whole disk
    return flag == '1';
}

std::vector<MountEntry> removable_mounts()
{
    std::vector<MountEntry> table;
    bool replaced = false;
    std::vector<MountEntry> out;
    if (!read_mount_table(table, replaced))
        return out;
    std::set<std::string> seen;
    for (MountEntry& entry : table) {
        if (!is_removable_mount(entry, replaced) || !seen.insert(entry.mount_point).second)
            continue;
        out.push_back(std::move(entry));
    }
    return out;
}

bool holds_ipod(const std::string& mount_point)
{
    struct stat st;
    UniqueFd control = open_on_drive(mount_point, "/iPod_Control", st);
    if (!control || !S_ISDIR(st.st_mode))
        return false;
    return parse_drive_database(mount_point) != nullptr;
}

void append_drive_devices(plist_t devices)
{
    for (const MountEntry& entry : removable_mounts()) {
        if (!holds_ipod(entry.mount_point))
            continue;
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "type", plist_new_string("path"));
        plist_dict_set_item(item, "value", plist_new_string(entry.mount_point.c_str()));
        plist_array_append_item(devices, item);
    }
}

uint64_t removable_mount_stamp()
{
    std::vector<MountEntry> table;
    bool replaced = false;
    if (!read_mount_table(table, replaced))
        return 0;
    // FNV-1a over the removable entries: device numbers and mount point.
    uint64_t hash = 1469598103934665603ull;
    auto add = [&hash](const std::string& bytes) {
        for (unsigned char c : bytes) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
    };
    for (const MountEntry& entry : table) {
        if (!is_removable_mount(entry, replaced))
            continue;
        add(std::to_string(entry.major) + ":" + std::to_string(entry.minor) + " ");
        add(entry.mount_point);
        add(std::string(1, '\0'));
    }
    return hash == 0 ? 1 : hash;
}

}  // namespace disk
}  // namespace podlink
