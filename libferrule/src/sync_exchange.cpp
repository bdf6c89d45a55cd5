// Device-link exchange: framing, request series and reply handling.
#include "sync_exchange.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "log.h"
#include "text.h"

namespace ferrule {
namespace {

const MobileOperations& Ops() { return CMobileExportFun::GetInstance().Ops(); }

constexpr const char* kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
    "<plist version=\"1.0\">";

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

void SendFrame(AMDServiceConnection* connection, const std::string& payload) {
    uint32_t length = htonl(static_cast<uint32_t>(payload.size()));
    Ops().AMDServiceConnectionSend(connection, &length, 4);
    Ops().AMDServiceConnectionSend(connection, payload.data(), static_cast<uint32_t>(payload.size()));
}

bool ReceiveExact(AMDServiceConnection* connection, char* buffer, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        int r = Ops().AMDServiceConnectionReceive(connection, buffer + got, n - got);
        if (r < 1) return false;
        got += static_cast<uint32_t>(r);
    }
    return true;
}

// Reads one framed message; false on a zero length, a failed receive or a
// payload that is not a property list.
bool ReceiveMessage(AMDServiceConnection* connection, IOSValue* message) {
    unsigned char head[4];
    if (!ReceiveExact(connection, reinterpret_cast<char*>(head), 4)) return false;
    uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    if (n < 1) return false;
    std::unique_ptr<char[]> payload(new (std::nothrow) char[n]);
    if (!payload) return false;
    if (!ReceiveExact(connection, payload.get(), n)) return false;
    return ParsePropertyList(payload.get(), n, message);
}

// The first element of the device's array, which the handler looks at.
const std::vector<IOSValue>* DeviceArray(const IOSValue& reply) {
    if (!reply.IsArray() || reply.Array().empty() || !reply.Array()[0].IsArray()) return nullptr;
    return &reply.Array()[0].Array();
}

bool HasString(const std::vector<IOSValue>& items, const char* text) {
    for (const IOSValue& v : items)
        if (v.IsString() && EqualsNoCase(v.String(), text)) return true;
    return false;
}

void HandRecords(const std::vector<IOSValue>& items, SyncSink* sink, bool later_batch) {
    for (const IOSValue& v : items) {
        if (!v.IsDictionary()) continue;
        for (const auto& entry : v.Dictionary()->Entries()) {
            if (!entry.second.IsDictionary()) continue;
            if (later_batch)
                sink->AddSubRecord(entry.first, entry.second.Dictionary());
            else
                sink->AddRecord(entry.first, entry.second.Dictionary());
        }
        return;  // only the first dictionary holds the records
    }
}

}  // namespace

std::string BuildArrayRequest(const std::vector<RequestItem>& items) {
    std::string xml = kXmlHead;
    xml += "<array>";
    for (const RequestItem& item : items) {
        if (item.is_integer)
            xml += "<integer>" + std::to_string(item.number) + "</integer>";
        else
            xml += "<string>" + Escape(item.text) + "</string>";
    }
    xml += "</array></plist>";
    return xml;
}

std::string ComputerAnchor(long long now) {
    time_t t = static_cast<time_t>(now);
    struct tm local {};
    localtime_r(&t, &local);
    long offset = local.tm_gmtoff;
    // Whole hours of the standard (not daylight) offset.
    if (local.tm_isdst > 0) offset -= 3600;
    char sign = offset < 0 ? '-' : '+';
    unsigned hours = static_cast<unsigned>((offset < 0 ? -offset : offset) / 3600);
    char buf[64];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u %c%02u%02u", unsigned(local.tm_year + 1900),
             unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
             unsigned(local.tm_min), unsigned(local.tm_sec), sign, hours, 0u);
    return buf;
}

bool Exchange(AMDServiceConnection* connection, const std::string& request, ExchangeHandler handler,
              ExchangeContext* context) {
    SendFrame(connection, request);
    bool result = false;
    for (;;) {
        IOSValue reply;
        if (!ReceiveMessage(connection, &reply)) break;
        bool more = false;
        handler(reply, context, &more, &result);
        if (!more) break;
    }
    return result;
}

