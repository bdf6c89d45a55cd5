// The update check against a small HTTP server on the loopback address:
// version parsing and comparison, the document rule (last match wins, the
// matching attribute needs a successor), and the download's failures
// (refused, never answering, oversized, HTTP errors, bad addresses).
#include "app_events.h"
#include "product.h"
#include "update_check.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Answers every connection with one canned response, or holds it open
// without a word when `silent`.
class LoopbackServer {
public:
    // The port is left at 0, so the system picks a free one and servers need no agreed number. The
    // thread starts last, once the socket listens and `port_` is known.
    explicit LoopbackServer(std::string response, bool silent = false)
        : response_(std::move(response)), silent_(silent)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Reads back the port the system chose; Url() builds its address from it.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer()
    {
        // The flag is set first so that a silent connection leaves its sleep loop within about 20
        // ms. The shutdown wakes a thread blocked in accept4, and the join then waits for Serve to
        // return.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string Url(const char* path = "/quillon-update.xml") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int requests() const { return requests_.load(); }

private:
    void Serve()
    {
        // Connections are served one after another; a silent one occupies the thread until the
        // server is destroyed.
        while (!stop_) {
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept ends the thread; this is the way out when the destructor shuts the
            // listening socket down.
            if (client < 0)
                return;
            // Counted at the accept, so a client that connects and sends nothing counts as well.
            ++requests_;
            char buffer[4096];
            ::recv(client, buffer, sizeof buffer, 0);  // the request; its content does not matter
            if (silent_) {
                while (!stop_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else {
                size_t sent = 0;
                // send may take just part of the data, so the loop continues from what was sent.
                while (sent < response_.size()) {
                    // A client may hang up early, for example on an oversized document.
                    // MSG_NOSIGNAL turns that into an error return, where SIGPIPE would end the
                    // test process.
                    ssize_t n = ::send(client, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += static_cast<size_t>(n);
                }
            }
            ::close(client);
        }
    }

    std::string response_;
    bool silent_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Content-Length always matches the body, so a test that expects a failure gets it from the status
// or the content and not from a broken transfer.
std::string Http(const std::string& body, const char* status = "200 OK")
{
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string Document(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<products>\n" + elements + "</products>\n";
}

const std::string kProduct = "Quillon Ferrule Free";

TEST(UpdateVersion, DottedNumbersCompareNumberByNumber)
{
    struct Case {
        const char* running;
        const char* published;
        // Expected sign of CompareVersions(running, published): -1 when the published version is
        // newer.
        int sign;
    } cases[] = {
        {"1.0.17", "1.0.18", -1}, {"1.0.17", "1.1.0", -1}, {"1.0.17", "1.0.17", 0}, {"1.0.17", "1.0.9", 1},
        {"1.0.9", "1.0.10", -1},  {"1.9.9", "2", -1},       {"1.1", "1.1.0", 0},     {"2.0", "10.0", -1},
    };
    // "1.0.9" against "1.0.10" must give -1, where comparing text would put 9 after 10. "1.1"
    // equals "1.1.0", so missing numbers count as 0.
    for (const Case& c : cases) {
        const int result = CompareVersions(c.running, c.published);
        // Reduces the result to its sign, so the function may return any positive or negative
        // number: 5 becomes 1 - 0 = 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.running << " vs " << c.published;
    }
}

TEST(UpdateVersion, AnythingButDottedNumbersIsNoVersion)
{
    // Besides wrong characters and empty parts, nine numbers or a number of seven digits are
    // refused. The null pointer shows that a caller may ask for the check alone.
    for (const char* text : {"", "1..2", ".1", "1.", "1.0a", "v1.0", "1.0.17 ", "1,0", "1.2.3.4.5.6.7.8.9",
                             "1.9999999"})
        EXPECT_FALSE(ParseVersion(text, nullptr)) << "'" << text << "'";
    std::vector<unsigned> numbers;
    ASSERT_TRUE(ParseVersion("1.0.17", &numbers));
    EXPECT_EQ(numbers, (std::vector<unsigned>{1, 0, 17}));
}

TEST(UpdateDocument, AttributeAfterTheProductNameIsTheVersionAndTheLastMatchWins)
{
    // The second and third elements both match. The third wins, whatever its element and attribute
    // names are: `b` holds the product, so its successor `c` gives 1.2.0 and `d` is ignored.
    const std::string document =
        Document("<item name=\"Other Program\" version=\"9.9.9\"/>\n"
                 "<item name=\"" + kProduct + "\" version=\"1.0.18\"/>\n"
                 "<whatever a=\"x\" b=\"" + kProduct + "\" c=\"1.2.0\" d=\"3.0\"/>\n");
    EXPECT_EQ(FindPublishedVersion(document, kProduct), "1.2.0");
}

TEST(UpdateDocument, NoVersionWhenNothingUsableIsPublished)
{
    // Several documents hold a usable entry and then break a rule further on. An empty result
    // there means that the whole document is refused, not read up to the fault.
    struct Case {
        const char* why;
        std::string document;
    } cases[] = {
        {"matching attribute is the last one", Document("<item version=\"1.0.18\" name=\"" + kProduct + "\"/>\n")},
        {"name differs in case", Document("<item name=\"quillon ferrule free\" version=\"1.0.18\"/>\n")},
        {"malformed XML", "<products><item name=\"" + kProduct + "\" version=\"1.0.18\">"},
        {"version is not numeric", Document("<item name=\"" + kProduct + "\" version=\"latest\"/>\n")},
        {"empty document", ""},
        {"nested too deep", Document("<item name=\"" + kProduct + "\" version=\"1.0.18\"/>\n" +
                                     [] {
                                         // Each opened element is closed again, so the text is
                                         // well formed and its depth of 100000 is the only thing
                                         // wrong with it.
                                         std::string deep;
                                         for (int i = 0; i < 100000; ++i) deep += "<n>";
                                         for (int i = 0; i < 100000; ++i) deep += "</n>";
                                         return deep;
                                     }())},
        {"oversized document", Document("<item name=\"" + kProduct + "\" version=\"1.0.18\"/>\n" +
                                        std::string(kMaxUpdateDocumentBytes, ' '))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindPublishedVersion(c.document, kProduct), "") << c.why;
}

class UpdateDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Starts wxWidgets without a main loop. The tests need the wxTheApp it provides, because
        // they deliver pending events through it by hand.
        toolkit_ = new wxInitializer();
        ASSERT_NE(wxTheApp, nullptr);
    }
    static void TearDownTestSuite()
    {
        delete toolkit_;
        toolkit_ = nullptr;
    }

    // Runs the whole check through its worker and returns the result event's
    // string, or "<none>" when no result arrived in time.
    std::string RunCheck(const std::string& url, UpdateCheckLimits limits = {})
    {
        struct Receiver : wxEvtHandler {
            std::string result = "<none>";
            int count = 0;
            void OnResult(wxCommandEvent& event)
            {
                result = std::string(event.GetString().utf8_str());
                ++count;
            }
        } receiver;
        receiver.Bind(EVT_UPDATE_CHECK_RESULT, &Receiver::OnResult, &receiver);
        // The start must succeed even for an unusable address; such a failure is expected as an
        // empty result event, not as a refusal to start.
        EXPECT_TRUE(StartUpdateCheck(&receiver, wxString::FromUTF8(url.c_str()), limits));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The result is queued for this thread and reaches OnResult only while
        // ProcessPendingEvents runs, so the loop alternates between delivering and short sleeps.
        while (receiver.count == 0 && std::chrono::steady_clock::now() < deadline) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_LE(receiver.count, 1);
        // The worker may still be finishing; it must not outlive `receiver`.
        EXPECT_TRUE(StopAllWorkers(5000));
        return receiver.result;
    }

    static wxInitializer* toolkit_;
};

wxInitializer* UpdateDownload::toolkit_ = nullptr;

TEST_F(UpdateDownload, NewerEqualAndOlderVersionsArriveAsTheResult)
{
    for (const char* version : {"1.0.18", "1.0.17", "1.0.9"}) {
        LoopbackServer server(Http(Document("<item name=\"" + kProduct + "\" version=\"" + version + "\"/>\n")));
        EXPECT_EQ(RunCheck(server.Url()), version);
        // A single connection per check: the document is fetched once, without a probe or a retry.
        EXPECT_EQ(server.requests(), 1);
    }
}

TEST_F(UpdateDownload, FailuresGiveAnEmptyResult)
{
    {
        // The name is the element's last attribute, so there is no successor to take a version
        // from.
        LoopbackServer server(Http(Document("<item name=\"" + kProduct + "\"/>\n")));
        EXPECT_EQ(RunCheck(server.Url()), "") << "matching attribute without a successor";
    }
    {
        LoopbackServer server(Http("<products><item", "200 OK"));
        EXPECT_EQ(RunCheck(server.Url()), "") << "malformed XML";
    }
    {
        LoopbackServer server(Http(std::string(kMaxUpdateDocumentBytes + 10, 'x')));
        EXPECT_EQ(RunCheck(server.Url()), "") << "oversized document";
    }
    {
        // With status 200 this same body would give 1.0.18, so the empty result comes from the
        // status alone.
        LoopbackServer server(Http(Document("<item name=\"" + kProduct + "\" version=\"1.0.18\"/>\n"),
                                   "404 Not Found"));
        EXPECT_EQ(RunCheck(server.Url()), "") << "an error page is no document";
    }
}

TEST_F(UpdateDownload, ServerThatNeverAnswersEndsWithinTheTimeOut)
{
    LoopbackServer server("", true);
    UpdateCheckLimits limits;
    limits.total_timeout_ms = 700;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCheck(server.Url(), limits), "");
    // The bound leaves ample room above 700 ms but stays below the 20 s after which RunCheck
    // itself gives up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(UpdateDownload, RefusedConnectionAndUnusableAddressesFailWithoutHanging)
{
    int port = 0;
    {
        LoopbackServer closed("");
        // Creating and destroying a server yields a port where nobody listens any more. The text
        // after the 17 characters of the prefix starts with the port, and stoi stops at the slash
        // that follows.
        port = std::stoi(closed.Url().substr(std::string("http://127.0.0.1:").size()));
    }
    EXPECT_EQ(RunCheck("http://127.0.0.1:" + std::to_string(port) + "/quillon-update.xml"), "");
    EXPECT_EQ(RunCheck(""), "") << "an empty address fails without network access";
    EXPECT_EQ(RunCheck("file:///etc/passwd"), "") << "only http and https are fetched";
    EXPECT_EQ(RunCheck("not an address"), "");
}

TEST_F(UpdateDownload, CancelledDownloadStopsAndSendsNothing)
{
    LoopbackServer server("", true);
    struct Receiver : wxEvtHandler {
        int count = 0;
        void OnResult(wxCommandEvent&) { ++count; }
    } receiver;
    receiver.Bind(EVT_UPDATE_CHECK_RESULT, &Receiver::OnResult, &receiver);
    ASSERT_TRUE(StartUpdateCheck(&receiver, wxString::FromUTF8(server.Url().c_str())));
    // Gives the worker time to connect, so that the stop meets a download in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(StopAllWorkers(5000));
    // The server never answers and no short limit is set, so a quick return shows that the stop
    // itself interrupts the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // A result sent by mistake would still be queued; without this call the count would be 0 in
    // any case.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(receiver.count, 0);
}

}  // namespace
