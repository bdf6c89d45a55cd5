// Independent clients: the libimobiledevice command-line tools see the
// simulated handset as they would see a real one.
#include "sim_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace simtest {
namespace {

// Runs a shell command line and returns its standard output, or sets
// *status to its exit status.
std::string capture(const std::string& command, int* status) {
    std::string out;
    // popen hands the string to a shell, so the redirections and the "command -v" builtin that
    // callers use work. The pipe carries standard output alone; standard error needs an explicit
    // 2>&1 to appear in the result.
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // pclose waits for the child and returns a wait status, not an exit code, hence the macros. A
    // shell killed by a signal yields -1, the same value as a failed popen.
    int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool have_tool(const char* name) {
    int status = 0;
    // The redirections leave nothing to capture; the exit status alone tells whether the shell
    // found the tool.
    capture(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

class ClientTools : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // GTEST_SKIP returns from SetUp, so without the tools the simulator is not started and the
        // test body does not run.
        if (!have_tool("ideviceinfo") || !have_tool("idevice_id")) {
            GTEST_SKIP() << "libimobiledevice-utils is not installed";
        }
        start();
    }
};

// idevicepair, libimobiledevice's own pairing tool, meets each pairing
// state of the handset as it would on a real one.
struct PairToolCase {
    const char* name;
    bool paired;                 // the image starts paired
    // When this is null no switch is set and value is not read.
    const char* key;             // behaviour switch, or null
    const char* value;           // string value ("true" for a bool switch)
    const char* command;         // idevicepair command
    int status;                  // its exit status
    const char* output;          // a part of its output
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PairToolCase. Failure messages then show the case name instead of raw bytes.
void PrintTo(const PairToolCase& c, std::ostream* os) { *os << c.name; }

class PairTool : public SimFixture, public ::testing::WithParamInterface<PairToolCase> {
protected:
    // Unlike ClientTools, this does not call start(): the test body first has to write its case's
    // switches into the image.
    void SetUp() override {
        SimFixture::SetUp();
        if (!have_tool("idevicepair")) GTEST_SKIP() << "libimobiledevice-utils is not installed";
    }
};

TEST_P(PairTool, ReportsTheHandsetsAnswer) {
    const PairToolCase& c = GetParam();
    if (!c.paired) set_behaviour("Paired", plist_new_bool(0));
    if (c.key) {
        // Comparing through std::string compares the text, not the pointers. "true" for
        // HostIDRefused becomes a boolean node, while "Pending" for PairingDialogResponse stays a
        // string.
        if (std::string(c.value) == "true")
            set_behaviour(c.key, plist_new_bool(1));
        else
            set_behaviour(c.key, plist_new_string(c.value));
    }
    start();
    int status = 0;
    // Standard error is merged in, so the expected text matches on whichever stream the tool
    // prints it. If the tool hangs, timeout exits with 124, which equals neither status used in
    // the table, 0 or 1.
    const std::string out =
        capture("timeout 30 idevicepair -u " + udid_ + " " + c.command + " 2>&1", &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
}

// The lambda makes the case name the test's suffix, as in
// States/PairTool.ReportsTheHandsetsAnswer/Trusted, so names must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    States, PairTool,
    ::testing::Values(
        PairToolCase{"Trusted", true, nullptr, nullptr, "validate", 0, "SUCCESS: Validated pairing"},
        PairToolCase{"RefusedHostId", true, "HostIDRefused", "true", "validate", 1,
                     "is not paired with this host"},
        PairToolCase{"RefusedHostIdPairsAgain", true, "HostIDRefused", "true", "pair", 0,
                     "SUCCESS: Paired with device"},
        PairToolCase{"DialogPending", false, "PairingDialogResponse", "Pending", "pair", 1,
                     "Please accept the trust dialog"},
        PairToolCase{"UserDenied", false, "PairingDialogResponse", "Denied", "pair", 1,
                     "the user denied the trust dialog"},
        PairToolCase{"PasscodeLocked", false, "PasscodeLocked", "true", "pair", 1, "a passcode is set"}),
    [](const ::testing::TestParamInfo<PairToolCase>& info) { return std::string(info.param.name); });

TEST_F(ClientTools, IdeviceIdListsTheSimulatedDevice) {
    int status = 0;
    std::string out = capture("timeout 20 idevice_id -l", &status);
    EXPECT_EQ(status, 0);
    // An exact comparison: a second device or any extra line on standard output fails the test.
    EXPECT_EQ(out, udid_ + "\n");
}

TEST_F(ClientTools, IdeviceinfoPrintsSingleValues) {
    struct Case {
        const char* args;
        const char* expected;
    } cases[] = {
        {"-k ProductVersion", "7.1.2\n"},
        {"-k ProductType", "iPhone6,1\n"},
        {"-k DeviceName", "Eleanor's iPhone\n"},
        {"-k BuildVersion", "11D257\n"},
        {"-k SerialNumber", "F2LMX0AAFF9R\n"},
        {"-q com.apple.disk_usage -k TotalDiskCapacity", "16000000000\n"},
    };
    // Each pass runs a new ideviceinfo process. No -u is given, so the tool takes the one attached
    // device; the expected text includes the newline that it prints after the value.
    for (const auto& c : cases) {
        int status = 0;
        std::string out = capture("timeout 20 ideviceinfo " + std::string(c.args), &status);
        EXPECT_EQ(status, 0) << c.args;
        EXPECT_EQ(out, c.expected) << c.args;
    }
}

TEST_F(ClientTools, IdeviceinfoDumpsTheDefaultDomain) {
    int status = 0;
    std::string out = capture("timeout 20 ideviceinfo -u " + udid_, &status);
    EXPECT_EQ(status, 0);
    // The trailing newline is part of the search, so a longer value that merely begins with the
    // expected one does not match.
    EXPECT_NE(out.find("UniqueDeviceID: " + udid_ + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DeviceClass: iPhone\n"), std::string::npos);
    EXPECT_NE(out.find("CPUArchitecture: arm64\n"), std::string::npos);
    EXPECT_EQ(out.find("Domains"), std::string::npos) << "domains are not default-domain values";
}

TEST_F(ClientTools, IdeviceinfoFailsForAnUnknownUdid) {
    int status = 0;
    capture("timeout 20 ideviceinfo -u 0000000000000000000000000000000000000000 -k ProductVersion 2>/dev/null",
            &status);
    EXPECT_NE(status, 0);
}

}  // namespace
}  // namespace simtest
