// com.apple.mobile.notification_proxy: accepts ObserveNotification and
// PostNotification requests and sends nothing unless asked: "Shutdown" is
// answered with ProxyDeath, then the connection ends.
#include "plist_util.h"
#include "service.h"

#include <plist/plist.h>

#include <cstdlib>
#include <string>

namespace devicesim {

void notification_proxy_service(Device& device, Stream& stream) {
    while (!device.detached()) {
        plist_t request = read_plist_message(stream);
        if (!request) return;
        const std::string command = string_item(request, "Command");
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
