// The proxy server between a real client (curl, or raw bytes) and a real origin on loopback.
#include "platform/LoopbackOrigin.h"
#include "proxy/CertificateAuthority.h"
#include "proxy/DescriptorLimit.h"
#include "proxy/ProxyServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/resource.h>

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
        std::string cut;
        std::uint64_t exchange = 0;
        bool decryptedTunnel = false; // a request line: a CONNECT whose tunnel is decrypted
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

    // Forgets what came so far; the proxy's workers may be adding at the same time.
    void clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
    }

    // The events once `count` have come (or after a while, whatever came).
    std::vector<Event> wait(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, timeout, [&] { return events.size() >= count; });
        return events;
    }

    void attach(ProxyServer &server)
    {
        server.OnBeforeCommandHandler = [this](const proxy::RequestLineEvent &e) {
            add({"line", std::string(e.requestLine), 0, {}, {}, {}, e.exchange, e.tunnelDecrypted});
        };
        server.OnHTTPBeforeCommand = [this](const proxy::RequestHeadersEvent &e) {
            e.headers.set("X-Seen-By-Handler", "yes");
            add({"headers", e.headers.serialize(), 0, {}, {}, {}, e.exchange, false});
        };
        server.OnHTTPDocument = [this](const ProxyDocument &d) {
            add({d.isResponse ? "response" : "request-body",
                 std::string(d.statusLine) + "\n" + d.headers.serialize(),
                 d.size,
                 std::string(d.body),
                 {},
                 std::string(d.cut),
                 d.exchange,
                 false});
        };
    }

    // Also the response head as soon as it arrives.
    void attachHead(ProxyServer &server)
    {
        server.OnHTTPResponseHead = [this](const ProxyDocument &d) {
            add({"response-head",
                 std::string(d.statusLine) + "\n" + d.headers.serialize(),
                 0,
                 {},
                 {},
                 {},
                 d.exchange,
                 false});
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

    // Starts the proxy decrypting HTTPS under an authority made in `dir`, with `upstreamCa`
    // trusted for the origin; gives the authority's certificate file for curl's --cacert.
    std::string startDecrypting(const std::string &dir, const std::string &upstreamCa)
    {
        const auto authority = proxy::CertificateAuthority::loadOrCreate(dir + "/quorvel");
        ::setenv("QUORVEL_CA_FILE", upstreamCa.c_str(), 1);
        server.setDecryptHttps(authority);
        start();
        ::unsetenv("QUORVEL_CA_FILE");
        return dir + "/quorvel/" + proxy::CertificateAuthority::CertificateFile;
    }

    static std::string tempDir()
    {
        char tmpl[] = "/tmp/quorvel-proxy-XXXXXX";
        return ::mkdtemp(tmpl);
    }

    Recorder recorder;
    ProxyServer server;
    std::uint16_t port = 0;
};

std::string originUrl(const LoopbackOrigin &origin, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(origin.port()) + path;
}

// Reads up to and including the blank line after a head, or what came until the timeout.
std::string readHead(int fd, int timeoutMs = 5000)
{
    std::string out;
    char c;
    while (out.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || ::recv(fd, &c, 1, 0) != 1)
            break;
        out += c;
    }
    return out;
}

// An origin the test drives by hand: it accepts one connection and the test decides what
// to send and when.
class ManualOrigin
{
public:
    ManualOrigin() { m_listen = listenLoopback(m_port); }
    ~ManualOrigin()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listen);
    }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Accepts the proxy's connection and reads its request head.
    std::string accept()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return {};
        m_connection = ::accept(m_listen, nullptr, nullptr);
        return readHead(m_connection);
    }
    void send(std::string_view bytes) { sendAll(m_connection, bytes); }
    // Goes away with a reset, as a crashed origin or a cut line does.
    void reset()
    {
        const linger hard{1, 0};
        ::setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(m_connection);
        m_connection = -1;
    }

private:
    int m_listen = -1;
    int m_connection = -1;
    std::uint16_t m_port = 0;
};

