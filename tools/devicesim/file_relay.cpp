// com.apple.mobile.file_relay: one request {Sources: [...]} answered with
// {Status: "Acknowledged"}, then the raw gzip-compressed cpio archive of the
// requested sources until the device closes the connection.
//
// Only the source "UserDatabases" is offered; its archive holds the files of
// the image's personal/UserDatabases/ under their device paths (for example
// var/mobile/Library/SMS/sms.db), in the portable ASCII ("odc") cpio format
// with folder entries. When personal/UserDatabases.cpio.gz exists it is sent
// byte for byte instead, so tests can serve damaged or hostile archives.
// device.plist "FileRelayDenied" true refuses every request with
// {Error: "PermissionDenied"}, as devices on system 8 and later do.
#include "service.h"

#include <dirent.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace devicesim {
namespace {

bool send_dict(Stream& stream, const char* key, const char* value) {
    plist_t reply = plist_new_dict();
    plist_dict_set_item(reply, key, plist_new_string(value));
    bool ok = write_plist_message(stream, reply);
    plist_free(reply);
    return ok;
}

bool behaviour_true(const Device& device, const char* key) {
    plist_t node = device.behaviour(key);
    uint8_t b = 0;
    if (node && plist_get_node_type(node) == PLIST_BOOLEAN) plist_get_bool_val(node, &b);
    return b != 0;
}

// gzip stream writer over the service connection.
class GzipOut {
public:
    explicit GzipOut(Stream& stream) : stream_(stream) {
        ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~GzipOut() { deflateEnd(&z_); }
    bool write(const void* data, size_t n) { return ok_ && pump(data, n, Z_NO_FLUSH); }
    bool finish() { return ok_ && pump(nullptr, 0, Z_FINISH); }

private:
    bool pump(const void* data, size_t n, int flush) {
        z_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        z_.avail_in = static_cast<uInt>(n);
        unsigned char out[16384];
        for (;;) {
            z_.next_out = out;
            z_.avail_out = sizeof out;
            int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) return ok_ = false;
            size_t have = sizeof out - z_.avail_out;
            if (have && !stream_.write_all(out, have)) return ok_ = false;
            if (flush == Z_FINISH ? r == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out != 0) return true;
        }
    }

    Stream& stream_;
    z_stream z_{};
    bool ok_ = false;
};

// One odc header: fixed-width octal fields, then the name and its NUL.
bool cpio_header(GzipOut& out, const std::string& name, unsigned mode, unsigned long long size,
                 unsigned long ino, long mtime) {
    char head[80];
    snprintf(head, sizeof head, "070707%06o%06lo%06o%06o%06o%06o%06o%011lo%06o%011llo", 0u, ino & 0777777ul,
             mode & 0777777u, 0u, 0u, 1u, 0u, static_cast<unsigned long>(mtime) & 077777777777ul,
             static_cast<unsigned>(name.size() + 1), size);
    return out.write(head, 76) && out.write(name.c_str(), name.size() + 1);
}

bool add_tree(GzipOut& out, const std::string& dir, const std::string& prefix, unsigned long* ino) {
    DIR* d = opendir(dir.c_str());
    if (!d) return true;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string path = dir + "/" + n;
        std::string name = prefix.empty() ? n : prefix + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!cpio_header(out, name, S_IFDIR | 0755, 0, ++*ino, st.st_mtime)) return false;
            if (!add_tree(out, path, name, ino)) return false;
        } else if (S_ISREG(st.st_mode)) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            bool ok = cpio_header(out, name, S_IFREG | 0644, static_cast<unsigned long long>(st.st_size), ++*ino,
                                  st.st_mtime);
            char buf[65536];
            off_t left = st.st_size;
            while (ok && left > 0) {
                ssize_t n2 = read(fd, buf, static_cast<size_t>(std::min<off_t>(left, sizeof buf)));
                if (n2 <= 0) {
                    // The file shrank: pad so the archive stays well-formed.
                    memset(buf, 0, sizeof buf);
                    n2 = static_cast<ssize_t>(std::min<off_t>(left, sizeof buf));
                }
                ok = out.write(buf, static_cast<size_t>(n2));
                left -= n2;
            }
            close(fd);
            if (!ok) return false;
        }
    }
    return true;
}

bool send_file(Stream& stream, const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        if (!stream.write_all(buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// True when request is {Sources: [...]} naming only sources this device has.
bool valid_sources(plist_t request) {
    if (plist_get_node_type(request) != PLIST_DICT) return false;
    plist_t sources = plist_dict_get_item(request, "Sources");
    if (!sources || plist_get_node_type(sources) != PLIST_ARRAY || plist_array_get_size(sources) == 0) return false;
    for (uint32_t i = 0; i < plist_array_get_size(sources); ++i) {
        plist_t s = plist_array_get_item(sources, i);
        if (plist_get_node_type(s) != PLIST_STRING) return false;
        char* v = nullptr;
        plist_get_string_val(s, &v);
        bool known = v && strcmp(v, "UserDatabases") == 0;
        free(v);
        if (!known) return false;
    }
    return true;
}

}  // namespace

void file_relay_service(Device& device, Stream& stream) {
    plist_t request = read_plist_message(stream);
    if (!request) return;
    bool valid = valid_sources(request);
    plist_free(request);
    if (behaviour_true(device, "FileRelayDenied")) {
        send_dict(stream, "Error", "PermissionDenied");
        stream.close();
        return;
    }
    if (!valid) {
        send_dict(stream, "Error", "InvalidSource");
        stream.close();
        return;
    }
    if (!send_dict(stream, "Status", "Acknowledged")) return;

    std::string canned = device.image_dir() + "/personal/UserDatabases.cpio.gz";
    struct stat st;
    if (stat(canned.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        send_file(stream, canned);
    } else {
        GzipOut out(stream);
        unsigned long ino = 0;
        if (add_tree(out, device.image_dir() + "/personal/UserDatabases", "", &ino) &&
            cpio_header(out, "TRAILER!!!", 0, 0, 0, 0))
            out.finish();
    }
    stream.close();
}

}  // namespace devicesim
