// lockdown through the libimobiledevice C API: handshake, values, pairing,
// passcode lock, refused services and the errors a real handset causes.
#include "sim_fixture.h"

#include <usbmuxd.h>

#include <cstring>

namespace simtest {
namespace {

// Adds nothing to SimFixture; it gives these tests a suite name of their own.
class Lockdown : public SimFixture {};

TEST_F(Lockdown, HandshakeOpensASessionAndReadsValues) {
    start();
    DevicePtr dev = open_device();
    ASSERT_TRUE(dev);
    lockdownd_client_t raw = nullptr;
    // The handshake checks the pairing and opens a session as well as connecting, so the client is
    // ready for service requests at once.
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);

    char* type = nullptr;
    ASSERT_EQ(lockdownd_query_type(client.get(), &type), LOCKDOWN_E_SUCCESS);
    EXPECT_STREQ(type, "com.apple.mobile.lockdown");
    free(type);

    char* name = nullptr;
    ASSERT_EQ(lockdownd_get_device_name(client.get(), &name), LOCKDOWN_E_SUCCESS);
    EXPECT_STREQ(name, "Eleanor's iPhone");
    free(name);

    plist_t value = nullptr;
    ASSERT_EQ(lockdownd_get_value(client.get(), "com.apple.disk_usage", "TotalDataCapacity", &value),
              LOCKDOWN_E_SUCCESS);
    // Ownership is taken before the next ASSERT, which returns from the test when it fails and
    // would otherwise leak the node.
    PlistPtr owned(value);
    ASSERT_EQ(plist_get_node_type(value), PLIST_UINT);

    plist_t whole = nullptr;
    // A null domain with a null key asks for the whole default domain, which comes back as one
    // dictionary.
    ASSERT_EQ(lockdownd_get_value(client.get(), nullptr, nullptr, &whole), LOCKDOWN_E_SUCCESS);
    PlistPtr owned_whole(whole);
    ASSERT_EQ(plist_get_node_type(whole), PLIST_DICT);
    // plist_dict_get_item returns a pointer into the dictionary, so its result must not be freed.
    EXPECT_TRUE(plist_dict_get_item(whole, "UniqueChipID"));
    EXPECT_FALSE(plist_dict_get_item(whole, "Domains"));

    plist_t missing = nullptr;
    // A missing key is an error of its own and leaves the output pointer null, so there is nothing
    // to release.
    EXPECT_EQ(lockdownd_get_value(client.get(), nullptr, "NoSuchKey", &missing), LOCKDOWN_E_MISSING_VALUE);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(Lockdown, ValuesAreReadableBeforeASession) {
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    // lockdownd_client_new connects without pairing or starting a session, unlike the handshake
    // variant. That is the state this test needs.
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    plist_t value = nullptr;
    ASSERT_EQ(lockdownd_get_value(client.get(), nullptr, "ProductVersion", &value), LOCKDOWN_E_SUCCESS);
    PlistPtr owned(value);
    char* s = nullptr;
    plist_get_string_val(value, &s);
    EXPECT_STREQ(s, "7.1.2");
    free(s);

    // Services need a session.
    lockdownd_service_descriptor_t service = nullptr;
    EXPECT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &service), LOCKDOWN_E_SESSION_INACTIVE);
    lockdownd_service_descriptor_free(service);
}

TEST_F(Lockdown, PairingIsValidForAPairedImage) {
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    // With a null record the library uses the one stored for this device, which here comes from
    // the simulated usbmuxd.
    EXPECT_EQ(lockdownd_validate_pair(client.get(), nullptr), LOCKDOWN_E_SUCCESS);
}