// An HTTPS origin that keeps its connections open (HTTP/1.1 with lengths) and counts what
// the proxy did: connections, resumed TLS sessions, requests. With closeAfterEach it closes a
// connection quietly after each answer, as an origin does whose idle limit is short.
class KeepAliveTlsOrigin
{
public:
    explicit KeepAliveTlsOrigin(const std::string &dir, bool closeAfterEach = false)
        : m_closeAfterEach(closeAfterEach)
    {
        runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                   "-days 1 -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                   dir + "/ka-key.pem -out " + dir + "/ka-cert.pem 2>/dev/null");
        m_certificate = dir + "/ka-cert.pem";
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_context, m_certificate.c_str());
        SSL_CTX_use_PrivateKey_file(m_context, (dir + "/ka-key.pem").c_str(), SSL_FILETYPE_PEM);
        m_listen = listenLoopback(m_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~KeepAliveTlsOrigin()
    {
        m_stop = true;
        m_acceptor.join();
        {
            std::lock_guard lock(m_mutex);
            for (const int fd : m_fds)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : m_connections)
            t.join();
        ::close(m_listen);
        SSL_CTX_free(m_context);
    }
    std::string url(const std::string &path) const
    {
        return "https://localhost:" + std::to_string(m_port) + path;
    }
    const std::string &certificate() const { return m_certificate; }
    int connections() const { return m_connectionCount; }
    int resumed() const { return m_resumed; }
    int requests() const { return m_requests; }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            const int number = ++m_connectionCount;
            std::lock_guard lock(m_mutex);
            m_fds.push_back(fd);
            m_connections.emplace_back([this, fd, number] { serve(fd, number); });
        }
    }

    void serve(int fd, int number)
    {
        SSL *ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            if (SSL_session_reused(ssl))
                ++m_resumed;
            std::string in;
            char buffer[4096];
            for (int served = 1;; ++served) {
                while (in.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    in.append(buffer, std::size_t(n));
                }
                const std::size_t end = in.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                in.erase(0, end + 4);
                ++m_requests;
                const std::string body =
                    "connection " + std::to_string(number) + " answer " + std::to_string(served);
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
                SSL_write(ssl, reply.data(), int(reply.size()));
                if (m_closeAfterEach)
                    break;
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::shutdown(fd, SHUT_RDWR);
    }

    bool m_closeAfterEach;
    std::string m_certificate;
    SSL_CTX *m_context = nullptr;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connectionCount{0};
    std::atomic<int> m_resumed{0};
    std::atomic<int> m_requests{0};
    std::mutex m_mutex;
    std::vector<int> m_fds;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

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
    EXPECT_EQ(events[2].body, big.substr(0, proxy::BodyCapture::kLogLimit));
    EXPECT_EQ(events[5].kind, "request-body");
    EXPECT_EQ(events[5].size, big.size());
    EXPECT_EQ(events[5].body.size(), proxy::BodyCapture::kLogLimit);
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
    const auto events = recorder.wait(6);
    ASSERT_EQ(events.size(), 6u);
    // Each exchange's events carry its own number, from the request line on.
    EXPECT_NE(events[0].exchange, 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].exchange, events[0].exchange) << i;
        EXPECT_EQ(events[3 + i].exchange, events[3].exchange) << i;
    }
    EXPECT_GT(events[3].exchange, events[0].exchange);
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
        // Other spellings of the proxy's own address: "any", a mapped IPv4 address, a name.
        {"http://0.0.0.0:" + std::to_string(port) + "/", "does not forward requests to itself"},
        {"http://[::ffff:127.0.0.1]:" + std::to_string(port) + "/",
         "does not forward requests to itself"},
        {"http://localhost:" + std::to_string(port) + "/", "does not forward requests to itself"},
    };
    for (const Case &c : cases) {
        const CommandResult r = curlVia(port, "-i " + c.url);
        EXPECT_EQ(r.output.substr(0, 24), "HTTP/1.0 502 Bad Gateway") << c.url << r.output;
        EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    }
}

