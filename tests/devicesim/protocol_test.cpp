// Malformed input never crashes or hangs the simulator: broken usbmuxd
// requests, lockdown frames and AFC packets end that one connection (or get
// an error reply) while every other client goes on being served.
#include "sim_fixture.h"

#include <libimobiledevice/lockdown.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace simtest {
namespace {

// Sends malformed bytes to a running simulator at three levels: the usbmuxd socket, the lockdown
// port and the AFC service. The usbmuxd cases use a plain Unix socket, while the lockdown and AFC
// cases connect through libimobiledevice, so there the connection is good and only the bytes on it
// are broken. SetUp copies the image and starts the simulator before each test body. Each test
// ends with expect_still_serving, which needs device lookup, lockdown and AFC to work.
class Protocol : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // start() would run with an image that was not prepared.
        if (HasFatalFailure()) return;
        start();
    }

    // Bypasses libimobiledevice so that a test can send headers the library would not build.
    // Failures are recorded without stopping the test, and the caller owns the descriptor.
    int connect_mux() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, sim_.socket_path().c_str(), sizeof(addr.sun_path) - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    }

    // Reads what arrives within timeout_ms, up to end of stream; sets *eof
    // when the peer closed.
    static std::string drain(int fd, int timeout_ms, bool* eof) {
        std::string out;
        *eof = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The timeout starts anew for each chunk, so it limits silence, not the total time.
            // Returning here leaves *eof false: the peer said nothing more but has not hung up.
            if (poll(&p, 1, timeout_ms) <= 0) return out;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            // Zero is an orderly close and a negative value an error such as a reset; both count
            // as the peer hanging up.
            if (n <= 0) {
                *eof = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }

    // The simulator still answers a full client after the abuse.
    void expect_still_serving() {
        DevicePtr dev = open_device();
        ASSERT_TRUE(dev);
        AfcPtr afc = open_afc(dev.get());
        ASSERT_TRUE(afc);
        char* model = nullptr;
        EXPECT_EQ(afc_get_device_info_key(afc.get(), "Model", &model), AFC_E_SUCCESS);
        EXPECT_STREQ(model, "iPhone6,1");
        free(model);
    }
};

// The four header words make 16 bytes, and the first is the length of the whole packet. A first
// word of 0 asks the test loop to fill in the true length.
struct RawRequest {
    const char* name;
    std::vector<uint32_t> header;  // little-endian words as sent
    std::string payload;
    bool expect_close;
};

TEST_F(Protocol, BrokenUsbmuxdRequestsAreRefusedOrHungUp) {
    // Lengths include the header: "abcd" gives 16 + 4 = 20. ShortLength announces 4, less than the
    // header itself, and HugeLength far more than is sent.
    const RawRequest cases[] = {
        {"HugeLength", {0x7fffffff, 1, 8, 1}, "", true},
        {"ShortLength", {4, 1, 8, 1}, "", true},
        {"BinaryProtocol", {16 + 4, 0, 3, 1}, "abcd", false},
        {"NotAPlist", {16 + 9, 1, 8, 1}, "not plist", false},
        {"UnknownMessage", {0, 1, 8, 1},
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>MessageType</key>"
         "<string>Frobnicate</string></dict></plist>",
         false},
        {"ConnectWithoutDevice", {0, 1, 8, 1},
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>MessageType</key>"
         "<string>Connect</string><key>DeviceID</key><integer>77</integer>"
         "<key>PortNumber</key><integer>32498</integer></dict></plist>",
         true},
    };
    for (const auto& c : cases) {
        int fd = connect_mux();
        std::vector<uint32_t> header = c.header;
        if (header[0] == 0) header[0] = static_cast<uint32_t>(16 + c.payload.size());
        std::string packet(reinterpret_cast<const char*>(header.data()), 16);
        packet += c.payload;
        // The simulator may hang up early; without MSG_NOSIGNAL a write to a closed socket would
        // raise SIGPIPE and end the whole test program.
        ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
        bool eof = false;
        // A hang-up ends the wait at once, so 5000 ms is only an upper limit. A connection that
        // stays open costs the full timeout after its reply, hence the short 300 ms.
        std::string reply = drain(fd, c.expect_close ? 5000 : 300, &eof);
        if (c.expect_close) {
            EXPECT_TRUE(eof) << c.name;
        } else {
            EXPECT_NE(reply.find("<key>Number</key>"), std::string::npos) << c.name << ": " << reply;
        }
        // This case must do both: send a reply carrying the number 2, then close. The end of
        // stream alone would not show that the reply was sent.
        if (std::string(c.name) == "ConnectWithoutDevice") {
            EXPECT_NE(reply.find("<integer>2</integer>"), std::string::npos) << reply;
        }
        close(fd);
    }
    expect_still_serving();
}

