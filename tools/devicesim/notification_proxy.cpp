// com.apple.mobile.notification_proxy: accepts ObserveNotification and
// PostNotification requests and sends nothing unless asked: "Shutdown" is
// answered with ProxyDeath, then the connection ends.
#include "service.h"

#include <plist/plist.h>

#include <cstdlib>
#include <string>

namespace devicesim {

void notification_proxy_service(Device& device, Stream& stream) {
    while (!device.detached()) {
        plist_t request = read_plist_message(stream);
        if (!request) return;
        std::string command;
        plist_t node = plist_get_node_type(request) == PLIST_DICT ? plist_dict_get_item(request, "Command") : nullptr;
        if (node && plist_get_node_type(node) == PLIST_STRING) {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            if (s) command = s;
            free(s);
        }
        plist_free(request);
        if (command == "Shutdown") {
            plist_t reply = plist_new_dict();
            plist_dict_set_item(reply, "Command", plist_new_string("ProxyDeath"));
            write_plist_message(stream, reply);
            plist_free(reply);
            return;
        }
    }
}

}  // namespace devicesim