TEST_F(ProxyServerTest, ATunnelToItselfIsRefused)
{
    start();
    for (const std::string host : {"0.0.0.0", "127.0.0.1", "[::ffff:127.0.0.1]"}) {
        const std::string reply = rawExchange(
            port, "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1\r\n\r\n", 2000);
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.0 502") << host << reply;
        EXPECT_NE(reply.find("does not forward requests to itself"), std::string::npos) << reply;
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
    // The cut-off POST body is logged as far as it came, with the reason it ended there.
    const auto events = recorder.wait(100, 500ms);
    const auto cut = std::find_if(events.begin(), events.end(),
                                  [](const auto &e) { return e.kind == "request-body"; });
    ASSERT_NE(cut, events.end());
    EXPECT_EQ(cut->body, "0123456789");
    EXPECT_FALSE(cut->cut.empty());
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
    EXPECT_FALSE(events[0].decryptedTunnel);
    EXPECT_EQ(events[1].kind, "headers");

    const std::string reply = rawExchange(
        port, "CONNECT localhost:" + std::to_string(tls.port()) + " HTTP/1.1\r\n\r\n", 500);
    EXPECT_EQ(reply, "HTTP/1.0 200 Connection established\r\nProxy-agent: Indy-Proxy/1.1\r\n\r\n");
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(ProxyServerTest, ATakenPortFailsWithTheSystemsTextAndLeavesNothingListening)
{
    start();
    ProxyServer second;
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
    // A request on a second connection, accepted after the first, is answered: the idle one is
    // open on the proxy's side when it stops. (How long the stop takes: bench_proxy_stop.)
    EXPECT_EQ(curlVia(port, originUrl(origin, "/")).output, "ok");
    server.setActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(readAll(idle, 2000), "");
    ::close(idle);
    EXPECT_LT(connectTo(port), 0);

    start();
    EXPECT_EQ(curlVia(port, originUrl(origin, "/")).output, "ok");
}

TEST_F(ProxyServerTest, AHeadMustBeWholeByItsDeadlineHoweverItTrickles)
{
    server.setHeadTimeout(400ms);
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("200 OK", "", "ok"); });
    start();
    // A head that comes a byte at a time is read whole wherever its pieces end.
    const std::string head = "GET " + originUrl(origin, "/") +
                             " HTTP/1.1\r\nHost: h\r\nX-A: b\r\nConnection: close\r\n\r\n";
    const int quick = connectTo(port);
    const int on = 1;
    ::setsockopt(quick, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (char c : head)
        sendAll(quick, std::string_view(&c, 1));
    const std::string answer = readAll(quick);
    ::close(quick);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    EXPECT_EQ(answer.substr(answer.size() - 2), "ok");

    // A byte every 50 ms keeps the connection from being idle, but the head has a deadline.
    const int slow = connectTo(port);
    sendAll(slow, "GET " + originUrl(origin, "/") + " HTTP/1.1\r\nX-Slow: ");
    const auto began = std::chrono::steady_clock::now();
    std::string reply;
    while (std::chrono::steady_clock::now() - began < 3s) {
        pollfd p{slow, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            reply = readAll(slow, 1000);
            break;
        }
        sendAll(slow, "a");
    }
    ::close(slow);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.0 408") << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(ProxyServerTest, ConnectionsBeyondTheCapGet503)
{
    server.setMaxSessions(2);
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("200 OK", "", "ok"); });
    start();
    const int first = connectTo(port);
    const int second = connectTo(port);
    const std::string third =
        rawExchange(port, "GET " + originUrl(origin, "/") + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(third.substr(0, 25), "HTTP/1.0 503 Service Unav") << third;
    ::close(first);
    ::close(second);
    // Once they are gone, there is room again.
    CommandResult r;
    for (int i = 0; i < 100 && r.output != "ok"; ++i)
        r = curlVia(port, originUrl(origin, "/"));
    EXPECT_EQ(r.output, "ok");
}

TEST_F(ProxyServerTest, AtTheDescriptorLimitEveryClientOfABurstIsAnswered)
{
    server.setWorkerThreads(1);
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("200 OK", "", "ok"); });
    start();
    // Room for a few more descriptors in this process, where the proxy runs.
    NearDescriptorLimit limit;
    ASSERT_TRUE(limit.ok());
    // Two bursts of requests, the second once the first was answered, while the proxy has no
    // descriptor to spare: its accepting pauses, and each client gets a 503 as it comes (or a
    // 502, when its connection could be taken but not the origin's). The clients live in a
    // child with the usual limit, which exits with how many were answered once all were (the
    // deadline only ends a run that hangs). How long a burst takes, and that the paused proxy
    // does not spin, bench_proxy_stop measures.
    // No origin listens at the address: in this process it could not take a connection either.
    const std::string request = "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n";
    for (int burst = 0; burst < 2; ++burst) {
        const pid_t child = clientsWaitingForTheirAnswer(port, 50, limit.saved(), 60s, request);
        ASSERT_GT(child, 0);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 50) << "burst " << burst;
    }
    limit.restore();
    // With descriptors back, clients are served again.
    CommandResult r;
    for (int i = 0; i < 100 && r.output != "ok"; ++i)
        r = curlVia(port, originUrl(origin, "/"));
    EXPECT_EQ(r.output, "ok");
}

