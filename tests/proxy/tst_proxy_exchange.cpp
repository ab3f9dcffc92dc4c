// The proxy's exchange sequencing, fed with scripted events and a hand-moved clock: no socket.
#include "proxy/ExchangeSequencer.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::proxy;
using namespace std::chrono_literals;

namespace {

using Kind = Command::Kind;

// Gives each command kind the short word that shape writes for it; "?" covers any value outside
// the listed kinds.
const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Send:
        return "send";
    case Kind::LogLine:
        return "line";
    case Kind::LogResponseHead:
        return "head";
    case Kind::LogDocument:
        return "document";
    case Kind::CloseOrigin:
        return "close-origin";
    case Kind::Read:
        return "read";
    case Kind::Connect:
        return "connect";
    case Kind::EditHeaders:
        return "edit";
    case Kind::Pipe:
        return "pipe";
    case Kind::Tunnel:
        return "tunnel";
    case Kind::StartTls:
        return "start-tls";
    case Kind::Finish:
        return "finish";
    case Kind::Abort:
        return "abort";
    }
    return "?";
}

// "send>client", "read<origin", "line"...: the shape of an answer, to compare as one text.
std::string shape(const Commands &commands)
{
    // Joins the kinds with spaces. Send is marked with its target side, and Read and Pipe with
    // their source side, so "send>origin read<origin" means bytes went to the origin and the
    // sequencer now waits for its answer.
    std::string out;
    for (const Command &c : commands) {
        if (!out.empty())
            out += ' ';
        out += kindName(c.kind);
        if (c.kind == Kind::Send)
            out += c.side == Side::Client ? ">client" : ">origin";
        if (c.kind == Kind::Read || c.kind == Kind::Pipe)
            out += c.side == Side::Client ? "<client" : "<origin";
    }
    return out;
}

// Everything an answer sends to one side, in order.
std::string sent(const Commands &commands, Side side)
{
    // Concatenates the bytes of every Send to that side in command order; all other commands are
    // skipped.
    std::string out;
    for (const Command &c : commands) {
        if (c.kind == Kind::Send && c.side == side)
            out += c.bytes();
    }
    return out;
}

// Returns the first command of that kind, or null. Tests that dereference the result rely on the
// command being present.
const Command *find(const Commands &commands, Kind kind)
{
    for (const Command &c : commands) {
        if (c.kind == kind)
            return &c;
    }
    return nullptr;
}

// A sequencer with a clock the test moves.
struct Script
{
    // The clock lambda reads now each time it is called, so moving now moves the sequencer's time.
    // now is declared before seq, so it is initialised before the sequencer is built. The first
    // answer must be a lone read from the client.
    explicit Script(ExchangeSequencer::Settings s = settings()) : seq(s, [this] { return now; })
    {
        EXPECT_EQ(shape(seq.start()), "read<client");
    }

    // A 30 s idle limit and a 10 s head deadline; the deadline test's numbers follow from these
    // two values.
    static ExchangeSequencer::Settings settings()
    {
        ExchangeSequencer::Settings s;
        s.idleTimeout = 30s;
        s.headTimeout = 10s;
        return s;
    }

    // A request head through to the origin: its commands up to the connected origin.
    Commands request(std::string_view head)
    {
        // Drives a request through received, headersEdited and connected with no error, checking
        // each intermediate shape, and returns whatever connected answers.
        Commands c = seq.received(Side::Client, head);
        EXPECT_EQ(shape(c), "line edit") << head;
        c = seq.headersEdited();
        EXPECT_EQ(shape(c), "connect");
        return seq.connected({});
    }

    // Starts at the clock's epoch, so time_point(30s) means 30 s after the script began.
    std::chrono::steady_clock::time_point now{};
    ExchangeSequencer seq;
};

// Absolute-form request line, the form a client uses toward a proxy.
constexpr std::string_view SimpleGet = "GET http://a.test/x?y HTTP/1.1\r\nHost: a.test\r\n\r\n";

} // namespace

