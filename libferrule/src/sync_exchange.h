// The device-link exchange on "com.apple.mobilesync": framing, the fixed
// request series for one data class, and the per-class reply handler.
// The library only reads; it never sends records or changes to the device.
//
// Wire format, both directions: a 4-byte length, unsigned, big-endian (most
// significant byte first), then that many bytes of property list (requests
// are XML text; replies may be XML or binary).
#pragma once

#include <string>
#include <vector>

#include "ios_device.h"
#include "value.h"

namespace ferrule {

// Which request was sent last.
enum SyncState : int {
    kStateVersionExchange = 1,
    kStateSyncDataClass = 2,
    kStateFinish = 4,
    kStateGetAllRecords = 5,
    kStateAcknowledge = 6,
};

// Receives the record dictionaries of one data class.
class SyncSink {
public:
    virtual ~SyncSink() = default;
    // State 5: one entry of the first batch, in key order.
    virtual void AddRecord(const std::string& id, const CIOSDictionary* record) = 0;
    // State 6: one entry of a later batch; the default ignores it.
    virtual void AddSubRecord(const std::string& id, const CIOSDictionary* record) {}
    // Whether later batches are collected (contacts) or ignored (notes, bookmarks).
    virtual bool WantsLaterBatches() const { return false; }
};

struct ExchangeContext {
    int state = 0;
    SyncSink* sink = nullptr;
};

// reply: the message as an array (element 0 is the device's array).
using ExchangeHandler = void (*)(const IOSValue& reply, ExchangeContext* context, bool* continue_reading,
                                 bool* result);

// Sends request (XML text) and reads replies until the handler stops; returns
// the handler's last result (false when no handler ran).
bool Exchange(AMDServiceConnection* connection, const std::string& request, ExchangeHandler handler,
              ExchangeContext* context);
// Sends request and reads exactly one framed reply, whose content is ignored.
bool SendAndSkipReply(AMDServiceConnection* connection, const std::string& request);

// The common handler of the three data classes.
void SyncReplyHandler(const IOSValue& reply, ExchangeContext* context, bool* continue_reading, bool* result);

// The whole request series for one data class; false only when the service
// cannot be started.
bool SyncDataClass(CIOSDevice& device, const char* data_class, SyncSink* sink);

// Starts a service, restarting the session once when the first start fails.
// Null on failure (after logging).
AMDServiceConnection* StartDeviceService(CIOSDevice& device, const char* name);

// An XML property list of one array of strings and integers, without white
// space between elements. Strings are escaped.
struct RequestItem {
    bool is_integer;
    std::string text;
    long long number;
};
std::string BuildArrayRequest(const std::vector<RequestItem>& items);

// The computer anchor for a given local time: "YYYY-MM-DD hh:mm:ss +HH00",
// or "-HH00" west of UTC.
std::string ComputerAnchor(long long now);

}  // namespace ferrule
