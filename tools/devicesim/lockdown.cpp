// lockdownd request handling; see lockdown.h for the contract.
//
// Connection states: no session → (StartSession with a trusted HostID)
// session → (StopSession) no session. Values can be read in either state;
// StartService and SetValue need a session. Pairing changes the device's
// set of trusted HostIDs for the life of the process only.
#include "lockdown.h"
#include "plist_util.h"

#include "pairing.h"
#include "service_table.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

namespace devicesim {

namespace {

// The caller owns the returned dictionary. plist_dict_set_item takes over each node passed to it,
// so the nodes built inline here and in the handlers are not freed separately.
plist_t reply_for(const std::string& request) {
    plist_t reply = plist_new_dict();
    plist_dict_set_item(reply, "Request", plist_new_string(request.c_str()));
    return reply;
}

// Builds on reply_for, so a failure still echoes the request name; handlers return it directly and
// add nothing unless they need extra keys, as get_value does.
plist_t error_reply(const std::string& request, const char* error) {
    plist_t reply = reply_for(request);
    plist_dict_set_item(reply, "Error", plist_new_string(error));
    return reply;
}

// Holds the state of one client connection. handle picks a handler by request name; start_session
// sets session_id_, stop_session clears it, and set_value and start_service refuse to work while
// it is empty.
class LockdownConnection {
public:
    explicit LockdownConnection(SimDevice& device) : device_(device) {}

    // Returns the reply to send, which the caller frees; *goodbye is set
    // when the connection ends after that reply.
    plist_t handle(plist_t request, bool* goodbye);

private:
    plist_t get_value(const std::string& req, plist_t msg);
    plist_t set_value(const std::string& req, plist_t msg);
    plist_t start_session(const std::string& req, plist_t msg);
    plist_t stop_session(const std::string& req, plist_t msg);
    plist_t pair(const std::string& req, plist_t msg);
    plist_t validate_pair(const std::string& req, plist_t msg);
    plist_t unpair(const std::string& req, plist_t msg);
    plist_t start_service(const std::string& req, plist_t msg);

