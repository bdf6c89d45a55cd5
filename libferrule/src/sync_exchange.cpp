// Device-link exchange: framing, request series and reply handling. Every
// send and receive is checked: a step that fails ends the sync as failed.
#include "sync_exchange.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "log.h"
#include "text.h"

namespace ferrule {
namespace {

// Reads one data class from a device over a framed property-list exchange. SyncDataClass starts
// the service, sends a fixed series of requests and gives up at the first failed step, the closing
// one excepted. For each request, Exchange sends one message and reads replies until
// SyncReplyHandler clears the continue flag. The two share an ExchangeContext: state tells the
// handler which request is being answered, records and bytes_received add up over the whole sync,
// and failed aborts it. Records reach the caller's SyncSink as they arrive, so a sync that fails
// midway leaves the sink partly filled.
const MobileOperations& Ops() { return CMobileExportFun::GetInstance().Ops(); }

constexpr const char* kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
    "<plist version=\"1.0\">";

// Looks at each input character once, so the ampersands that the replacements bring in are not
// escaped a second time.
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

// One receive may return fewer bytes than asked for, so a 4-byte header can arrive as 1 byte and
// then 3; the loop goes on from buffer + got. A result of 0 or below ends it as a failure, and the
// buffer may then be partly written.
bool ReceiveExact(AMDServiceConnection* connection, char* buffer, uint32_t n) {
    uint32_t got = 0;
    while (got < n) {
        int r = Ops().AMDServiceConnectionReceive(connection, buffer + got, n - got);
        if (r < 1) return false;
        got += static_cast<uint32_t>(r);
    }
    return true;
}

// The first element of the device's array, which the handler looks at.
const std::vector<IOSValue>* DeviceArray(const IOSValue& reply) {
    // ParsePropertyList wraps the received root in a one-element array, so element 0 is what the
    // device sent; a root that is not itself an array gives null.
    if (!reply.IsArray() || reply.Array().empty() || !reply.Array()[0].IsArray()) return nullptr;
    return &reply.Array()[0].Array();
}

bool HasString(const std::vector<IOSValue>& items, const char* text) {
    for (const IOSValue& v : items)
        if (v.IsString() && EqualsNoCase(v.String(), text)) return true;
    return false;
}

// Hands the records of the first dictionary among items to the sink (the
// other elements are ignored); false when they pass kMaxClassRecords.
bool HandRecords(const std::vector<IOSValue>& items, ExchangeContext* context, bool later_batch) {
    for (const IOSValue& v : items) {
        if (!v.IsDictionary()) continue;
        for (const auto& entry : v.Dictionary()->Entries()) {
            if (!entry.second.IsDictionary()) continue;
            // Counts before handing over: record 1000000 still reaches the sink, the next one
            // fails. The count lives in the context, so first and later batches share the limit.
            // Entries that are not dictionaries were skipped above and do not count.
            if (++context->records > kMaxClassRecords) return false;
            // The sink gets a borrowed pointer: the dictionary belongs to the reply, which
            // Exchange destroys after the handler returns. A sink that needs it longer must take a
            // reference or copy the fields.
            if (later_batch)
                context->sink->AddSubRecord(entry.first, entry.second.Dictionary());
            else
                context->sink->AddRecord(entry.first, entry.second.Dictionary());
        }
        return true;  // only the first dictionary holds the records
    }
    // A reply without a dictionary is not an error, it just brings no records.
    return true;
}

// The device ends or refuses the sync with one of these as the first
// element of its reply.
bool IsRefusal(const std::vector<IOSValue>& items) {
    // Needs a non-empty items; SyncReplyHandler checks that before calling.
    const IOSValue& first = items[0];
    return first.IsString() && (EqualsNoCase(first.String(), "SDMessageRefuseToSyncDataClassWithComputer") ||
                                EqualsNoCase(first.String(), "SDMessageCancelSession") ||
                                EqualsNoCase(first.String(), "DLMessageDisconnect"));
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
    // Example: a zone one hour east of UTC has 7200 in summer, which the daylight correction
    // brings to 3600 and the output shows as +0100.
    long offset = local.tm_gmtoff;
    // Whole hours of the standard (not daylight) offset.
    if (local.tm_isdst > 0) offset -= 3600;
    // The sign is taken apart first, so that the division works on a positive number: -18000 gives
    // '-' and 5, printed as -0500. Minutes are dropped, so 19800 prints as +0500.
    char sign = offset < 0 ? '-' : '+';
    unsigned hours = static_cast<unsigned>((offset < 0 ? -offset : offset) / 3600);
    char buf[64];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u %c%02u%02u", unsigned(local.tm_year + 1900),
             unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
             unsigned(local.tm_min), unsigned(local.tm_sec), sign, hours, 0u);
    return buf;
}

bool SendMessage(AMDServiceConnection* connection, const std::string& payload) {
    // Checked before the size is narrowed to 32 bits, so the length in the header matches the
    // payload.
    if (payload.size() > kMaxMessageBytes) return false;
    unsigned char head[4];
    uint32_t n = static_cast<uint32_t>(payload.size());
    // Example: 300 bytes is 0x12C and goes out as 00 00 01 2C.
    head[0] = static_cast<unsigned char>(n >> 24);
    head[1] = static_cast<unsigned char>(n >> 16);
    head[2] = static_cast<unsigned char>(n >> 8);
    head[3] = static_cast<unsigned char>(n);
    const MobileOperations& ops = Ops();
    // A short send counts as a failure and the rest is not retried; the payload is not sent at all
    // if the header did not go out whole.
    return ops.AMDServiceConnectionSend(connection, head, 4) == 4 &&
           ops.AMDServiceConnectionSend(connection, payload.data(), n) == static_cast<int>(n);
}

bool ReceiveMessage(AMDServiceConnection* connection, IOSValue* message, uint64_t* received) {
    unsigned char head[4];
    if (!ReceiveExact(connection, reinterpret_cast<char*>(head), 4)) return false;
    // Each byte is widened to uint32_t before its shift, because a plain int would push a high
    // first byte into the sign bit.
    uint32_t n = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    if (n < 1) return false;
    // The length is the device's word: it never chooses an allocation
    // beyond the bound.
    if (n > kMaxMessageBytes) {
        Log("ReceiveMessage: a message of %u bytes is refused\r\n", n);
        return false;
    }
    // With nothrow a failed allocation comes back as null and fails the receive instead of
    // throwing through the exchange.
    std::unique_ptr<char[]> payload(new (std::nothrow) char[n]);
    if (!payload) return false;
    if (!ReceiveExact(connection, payload.get(), n)) return false;
    // Counted before parsing, so the total includes a payload that turns out to be malformed.
    if (received) *received += n;
    return ParsePropertyList(payload.get(), n, message);
}

bool Exchange(AMDServiceConnection* connection, const std::string& request, ExchangeHandler handler,
              ExchangeContext* context, bool* result) {
    *result = false;
    if (!SendMessage(connection, request)) return false;
    // Lives outside the loop: when the handler returns without setting a result, the one from the
    // previous reply stands.
    bool handler_result = false;
    for (;;) {
        IOSValue reply;
        if (!ReceiveMessage(connection, &reply, &context->bytes_received)) return false;
        // Tested before the handler runs, so the records of the reply that crosses the limit do
        // not reach the sink.
        if (context->bytes_received > kMaxClassBytes) return false;
        bool more = false;
        handler(reply, context, &more, &handler_result);
        if (context->failed) return false;
        if (!more) break;
    }
    *result = handler_result;
    return true;
}

void SyncReplyHandler(const IOSValue& reply, ExchangeContext* context, bool* continue_reading, bool* result) {
    *continue_reading = false;
    const std::vector<IOSValue>* items = DeviceArray(reply);
    // A reply of another shape stops the reading but does not fail the exchange; *result keeps its
    // earlier value.
    if (!items || items->empty()) return;
    *result = false;
    if (IsRefusal(*items)) {
        context->failed = true;
        return;
    }
    switch (context->state) {
    case kStateVersionExchange:
        *continue_reading = !HasString(*items, "DLMessageDeviceReady");
        break;
    case kStateGetAllRecords:
        if (!HandRecords(*items, context, false)) context->failed = true;
        break;
    case kStateAcknowledge:
        // For a sink that ignores later batches the result stays false, which ends the loop in
        // SyncDataClass after one acknowledgement. Otherwise a reply holding
        // SDMessageProcessChanges sets it to true and asks for one more round.
        if (context->sink->WantsLaterBatches()) {
            if (!HandRecords(*items, context, true)) context->failed = true;
            *result = HasString(*items, "SDMessageProcessChanges");
        }
        break;
    // Starting the class and finishing the session need one reply that is not a refusal; its
    // content is not used.
    default:
        break;
    }
}

void ConnectionCloser::operator()(AMDServiceConnection* connection) const {
    Ops().AMDServiceConnectionInvalidate(connection);
}

ServiceConnection StartDeviceService(CIOSDevice& device, const char* name) {
    const MobileOperations& ops = Ops();
    AMDServiceConnection* connection = nullptr;
    if (ops.AMDeviceSecureStartService(device.device(), name, nullptr, &connection) != 0) {
        // Cleared before the retry, so that nothing the failed call may have stored is taken for a
        // connection.
        connection = nullptr;
        if (!device.ReStartSession() ||
            ops.AMDeviceSecureStartService(device.device(), name, nullptr, &connection) != 0) {
            Log("ExecuteCommand ReStartSession  失败");
            return nullptr;
        }
    }
    return ServiceConnection(connection);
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
    // Leaves before any contact with the device when the class is not in the table; the name must
    // match exactly, including case.
    if (!info) return false;

    // Owned by this scope, so each return below invalidates the connection.
    ServiceConnection connection = StartDeviceService(device, "com.apple.mobilesync");
    if (!connection) return false;

    // One context serves all the steps, which is what makes the byte and record limits apply to
    // the sync as a whole.
    ExchangeContext context;
    context.sink = sink;
    // Runs one step; false (logged) when it failed, which ends the sync.
    auto step = [&](int state, const std::vector<RequestItem>& items, bool* result) {
        // Must be set before Exchange, since the handler chooses its treatment of the reply by it.
        context.state = state;
        if (Exchange(connection.get(), BuildArrayRequest(items), SyncReplyHandler, &context, result)) return true;
        Log("SyncDataClass %s: step %d failed after %llu records\r\n", info->name, state,
            static_cast<unsigned long long>(context.records));
        return false;
    };
    bool more = false;
    if (!step(kStateVersionExchange,
              {{false, "DLMessageVersionExchange", 0}, {false, "DLVersionsOk", 0}, {true, "", 100}}, &more))
        return false;
    if (!step(kStateSyncDataClass,
              {{false, "SDMessageSyncDataClassWithDevice", 0},
               {false, info->name, 0},
               {false, info->anchor, 0},
               {false, ComputerAnchor(static_cast<long long>(time(nullptr))), 0},
               {true, "", info->version},
               {false, "___EmptyParameterString___", 0}},
              &more))
        return false;
    if (!step(kStateGetAllRecords, {{false, "SDMessageGetAllRecordsFromDevice", 0}, {false, info->name, 0}}, &more))
        return false;
    // Each acknowledgement may bring another batch, and the device decides when they end; the
    // counter stops one that goes on after kMaxChangeBatches rounds.
    for (int batches = 0;; ++batches) {
        if (batches >= kMaxChangeBatches) {
            Log("SyncDataClass %s: more than %d change batches\r\n", info->name, kMaxChangeBatches);
            return false;
        }
        if (!step(kStateAcknowledge, {{false, "SDMessageAcknowledgeChangesFromDevice", 0}, {false, info->name, 0}},
                  &more))
            return false;
        if (!more) break;
    }
    // Every record has arrived; a device that drops the closing handshake
    // does not take them back.
    step(kStateFinish, {{false, "SDMessageFinishSessionOnDevice", 0}, {false, info->name, 0}}, &more);
    return true;
}

}  // namespace ferrule
