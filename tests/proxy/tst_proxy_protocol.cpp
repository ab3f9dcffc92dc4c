// The proxy's protocol decisions, fed with scripted bytes: no socket involved.
#include "proxy/ProxyProtocol.h"
#include "proxy/WebSocketFrames.h"

#include "ByteFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

using namespace quorvel::proxy;

namespace {

// Parses a request head that the test expects to be valid; on failure it records a non-fatal
// expectation with the parser's error and returns an empty RequestHead, so the test goes on to its
// own checks.
RequestHead request(std::string_view text)
{
    RequestParse p = parseRequestHead(text);
    EXPECT_TRUE(p.head) << p.error << " in " << text;
    return p.head ? *p.head : RequestHead{};
}

// Same pattern as request(), for status lines and response headers.
ResponseHead response(std::string_view text)
{
    ResponseParse p = parseResponseHead(text);
    EXPECT_TRUE(p.head) << p.error << " in " << text;
    return p.head ? *p.head : ResponseHead{};
}

} // namespace

TEST(ProxyHead, FindsTheEndOfAHeadOnlyOnceItHasArrived)
{
    EXPECT_FALSE(findHeadEnd("GET / HTTP/1.0\r\nHost: a\r\n"));
    // The result is the offset just past the blank line, where the body begins: 16 bytes of
    // request line, 9 of "Host: a\r\n" and 2 of blank line give 27.
    EXPECT_EQ(findHeadEnd("GET / HTTP/1.0\r\nHost: a\r\n\r\nBODY"), 27u);
    // Bare line feeds also end a head: 15 + 8 + 1 gives 24.
    EXPECT_EQ(findHeadEnd("GET / HTTP/1.0\nHost: a\n\nBODY"), 24u);
    // A trailing carriage return without its line feed is not yet a blank line, so no end is
    // reported.
    EXPECT_FALSE(findHeadEnd("GET / HTTP/1.0\r\nHost: a\r\n\r"));
}

TEST(ProxyHead, ParsesRequestLineAndHeadersKeepingOrderAndSpelling)
{
    // Header values lose surrounding spaces and tabs, names keep their spelling, and value() looks
    // names up without regard to letter case.
    const RequestHead r = request("POST http://example.test:81/a?b=1 HTTP/1.1\r\n"
                                  "host: example.test:81\r\n"
                                  "X-Two:   spaced value \t\r\n"
                                  "Content-Length: 3\r\n\r\n");
    EXPECT_EQ(r.requestLine, "POST http://example.test:81/a?b=1 HTTP/1.1");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "http://example.test:81/a?b=1");
    EXPECT_EQ(r.versionMinor, 1);
    ASSERT_EQ(r.headers.lines.size(), 3u);
    EXPECT_EQ(r.headers.lines[0].name, "host");
    EXPECT_EQ(r.headers.lines[1].value, "spaced value");
    EXPECT_EQ(r.headers.value("HOST"), "example.test:81");
}

TEST(ProxyHead, RejectsMalformedRequests)
{
    // Each entry must fail with a non-empty error: a head and an error never come together.
    const char *bad[] = {
        "GET http://a/\r\n\r\n",                         // no version
        "GET  http://a/ HTTP/1.1\r\n\r\n",               // double blank
        "GET http://a/ HTTP/2.0\r\n\r\n",                // not HTTP/1.x
        "G(T http://a/ HTTP/1.1\r\n\r\n",                // not a token
        "GET http://a/ HTTP/1.1\r\nNoColon\r\n\r\n",     // header without colon
        "GET http://a/ HTTP/1.1\r\nBad Name: x\r\n\r\n", // space in the name
        "GET http://a/ HTTP/1.1\r\nA: b\r\n folded\r\n\r\n",
        "GET http://a/ HTTP/1.1\r\nA: b\x01c\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", // TLS sent to a plain proxy
    };
    for (const char *text : bad) {
        const RequestParse p = parseRequestHead(text);
        EXPECT_FALSE(p.head) << text;
        EXPECT_FALSE(p.error.empty()) << text;
    }
}

