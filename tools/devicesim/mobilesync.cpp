// com.apple.mobilesync: the device side of the device-link sync exchange, as
// a device on system 7 runs it. The device speaks first with its version
// exchange; after "DLVersionsOk" it says "DLMessageDeviceReady". A sync
// session then serves the change batches of one data class from the image:
//
//   personal/<data class>.plist   array of batches; a batch is the dictionary
//                                 record identifier -> record dictionary sent
//                                 in one SDMessageProcessChanges
//
// GetAllRecords (or GetChanges) sends the first batch, every
// AcknowledgeChangesFromDevice the next one, and once none is left the
// device says SDMessageDeviceReadyToReceiveChanges. Finish is answered with
// SDMessageDeviceFinishedSession at any point. Replies are binary property
// lists, as a device sends them. A missing file means a class with no
// records (one empty batch).
//
// device.plist "MobileSyncFault" (string) damages the reply that carries a
// batch, for tests of the host's error handling: "ZeroLength" sends a frame
// of length 0, "Garbage" a frame whose payload is no property list,
// "Truncated" announces 4096 bytes, sends 10 and closes the connection.
// "MobileSyncFaultBatch" (integer, default 0) names the batch whose reply is
// damaged: 0 is the reply to GetAllRecords, n the n-th acknowledgement.
// "MobileSyncRefuse" (bool) refuses every data class, as a device whose
// data syncs with a cloud service does.
//
// When personal/<data class>.reply exists, its bytes go out unchanged as
// the payload of the reply to GetAllRecords, in place of the first batch, so
// tests can serve messages no property-list writer would produce.
#include "plist_util.h"
#include "service.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace devicesim {
namespace {

// The device-link version a system-7 device announces; Debian's mobilesync
// client accepts majors up to 300.
constexpr uint64_t kDeviceLinkMajor = 300;
constexpr uint64_t kDeviceLinkMinor = 100;
constexpr const char* kEmptyParameter = "___EmptyParameterString___";

struct ClassInfo {
    const char* name;
    const char* anchor;
    uint64_t version;
};
const ClassInfo kClasses[] = {{"com.apple.Contacts", "Contacts-Device-Anchor", 106},
                              {"com.apple.Notes", "Notes-Device-Anchor", 102},
                              {"com.apple.Bookmarks", "Bookmarks-Device-Anchor", 102}};

const ClassInfo* find_class(const std::string& name) {
    for (const ClassInfo& c : kClasses)
        if (name == c.name) return &c;
    return nullptr;
}

std::string string_at(plist_t array, uint32_t index) { return string_of(plist_array_get_item(array, index)); }

// The batches of one data class; an array of dictionaries, owned.
plist_t load_batches(const Device& device, const std::string& data_class) {
    std::ifstream in(device.image_dir() + "/personal/" + data_class + ".plist", std::ios::binary);
    plist_t batches = nullptr;
    if (in) {
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &batches);
    }
    if (!batches || plist_get_node_type(batches) != PLIST_ARRAY) {
        plist_free(batches);
        batches = plist_new_array();
    }
    if (plist_array_get_size(batches) == 0) plist_array_append_item(batches, plist_new_dict());
    return batches;
}

bool send(Stream& stream, plist_t message) {
    bool ok = write_plist_message(stream, message, true);
    plist_free(message);
    return ok;
}

plist_t message(std::initializer_list<const char*> strings) {
    plist_t m = plist_new_array();
    for (const char* s : strings) plist_array_append_item(m, plist_new_string(s));
    return m;
}

struct Session {
    std::string data_class;
    plist_t batches = nullptr;
    uint32_t next = 0;
    ~Session() { plist_free(batches); }
};

std::string fault_of(const Device& device) { return string_of(device.behaviour("MobileSyncFault")); }

