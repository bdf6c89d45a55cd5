// The service table and the property-list framing shared by lockdown and
// the plist-speaking services.
#include "service.h"

#include "service_table.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace devicesim {

namespace {

// Largest plist message accepted from a client; bigger ones end the
// connection instead of allocating without bound.
constexpr uint32_t kMaxPlistMessage = 32u * 1024 * 1024;

std::map<std::string, ServiceFn>& table() {
    static std::map<std::string, ServiceFn> services;
    return services;
}

}  // namespace

void register_service(const std::string& name, ServiceFn fn) { table()[name] = fn; }

ServiceFn find_service(const std::string& name) {
    auto it = table().find(name);
    return it == table().end() ? nullptr : it->second;
}

plist_t read_plist_message(Stream& stream) {
    uint32_t be_len = 0;
    if (!stream.read_exact(&be_len, sizeof(be_len))) return nullptr;
    uint32_t len = ntohl(be_len);
    if (len == 0 || len > kMaxPlistMessage) return nullptr;
    std::vector<char> data(len);
    if (!stream.read_exact(data.data(), len)) return nullptr;
    plist_t node = nullptr;
    plist_from_memory(data.data(), len, &node);
    return node;
}

bool write_plist_message(Stream& stream, plist_t node, bool binary) {
    char* data = nullptr;
    uint32_t len = 0;
    if (binary) {
        plist_to_bin(node, &data, &len);
    } else {
        plist_to_xml(node, &data, &len);
    }
    if (!data) return false;
    std::vector<char> frame(4 + len);
    uint32_t be_len = htonl(len);
    std::memcpy(frame.data(), &be_len, 4);
    std::memcpy(frame.data() + 4, data, len);
    free(data);
    return stream.write_all(frame.data(), frame.size());
}

}  // namespace devicesim
