// The proxy server between a real client (curl, or raw bytes) and a real origin on loopback.
#include "platform/LoopbackOrigin.h"
#include "platform/proxy/HTTPProxyServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>

using namespace quorvel;
using namespace quorvel::testing;
using namespace std::chrono_literals;

namespace {

// What the three events saw, in order, with the thread each came on.
struct Recorder
{
    struct Event
    {
        std::string kind; // "line", "headers", "request-body", "response"
        std::string text; // the line, the serialised headers, or status line + headers
        std::uint64_t size = 0;
        std::string body;
        std::thread::id thread;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;

    void add(Event e)
    {
        e.thread = std::this_thread::get_id();
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }

    // The events once `count` have come (or after a while, whatever came).
    std::vector<Event> wait(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return events.size() >= count; });
        return events;
    }

    void attach(HTTPProxyServer &server)
    {
        server.OnBeforeCommandHandler = [this](std::string_view line) {
            add({"line", std::string(line), 0, {}, {}});
        };
        server.OnHTTPBeforeCommand = [this](proxy::HeaderList &headers) {
            headers.set("X-Seen-By-Handler", "yes");
            add({"headers", headers.serialize(), 0, {}, {}});
        };
        server.OnHTTPDocument = [this](const ProxyDocument &d) {
            add({d.isResponse ? "response" : "request-body",
                 std::string(d.statusLine) + "\n" + d.headers.serialize(),
                 d.size,
                 std::string(d.body),
                 {}});
        };
    }
};

class ProxyServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        recorder.attach(server);
        server.setDefaultPort(0);
        server.setIdleTimeout(3s);
    }

    void start()
    {
        server.clearBindings();
        server.addBinding("127.0.0.1", server.DefaultPort());
        server.setActive(true);
        port = server.boundPort();
        ASSERT_NE(port, 0);
    }

    static std::string tempDir()
    {
        char tmpl[] = "/tmp/quorvel-proxy-XXXXXX";
        return ::mkdtemp(tmpl);
    }

    Recorder recorder;
    HTTPProxyServer server;
    std::uint16_t port = 0;
};

std::string originUrl(const LoopbackOrigin &origin, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(origin.port()) + path;
}

} // namespace

TEST_F(ProxyServerTest, GetIsForwardedAsHttp10AndRaisesTheEventsInOrderOnWorkers)
{
    LoopbackOrigin origin([](const LoopbackOrigin::Request &) {
        return httpResponse("200 OK", "Content-Type: text/plain\r\n", "hello");
    });
    start();
    const CommandResult r = curlVia(port, "-H 'X-Custom: 1' " + originUrl(origin, "/a/b?c=d"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "hello");

    const auto events = recorder.wait(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "line");
    EXPECT_EQ(events[0].text, "GET " + originUrl(origin, "/a/b?c=d") + " HTTP/1.1");
    EXPECT_EQ(events[1].kind, "headers");
    EXPECT_NE(events[1].text.find("X-Custom: 1\r\n"), std::string::npos);
    EXPECT_EQ(events[2].kind, "response");
    EXPECT_EQ(events[2].text.substr(0, 16), "HTTP/1.1 200 OK\n");
    EXPECT_EQ(events[2].body, "hello");
    for (const auto &e : events)
        EXPECT_NE(e.thread, std::this_thread::get_id());

    const auto seen = origin.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].head.substr(0, seen[0].head.find("\r\n")), "GET /a/b?c=d HTTP/1.0");
    // The handler's change reaches the origin.
    EXPECT_NE(seen[0].head.find("X-Seen-By-Handler: yes\r\n"), std::string::npos);
    EXPECT_NE(seen[0].head.find("X-Custom: 1\r\n"), std::string::npos);
}

TEST_F(ProxyServerTest, PostBodyEventComesBeforeTheResponseAndTheOriginGetsTheBytes)
{
    LoopbackOrigin origin([](const LoopbackOrigin::Request &r) {
        return httpResponse("201 Created", "", "got " + std::to_string(r.body.size()));
    });
    start();
    const CommandResult r =
        curlVia(port, "--data-binary 'a=1&b=%E4' " + originUrl(origin, "/form"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "got 9");
    const auto events = recorder.wait(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].kind, "request-body");
    EXPECT_EQ(events[2].body, "a=1&b=%E4");
    EXPECT_NE(events[2].text.find("Content-Length: 9"), std::string::npos);
    EXPECT_EQ(events[3].kind, "response");
    EXPECT_EQ(origin.requests().at(0).body, "a=1&b=%E4");
}