// Sends the damaged reply named by fault; false when the connection must end.
bool send_fault(Stream& stream, const std::string& fault) {
    if (fault == "ZeroLength") {
        const unsigned char zero[4] = {0, 0, 0, 0};
        return stream.write_all(zero, sizeof zero);
    }
    if (fault == "Garbage") {
        const unsigned char frame[] = {0, 0, 0, 12, 'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't', '!'};
        return stream.write_all(frame, sizeof frame);
    }
    const unsigned char frame[] = {0, 0, 0x10, 0, 'b', 'p', 'l', 'i', 's', 't', '0', '0', 0, 0};
    stream.write_all(frame, sizeof frame);
    stream.close();
    return false;
}

bool send_raw_frame(Stream& stream, const std::string& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    const unsigned char head[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                   static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    return stream.write_all(head, sizeof head) && stream.write_all(payload.data(), payload.size());
}

bool send_batch(Stream& stream, Session& session) {
    uint32_t count = plist_array_get_size(session.batches);
    plist_t batch = plist_array_get_item(session.batches, session.next);
    ++session.next;
    plist_t m = message({"SDMessageProcessChanges", session.data_class.c_str()});
    plist_array_append_item(m, plist_get_node_type(batch) == PLIST_DICT ? plist_copy(batch) : plist_new_dict());
    plist_array_append_item(m, plist_new_bool(session.next < count));
    plist_array_append_item(m, plist_new_string(kEmptyParameter));
    return send(stream, m);
}

// Sends the reply carrying batch session.next: the canned reply, a fault
// or the batch itself.
bool serve_batch(const Device& device, Stream& stream, Session& session) {
    uint32_t index = session.next;
    std::string fault = fault_of(device);
    if (!fault.empty() && index == uint_of(device.behaviour("MobileSyncFaultBatch"))) {
        ++session.next;  // this batch is lost
        return send_fault(stream, fault);
    }
    if (index == 0) {
        std::ifstream in(device.image_dir() + "/personal/" + session.data_class + ".reply", std::ios::binary);
        if (in) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            ++session.next;
            return send_raw_frame(stream, bytes.str());
        }
    }
    return send_batch(stream, session);
}

}  // namespace

void mobilesync_service(Device& device, Stream& stream) {
    plist_t hello = plist_new_array();
    plist_array_append_item(hello, plist_new_string("DLMessageVersionExchange"));
    plist_array_append_item(hello, plist_new_uint(kDeviceLinkMajor));
    plist_array_append_item(hello, plist_new_uint(kDeviceLinkMinor));
    if (!send(stream, hello)) return;

    Session session;
    while (!device.detached()) {
        plist_t request = read_plist_message(stream);
        if (!request) return;
        if (plist_get_node_type(request) != PLIST_ARRAY) {
            plist_free(request);
            continue;
        }
        std::string name = string_at(request, 0);
        bool ok = true;
        if (name == "DLMessageVersionExchange") {
            if (string_at(request, 1) == "DLVersionsOk") ok = send(stream, message({"DLMessageDeviceReady"}));
        } else if (name == "DLMessageDisconnect") {
            plist_free(request);
            return;
        } else if (name == "SDMessageSyncDataClassWithDevice") {
            std::string data_class = string_at(request, 1);
            const ClassInfo* info = find_class(data_class);
            plist_t refuse = device.behaviour("MobileSyncRefuse");
            uint8_t refuses = 0;
            if (refuse && plist_get_node_type(refuse) == PLIST_BOOLEAN) plist_get_bool_val(refuse, &refuses);
            if (!info || refuses) {
                ok = send(stream, message({"SDMessageRefuseToSyncDataClassWithComputer", data_class.c_str(),
                                           "The data class is not supported"}));
            } else {
                plist_free(session.batches);
                session.data_class = data_class;
                session.batches = load_batches(device, data_class);
                session.next = 0;
                std::string computer_anchor = string_at(request, 3);
                plist_t m = message({"SDMessageSyncDataClassWithComputer", info->name, info->anchor,
                                     computer_anchor.c_str(), "SDSyncTypeSlow"});
                plist_array_append_item(m, plist_new_uint(info->version));
                ok = send(stream, m);
            }
        } else if (name == "SDMessageGetAllRecordsFromDevice" || name == "SDMessageGetChangesFromDevice") {
            if (session.batches) {
                session.next = 0;
                ok = serve_batch(device, stream, session);
            }
        } else if (name == "SDMessageAcknowledgeChangesFromDevice") {
            if (session.batches && session.next < plist_array_get_size(session.batches))
                ok = serve_batch(device, stream, session);
            else
                ok = send(stream, message({"SDMessageDeviceReadyToReceiveChanges"}));
        } else if (name == "SDMessageFinishSessionOnDevice") {
            ok = send(stream, message({"SDMessageDeviceFinishedSession", string_at(request, 1).c_str()}));
        }
        // DLMessagePing and anything else needs no answer.
        plist_free(request);
        if (!ok) return;
    }
}

}  // namespace devicesim