TEST(ProxyExchange, GetGoesOutAsHttp10AndTheResponseHeadIsAnnouncedBeforeItsBody)
{
    Script s;
    Commands c = s.seq.received(Side::Client, SimpleGet);
    ASSERT_EQ(shape(c), "line edit");
    EXPECT_EQ(c[0].text(), "GET http://a.test/x?y HTTP/1.1");
    // A header set between the edit command and headersEdited is part of what reaches the origin.
    s.seq.headers().set("X-Handler", "1");
    c = s.seq.headersEdited();
    ASSERT_EQ(shape(c), "connect");
    EXPECT_EQ(c[0].target.host, "a.test");
    // The authority names no port, so the plain-HTTP default of 80 is used.
    EXPECT_EQ(c[0].target.port, 80);
    c = s.seq.connected({});
    EXPECT_EQ(shape(c), "send>origin read<origin");
    // The request line is rewritten to origin form and HTTP/1.0 before it reaches the origin.
    EXPECT_EQ(sent(c, Side::Origin), "GET /x?y HTTP/1.0\r\nHost: a.test\r\nX-Handler: 1\r\n\r\n");

    c = s.seq.received(Side::Origin, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel");
    // The head is logged before anything is sent; then the head goes out with Connection:
    // keep-alive added, followed by the 3 body bytes that came with it.
    EXPECT_EQ(shape(c), "head send>client send>client read<origin");
    EXPECT_EQ(find(c, Kind::LogResponseHead)->statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(sent(c, Side::Client),
              "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhel");
    // These 2 bytes complete the Content-Length of 5 (3 + 2), so the exchange ends here.
    c = s.seq.received(Side::Origin, "lo");
    // Kept alive: the next request is read on the same connection.
    EXPECT_EQ(shape(c), "send>client document close-origin read<client");
    const ProxyDocument d = find(c, Kind::LogDocument)->document();
    EXPECT_TRUE(d.isResponse);
    EXPECT_EQ(d.size, 5u);
    EXPECT_EQ(d.body, "hello");
    EXPECT_EQ(d.headers.value("Content-Length"), "5");
    // An empty cut marks a document that passed whole.
    EXPECT_TRUE(d.cut.empty());
}

TEST(ProxyExchange, RefusalsComeInTheirOrderAndClose)
{
    struct Case
    {
        std::string head;
        bool reachesHandler; // the header handler runs before the refusal
        std::string answer;
    } cases[] = {
        {"garbage\r\n\r\n", false, "HTTP/1.0 400"},
        {"GET /relative HTTP/1.1\r\n\r\n", false, "HTTP/1.0 400"},
        {"GET http://a/ HTTP/1.1\r\nContent-Length: x\r\n\r\n", false, "HTTP/1.0 400"},
        {"POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, "HTTP/1.0 411"},
    };
    for (const Case &k : cases) {
        Script s;
        Commands c = s.seq.received(Side::Client, k.head);
        if (k.reachesHandler) {
            ASSERT_EQ(shape(c), "line edit") << k.head;
            c = s.seq.headersEdited();
        } else {
            // A refusal made before the handler still logs the request line first; that command is
            // dropped so the rest compares alike in every case.
            ASSERT_EQ(c.front().kind, Kind::LogLine) << k.head;
            c.erase(c.begin());
        }
        EXPECT_EQ(shape(c), "send>client finish") << k.head;
        // Twelve characters cover "HTTP/1.0 " and the three-digit status.
        EXPECT_EQ(sent(c, Side::Client).substr(0, 12), k.answer) << k.head;
        EXPECT_TRUE(s.seq.done());
    }
    Script unreachable;
    unreachable.seq.received(Side::Client, SimpleGet);
    unreachable.seq.headersEdited();
    // A non-empty error passed to connected means the origin could not be reached; the client gets
    // a 502 page and the connection finishes.
    const Commands c = unreachable.seq.connected("Cannot connect to a.test:80: refused");
    EXPECT_EQ(shape(c), "send>client finish");
    EXPECT_NE(sent(c, Side::Client).find("502 Bad Gateway"), std::string::npos);
}

TEST(ProxyExchange, PipelinedRequestsWaitForTheResponseBeforeThem)
{
    Script s;
    const std::string two =
        std::string(SimpleGet) + "POST http://b.test/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
    // Both requests arrive in one read; only the first is parsed now.
    Commands c = s.seq.received(Side::Client, two);
    ASSERT_EQ(shape(c), "line edit");
    s.seq.headersEdited();
    c = s.seq.connected({});
    EXPECT_EQ(shape(c), "send>origin read<origin"); // the second request stays put
    c = s.seq.received(Side::Origin, "HTTP/1.1 204 No Content\r\n\r\n");
    // The second request comes out of what was already read, without reading again.
    EXPECT_EQ(shape(c), "head send>client document close-origin line edit");
    EXPECT_EQ(c[4].text(), "POST http://b.test/ HTTP/1.1");
    s.seq.headersEdited();
    c = s.seq.connected({});
    // The head and the 3-byte body go out in separate sends, and the request document is logged
    // before the origin's answer is awaited.
    EXPECT_EQ(shape(c), "send>origin send>origin document read<origin");
    EXPECT_EQ(sent(c, Side::Origin).substr(sent(c, Side::Origin).size() - 3), "abc");
    EXPECT_EQ(find(c, Kind::LogDocument)->document().body, "abc");
}

TEST(ProxyExchange, InterimAnswersPassAndExpectContinueIsAnsweredByTheProxy)
{
    Script s;
    Commands c = s.request("POST http://a/ HTTP/1.1\r\nExpect: 100-continue\r\n"
                           "Content-Length: 4\r\n\r\n");
    // The origin is asked in HTTP/1.0 and never says "100 Continue": the proxy does, and
    // only then waits for the body.
    EXPECT_EQ(shape(c), "send>origin send>client read<client");
    // The proxy answers 100 Continue itself and then reads the 4-byte body from the client.
    EXPECT_EQ(sent(c, Side::Client), kContinueReply);
    c = s.seq.received(Side::Client, "body");
    // With the full body forwarded, the request's document is logged and the origin is read.
    EXPECT_EQ(shape(c), "send>origin document read<origin");
    c = s.seq.received(Side::Origin, "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\n"
                                     "Content-Length: 0\r\n\r\n");
    // The 102 interim answer goes straight to the client with no head logged; the final 200 is
    // logged, and its Content-Length of 0 ends the exchange at once.
    EXPECT_EQ(shape(c), "send>client head send>client document close-origin read<client");
    // The 102 answer is 27 bytes, so 28 characters reach the first byte of the final head and show
    // the two answers left in order.
    EXPECT_EQ(sent(c, Side::Client).substr(0, 28), "HTTP/1.1 102 Processing\r\n\r\nH");

    // An HTTP/1.0 client knows no 100 Continue.
    Script old;
    c = old.request("POST http://a/ HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // For an HTTP/1.0 client no 100 Continue is sent, and the body is read straight away.
    EXPECT_EQ(shape(c), "send>origin read<client");
}

TEST(ProxyExchange, ChunkedResponseEndsWithItsLastChunkThoughTheOriginStaysOpen)
{
    Script s;
    s.request(SimpleGet);
    Commands c = s.seq.received(Side::Origin,
                                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
    EXPECT_EQ(shape(c), "head send>client send>client read<origin");
    // The chunk is complete and the last-chunk line has arrived, but the closing CRLF has not, so
    // reading goes on.
    c = s.seq.received(Side::Origin, "lo\r\n0\r\n");
    EXPECT_EQ(shape(c), "send>client read<origin");
    c = s.seq.received(Side::Origin, "\r\nextra");
    // The closing CRLF ends the body; "extra" is dropped and the origin connection is closed.
    EXPECT_EQ(shape(c), "send>client document close-origin read<client");
    EXPECT_EQ(sent(c, Side::Client), "\r\n"); // nothing after the body goes on
    // The logged body keeps the chunk framing exactly as it passed.
    EXPECT_EQ(find(c, Kind::LogDocument)->document().body, "5\r\nhello\r\n0\r\n\r\n");
}

TEST(ProxyExchange, ACutExchangeLogsWhatPassedAndWhy)
{
    // The origin goes before its body ended.
    Script origin;
    origin.request(SimpleGet);
    origin.seq.received(Side::Origin, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    // Only 3 of the 10 announced bytes arrived when the origin closed: the partial document is
    // logged with a cut and the exchange aborts.
    Commands c = origin.seq.closed(Side::Origin);
    EXPECT_EQ(shape(c), "document abort");
    const ProxyDocument d = find(c, Kind::LogDocument)->document();
    EXPECT_EQ(d.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(d.body, "abc");
    EXPECT_EQ(d.size, 3u);
    EXPECT_NE(d.cut.find("origin closed"), std::string::npos) << d.cut;

    // The client goes while the response is sent to it.
    Script client;
    client.request(SimpleGet);
    client.seq.received(Side::Origin, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    // The second argument is the reason for the close, and it shows up in the cut.
    c = client.seq.closed(Side::Client, "Broken pipe");
    const std::string clientCut = find(c, Kind::LogDocument)->cut;
    EXPECT_NE(clientCut.find("client"), std::string::npos) << clientCut;
    EXPECT_NE(clientCut.find("Broken pipe"), std::string::npos) << clientCut;

    // The client goes in the middle of its request body.
    Script upload;
    upload.request("POST http://a/ HTTP/1.1\r\nContent-Length: 10\r\n\r\n12");
    // The client leaves after 2 of the 10 request-body bytes; the request document is logged with
    // a cut.
    c = upload.seq.closed(Side::Client);
    EXPECT_EQ(shape(c), "document abort");
    const ProxyDocument request = find(c, Kind::LogDocument)->document();
    EXPECT_FALSE(request.isResponse);
    EXPECT_EQ(request.body, "12");
    EXPECT_FALSE(request.cut.empty());

    // A body that runs until the close is whole when the origin closes in order, and not
    // when its connection fails.
    Script untilClose;
    untilClose.request(SimpleGet);
    untilClose.seq.received(Side::Origin, "HTTP/1.0 200 OK\r\n\r\nall");
    // With no length, the body ends at the close, so a close with no error finishes cleanly.
    c = untilClose.seq.closed(Side::Origin);
    EXPECT_EQ(shape(c), "document close-origin finish");
    EXPECT_TRUE(find(c, Kind::LogDocument)->cut.empty());
    Script reset;
    reset.request(SimpleGet);
    reset.seq.received(Side::Origin, "HTTP/1.0 200 OK\r\n\r\nall");
    // The same body cut off by a connection error is logged as incomplete and aborts the exchange.
    c = reset.seq.closed(Side::Origin, "Connection reset by peer");
    EXPECT_EQ(shape(c), "document abort");
    EXPECT_FALSE(find(c, Kind::LogDocument)->cut.empty());
}

TEST(ProxyExchange, BodiesPastTheLoggedPartArePipedAndCounted)
{
    Script s;
    s.request(SimpleGet);
    // The first read already holds 10 bytes past the logged limit.
    const std::string start(BodyCapture::kLogLimit + 10, 'x');
    Commands c =
        s.seq.received(Side::Origin, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + start);
    ASSERT_EQ(c.back().kind, Kind::Pipe);
    EXPECT_EQ(c.back().side, Side::Origin);
    // What remains of the 1,000,000 bytes, 1000000 − (kLogLimit + 10), is handed to one Pipe from
    // the origin with that exact length.
    EXPECT_EQ(c.back().length, 1000000u - start.size());
    // piped reports how many bytes moved and an empty error; the exchange then logs its document.
    c = s.seq.piped(1000000u - start.size(), {});
    const ProxyDocument d = find(c, Kind::LogDocument)->document();
    // The size counts the whole body, while the logged body stops at kLogLimit bytes.
    EXPECT_EQ(d.size, 1000000u);
    EXPECT_EQ(d.body.size(), BodyCapture::kLogLimit);

    ExchangeSequencer::Settings noPipe = Script::settings();
    noPipe.pipeLargeBodies = false;
    Script copying(noPipe);
    copying.request(SimpleGet);
    c = copying.seq.received(Side::Origin,
                             "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + start);
    // With piping turned off, the sequencer keeps reading and copying the body itself.
    EXPECT_EQ(c.back().kind, Kind::Read);
}

TEST(ProxyExchange, TunnelsAndUpgradesKeepTheirOwnIdlePolicy)
{
    Script s;
    // Three bytes past the CONNECT head arrive in the same read.
    Commands c = s.seq.received(Side::Client, "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n"
                                              "\r\n\x16\x03\x01");
    ASSERT_EQ(shape(c), "line edit");
    c = s.seq.headersEdited();
    EXPECT_EQ(c[0].target.port, 443);
    c = s.seq.connected({});
    // After the established reply goes to the client, the early bytes go to the origin and the
    // connection becomes a tunnel.
    EXPECT_EQ(shape(c), "send>client send>origin tunnel");
    EXPECT_EQ(sent(c, Side::Client), kConnectEstablishedReply);
    EXPECT_EQ(sent(c, Side::Origin), "\x16\x03\x01"); // sent along with the CONNECT
    s.now += 24h;
    // With the default tunnel idle setting, a day of silence sets no deadline.
    EXPECT_TRUE(s.seq.timer().empty()); // an idle tunnel is not cut

    ExchangeSequencer::Settings limited = Script::settings();
    limited.tunnelIdleTimeout = 60s;
    Script ws(limited);
    // Keep-Alive is dropped as hop-by-hop, while Connection: Upgrade and Upgrade are kept.
    c = ws.request("GET http://a/chat HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                   "Keep-Alive: 5\r\n\r\n");
    // HTTP/1.0 cannot ask for an upgrade: this request goes out as HTTP/1.1, with its Upgrade.
    EXPECT_EQ(sent(c, Side::Origin), "GET /chat HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\n"
                                     "Upgrade: websocket\r\n\r\n");
    c = ws.seq.received(Side::Origin, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                      "Connection: Upgrade\r\n\r\n\x81\x00");
    // The 101 head is logged as a document; the two bytes after it go to the client, and the
    // connection becomes a tunnel.
    EXPECT_EQ(shape(c), "head send>client send>client document tunnel");
    ws.now += 59s;
    EXPECT_TRUE(ws.seq.timer().empty()); // longer than the exchange idle limit
    // Activity at 59 s restarts the 60 s tunnel limit, so the deadline is 119 s; 59 + 61 = 120 s
    // is past it.
    ws.seq.activity();
    ws.now += 61s;
    EXPECT_EQ(shape(ws.seq.timer()), "abort");

    Script unasked;
    unasked.request(SimpleGet);
    // A 101 for a request that asked for no upgrade turns into a 502 page.
    c = unasked.seq.received(Side::Origin, "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    EXPECT_EQ(shape(c), "send>client finish");
    EXPECT_NE(sent(c, Side::Client).find("502"), std::string::npos);
}

TEST(ProxyExchange, DeadlinesForAHeadAnIdleConnectionAndASilentOrigin)
{
    // A head trickled a byte every few seconds stays under the idle limit but not under the
    // head's own deadline, counted from its first byte.
    Script trickle;
    const std::string head(SimpleGet);
    std::size_t i = 0;
    Commands c;
    // The loop sends every byte but the last, so the head never completes; the 60 s bound stops it
    // if no timer ever fires.
    for (; i < head.size() - 1 && trickle.now < std::chrono::steady_clock::time_point(60s); ++i) {
        c = trickle.seq.received(Side::Client, head.substr(i, 1));
        ASSERT_EQ(shape(c), "read<client");
        // Bytes come at 0, 3, 6 and 9 s; the checks at 3, 6 and 9 s are under the 10 s head
        // deadline, and the check at 12 s is past it.
        trickle.now += 3s;
        c = trickle.seq.timer();
        if (!c.empty())
            break;
    }
    EXPECT_EQ(shape(c), "send>client finish");
    EXPECT_EQ(sent(c, Side::Client).substr(0, 12), "HTTP/1.0 408");
    // 12 s is the first check past the deadline counted from the first byte, long before the 30 s
    // idle limit.
    EXPECT_EQ(trickle.now, std::chrono::steady_clock::time_point(12s));

    // Between requests only the idle limit counts, and ends the connection without a word.
    Script idle;
    // No byte has arrived, so no head deadline runs; only the idle limit at 30 s does.
    idle.now += 29s;
    EXPECT_TRUE(idle.seq.timer().empty());
    EXPECT_EQ(idle.seq.nextDeadline(), std::chrono::steady_clock::time_point(30s));
    idle.now += 1s;
    EXPECT_EQ(shape(idle.seq.timer()), "abort");

    Script silent;
    silent.request(SimpleGet);
    // The request was sent and the origin says nothing for 30 s, so the client gets a 504 page.
    silent.now += 30s;
    c = silent.seq.timer();
    EXPECT_EQ(shape(c), "send>client finish");
    EXPECT_EQ(sent(c, Side::Client).substr(0, 12), "HTTP/1.0 504");

    Script stalled;
    stalled.request(SimpleGet);
    // The head has already gone to the client, so no error page can follow it; the partial body is
    // logged and the exchange aborts.
    stalled.seq.received(Side::Origin, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab");
    stalled.now += 30s;
    c = stalled.seq.timer();
    EXPECT_EQ(shape(c), "document abort");
    EXPECT_EQ(find(c, Kind::LogDocument)->document().body, "ab");
}

TEST(ProxyExchange, HopByHopLinesNeverReachTheHandlerOrTheOrigin)
{
    Script s;
    // Connection names X-Private, so X-Private goes as well as Keep-Alive, TE, Trailer, Upgrade
    // and Proxy-Authorization. Connection itself and Proxy-Connection stay visible to the handler.
    Commands c = s.seq.received(
        Side::Client, "GET http://a/ HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, X-Private\r\n"
                      "X-Private: 1\r\nKeep-Alive: 300\r\nTE: trailers\r\nTrailer: X-T\r\n"
                      "Upgrade: h2c\r\nProxy-Authorization: Basic eDp5\r\n"
                      "Proxy-Connection: keep-alive\r\nAccept: */*\r\n\r\n");
    ASSERT_EQ(shape(c), "line edit");
    // What the handler sees is what goes on; it still finds Proxy-Connection to act on.
    EXPECT_EQ(s.seq.headers().serialize(), "Host: a\r\nConnection: keep-alive, X-Private\r\n"
                                           "Proxy-Connection: keep-alive\r\nAccept: */*\r\n");
    // Whatever the handler removes does not reach the origin.
    s.seq.headers().remove("Proxy-Connection");
    s.seq.headersEdited();
    c = s.seq.connected({});
    EXPECT_EQ(sent(c, Side::Origin), "GET / HTTP/1.0\r\nHost: a\r\n"
                                     "Connection: keep-alive, X-Private\r\nAccept: */*\r\n\r\n");
}

TEST(ProxyExchange, ADecryptedTunnelCarriesExchangesLoggedWithTheirHttpsAddress)
{
    ExchangeSequencer::Settings decrypting = Script::settings();
    decrypting.decryptHttps = true;
    struct Case
    {
        // The logged URL drops port 443 and keeps 8443; the IPv6 host stays bracketed, and an
        // absolute target inside the tunnel is cut down to its path for the origin.
        std::string authority;
        std::string target;
        std::string logged;
        std::string forwarded; // the request line the origin gets
    } cases[] = {
        {"a.test:443", "/p?q=1", "GET https://a.test/p?q=1 HTTP/1.1", "GET /p?q=1 HTTP/1.1"},
        {"a.test:8443", "/", "GET https://a.test:8443/ HTTP/1.1", "GET / HTTP/1.1"},
        {"[::1]:443", "https://[::1]/x", "GET https://[::1]/x HTTP/1.1", "GET /x HTTP/1.1"},
    };
    for (const Case &k : cases) {
        Script s(decrypting);
        Commands c = s.seq.received(Side::Client, "CONNECT " + k.authority + " HTTP/1.1\r\n\r\n");
        ASSERT_EQ(shape(c), "line edit");
        c = s.seq.headersEdited();
        // No tunnel: the proxy answers and speaks TLS itself.
        ASSERT_EQ(shape(c), "send>client start-tls");
        EXPECT_EQ(sent(c, Side::Client), kConnectEstablishedReply);
        // TLS set up with no error, so the first inner request is read.
        EXPECT_EQ(shape(s.seq.tlsStarted({})), "read<client");
        c = s.seq.received(Side::Client, "GET " + k.target + " HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_EQ(shape(c), "line edit");
        EXPECT_EQ(c[0].text(), k.logged);
        c = s.seq.headersEdited();
        ASSERT_EQ(shape(c), "connect");
        // The inner request's Connect asks for TLS toward the origin.
        EXPECT_TRUE(c[0].tls);
        // Host and port are compared as one text against the CONNECT authority as parseAuthority
        // reads it.
        EXPECT_EQ(c[0].target.host + ":" + std::to_string(c[0].target.port),
                  parseAuthority(k.authority)->host + ":" +
                      std::to_string(parseAuthority(k.authority)->port));
        c = s.seq.connected({});
        const std::string head = sent(c, Side::Origin);
        // Inside a decrypted tunnel the request line stays HTTP/1.1, unlike the HTTP/1.0 used for
        // plain requests.
        EXPECT_EQ(head.substr(0, head.find("\r\n")), k.forwarded);
    }

    // An origin whose certificate fails: the browser gets a page that says so, and the log too.
    Script failing(decrypting);
    failing.seq.received(Side::Client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
    failing.seq.headersEdited();
    failing.seq.tlsStarted({});
    failing.seq.received(Side::Client, "GET / HTTP/1.1\r\n\r\n");
    failing.seq.headersEdited();
    const Commands c =
        failing.seq.connected("The certificate of a.test:443 is not accepted: expired");
    EXPECT_EQ(shape(c), "document send>client finish");
    EXPECT_NE(sent(c, Side::Client).find("not accepted: expired"), std::string::npos);
    const ProxyDocument d = find(c, Kind::LogDocument)->document();
    EXPECT_EQ(d.statusLine, "HTTP/1.0 502 Bad Gateway");
    EXPECT_NE(d.cut.find("not accepted"), std::string::npos);

    // The browser refused the proxy's certificate: the connection just ends.
    Script refused(decrypting);
    refused.seq.received(Side::Client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
    refused.seq.headersEdited();
    // A TLS error from the client ends the connection with no reply.
    EXPECT_EQ(shape(refused.seq.tlsStarted("certificate unknown")), "abort");
}

namespace {

ExchangeSequencer::Settings decryptingSettings()
{
    ExchangeSequencer::Settings decrypting = Script::settings();
    decrypting.decryptHttps = true;
    return decrypting;
}

// Opens a decrypted tunnel to a.test:443; it then waits for its first request.
void openDecryptedTunnel(Script &s)
{
    s.seq.received(Side::Client, "CONNECT a.test:443 HTTP/1.1\r\n\r\n");
    s.seq.headersEdited();
    EXPECT_EQ(shape(s.seq.tlsStarted({})), "read<client");
}

// A request inside the tunnel up to its Connect command.
Command connectFor(Script &s, std::string_view head)
{
    EXPECT_EQ(shape(s.seq.received(Side::Client, head)), "line edit");
    const Commands c = s.seq.headersEdited();
    EXPECT_EQ(shape(c), "connect");
    // An empty answer returns a default Command, so a failed expectation above does not also index
    // an empty list.
    return c.empty() ? Command() : c.front();
}

constexpr std::string_view kInnerGet = "GET /a HTTP/1.1\r\nHost: a.test\r\n\r\n";

} // namespace

TEST(ProxyExchange, ADecryptedTunnelKeepsItsOriginConnectionForTheNextExchange)
{
    Script s(decryptingSettings());
    openDecryptedTunnel(s);
    // The first inner request has no kept origin connection to reuse.
    EXPECT_FALSE(connectFor(s, kInnerGet).reuse); // nothing to reuse yet
    Commands c = s.seq.connected({});
    EXPECT_EQ(sent(c, Side::Origin), "GET /a HTTP/1.1\r\nHost: a.test\r\n\r\n");
    c = s.seq.received(Side::Origin, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(shape(c), "head send>client send>client document read<client");
    // Marks the origin connection as kept between exchanges.
    s.seq.releaseIdle(); // as the session does while the client is silent

    // The next request asks for the kept connection; the session found it open.
    EXPECT_TRUE(connectFor(s, kInnerGet).reuse);
    // The second argument says the kept connection was reused.
    c = s.seq.connected({}, true);
    EXPECT_EQ(shape(c), "send>origin read<origin");
    // The origin had closed it meanwhile: the same request on a new connection, sent once.
    c = s.seq.closed(Side::Origin);
    ASSERT_EQ(shape(c), "close-origin connect");
    EXPECT_FALSE(c[1].reuse);
    c = s.seq.connected({});
    EXPECT_EQ(sent(c, Side::Origin), "GET /a HTTP/1.1\r\nHost: a.test\r\n\r\n");
    c = s.seq.received(Side::Origin,
                       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    // A chunked body of only the last chunk ends at once, and the next request is read.
    EXPECT_EQ(shape(c), "head send>client send>client document read<client");
    // Once a reused connection has answered, a close is the origin's failure, not a retry.
    connectFor(s, kInnerGet);
    s.seq.connected({}, true);
    // Even an interim 100 counts as an answer, so the close that follows becomes an error page to
    // the client, not a retry.
    s.seq.received(Side::Origin, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(shape(s.seq.closed(Side::Origin)), "send>client finish");
}

TEST(ProxyExchange, AnOriginConnectionIsNotReusedUnlessItsExchangeEndedCleanly)
{
    struct Case
    {
        const char *why;
        std::string request;
        std::string response;
    } cases[] = {
        {"an HTTP/1.0 answer", std::string(kInnerGet),
         "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"the origin says close", std::string(kInnerGet),
         "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
        {"the request said close", "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        {"bytes past the body", std::string(kInnerGet),
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1"},
        {"an HTTP/1.0 client", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
    };
    for (const Case &k : cases) {
        Script s(decryptingSettings());
        openDecryptedTunnel(s);
        connectFor(s, k.request);
        s.seq.connected({});
        const Commands c = s.seq.received(Side::Origin, k.response);
        // Each case closes the origin connection after its response.
        EXPECT_NE(find(c, Kind::CloseOrigin), nullptr) << k.why;
        const Commands next = s.seq.received(Side::Client, kInnerGet);
        // Reuse is checked only when the next request gets as far as the header edit.
        if (find(next, Kind::EditHeaders)) {
            EXPECT_FALSE(s.seq.headersEdited().front().reuse) << k.why;
        }
    }

    // An answer that runs until the close ends the tunnel's exchange and the origin's connection.
    Script untilClose(decryptingSettings());
    openDecryptedTunnel(untilClose);
    connectFor(untilClose, kInnerGet);
    untilClose.seq.connected({});
    untilClose.seq.received(Side::Origin, "HTTP/1.1 200 OK\r\n\r\nok");
    // An HTTP/1.1 answer with no length runs until the close, which ends both the exchange and the
    // tunnel.
    EXPECT_EQ(shape(untilClose.seq.closed(Side::Origin)), "document close-origin finish");

    // A request with a body is not sent twice: a reused connection that closes is a 502.
    Script post(decryptingSettings());
    openDecryptedTunnel(post);
    connectFor(post, kInnerGet);
    post.seq.connected({});
    post.seq.received(Side::Origin, "HTTP/1.1 204 No Content\r\n\r\n");
    // After the clean 204 the kept connection is offered for the POST.
    EXPECT_TRUE(connectFor(post, "POST /f HTTP/1.1\r\nContent-Length: 1\r\n\r\nx").reuse);
    post.seq.connected({}, true);
    // The reused connection closes before answering; the POST's body is not resent, so the client
    // gets a 502.
    const Commands c = post.seq.closed(Side::Origin);
    EXPECT_EQ(shape(c), "send>client finish");
    EXPECT_NE(sent(c, Side::Client).find("502"), std::string::npos);
}