TEST_F(Protocol, BrokenLockdownFramesEndOnlyThatConnection) {
    DevicePtr dev = open_device();
    // The explicit sizes keep the zero bytes, at which a plain literal would end. A frame is a
    // big-endian length and then the body: the last one announces 0x10 = 16 bytes but carries 6.
    const std::string frames[] = {
        std::string("\xff\xff\xff\xff", 4),              // absurd length
        std::string("\x00\x00\x00\x05hello", 9),         // not a plist
        std::string("\x00\x00\x00\x10<plist", 10),       // truncated, then hang-up
    };
    for (const auto& frame : frames) {
        idevice_connection_t conn = nullptr;
        ASSERT_EQ(idevice_connect(dev.get(), 62078, &conn), IDEVICE_E_SUCCESS);
        uint32_t sent = 0;
        // The result is left unchecked because the simulator may drop the connection during the
        // send. The disconnect that follows is the hang-up the truncated frame needs.
        idevice_connection_send(conn, frame.data(), static_cast<uint32_t>(frame.size()), &sent);
        idevice_disconnect(conn);
    }
    // A request that is a plist but not a dictionary gets an error reply.
    lockdownd_client_t raw = nullptr;
    ASSERT_EQ(lockdownd_client_new(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);
    // An empty array is a valid plist, so the frame parses and only the missing dictionary is
    // wrong.
    PlistPtr not_dict(plist_new_array());
    ASSERT_EQ(lockdownd_send(client.get(), not_dict.get()), LOCKDOWN_E_SUCCESS);
    plist_t reply = nullptr;
    ASSERT_EQ(lockdownd_receive(client.get(), &reply), LOCKDOWN_E_SUCCESS);
    PlistPtr owned(reply);
    EXPECT_TRUE(plist_dict_get_item(reply, "Error"));
    expect_still_serving();
}

TEST_F(Protocol, BrokenAfcPacketsEndOnlyThatConnection) {
    DevicePtr dev = open_device();
    lockdownd_client_t raw = nullptr;
    // This one lockdown client starts the service for every packet below, so the later starts also
    // show that its session outlives the broken AFC connections.
    ASSERT_EQ(lockdownd_client_new_with_handshake(dev.get(), &raw, "devicesim-test"), LOCKDOWN_E_SUCCESS);
    LockdownPtr client(raw);

    // Builds the 40-byte AFC header: 8 bytes of magic, then four 64-bit words, of which the third,
    // the packet number, is fixed at 1.
    auto header = [](uint64_t entire, uint64_t this_len, uint64_t op) {
        std::string h("CFA6LPAA", 8);
        for (uint64_t v : {entire, this_len, uint64_t(1), op}) h.append(reinterpret_cast<const char*>(&v), 8);
        return h;
    };
    // The garbage string is exactly 40 bytes, a full header's worth, so the magic is what is
    // wrong. In the last packet 41 is the header plus "x", while the total announces 2^40 bytes.
    const std::string packets[] = {
        "garbage garbage garbage garbage garbage!",
        header(40, 20, 3),                     // this_length below the header
        header(40, 1ull << 40, 3),             // operation data beyond all limits
        header(1ull << 40, 41, 0x10) + "x",    // a write announcing a terabyte, then hang-up
    };
    for (const auto& packet : packets) {
        lockdownd_service_descriptor_t service = nullptr;
        ASSERT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &service), LOCKDOWN_E_SUCCESS);
        idevice_connection_t conn = nullptr;
        ASSERT_EQ(idevice_connect(dev.get(), service->port, &conn), IDEVICE_E_SUCCESS);
        lockdownd_service_descriptor_free(service);
        uint32_t sent = 0;
        idevice_connection_send(conn, packet.data(), static_cast<uint32_t>(packet.size()), &sent);
        idevice_disconnect(conn);
    }

    // An operation the service does not know is answered with a status
    // ("operation not supported"), not a hang-up.
    {
        lockdownd_service_descriptor_t service = nullptr;
        ASSERT_EQ(lockdownd_start_service(client.get(), "com.apple.afc", &service), LOCKDOWN_E_SUCCESS);
        idevice_connection_t conn = nullptr;
        ASSERT_EQ(idevice_connect(dev.get(), service->port, &conn), IDEVICE_E_SUCCESS);
        lockdownd_service_descriptor_free(service);
        // Both lengths are right, 40 + 1 = 41, so only the operation code can be objected to.
        std::string packet = header(41, 41, 0x1D) + std::string(1, '\0');
        uint32_t sent = 0;
        ASSERT_EQ(idevice_connection_send(conn, packet.data(), static_cast<uint32_t>(packet.size()), &sent),
                  IDEVICE_E_SUCCESS);
        char reply[48];
        uint32_t got = 0, total = 0;
        // One receive may return only part of the reply, so reading goes on until all 48 bytes are
        // in: a 40-byte header and an 8-byte status. An error, a timeout or an empty read ends the
        // loop, and the size check below then fails.
        while (total < sizeof(reply) &&
               idevice_connection_receive_timeout(conn, reply + total, sizeof(reply) - total, &got, 5000) ==
                   IDEVICE_E_SUCCESS &&
               got > 0) {
            total += got;
        }
        idevice_disconnect(conn);
        ASSERT_EQ(total, sizeof(reply));
        uint64_t op = 0, status = 0;
        // The operation is the fourth word after the magic, at 8 + 3 * 8 = 32, and the status
        // follows the header at 40.
        std::memcpy(&op, reply + 32, 8);
        std::memcpy(&status, reply + 40, 8);
        EXPECT_EQ(op, 1u);
        EXPECT_EQ(status, 15u);
    }
    AfcPtr afc = open_afc(dev.get());
    ASSERT_TRUE(afc);
    char** list = nullptr;
    EXPECT_EQ(afc_read_directory(afc.get(), "/", &list), AFC_E_SUCCESS);
    if (list) afc_dictionary_free(list);
    expect_still_serving();
}

}  // namespace
}  // namespace simtest