TEST_F(Lockdown, PasscodeLockIsReportedAsPasswordProtected) {
    set_behaviour("PasscodeLocked", plist_new_bool(1));
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    // The image is still paired here, so the error shows that the passcode lock makes the
    // handshake fail even for a host the handset knows.
    EXPECT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"),
              LOCKDOWN_E_PASSWORD_PROTECTED);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(Lockdown, UnpairedImagePairsThroughTheHandshake) {
    set_behaviour("Paired", plist_new_bool(0));
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    {
        // The inner scope closes this plain client before the handshake opens its own.
        LockdownPtr plain(raw);
        EXPECT_EQ(lockdownd_validate_pair(plain.get(), nullptr), LOCKDOWN_E_INVALID_HOST_ID);
    }
    // The handshake pairs (the user trusts the host) and saves the record
    // with the simulated usbmuxd; a second handshake then just validates.
    raw = nullptr;
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    // The temporary takes the client and frees it at once, so the first session is over before the
    // second handshake begins.
    LockdownPtr(raw).reset();
    raw = nullptr;
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    EXPECT_EQ(lockdownd_validate_pair(client.get(), nullptr), LOCKDOWN_E_SUCCESS);
}

struct PairingCase {
    const char* name;
    const char* behaviour_key;
    // A function rather than a finished node: the parameters are shared by two tests, and each
    // call makes a fresh plist that can be handed to set_behaviour. Lambdas without captures
    // convert to this type.
    plist_t (*value)();
    lockdownd_error_t expected;
};

// Both TEST_P bodies of this suite run with each of the three cases, which gives six tests. A case
// added to the table must therefore hold for the handshake and for lockdownd_pair alike.
class PairingFailure : public SimFixture, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(PairingFailure, HandshakeReportsWhatTheHandsetAnswers) {
    set_behaviour("Paired", plist_new_bool(0));
    set_behaviour(GetParam().behaviour_key, GetParam().value());
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    // An unpaired image makes the handshake try to pair, so the handset's answer to the pairing
    // request comes back as the result of the handshake.
    EXPECT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), GetParam().expected);
    EXPECT_EQ(raw, nullptr);
}

// The third argument turns the case name into the test's suffix, for example
// Unpaired/PairingFailure.PairReportsWhatTheHandsetAnswers/Locked.
INSTANTIATE_TEST_SUITE_P(
    Unpaired, PairingFailure,
    ::testing::Values(
        PairingCase{"Locked", "PasscodeLocked", [] { return plist_new_bool(1); }, LOCKDOWN_E_PASSWORD_PROTECTED},
        PairingCase{"DialogPending", "PairingDialogResponse", [] { return plist_new_string("Pending"); },
                    LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING},
        PairingCase{"UserDenied", "PairingDialogResponse", [] { return plist_new_string("Denied"); },
                    LOCKDOWN_E_USER_DENIED_PAIRING}),
    [](const ::testing::TestParamInfo<PairingCase>& info) { return std::string(info.param.name); });

TEST_F(Lockdown, UnknownHostIdIsRefused) {
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    // The image is paired, so the well-formed but unknown HostID is the reason for the refusal.
    // The two null outputs say that neither the session id nor the SSL flag is wanted.
    EXPECT_EQ(lockdownd_start_session(client.get(), "00000000-0000-4000-8000-000000000000", nullptr, nullptr),
              LOCKDOWN_E_INVALID_HOST_ID);
}

// A handset that forgot this computer: the host still holds its record,
// the handset refuses its HostID until the host pairs again.
TEST_F(Lockdown, RefusedHostIdFailsTheHandshakeUntilPairedAgain) {
    set_behaviour("HostIDRefused", plist_new_bool(1));
    start();
    char* data = nullptr;
    uint32_t size = 0;
    // Checked first, because a host without a record would pair during the handshake and the
    // refusal would not be seen.
    ASSERT_EQ(usbmuxd_read_pair_record(udid_.c_str(), &data, &size), 0) << "the host keeps its record";
    free(data);

    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    // With a record present the handshake reports the refusal and does not pair again by itself.
    // UnpairedImagePairsThroughTheHandshake shows the other outcome.
    EXPECT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_INVALID_HOST_ID);
    EXPECT_EQ(raw, nullptr);
    // The failed handshake left raw null, so it can be reused without freeing. A plain client
    // still connects while the HostID is refused, and that is the way to pair again.
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr plain(raw);
    EXPECT_EQ(lockdownd_validate_pair(plain.get(), nullptr), LOCKDOWN_E_INVALID_HOST_ID);

    // Pairing again (the person trusts the computer) replaces the record.
    EXPECT_EQ(lockdownd_pair(plain.get(), nullptr), LOCKDOWN_E_SUCCESS);
    plain.reset();
    raw = nullptr;
    // HostIDRefused has not been changed in the image, so this success shows that pairing lifted
    // the refusal.
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    EXPECT_EQ(lockdownd_validate_pair(client.get(), nullptr), LOCKDOWN_E_SUCCESS);
}