TEST_F(ProxyServerTest, IdleTunnelsAreNotCut)
{
    server.setIdleTimeout(200ms);
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("200 OK", "", "ok"); });
    start();
    const int fd = connectTo(port);
    sendAll(fd, "CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readHead(fd), proxy::kConnectEstablishedReply);
    // Silent for four times the exchange idle limit: nothing comes, not even the close.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 800), 0);
    sendAll(fd, "GET / HTTP/1.0\r\n\r\n");
    const std::string answer = readAll(fd);
    ::close(fd);
    EXPECT_EQ(answer.substr(answer.size() - 2), "ok") << answer;
}

TEST_F(ProxyServerTest, ExpectContinueGetsItsAnswerFromTheProxy)
{
    LoopbackOrigin origin([](const LoopbackOrigin::Request &r) {
        return httpResponse("200 OK", "", "got " + r.body);
    });
    start();
    const int fd = connectTo(port);
    sendAll(fd, "POST " + originUrl(origin, "/") +
                    " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n"
                    "Connection: close\r\n\r\n");
    // The client waits for this before it sends its body.
    EXPECT_EQ(readHead(fd, 3000), "HTTP/1.1 100 Continue\r\n\r\n");
    sendAll(fd, "hello");
    const std::string answer = readAll(fd);
    ::close(fd);
    EXPECT_EQ(answer.substr(answer.size() - 9), "got hello") << answer;
}

TEST_F(ProxyServerTest, TheResponseHeadIsRaisedOnArrivalAndACutExchangeSaysSo)
{
    recorder.attachHead(server);
    ManualOrigin origin;
    start();
    const int client = connectTo(port);
    sendAll(client, "GET " + origin.url("/slow") + " HTTP/1.1\r\n\r\n");
    ASSERT_NE(origin.accept(), "");
    origin.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    // The head is out while the body is still on its way.
    auto events = recorder.wait(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].kind, "response-head");
    EXPECT_EQ(events[2].text.substr(0, 16), "HTTP/1.1 200 OK\n");
    origin.reset();
    events = recorder.wait(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].kind, "response");
    EXPECT_EQ(events[3].body, "first");
    EXPECT_EQ(events[3].size, 5u);
    EXPECT_NE(events[3].cut.find("origin"), std::string::npos) << events[3].cut;
    // The client got what passed, then the connection ended.
    const std::string got = readAll(client, 3000);
    ::close(client);
    EXPECT_EQ(got.substr(got.size() - 5), "first");
}

TEST_F(ProxyServerTest, AChunkedResponseEndsWithItsLastChunkWhileTheOriginStaysOpen)
{
    server.setIdleTimeout(20s);
    ManualOrigin origin;
    start();
    const int client = connectTo(port);
    sendAll(client, "GET " + origin.url("/") + " HTTP/1.1\r\n\r\n");
    ASSERT_NE(origin.accept(), "");
    origin.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    // The origin keeps its connection open; the exchange is whole anyway.
    const auto events = recorder.wait(3, 10s);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].body, "3\r\nabc\r\n0\r\n\r\n");
    EXPECT_TRUE(events[2].cut.empty());
    std::string got = readHead(client);
    EXPECT_NE(got.find("Connection: keep-alive"), std::string::npos) << got;
    got = readAll(client, 500);
    EXPECT_EQ(got, "3\r\nabc\r\n0\r\n\r\n");
    ::close(client);
}

