// Archive layer over libarchive; see extract.h for the format choice and the
// safety rules.
#include "extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <ftw.h>

#include "log.h"

namespace ferrule {
namespace {

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveCloser>;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string Extension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "7z";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Opens the archive as the format its extension names; null when the
// extension is unknown or the file is not such an archive.
ArchivePtr OpenArchive(const std::string& path) {
    std::string ext = Extension(path);
    ArchivePtr a(archive_read_new());
    if (!a) return nullptr;
    if (ext == "gzip") {
        archive_read_support_filter_gzip(a.get());
        archive_read_support_format_raw(a.get());
    } else if (ext == "cpio") {
        archive_read_support_filter_none(a.get());
        archive_read_support_format_cpio(a.get());
    } else {
        return nullptr;
    }
    if (archive_read_open_filename(a.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) return nullptr;
    return a;
}

bool IsRealFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string ParentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// A number of `digits` characters in `base` (8 or 16); false for any other
// character.
bool ParseField(const unsigned char* text, unsigned digits, unsigned base, uint64_t* value) {
    *value = 0;
    for (unsigned i = 0; i < digits; ++i) {
        unsigned char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (d >= base) return false;
        *value = *value * base + d;
    }
    return true;
}

uint64_t RoundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

// libarchive's cpio reader reserves memory for an entry's name as large as
// the header says before it reads the name: a forged header that claims a
// name of 2 GB makes it allocate 2 GB. The entries are walked here first,
// in the three encodings it reads the way it reads them (new ASCII
// "070701"/"070702", old ASCII "070707", old binary in either byte order);
// every name and body must lie inside the file, every header must stand
// where the previous entry ends, until the trailer or the end of the file.
// Any other start (including the afio variant) is refused.
bool CpioEntriesFit(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rbe"), fclose);
    if (!file) return false;
    const uint64_t size = FileSize(path);
    uint64_t pos = 0;
    while (pos < size) {
        unsigned char h[110];
        if (fseeko(file.get(), static_cast<off_t>(pos), SEEK_SET) != 0) return false;
        const size_t got = fread(h, 1, sizeof h, file.get());
        uint64_t header, name_size, body_size, align;
        if (got >= 6 && (memcmp(h, "070701", 6) == 0 || memcmp(h, "070702", 6) == 0)) {
            header = 110;
            align = 4;
            if (got < header || !ParseField(h + 54, 8, 16, &body_size) || !ParseField(h + 94, 8, 16, &name_size))
                return false;
        } else if (got >= 6 && memcmp(h, "070707", 6) == 0) {
            header = 76;
            align = 1;
            if (got < header || !ParseField(h + 59, 6, 8, &name_size) || !ParseField(h + 65, 11, 8, &body_size))
                return false;
        } else if (got >= 26 && ((h[0] == 0xC7 && h[1] == 0x71) || (h[0] == 0x71 && h[1] == 0xC7))) {
            const bool little = h[0] == 0xC7;
            auto word = [&](unsigned at) {
                return little ? uint64_t(h[at]) | uint64_t(h[at + 1]) << 8 : uint64_t(h[at]) << 8 | h[at + 1];
            };
            header = 26;
            align = 2;
            name_size = word(20);
            body_size = word(22) << 16 | word(24);
        } else {
            return false;
        }
        const uint64_t name_end = pos + header + name_size;
        if (name_size == 0 || name_end > size) return false;
        const uint64_t body = align == 4 ? pos + RoundUp(header + name_size, 4) : RoundUp(name_end, align);
        if (body > size || body_size > size - body) return false;
        // The trailer ends the archive; libarchive reads nothing after it.
        if (name_size == 11) {
            char name[11];
            if (fseeko(file.get(), static_cast<off_t>(pos + header), SEEK_SET) != 0 ||
                fread(name, 1, sizeof name, file.get()) != sizeof name)
                return false;
            if (memcmp(name, "TRAILER!!!", 11) == 0) return true;
        }
        pos = RoundUp(body + body_size, align);
    }
    return true;
}

// Bytes an operation has left to write.
struct Budget {
    uint64_t left;
};

// Copies the current entry's data into path (replaced, not followed),
// charging every byte and the furthest offset to budget. False on a
// damaged entry, a failed write or a spent budget; the partial file is then
// removed.
bool WriteEntry(struct archive* a, const std::string& path, Budget* budget) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return true;  // a folder already stands there: skip the entry
        unlink(path.c_str());
    }
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    auto fail = [&]() {
        unlink(path.c_str());
        return false;
    };
    const uint64_t start = budget->left;
    uint64_t end = 0;  // furthest byte of the file so far
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN || offset < 0) return fail();
        // A hole counts like data: the file's length is what is charged.
        uint64_t block_end = static_cast<uint64_t>(offset) + size;
        if (block_end > end) {
            if (block_end - end > budget->left) {
                Log("Extract: %s passed the output budget of %llu bytes\r\n", path.c_str(),
                    static_cast<unsigned long long>(start));
                return fail();
            }
            budget->left -= block_end - end;
            end = block_end;
        }
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t n = pwrite(fd.get(), p, size, offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail();
            p += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
    }
}