    // Not owned: the device has to outlive the connection. Trusted hosts and values are kept
    // there, not in this class, so they survive the end of a connection.
    SimDevice& device_;
    // Empty means that no session is open; there is no separate flag, so whatever is stored here
    // for an open session must not be empty.
    std::string session_id_;
};

plist_t LockdownConnection::handle(plist_t msg, bool* goodbye) {
    *goodbye = false;
    // Tested before any key is looked up, since only a dictionary has keys. With no name to echo,
    // the reply carries an empty "Request".
    if (plist_get_node_type(msg) != PLIST_DICT) return error_reply("", "InvalidRequest");
    std::string req = string_item(msg, "Request");
    if (req == "QueryType") {
        plist_t reply = reply_for(req);
        plist_dict_set_item(reply, "Type", plist_new_string("com.apple.mobile.lockdown"));
        return reply;
    }
    if (req == "GetValue") return get_value(req, msg);
    if (req == "SetValue") return set_value(req, msg);
    if (req == "StartSession") return start_session(req, msg);
    if (req == "StopSession") return stop_session(req, msg);
    if (req == "Pair") return pair(req, msg);
    if (req == "ValidatePair") return validate_pair(req, msg);
    if (req == "Unpair") return unpair(req, msg);
    if (req == "StartService") return start_service(req, msg);
    if (req == "Goodbye") {
        *goodbye = true;
        return reply_for(req);
    }
    // An unknown or absent request name is answered, not dropped, and *goodbye stays false, so the
    // client can go on using the connection.
    return error_reply(req, "InvalidRequest");
}

plist_t LockdownConnection::get_value(const std::string& req, plist_t msg) {
    std::string domain = string_item(msg, "Domain");
    std::string key = string_item(msg, "Key");
    // Null stands for "not found" until the reply is built; both branches below rely on that.
    plist_t value = nullptr;
    // The public key is answered only without a domain; the same key name inside a domain goes
    // through the ordinary lookup.
    if (domain.empty() && key == "DevicePublicKey") {
        std::string pem = device_.device_public_key();
        if (!pem.empty()) value = plist_new_data(pem.data(), pem.size());
    } else {
        // A request without "Key" passes null instead of an empty string, which keeps "no key
        // named" distinct from a key.
        value = device_.lockdown_value(domain.c_str(), key.empty() ? nullptr : key.c_str());
    }
    // Domain and Key are added after this choice, so a MissingValue reply names what was asked for
    // as well.
    plist_t reply = value ? reply_for(req) : error_reply(req, "MissingValue");
    if (!domain.empty()) plist_dict_set_item(reply, "Domain", plist_new_string(domain.c_str()));
    if (!key.empty()) plist_dict_set_item(reply, "Key", plist_new_string(key.c_str()));
    // The reply takes ownership of value here, so it must not be freed or used in another tree
    // afterwards.
    if (value) plist_dict_set_item(reply, "Value", value);
    return reply;
}

plist_t LockdownConnection::set_value(const std::string& req, plist_t msg) {
    if (session_id_.empty()) return error_reply(req, "SessionInactive");
    std::string domain = string_item(msg, "Domain");
    std::string key = string_item(msg, "Key");
    // Borrowed from msg, which still owns it; do not free it here or attach it to the reply.
    plist_t value = plist_dict_get_item(msg, "Value");
    if (key.empty() || !value) return error_reply(req, "MissingValue");
    device_.set_lockdown_value(domain.c_str(), key.c_str(), value);
    plist_t reply = reply_for(req);
    if (!domain.empty()) plist_dict_set_item(reply, "Domain", plist_new_string(domain.c_str()));
    plist_dict_set_item(reply, "Key", plist_new_string(key.c_str()));
    return reply;
}

// Checks run in the order missing HostID, passcode, trust, so a locked device answers
// PasswordProtected even to a host it does not know. A refused request leaves an already open
// session as it was.
plist_t LockdownConnection::start_session(const std::string& req, plist_t msg) {
    std::string host_id = string_item(msg, "HostID");
    if (host_id.empty()) return error_reply(req, "MissingHostID");
    // A locked handset answers without a Result key, which is what makes
    // the client report the passcode rather than a generic failure.
    if (device_.behaviour_bool("PasscodeLocked", false)) return error_reply(req, "PasswordProtected");
    if (!device_.trusts_host(host_id)) return error_reply(req, "InvalidHostID");
    // A second StartSession replaces the identifier, after which StopSession with the earlier one
    // gets InvalidSessionID.
    session_id_ = random_uuid();
    plist_t reply = reply_for(req);
    plist_dict_set_item(reply, "SessionID", plist_new_string(session_id_.c_str()));
    plist_dict_set_item(reply, "EnableSessionSSL", plist_new_bool(0));
    return reply;
}

// The session ends only when the identifier sent equals the stored one; each error return leaves
// it open.
plist_t LockdownConnection::stop_session(const std::string& req, plist_t msg) {
    std::string id = string_item(msg, "SessionID");
    if (id.empty()) return error_reply(req, "MissingSessionID");
    if (session_id_.empty()) return error_reply(req, "SessionInactive");
    if (id != session_id_) return error_reply(req, "InvalidSessionID");
    session_id_.clear();
    return reply_for(req);
}

plist_t LockdownConnection::pair(const std::string& req, plist_t msg) {
    plist_t record = plist_dict_get_item(msg, "PairRecord");
    std::string host_id = string_item(record, "HostID");
    // The three certificates only have to be present; their contents are not read here. HostID
    // alone is what gets stored as trusted.
    if (!record || host_id.empty() || !plist_dict_get_item(record, "DeviceCertificate") ||
        !plist_dict_get_item(record, "HostCertificate") || !plist_dict_get_item(record, "RootCertificate")) {
        return error_reply(req, "InvalidPairRecord");
    }
    if (device_.behaviour_bool("PasscodeLocked", false)) return error_reply(req, "PasswordProtected");
    // What the person does with "Trust This Computer?": nothing yet, "Don't
    // Trust", or "Trust" (any other value, and the default).
    std::string dialog = device_.behaviour_string("PairingDialogResponse");
    // Lower-casing makes "Denied" and "denied" equal. The cast to unsigned char is needed because
    // tolower is undefined for negative values other than EOF.
    for (char& c : dialog) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (dialog == "pending") return error_reply(req, "PairingDialogResponsePending");
    if (dialog == "denied") return error_reply(req, "UserDeniedPairing");
    // Reached only after the record, passcode and dialog checks, so a refused or pending pairing
    // adds no trust.
    device_.trust_host(host_id);
    plist_t reply = reply_for(req);
    // The escrow bag lets a host start services on a locked handset; its
    // content is opaque to hosts.
    std::string bag = "escrow:" + device_.udid() + ":" + host_id;
    // Sent as data with an explicit length and no terminator: UDID "abc" and host "H1" give the 13
    // bytes "escrow:abc:H1".
    plist_dict_set_item(reply, "EscrowBag", plist_new_data(bag.data(), bag.size()));
    return reply;
}

// Changes nothing on the device, and asks about neither passcode nor session; the answer depends
// on the HostID alone.
plist_t LockdownConnection::validate_pair(const std::string& req, plist_t msg) {
    std::string host_id = string_item(plist_dict_get_item(msg, "PairRecord"), "HostID");
    if (host_id.empty() || !device_.trusts_host(host_id)) return error_reply(req, "InvalidHostID");
    return reply_for(req);
}

plist_t LockdownConnection::unpair(const std::string& req, plist_t msg) {
    std::string host_id = string_item(plist_dict_get_item(msg, "PairRecord"), "HostID");
    // Tested before forgetting, so unpairing the same host twice gives InvalidHostID the second
    // time.
    if (host_id.empty() || !device_.trusts_host(host_id)) return error_reply(req, "InvalidHostID");
    device_.forget_host(host_id);
    return reply_for(req);
}

plist_t LockdownConnection::start_service(const std::string& req, plist_t msg) {
    std::string name = string_item(msg, "Service");
    if (name.empty()) return error_reply(req, "MissingService");
    if (session_id_.empty()) return error_reply(req, "SessionInactive");
    if (device_.behaviour_bool("PasscodeLocked", false)) return error_reply(req, "PasswordProtected");
    if (!find_service(name) || device_.refuses_service(name)) return error_reply(req, "InvalidService");
    // Comes after every other check, so a refused request takes no port. Zero means that none was
    // available.
    uint16_t port = device_.allocate_port(name);
    if (port == 0) return error_reply(req, "ServiceLimit");
    plist_t reply = reply_for(req);
    plist_dict_set_item(reply, "Service", plist_new_string(name.c_str()));
    plist_dict_set_item(reply, "Port", plist_new_uint(port));
    plist_dict_set_item(reply, "EnableServiceSSL", plist_new_bool(0));
    return reply;
}

}  // namespace

void lockdown_service(SimDevice& device, Stream& stream) {
    // Created per call, so a session never carries over to another connection.
    LockdownConnection conn(device);
    // Tested between messages only; a request already being handled still gets its reply.
    while (!device.detached()) {
        Plist msg(read_plist_message(stream));
        if (!msg) return;
        bool goodbye = false;
        Plist reply(conn.handle(msg.get(), &goodbye));
        if (!write_plist_message(stream, reply.get())) return;
        // Tested after the write, so the client receives the answer to Goodbye before the loop
        // ends.
        if (goodbye) return;
    }
}

}  // namespace devicesim