// lockdownd_pair on its own (as idevicepair and a host pairing again use
// it) meets the same answers as the handshake's pairing.
TEST_P(PairingFailure, PairReportsWhatTheHandsetAnswers) {
    set_behaviour("Paired", plist_new_bool(0));
    set_behaviour(GetParam().behaviour_key, GetParam().value());
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    // The plain connection succeeds in each of the cases, even with the passcode set; the error is
    // expected from lockdownd_pair.
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    EXPECT_EQ(lockdownd_pair(client.get(), nullptr), GetParam().expected);
    char* data = nullptr;
    uint32_t size = 0;
    // A nonzero result means that the host has no record for the device, so a refused or pending
    // pairing left nothing behind. If data is still null, the free below does nothing.
    EXPECT_NE(usbmuxd_read_pair_record(udid_.c_str(), &data, &size), 0) << "no record saved";
    free(data);
}

TEST_F(Lockdown, TrustAnsweredAfterThePendingQuestionPairs) {
    set_behaviour("Paired", plist_new_bool(0));
    set_behaviour("PairingDialogResponse", plist_new_string("Pending"));
    start();
    {
        // The scope lets go of the device handle before the device is detached; a new one is
        // opened after the attach.
        DevicePtr dev = open_device();
        lockdownd_client_t raw = nullptr;
        EXPECT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"),
                  LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING);
    }
    // The person taps "Trust": the image comes back with that answer.
    ASSERT_EQ(sim_.control("detach " + udid_), "ok");
    // Written between detach and attach, so that the image carries the new answer when it is
    // attached again. Paired is still false, which makes the last handshake go through pairing.
    set_behaviour("PairingDialogResponse", plist_new_string("accept"));
    ASSERT_EQ(sim_.control("attach " + image_), "ok " + udid_);
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    EXPECT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
}

TEST_F(Lockdown, UnknownUdidIsNoDevice) {
    start();
    idevice_t dev = nullptr;
    // Forty hex digits, the length of a real UDID, so the lookup fails for want of such a device
    // and not because of the form.
    EXPECT_EQ(idevice_new(&dev, "ffffffffffffffffffffffffffffffffffffffff"), IDEVICE_E_NO_DEVICE);
    EXPECT_EQ(dev, nullptr);
}

TEST_F(Lockdown, RefusedAndUnknownServicesAreInvalidService) {
    PlistPtr refused(plist_new_array());
    plist_array_append_item(refused.get(), plist_new_string("com.apple.afc"));
    // The array frees the string appended to it, and refused frees the array at the end of the
    // test. set_behaviour is therefore given a copy of its own.
    set_behaviour("RefuseServices", plist_copy(refused.get()));
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    // The first name is served when no switch is set, as other tests show, and is refused here by
    // the switch; the second does not exist. A client gets the same error for both.
    for (const char* name : {"com.apple.afc", "com.example.no-such-service"}) {
        lockdownd_service_descriptor_t service = nullptr;
        EXPECT_EQ(lockdownd_start_service(client.get(), name, &service), LOCKDOWN_E_INVALID_SERVICE) << name;
        lockdownd_service_descriptor_free(service);
    }
}