TEST_F(ProxyServerTest, LargeBodiesStreamWhileOnlyTheirStartIsKept)
{
    // Bytes that differ along the body, so a lost or repeated chunk shows.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + (i * 7 + i / 4096) % 26);
    LoopbackOrigin origin([&](const LoopbackOrigin::Request &r) {
        return httpResponse("200 OK", "",
                            r.body.empty() ? big : "echo " + std::to_string(r.body.size()));
    });
    server.setWorkerThreads(4); // connections on strands, work hopping between threads
    start();
    const std::string dir = tempDir();
    {
        std::ofstream(dir + "/upload", std::ios::binary) << big;
    }
    CommandResult r = curlVia(port, "-o " + dir + "/download " + originUrl(origin, "/big"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(dir + "/download", std::ios::binary);
    const std::string downloaded((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(downloaded == big) << "downloaded " << downloaded.size() << " bytes";

    r = curlVia(port, "--data-binary @" + dir + "/upload " + originUrl(origin, "/up"));
    EXPECT_EQ(r.output, "echo " + std::to_string(big.size()));
    EXPECT_TRUE(origin.requests().at(1).body == big);

    const auto events = recorder.wait(7);
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[2].size, big.size());
    EXPECT_EQ(events[2].body, big.substr(0, proxy::BodyCapture::LogLimit));
    EXPECT_EQ(events[5].kind, "request-body");
    EXPECT_EQ(events[5].size, big.size());
    EXPECT_EQ(events[5].body.size(), proxy::BodyCapture::LogLimit);
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(ProxyServerTest, BodyWithoutLengthEndsWithTheOriginsClose)
{
    LoopbackOrigin origin([](const LoopbackOrigin::Request &) {
        return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nno length here");
    });
    start();
    const CommandResult r = curlVia(port, originUrl(origin, "/"));
    EXPECT_EQ(r.output, "no length here");
    const auto events = recorder.wait(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].body, "no length here");
}

TEST_F(ProxyServerTest, KeepsTheClientConnectionForTheNextRequest)
{
    LoopbackOrigin origin([](const LoopbackOrigin::Request &r) {
        return httpResponse("200 OK", "Connection: close\r\n",
                            r.head.substr(0, r.head.find(' ', 4)));
    });
    start();
    const CommandResult r =
        curlVia(port, "-v " + originUrl(origin, "/one") + " " + originUrl(origin, "/two"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("GET /one"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("GET /two"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Re-using existing connection"), std::string::npos) << r.output;
    EXPECT_EQ(recorder.wait(6).size(), 6u);
}

TEST_F(ProxyServerTest, MalformedRequestsGet400)
{
    start();
    const std::pair<const char *, const char *> cases[] = {
        {"garbage\r\n\r\n", "Malformed request line"},
        {"GET /relative HTTP/1.1\r\nHost: x\r\n\r\n", "Only absolute http:// addresses"},
        {"GET http://127.0.0.1:1/ HTTP/1.1\r\nContent-Length: x\r\n\r\n", "Invalid Content-Length"},
        {"CONNECT nohost HTTP/1.1\r\n\r\n", "CONNECT needs a host and a port"},
        {"GET http://h/ HTTP/3\r\n\r\n", "Unsupported protocol version"},
    };
    for (const auto &[request, text] : cases) {
        const std::string answer = rawExchange(port, request);
        EXPECT_EQ(answer.substr(0, 24), "HTTP/1.0 400 Bad Request") << request;
        EXPECT_NE(answer.find(text), std::string::npos) << answer;
    }
    const std::string huge = "GET http://h/ HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n";
    EXPECT_EQ(rawExchange(port, huge).substr(0, 12), "HTTP/1.0 400");
    const std::string chunked = rawExchange(
        port, "POST http://127.0.0.1:1/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.substr(0, 12), "HTTP/1.0 411");
    // Binary noise of every byte value is answered and the server goes on serving.
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 131) & 0xff);
    rawExchange(port, noise + "\r\n\r\n", 1000);
    EXPECT_EQ(rawExchange(port, "garbage\r\n\r\n").substr(0, 12), "HTTP/1.0 400");
}

TEST_F(ProxyServerTest, UnreachableOriginsGet502WithTheReason)
{
    std::uint16_t deadPort = 0;
    ::close(listenLoopback(deadPort));
    LoopbackOrigin silent([](const LoopbackOrigin::Request &) { return std::string(); });
    LoopbackOrigin babbling(
        [](const LoopbackOrigin::Request &) { return std::string("NOT HTTP AT ALL\r\n\r\n"); });
    start();
    struct Case
    {
        std::string url;
        std::string reason;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(deadPort) + "/", "Cannot connect to 127.0.0.1"},
        {"http://no-such-host.invalid/", "Cannot resolve no-such-host.invalid"},
        {originUrl(silent, "/"), "closed the connection without a response"},
        {originUrl(babbling, "/"), "Malformed status line"},
        {"http://127.0.0.1:" + std::to_string(port) + "/", "does not forward requests to itself"},
    };
    for (const Case &c : cases) {
        const CommandResult r = curlVia(port, "-i " + c.url);
        EXPECT_EQ(r.output.substr(0, 24), "HTTP/1.0 502 Bad Gateway") << c.url << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    }
}

TEST_F(ProxyServerTest, StalledPeersAreDroppedWithoutHoldingOthersUp)
{
    server.setIdleTimeout(300ms);
    server.setWorkerThreads(1);
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("200 OK", "", "ok"); });
    // Accepts and reads, but never answers.
    std::uint16_t mutePort = 0;
    const int mute = listenLoopback(mutePort);
    start();

    const int halfHead = connectTo(port);
    sendAll(halfHead, "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/ HTTP/1.1\r\n");
    const int halfBody = connectTo(port);
    sendAll(halfBody, "POST " + originUrl(origin, "/") +
                          " HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
    const int waiting = connectTo(port);
    sendAll(waiting, "GET http://127.0.0.1:" + std::to_string(mutePort) + "/ HTTP/1.1\r\n\r\n");

    // With one worker thread and three stalled connections, others are still served.
    const CommandResult r = curlVia(port, originUrl(origin, "/"));
    EXPECT_EQ(r.output, "ok");

    const auto start = std::chrono::steady_clock::now();
    for (int fd : {halfHead, halfBody, waiting}) {
        readAll(fd, 5000); // returns when the proxy closes
        ::close(fd);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::close(mute);
    // The cut-off POST body raised no document event.
    for (const auto &e : recorder.wait(100, 500ms))
        EXPECT_NE(e.kind, "request-body");
}

TEST_F(ProxyServerTest, ConnectTunnelsTlsAndLogsOnlyTheRequest)
{
    const std::string dir = tempDir();
    TlsServer tls(dir);
    start();
    // curl checks the server's certificate against the one made for the test.
    const CommandResult r = curlVia(port, "--cacert " + tls.certificate() + " https://localhost:" +
                                              std::to_string(tls.port()) + "/");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("s_server"), std::string::npos) << r.output;
    const auto events = recorder.wait(3, 500ms);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "CONNECT localhost:" + std::to_string(tls.port()) + " HTTP/1.1");
    EXPECT_EQ(events[1].kind, "headers");

    const std::string reply = rawExchange(
        port, "CONNECT localhost:" + std::to_string(tls.port()) + " HTTP/1.1\r\n\r\n", 500);
    EXPECT_EQ(reply, "HTTP/1.0 200 Connection established\r\nProxy-agent: Indy-Proxy/1.1\r\n\r\n");
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(ProxyServerTest, ATakenPortFailsWithTheSystemsTextAndLeavesNothingListening)
{
    start();
    HTTPProxyServer second;
    second.addBinding("127.0.0.1", port);
    try {
        second.setActive(true);
        FAIL() << "a taken port was bound";
    } catch (const ProxyServerError &e) {
        EXPECT_NE(std::string(e.what()).find("Address already in use"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(second.Active());
}

TEST_F(ProxyServerTest, StopsWithOpenConnectionsAndStartsAgain)
{
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("200 OK", "", "ok"); });
    start();
    const int idle = connectTo(port);
    sendAll(idle, "GET http://127.0.0.1");
    std::this_thread::sleep_for(100ms);
    const auto before = std::chrono::steady_clock::now();
    server.setActive(false);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(readAll(idle, 2000), "");
    ::close(idle);
    EXPECT_LT(connectTo(port), 0);

    start();
    EXPECT_EQ(curlVia(port, originUrl(origin, "/")).output, "ok");
}
