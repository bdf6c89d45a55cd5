// Builds small portable-ASCII ("odc") cpio archives, optionally gzip-
// compressed, for the archive and file-relay tests. Entries can be
// anything a hostile device might send: absolute paths, "..", links,
// device nodes.
#pragma once

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace ferrule_test {

class CpioBuilder {
public:
    // mode includes the file type bits (S_IFREG | 0644, S_IFLNK | 0777, ...);
    // for a symbolic link data is the target.
    CpioBuilder& add(const std::string& name, unsigned mode, const std::string& data = "") {
        char head[80];
        snprintf(head, sizeof head, "070707%06o%06o%06o%06o%06o%06o%06o%011lo%06o%011lo", 0u, ++ino_ & 0777777u,
                 mode & 0777777u, 0u, 0u, 1u, 0u, 0ul, static_cast<unsigned>(name.size() + 1),
                 static_cast<unsigned long>(data.size()));
        bytes_.append(head, 76);
        bytes_.append(name.c_str(), name.size() + 1);
        bytes_ += data;
        return *this;
    }
    CpioBuilder& file(const std::string& name, const std::string& data) { return add(name, S_IFREG | 0644, data); }
    CpioBuilder& folder(const std::string& name) { return add(name, S_IFDIR | 0755); }
    std::string cpio() const {
        CpioBuilder copy = *this;
        copy.add("TRAILER!!!", 0);
        return copy.bytes_;
    }
    std::string gzip() const { return Gzip(cpio()); }

    static std::string Gzip(const std::string& raw) {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        std::string out(deflateBound(&z, raw.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    }

private:
    std::string bytes_;
    unsigned ino_ = 0;
};

inline bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace ferrule_test