TEST_F(Lockdown, EveryServiceStartGetsAFreshPortUsableOnce) {
    start();
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    lockdownd_service_descriptor_t a = nullptr, b = nullptr;
    // ASSERTs, because the descriptors are dereferenced below. Both starts come before any
    // connection, so the two ports are outstanding at the same time and have to differ.
    ASSERT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &a), LOCKDOWN_E_SUCCESS);
    ASSERT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &b), LOCKDOWN_E_SUCCESS);
    EXPECT_NE(a->port, b->port);
    EXPECT_EQ(a->ssl_enabled, 0);

    idevice_connection_t first = nullptr, second = nullptr;
    ASSERT_EQ(idevice_connect(dev.get(), a->port, &first), IDEVICE_E_SUCCESS);
    // Tried while the first connection is still open.
    EXPECT_NE(idevice_connect(dev.get(), a->port, &second), IDEVICE_E_SUCCESS) << "a port serves one connection";
    idevice_disconnect(first);
    lockdownd_service_descriptor_free(a);
    lockdownd_service_descriptor_free(b);
}

TEST_F(Lockdown, SessionStartsWithTheHostRecordAndStops) {
    start();
    // The HostID of the record the simulated usbmuxd keeps for the device.
    char* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(usbmuxd_read_pair_record(udid_.c_str(), &data, &size), 0);
    plist_t record = nullptr;
    // Parsing builds a separate tree, so the raw bytes can be freed straight away. The ASSERT on
    // record below catches data that did not parse.
    plist_from_memory(data, size, &record);
    free(data);
    PlistPtr owned_record(record);
    ASSERT_TRUE(record);
    for (const char* key : {"HostID", "SystemBUID", "DeviceCertificate", "HostCertificate", "HostPrivateKey",
                            "RootCertificate", "RootPrivateKey"}) {
        // Lookup alone: a key must be present, but its type and content are not examined.
        EXPECT_TRUE(plist_dict_get_item(record, key)) << key;
    }
    char* host_id = nullptr;
    plist_get_string_val(plist_dict_get_item(record, "HostID"), &host_id);
    ASSERT_TRUE(host_id);
    // Moved into a std::string so that a later ASSERT that returns early does not leak the C
    // string.
    std::string host(host_id);
    free(host_id);

    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    char* session = nullptr;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    int ssl = 1;
    ASSERT_EQ(lockdownd_start_session(client.get(), host.c_str(), &session, &ssl), LOCKDOWN_E_SUCCESS);
    EXPECT_EQ(ssl, 0);
    ASSERT_TRUE(session);
    lockdownd_service_descriptor_t service = nullptr;
    // The same request is made inside the session and again after it is stopped. The different
    // results show that the session, not the connection, gives access to services.
    EXPECT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &service), LOCKDOWN_E_SUCCESS);
    lockdownd_service_descriptor_free(service);
    // Reset because the descriptor has just been freed; the refused start below may leave the
    // pointer as it is, and it is freed once more at the end.
    service = nullptr;
    EXPECT_EQ(lockdownd_stop_session(client.get(), session), LOCKDOWN_E_SUCCESS);
    free(session);
    EXPECT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &service), LOCKDOWN_E_SESSION_INACTIVE);
    lockdownd_service_descriptor_free(service);
}

TEST_F(Lockdown, HostRecordsCanBeDeletedAndPairingMadeAgain) {
    start();
    char* buid = nullptr;
    ASSERT_EQ(usbmuxd_read_buid(&buid), 0);
    ASSERT_TRUE(buid);
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(std::strlen(buid), 36u);
    free(buid);

    ASSERT_EQ(usbmuxd_delete_pair_record(udid_.c_str()), 0);
    char* data = nullptr;
    uint32_t size = 0;
    EXPECT_NE(usbmuxd_read_pair_record(udid_.c_str(), &data, &size), 0);
    free(data);
    // Deleting twice is an error, not a silent success, so the first delete really removed the
    // record.
    EXPECT_NE(usbmuxd_delete_pair_record(udid_.c_str()), 0) << "nothing left to delete";

    // Without a record the handshake pairs again and saves a new one.
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    // Here the host lost its record while the image remains paired. It is the reverse of
    // HostIDRefused, where the host keeps a record that the handset rejects, and unlike there the
    // handshake recovers without help.
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    // Cleared before reuse, since the pointer was freed above.
    data = nullptr;
    ASSERT_EQ(usbmuxd_read_pair_record(udid_.c_str(), &data, &size), 0);
    EXPECT_GT(size, 0u);
    free(data);
}

}  // namespace
}  // namespace simtest
