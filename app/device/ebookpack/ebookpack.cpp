// EPUB packing on libzip: "mimetype" first and stored, the rest deflated.
#include "ebookpack.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Packs a folder in two phases: it first lists the files and queues one libzip source per entry,
// then zip_close reads those sources and writes the archive. The folder must therefore stay
// unchanged until the call returns. The archive handle is held by a guard, so a return before the
// successful close discards the queued entries and leaves the target alone.
constexpr char kMimetype[] = "application/epub+zip";

struct ZipDiscard {
    void operator()(zip_t* archive) const
    {
        if (archive != nullptr)
            zip_discard(archive);
    }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

// Regular files below `root`, as relative '/'-separated paths, sorted. Links
// are neither followed nor listed.
bool ListFiles(const fs::path& root, std::vector<std::string>& files)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec)
        return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            return false;
        // With root "/a/book", the file "/a/book/OEBPS/ch1.xhtml" is listed as "OEBPS/ch1.xhtml",
        // which later serves as its entry name.
        if (fs::is_regular_file(status))
            files.push_back(it->path().lexically_relative(root).generic_u8string());
    }
    // Directory iteration has no defined order; sorting makes the entry order repeatable.
    std::sort(files.begin(), files.end());
    return true;
}

bool ReadFile(const fs::path& path, std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool AddMimetype(zip_t* archive, const std::string& content)
{
    // libzip copies the buffer only at close time; keep it alive in a
    // malloc block that libzip frees.
    void* buffer = std::malloc(content.size() ? content.size() : 1);
    if (buffer == nullptr)
        return false;
    std::memcpy(buffer, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(archive, buffer, content.size(), 1);
    // The source owns the buffer only once it exists, so this path frees it by hand.
    if (source == nullptr) {
        std::free(buffer);
        return false;
    }
    zip_int64_t index = zip_file_add(archive, "mimetype", source, ZIP_FL_ENC_UTF_8);
    // A failed add leaves the source with the caller; freeing it also frees the buffer, so
    // std::free here would free it twice.
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
}

}  // namespace

extern "C" int EbookPackFolder(const char* folder, const char* target)
{
    if (folder == nullptr || target == nullptr)
        return -1;
    const fs::path root = fs::u8path(folder);
    std::error_code ec;
    // symlink_status does not follow links, so a folder path naming a symbolic link is refused, as
    // is a missing one.
    if (!fs::is_directory(fs::symlink_status(root, ec)))
        return -1;

    std::vector<std::string> files;
    if (!ListFiles(root, files))
        return -1;

    std::string mimetype = kMimetype;
    if (std::find(files.begin(), files.end(), "mimetype") != files.end()) {
        if (!ReadFile(root / "mimetype", mimetype))
            return -1;
    }

    int error = 0;
    // ZIP_TRUNCATE: libzip writes a temporary file beside the target and
    // renames it over the target in zip_close, so a failure keeps the old one.
    ZipHandle archive(zip_open(target, ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive)
        return -1;
    if (!AddMimetype(archive.get(), mimetype))
        return -1;

    for (const std::string& name : files) {
        // Already added as the first entry; adding the same name again would fail and abort the
        // pack.
        if (name == "mimetype")
            continue;
        const std::string path = (root / fs::u8path(name)).u8string();
        zip_source_t* source = zip_source_file(archive.get(), path.c_str(), 0, -1);
        if (source == nullptr)
            return -1;
        zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return -1;
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            return -1;
    }

    if (zip_close(archive.get()) != 0)
        return -1;
    // A successful zip_close has freed the archive, so the guard must let go of it; after a failed
    // close the guard still has to discard it.
    archive.release();
    return 0;
}