TEST(ProxyHead, ParsesStatusLines)
{
    const ResponseHead r = response("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(response("HTTP/1.0 200\r\n\r\n").status, 200);
    // A status code must be all digits, and the line must start with an HTTP/ version.
    EXPECT_FALSE(parseResponseHead("HTTP/1.1 2x0 OK\r\n\r\n").head);
    EXPECT_FALSE(parseResponseHead("ICY 200 OK\r\n\r\n").head);
}

// Scheme letters may be any case but the host keeps its own. The port defaults to 80 and a missing
// path becomes "/", also before a query. A fragment is dropped and IPv6 brackets are removed. Port
// 0, ports above 65535, user info, an empty host, https and relative forms all give no target.
TEST(ProxyTarget, AbsoluteHttpAddresses)
{
    struct Case
    {
        const char *uri;
        bool ok;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        {"http://example.test/a/b?c=d", true, "example.test", 80, "/a/b?c=d"},
        {"HTTP://Example.test:8080", true, "Example.test", 8080, "/"},
        {"http://h?x=1", true, "h", 80, "/?x=1"},
        {"http://h/p#frag", true, "h", 80, "/p"},
        {"http://[::1]:81/", true, "::1", 81, "/"},
        {"http://h:0/", false, "", 0, ""},
        {"http://h:70000/", false, "", 0, ""},
        {"http://user@h/", false, "", 0, ""},
        {"http:///p", false, "", 0, ""},
        {"https://h/", false, "", 0, ""},
        {"/relative", false, "", 0, ""},
    };
    for (const Case &c : cases) {
        const auto t = parseAbsoluteHttpUri(c.uri);
        // ASSERT stops the test at the first case whose acceptance differs, because the field
        // checks below would read an empty optional.
        ASSERT_EQ(bool(t), c.ok) << c.uri;
        if (!t)
            continue;
        EXPECT_EQ(t->host, c.host) << c.uri;
        EXPECT_EQ(t->port, c.port) << c.uri;
        EXPECT_EQ(t->path, c.path) << c.uri;
    }
}

// A CONNECT authority needs both host and port; an unbracketed host with a colon in it is refused.
TEST(ProxyTarget, ConnectAuthorityNeedsAPort)
{
    ASSERT_TRUE(parseAuthority("secure.test:443"));
    EXPECT_EQ(parseAuthority("secure.test:443")->port, 443);
    EXPECT_EQ(parseAuthority("[::1]:8443")->host, "::1");
    EXPECT_FALSE(parseAuthority("secure.test"));
    EXPECT_FALSE(parseAuthority(":443"));
    EXPECT_FALSE(parseAuthority("a:b:443"));
}

TEST(ProxyFraming, RequestBodies)
{
    // Builds a full head from the given header lines plus the closing blank line. A falsy result
    // means the body framing is invalid and the request cannot be forwarded.
    auto framing = [](std::string_view headers) {
        return requestBodyFraming(
            request("POST http://h/ HTTP/1.1\r\n" + std::string(headers) + "\r\n").headers);
    };
    EXPECT_EQ(framing("")->kind, BodyFraming::None);
    EXPECT_EQ(framing("Content-Length: 0\r\n")->kind, BodyFraming::None);
    EXPECT_EQ(framing("content-length: 12\r\n")->length, 12u);
    // Repeated Content-Length lines are accepted only when they agree; a conflicting pair, a sign,
    // an exponent, an empty value or a value beyond the integer range is refused.
    EXPECT_EQ(framing("Content-Length: 5\r\nContent-Length: 5\r\n")->length, 5u);
    EXPECT_EQ(framing("Transfer-Encoding: chunked\r\n")->kind, BodyFraming::Chunked);
    EXPECT_FALSE(framing("Content-Length: 5\r\nContent-Length: 6\r\n"));
    EXPECT_FALSE(framing("Content-Length: -1\r\n"));
    EXPECT_FALSE(framing("Content-Length: 1e3\r\n"));
    EXPECT_FALSE(framing("Content-Length:\r\n"));
    EXPECT_FALSE(framing("Content-Length: 99999999999999999999999\r\n"));
}

// A response to HEAD has no body whatever its Content-Length, and neither do 204 and 304. An
// HTTP/1.0 response without a length runs until the origin closes.
TEST(ProxyFraming, ResponseBodies)
{
    const ResponseHead withLength = response("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(responseBodyFraming("GET", withLength).kind, BodyFraming::Length);
    EXPECT_EQ(responseBodyFraming("GET", withLength).length, 10u);
    EXPECT_EQ(responseBodyFraming("HEAD", withLength).kind, BodyFraming::None);
    EXPECT_EQ(responseBodyFraming("GET", response("HTTP/1.0 200 OK\r\n\r\n")).kind,
              BodyFraming::UntilClose);
    EXPECT_EQ(responseBodyFraming("GET", response("HTTP/1.1 304 Not Modified\r\n\r\n")).kind,
              BodyFraming::None);
    EXPECT_EQ(responseBodyFraming("GET", response("HTTP/1.1 204 No Content\r\n\r\n")).kind,
              BodyFraming::None);
    // Chunks end a body by themselves, and win over a length; another coding only ends
    // with the connection.
    EXPECT_EQ(
        responseBodyFraming("GET", response("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                            "Content-Length: 10\r\n\r\n"))
            .kind,
        BodyFraming::Chunked);
    EXPECT_EQ(
        responseBodyFraming("GET", response("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n"))
            .kind,
        BodyFraming::UntilClose);
}

// The chunk extension, the chunk-size line and the trailer all have to be crossed. The scanner
// must stop exactly after the final blank line, leaving the following status line unread.
TEST(ProxyFraming, ChunkedBodiesEndWhereverTheBytesAreSplit)
{
    const std::string body = "4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
                             "0\r\nX-Trailer: 1\r\n\r\n";
    const std::string after = "HTTP/1.1 200 OK";
    // Tries every cut point from 0, the empty first feed included. The first feed must take all it
    // is given and not report done, because the body is never complete before its last byte.
    for (std::size_t split = 0; split < body.size(); ++split) {
        ChunkedScanner scanner;
        std::size_t used = scanner.feed(std::string_view(body).substr(0, split));
        EXPECT_EQ(used, split);
        EXPECT_FALSE(scanner.done()) << split;
        // The second piece carries extra bytes; used must equal body.size(), so the scanner never
        // consumes past the end of the body.
        used += scanner.feed(body.substr(split) + after);
        EXPECT_TRUE(scanner.done()) << split;
        EXPECT_EQ(used, body.size()) << split;
    }
    // A size that is not hex, an empty size line, chunk data not followed by CRLF, and a size of
    // 18 hex digits, more than 64 bits hold. Each consumes its whole input and leaves the scanner
    // failed.
    const char *bad[] = {"xyz\r\n", "\r\n", "4\r\nWikiXX", "FFFFFFFFFFFFFFFFFF\r\n"};
    for (const char *text : bad) {
        ChunkedScanner scanner;
        EXPECT_EQ(scanner.feed(text), std::strlen(text)) << text;
        EXPECT_TRUE(scanner.failed()) << text;
    }
}

// The head grows one byte per call, with earlier bytes passed again each time. examined() shows
// that the scanner resumes where it stopped instead of starting over.
TEST(ProxyHead, ScanningAHeadThatTricklesInLooksAtEachByteOnce)
{
    const std::string head =
        "GET http://h/ HTTP/1.1\r\nX-Long: " + std::string(60000, 'a') + "\r\nY: b\r\n\r\nBODY";
    HeadScanner scanner;
    std::optional<std::size_t> end;
    std::size_t fed = 0;
    while (!end && fed < head.size())
        end = scanner.find(std::string_view(head).substr(0, ++fed));
    ASSERT_TRUE(end);
    // The returned end excludes the four body bytes "BODY", so it is the size of the head itself.
    EXPECT_EQ(*end, head.size() - 4);
    EXPECT_EQ(fed, head.size() - 4); // found as soon as its last byte came
    // Rescanning from the start after every byte would look at about 1.8e9 bytes.
    EXPECT_LT(scanner.examined(), 3 * head.size());

    // A blank line split across pieces, in each of its forms.
    for (const std::string ending : {"\r\n\r\n", "\n\n", "\n\r\n"}) {
        // Every split point within the head, so the blank line's bytes land in two separate calls
        // at some point.
        const std::string text = "GET / HTTP/1.0\r\nA: b" + ending;
        for (std::size_t split = 1; split < text.size(); ++split) {
            HeadScanner pieces;
            // The same scanner gets the prefix first and then the whole text, as a connection
            // buffer grows between reads.
            EXPECT_FALSE(pieces.find(std::string_view(text).substr(0, split))) << split;
            EXPECT_EQ(pieces.find(text), text.size()) << split;
        }
    }
}

// Tokens listed in Connection (X-A here), Keep-Alive, TE, Trailer and Proxy-Authorization are
// dropped. Upgrade is dropped only when not upgrading, while the Connection line itself is kept.
TEST(ProxyForwarding, HopByHopHeadersAreRemoved)
{
    struct Case
    {
        std::string headers;
        bool upgrading;
        std::string left;
    } cases[] = {
        {"Connection: keep-alive, X-A\r\nX-A: 1\r\nKeep-Alive: 5\r\nX-B: 2\r\n", false,
         "Connection: keep-alive, X-A\r\nX-B: 2\r\n"},
        {"TE: trailers\r\nTrailer: X-T\r\nProxy-Authorization: Basic eDp5\r\nA: 1\r\n", false,
         "A: 1\r\n"},
        {"Upgrade: h2c\r\nConnection: close\r\n", false, "Connection: close\r\n"},
        {"Upgrade: websocket\r\nConnection: Upgrade\r\n", true,
         "Upgrade: websocket\r\nConnection: Upgrade\r\n"},
        // The handler decides about Proxy-Connection; end-to-end lines stay.
        {"Proxy-Connection: keep-alive\r\nCookie: a=1\r\n", false,
         "Proxy-Connection: keep-alive\r\nCookie: a=1\r\n"},
    };
    for (const Case &c : cases) {
        HeaderList h = request("GET http://h/ HTTP/1.1\r\n" + c.headers + "\r\n").headers;
        removeHopByHopHeaders(h, c.upgrading);
        EXPECT_EQ(h.serialize(), c.left) << c.headers;
    }
    // An upgrade needs both the Upgrade header and the upgrade token somewhere in Connection's
    // comma list; Upgrade alone is not enough.
    EXPECT_TRUE(isUpgradeRequest(request(
        "GET http://h/ HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\nUpgrade: ws\r\n\r\n")));
    EXPECT_FALSE(isUpgradeRequest(request("GET http://h/ HTTP/1.1\r\nUpgrade: ws\r\n\r\n")));
}

// HTTP/1.1 defaults to keeping the connection and HTTP/1.0 to closing it. A close token anywhere
// in Connection or Proxy-Connection wins over keep-alive in the same list.
TEST(ProxyConnection, KeepAliveWithTheClient)
{
    struct Case
    {
        const char *head;
        bool keep;
    } cases[] = {
        {"GET http://h/ HTTP/1.1\r\n\r\n", true},
        {"GET http://h/ HTTP/1.1\r\nProxy-Connection: close\r\n\r\n", false},
        {"GET http://h/ HTTP/1.1\r\nConnection: Keep-Alive, Close\r\n\r\n", false},
        {"GET http://h/ HTTP/1.0\r\n\r\n", false},
        {"GET http://h/ HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n\r\n", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clientWantsKeepAlive(request(c.head)), c.keep) << c.head;
}

// The origin gets the path and query only, with HTTP/1.0 whatever the client spoke. Host is taken
// from the target, with its non-default port, and comes first; the edited headers follow in order.
TEST(ProxyForwarding, OriginGetsHttp10WithTheHandlersHeaders)
{
    const RequestHead r = request("GET http://h:8080/p?q HTTP/1.1\r\nAccept: */*\r\n\r\n");
    HeaderList edited = r.headers;
    edited.set("Connection", "Close");
    EXPECT_EQ(originRequestHead(r, *parseAbsoluteHttpUri(r.target), edited),
              "GET /p?q HTTP/1.0\r\nHost: h:8080\r\nAccept: */*\r\nConnection: Close\r\n\r\n");

    // When the client sent its own Host, that value is kept and no second Host is added from the
    // target.
    const RequestHead withHost = request("GET http://h/ HTTP/1.1\r\nHost: other\r\n\r\n");
    EXPECT_EQ(originRequestHead(withHost, *parseAbsoluteHttpUri(withHost.target), withHost.headers),
              "GET / HTTP/1.0\r\nHost: other\r\n\r\n");
}

// Without keep-alive the raw head passes byte for byte. With it, the version becomes HTTP/1.1, the
// origin's Connection line goes and Connection: keep-alive is appended last.
TEST(ProxyForwarding, ResponseHeadToTheClient)
{
    const std::string raw = "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\n";
    const ResponseHead r = response(raw);
    EXPECT_EQ(clientResponseHead(raw, r, false), raw);
    EXPECT_EQ(clientResponseHead(raw, r, true),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\n");
}

// The error text becomes the body with a CRLF appended, and Content-Length counts exactly those
// bytes.
TEST(ProxyForwarding, ErrorAnswersCloseAndCarryTheirText)
{
    const std::string a = errorResponse(502, "Bad Gateway", "Cannot connect to h:1: refused");
    const auto end = findHeadEnd(a);
    ASSERT_TRUE(end);
    const ResponseHead r = response(a.substr(0, *end));
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.headers.value("Connection"), "close");
    EXPECT_EQ(a.substr(*end), "Cannot connect to h:1: refused\r\n");
    EXPECT_EQ(r.headers.value("Content-Length"), std::to_string(a.size() - *end));
}

// set() rewrites the first line that matches in any case, keeping that line's spelling and
// dropping later duplicates. A name not present is appended at the end, and remove() returns how
// many lines it took out.
TEST(ProxyHeaders, SetAndRemoveIgnoreLetterCase)
{
    HeaderList h;
    h.lines = {{"A", "1"}, {"connection", "keep-alive"}, {"B", "2"}, {"CONNECTION", "x"}};
    h.set("Connection", "Close");
    EXPECT_EQ(h.serialize(), "A: 1\r\nconnection: Close\r\nB: 2\r\n");
    EXPECT_EQ(h.remove("a"), 1);
    h.set("New", "v");
    EXPECT_EQ(h.serialize(), "connection: Close\r\nB: 2\r\nNew: v\r\n");
}

TEST(ProxyCapture, KeepsAtMostTheLogLimitButCountsEverything)
{
    const std::string chunk(70000, 'x');
    BodyCapture below;
    below.feed(chunk.data(), chunk.size());
    // The two feeds total kLogLimit - 1 bytes, one short of the limit, so everything is still
    // kept.
    below.feed(chunk.data(), BodyCapture::kLogLimit - 1 - chunk.size());
    EXPECT_TRUE(below.whollyKept());
    EXPECT_EQ(below.kept().size(), BodyCapture::kLogLimit - 1);

    // 100 feeds of 70000 bytes count 7,000,000 in size() while kept() stops at kLogLimit.
    BodyCapture at;
    for (int i = 0; i < 100; ++i)
        at.feed(chunk.data(), chunk.size());
    EXPECT_FALSE(at.whollyKept());
    EXPECT_EQ(at.size(), 100u * chunk.size());
    EXPECT_EQ(at.kept().size(), BodyCapture::kLogLimit);
}

TEST(ProxyHead, ArbitraryBytesNeverBreakTheParsers)
{
    // Mutations of a valid head: every result is either a head or an error text.
    const std::string base = "POST http://h:81/p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n";
    // A linear congruential generator with a fixed seed, so every run makes the same 20000
    // mutations; the returned value drops the low 8 bits.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = base;
        // Between 1 and 6 edits per sample. Each one overwrites a byte with any value, erases 1 to
        // 4 bytes, or inserts one of the characters that delimit heads and headers.
        const int edits = 1 + int(next() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = next() % text.size();
            switch (next() % 3) {
            case 0:
                text[at] = char(next() & 0xff);
                break;
            case 1:
                text.erase(at, 1 + next() % 4);
                break;
            default:
                text.insert(at, 1, ":\r\n \t"[next() % 5]);
            }
            // Keeps the text non-empty so the next next() % text.size() never divides by zero.
            if (text.empty())
                text = "x";
        }
        const RequestParse r = parseRequestHead(text);
        // Exactly one of head or error is set for every input, so callers may branch on either.
        EXPECT_NE(bool(r.head), !r.error.empty());
        const ResponseParse s = parseResponseHead(text);
        EXPECT_NE(bool(s.head), !s.error.empty());
        if (r.head) {
            // Results are discarded: these calls only have to return on whatever target and
            // headers a mutated head yields.
            parseAbsoluteHttpUri(r.head->target);
            parseAuthority(r.head->target);
            requestBodyFraming(r.head->headers);
        }
    }
}

// Messages are the same however the bytes are cut into reads; only the first bytes of a long
// one are kept; a stream that stops being WebSocket frames gives nothing more.
TEST(WebSocketScannerTest, MessagesWhateverTheReadsAndBoundedPayloads)
{
    // masked selects client-to-server frames, which every delivered message must report in
    // fromClient.
    for (const bool masked : {false, true}) {
        const std::string stream =
            quorvel::test::webSocketFrame(0x01, "he", masked) +
            quorvel::test::webSocketFrame(0x89, "pi", masked) +
            quorvel::test::webSocketFrame(0x80, "llo", masked) +
            quorvel::test::webSocketFrame(0x82, std::string(300, 'z'), masked) +
            quorvel::test::webSocketFrame(0xC1, "\x01\x02", masked) +
            quorvel::test::webSocketFrame(0x88, "", masked);
        using Seen = std::tuple<int, std::uint64_t, std::string, bool>;
        // Feeds the stream in pieces of the given size, the last possibly shorter, and collects
        // each message the scanner delivers.
        const auto scan = [&](std::size_t piece) {
            std::vector<Seen> seen;
            // 100 is the payload the scanner keeps per message: the 300-byte binary frame arrives
            // with size 300 but a 100-byte payload.
            WebSocketScanner scanner(masked, 100);
            for (std::size_t at = 0; at < stream.size(); at += piece)
                scanner.feed(std::string_view(stream).substr(at, piece),
                             [&](const WebSocketMessage &m) {
                                 EXPECT_EQ(m.fromClient, masked);
                                 seen.emplace_back(m.opcode, m.size, m.payload, m.compressed);
                             });
            EXPECT_FALSE(scanner.broken());
            return seen;
        };
        // The ping comes first because "he" is a non-final text fragment, and "hello" is delivered
        // only after its final continuation. The frame whose first byte is 0xC1 has RSV1 set,
        // which shows as compressed.
        const std::vector<Seen> expected{{9, 2, "pi", false},
                                         {1, 5, "hello", false},
                                         {2, 300, std::string(100, 'z'), false},
                                         {1, 2, "\x01\x02", true},
                                         {8, 0, "", false}};
        EXPECT_EQ(scan(stream.size()), expected) << masked;
        EXPECT_EQ(scan(1), expected) << masked;
        EXPECT_EQ(scan(7), expected) << masked;
    }
    // A continuation with no message to continue makes the stream broken. Nothing is delivered
    // after that, not even the valid frame that follows.
    WebSocketScanner scanner(false, 100);
    int messages = 0;
    scanner.feed(quorvel::test::webSocketFrame(0x80, "orphan", false) +
                     quorvel::test::webSocketFrame(0x81, "after", false),
                 [&](const WebSocketMessage &) { ++messages; });
    EXPECT_TRUE(scanner.broken());
    EXPECT_EQ(messages, 0);
}