// The entry's path relative to the target, with "/" separators, or empty
// when it must not be written (absolute, "..", or nothing left).
std::string SafeRelativePath(const char* name) {
    if (!name || !*name || name[0] == '/') return std::string();
    std::string out;
    std::string part;
    std::string text = name;
    text += '/';
    for (char c : text) {
        if (c != '/') {
            part += c;
            continue;
        }
        if (part == "..") return std::string();
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out += part;
        }
        part.clear();
    }
    return out;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

}  // namespace

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    size_t pos = 1;
    for (;;) {
        size_t slash = path.find('/', pos);
        std::string current = path.substr(0, slash);
        if (!current.empty() && mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFoldersBelow(const std::string& base, const std::string& relative) {
    std::string current = base;
    size_t pos = 0;
    while (pos < relative.size()) {
        size_t slash = relative.find('/', pos);
        if (slash == std::string::npos) slash = relative.size();
        current += "/" + relative.substr(pos, slash - pos);
        pos = slash + 1;
        if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (!IsRealFolder(current)) return false;
    }
    return true;
}

void RemoveTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    // Read-only files go too: unlink needs only the folder's permissions.
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

bool FreeSpace(const std::string& path, uint64_t* free_bytes) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return false;
    *free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return true;
}

bool OutputBudget(const std::string& folder, uint64_t archive_size, const ExtractLimits& limits, uint64_t* budget) {
    uint64_t free_bytes = 0;
    if (!FreeSpace(folder, &free_bytes) || free_bytes <= limits.free_space_reserve) {
        Log("Extract: less than %llu bytes free in %s\r\n",
            static_cast<unsigned long long>(limits.free_space_reserve), folder.c_str());
        return false;
    }
    uint64_t by_ratio = limits.max_ratio && archive_size > UINT64_MAX / limits.max_ratio
                            ? UINT64_MAX
                            : archive_size * limits.max_ratio;
    uint64_t b = by_ratio < limits.max_bytes ? by_ratio : limits.max_bytes;
    uint64_t room = free_bytes - limits.free_space_reserve;
    *budget = b < room ? b : room;
    return true;
}

bool ExtractSingle(const std::string& archive_path, const std::string& target_file, const std::string&,
                   const ExtractLimits& limits) {
    ArchivePtr a = OpenArchive(archive_path);
    if (!a) return false;
    std::string parent = ParentOf(target_file);
    Budget budget{0};
    struct archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) return false;
        // Raw reading accepts any bytes: only a real gzip stream counts.
        if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return false;
        if (!parent.empty() && !MakeFolders(parent)) return false;
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        if (!OutputBudget(parent.empty() ? "." : parent, FileSize(archive_path), limits, &budget.left)) return false;
        return WriteEntry(a.get(), target_file, &budget);
    }
}

bool ExtractAll(const std::string&, const std::string& target_folder, const std::string& archive_path,
                const ExtractLimits& limits) {
    if (Extension(archive_path) == "cpio" && !CpioEntriesFit(archive_path)) {
        Log("ExtractAll: an entry of %s reaches beyond the archive\r\n", archive_path.c_str());
        return false;
    }
    ArchivePtr a = OpenArchive(archive_path);
    if (!a) return false;
    if (!MakeFolders(target_folder)) return false;
    Budget budget{0};
    if (!OutputBudget(target_folder, FileSize(archive_path), limits, &budget.left)) return false;
    struct archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return true;
        if (r < ARCHIVE_WARN) return false;
        // Only regular files are written; folders appear with their files.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
            archive_entry_symlink(entry))
            continue;
        std::string relative = SafeRelativePath(archive_entry_pathname(entry));
        if (relative.empty()) continue;
        std::string target = target_folder + "/" + relative;
        size_t slash = relative.rfind('/');
        if (slash != std::string::npos && !MakeFoldersBelow(target_folder, relative.substr(0, slash)))
            continue;  // a file or link stands where a folder should be
        if (!WriteEntry(a.get(), target, &budget)) return false;
    }
}

}  // namespace ferrule