bool SendAndSkipReply(AMDServiceConnection* connection, const std::string& request) {
    SendFrame(connection, request);
    unsigned char head[4];
    if (!ReceiveExact(connection, reinterpret_cast<char*>(head), 4)) return false;
    uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    char skip[4096];
    while (n > 0) {
        uint32_t chunk = n < sizeof skip ? n : static_cast<uint32_t>(sizeof skip);
        if (!ReceiveExact(connection, skip, chunk)) return false;
        n -= chunk;
    }
    return true;
}

void SyncReplyHandler(const IOSValue& reply, ExchangeContext* context, bool* continue_reading, bool* result) {
    *continue_reading = false;
    const std::vector<IOSValue>* items = DeviceArray(reply);
    if (!items || items->empty()) return;
    *result = false;
    switch (context->state) {
    case kStateVersionExchange:
        *continue_reading = !HasString(*items, "DLMessageDeviceReady");
        break;
    case kStateGetAllRecords:
        HandRecords(*items, context->sink, false);
        break;
    case kStateAcknowledge:
        if (context->sink->WantsLaterBatches()) {
            HandRecords(*items, context->sink, true);
            *result = HasString(*items, "SDMessageProcessChanges");
        }
        break;
    default:
        break;
    }
}

AMDServiceConnection* StartDeviceService(CIOSDevice& device, const char* name) {
    const MobileOperations& ops = Ops();
    AMDServiceConnection* connection = nullptr;
    if (ops.AMDeviceSecureStartService(device.device(), name, nullptr, &connection) != 0) {
        connection = nullptr;
        if (!device.ReStartSession() ||
            ops.AMDeviceSecureStartService(device.device(), name, nullptr, &connection) != 0) {
            Log("ExecuteCommand ReStartSession  失败");
            return nullptr;
        }
    }
    return connection;
}

bool SyncDataClass(CIOSDevice& device, const char* data_class, SyncSink* sink) {
    struct ClassInfo {
        const char* name;
        const char* anchor;
        int version;
    };
    static const ClassInfo kClasses[] = {{"com.apple.Contacts", "Contacts-Device-Anchor", 106},
                                         {"com.apple.Notes", "Notes-Device-Anchor", 102},
                                         {"com.apple.Bookmarks", "Bookmarks-Device-Anchor", 102}};
    const ClassInfo* info = nullptr;
    for (const ClassInfo& c : kClasses)
        if (std::string(c.name) == data_class) info = &c;
    if (!info) return false;

    AMDServiceConnection* connection = StartDeviceService(device, "com.apple.mobilesync");
    if (!connection) return false;

    ExchangeContext context;
    context.sink = sink;
    auto send = [&](int state, const std::vector<RequestItem>& items) {
        context.state = state;
        return Exchange(connection, BuildArrayRequest(items), SyncReplyHandler, &context);
    };
    send(kStateVersionExchange,
         {{false, "DLMessageVersionExchange", 0}, {false, "DLVersionsOk", 0}, {true, "", 100}});
    send(kStateSyncDataClass, {{false, "SDMessageSyncDataClassWithDevice", 0},
                               {false, info->name, 0},
                               {false, info->anchor, 0},
                               {false, ComputerAnchor(static_cast<long long>(time(nullptr))), 0},
                               {true, "", info->version},
                               {false, "___EmptyParameterString___", 0}});
    send(kStateGetAllRecords, {{false, "SDMessageGetAllRecordsFromDevice", 0}, {false, info->name, 0}});
    while (send(kStateAcknowledge, {{false, "SDMessageAcknowledgeChangesFromDevice", 0}, {false, info->name, 0}})) {
    }
    send(kStateFinish, {{false, "SDMessageFinishSessionOnDevice", 0}, {false, info->name, 0}});
    Ops().AMDServiceConnectionInvalidate(connection);
    return true;
}

}  // namespace ferrule
