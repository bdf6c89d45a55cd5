// The device-link exchange on "com.apple.mobilesync": framing, the fixed
// request series for one data class, and the per-class reply handler.
// The library only reads; it never sends records or changes to the device.
//
// Wire format, both directions: a 4-byte length, unsigned, big-endian (most
// significant byte first), then that many bytes of property list (requests
// are XML text; replies may be XML or binary).
#pragma once

#include <cstdint>
#include <memory>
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

// Bounds on what a device may send; beyond any of them the read fails.
// One framed message: far above a real batch of records (a device sends a
// few hundred per batch), small enough to hold in memory at once.
constexpr uint32_t kMaxMessageBytes = 64u << 20;
// All replies of one sync of a data class.
constexpr uint64_t kMaxClassBytes = uint64_t(1) << 30;
// Records and sub-records handed to the sink in one sync.
constexpr uint64_t kMaxClassRecords = 1000000;
// Change batches acknowledged in one sync.
constexpr int kMaxChangeBatches = 100000;

struct ExchangeContext {
    int state = 0;
    SyncSink* sink = nullptr;
    // Set by the handler when the exchange cannot go on: the device refused
    // or cancelled the sync, or sent more records than kMaxClassRecords.
    bool failed = false;
    uint64_t records = 0;         // handed to the sink so far
    uint64_t bytes_received = 0;  // payload bytes of all replies so far
};

// reply: the message as an array (element 0 is the device's array).
using ExchangeHandler = void (*)(const IOSValue& reply, ExchangeContext* context, bool* continue_reading,
                                 bool* result);

// Sends request (XML text) and reads replies until the handler stops.
// False when the exchange failed: a send or receive failed, a reply was
// empty, malformed or beyond the bounds above, or the handler set failed.
// Otherwise *result is the handler's last result (false when no handler
// ran).
bool Exchange(AMDServiceConnection* connection, const std::string& request, ExchangeHandler handler,
              ExchangeContext* context, bool* result);

// One framed message each way. SendMessage is false unless every byte went
// out. ReceiveMessage is false on a failed receive, a length of 0 or above
// kMaxMessageBytes, or a payload that is not a property list within the
// shape bounds; *received (optional) grows by the payload's length.
bool SendMessage(AMDServiceConnection* connection, const std::string& payload);
bool ReceiveMessage(AMDServiceConnection* connection, IOSValue* message, uint64_t* received = nullptr);

// The common handler of the three data classes.
void SyncReplyHandler(const IOSValue& reply, ExchangeContext* context, bool* continue_reading, bool* result);

// The whole request series for one data class. False when the service
// cannot be started or any step before the closing handshake fails: the
// sink then holds an incomplete set of records, which the caller discards.
// A failure of the closing handshake alone is logged; the records are
// complete by then.
bool SyncDataClass(CIOSDevice& device, const char* data_class, SyncSink* sink);

// Owns a started service connection and invalidates it on every path.
struct ConnectionCloser {
    void operator()(AMDServiceConnection* connection) const;
};
using ServiceConnection = std::unique_ptr<AMDServiceConnection, ConnectionCloser>;

// Starts a service, restarting the session once when the first start fails.
// Null on failure (after logging).
ServiceConnection StartDeviceService(CIOSDevice& device, const char* name);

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