TEST_F(ProxyServerTest, DecryptedHttpsIsLoggedLikeHttpAndCheckedUpstream)
{
    const std::string dir = tempDir();
    TlsServer tls(dir);
    const auto authority = proxy::CertificateAuthority::loadOrCreate(dir + "/quorvel");
    const std::string quorvelCa = dir + "/quorvel/" + proxy::CertificateAuthority::CertificateFile;
    const std::string address = "https://localhost:" + std::to_string(tls.port()) + "/";
    // The origin's own certificate is trusted upstream the way a user adds one.
    ::setenv("QUORVEL_CA_FILE", tls.certificate().c_str(), 1);
    server.setDecryptHttps(authority);
    start();
    CommandResult r = curlVia(port, "--cacert " + quorvelCa + " " + address);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("s_server"), std::string::npos) << r.output;
    auto events = recorder.wait(5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].text, "CONNECT localhost:" + std::to_string(tls.port()) + " HTTP/1.1");
    EXPECT_TRUE(events[0].decryptedTunnel);
    EXPECT_EQ(events[2].text, "GET " + address + " HTTP/1.1");
    EXPECT_FALSE(events[2].decryptedTunnel);
    EXPECT_EQ(events[3].kind, "headers");
    EXPECT_EQ(events[4].kind, "response");
    EXPECT_EQ(events[4].text.substr(0, 16), "HTTP/1.0 200 ok\n");
    EXPECT_NE(events[4].body.find("s_server"), std::string::npos);

    // The proxy's certificates mean nothing to a program that does not name the authority.
    r = curlVia(port, address);
    EXPECT_NE(r.exitCode, 0) << r.output;
    r = curlVia(port, "--cacert " + tls.certificate() + " " + address);
    EXPECT_NE(r.exitCode, 0) << r.output;

    // Without the origin's certificate trusted, its failure is the page and is logged.
    server.setActive(false);
    ::unsetenv("QUORVEL_CA_FILE");
    recorder.clear();
    start();
    r = curlVia(port, "-i --cacert " + quorvelCa + " " + address);
    // (curl -i shows the tunnel's answer first.)
    EXPECT_NE(r.output.find("\r\n\r\nHTTP/1.0 502 Bad Gateway\r\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("is not accepted"), std::string::npos) << r.output;
    events = recorder.wait(5);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[4].text.substr(0, 25), "HTTP/1.0 502 Bad Gateway\n");
    EXPECT_NE(events[4].cut.find("is not accepted"), std::string::npos) << events[4].cut;

    // Switched off, tunnels pass untouched again.
    server.setDecryptHttps(nullptr);
    recorder.clear();
    r = curlVia(port, "--cacert " + tls.certificate() + " " + address);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(recorder.wait(3, 500ms).size(), 2u);
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(ProxyServerTest, DecryptedExchangesOfATunnelShareOneOriginConnection)
{
    const std::string dir = tempDir();
    KeepAliveTlsOrigin origin(dir);
    const std::string quorvelCa = startDecrypting(dir, origin.certificate());

    // curl sends the three requests through one tunnel: the proxy keeps one origin connection.
    const std::string three = origin.url("/a") + " " + origin.url("/b") + " " + origin.url("/c");
    CommandResult r = curlVia(port, "--cacert " + quorvelCa + " " + three);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "connection 1 answer 1connection 1 answer 2connection 1 answer 3");
    auto events = recorder.wait(11); // CONNECT, its headers; then line, headers, response each
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[8].text, "GET " + origin.url("/c") + " HTTP/1.1");
    EXPECT_EQ(events[10].text.substr(0, 16), "HTTP/1.1 200 OK\n");
    EXPECT_EQ(events[10].body, "connection 1 answer 3");
    EXPECT_EQ(origin.connections(), 1);

    // A new tunnel needs a new origin connection, whose handshake resumes the first one's.
    r = curlVia(port, "--cacert " + quorvelCa + " " + origin.url("/d"));
    EXPECT_EQ(r.output, "connection 2 answer 1");
    EXPECT_EQ(origin.connections(), 2);
    EXPECT_EQ(origin.resumed(), 1);
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(ProxyServerTest, AKeptOriginConnectionThatTheOriginClosedIsReplaced)
{
    const std::string dir = tempDir();
    KeepAliveTlsOrigin origin(dir, true);
    const std::string quorvelCa = startDecrypting(dir, origin.certificate());
    const CommandResult r = curlVia(port, "--cacert " + quorvelCa + " " + origin.url("/a") + " " +
                                              origin.url("/b") + " " + origin.url("/c"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "connection 1 answer 1connection 2 answer 1connection 3 answer 1");
    EXPECT_EQ(origin.requests(), 3);
    std::system(("rm -rf " + dir).c_str());
}
