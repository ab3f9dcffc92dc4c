// The local HTTP proxy's protocol decisions, without sockets: parsing request and response
// heads, the address a request goes to, how a body is delimited, what goes to the origin and
// back to the client, and the part of a body that is kept for the traffic log. The Asio layer
// in ProxyServer.cpp only moves bytes and asks these functions what to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::proxy {

struct HeaderLine
{
    std::string name;
    std::string value;
};

// Header lines in the order they came, names spelt as they came. Lookups ignore letter case.
class HeaderList
{
public:
    std::vector<HeaderLine> lines;

    // Index of the first line with this name, or -1.
    int indexOf(std::string_view name) const;
    bool contains(std::string_view name) const { return indexOf(name) >= 0; }
    // Value of the first line with this name, or nullopt.
    std::optional<std::string> value(std::string_view name) const;
    // Gives the first line with this name the value and removes later ones; appends a line
    // when there is none.
    void set(std::string_view name, std::string_view value);
    // Removes every line with this name; returns how many went.
    int remove(std::string_view name);
    // "Name: value" lines, each followed by CR LF.
    std::string serialize() const;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Largest request or response head (start line and header lines) the proxy reads.
inline constexpr std::size_t kMaxHeadSize = 64 * 1024;

// Position just past the blank line that ends a head ("\r\n\r\n", or a bare "\n\n"), or
// nullopt while it has not arrived. The search starts at `from`.
std::optional<std::size_t> findHeadEnd(std::string_view buffer, std::size_t from = 0);

// Finds the end of a head that arrives in pieces without looking at a byte twice: each call
// resumes where the last one stopped, so a head trickled a byte at a time costs linear work.
class HeadScanner
{
public:
    // `buffer` is what has arrived so far: the same bytes as before plus new ones.
    std::optional<std::size_t> find(std::string_view buffer);
    void reset() { m_from = 0; }
    // Bytes looked at since construction; for tests of the above promise.
    std::uint64_t examined() const { return m_examined; }

private:
    std::size_t m_from = 0;
    std::uint64_t m_examined = 0;
};

// The first line of a head, without its line break.
std::string_view firstLine(std::string_view head);

struct RequestHead
{
    std::string requestLine; // as read: method, address, protocol version
    std::string method;
    std::string target;
    int versionMinor = 0; // HTTP/1.x
    HeaderList headers;
};

struct ResponseHead
{
    std::string statusLine;
    int versionMinor = 0;
    int status = 0;
    std::string reason;
    HeaderList headers;
};

// Both give an error text instead of a head when the text is not a valid HTTP/1.x head.
struct RequestParse
{
    std::optional<RequestHead> head;
    std::string error;
};
struct ResponseParse
{
    std::optional<ResponseHead> head;
    std::string error;
};
RequestParse parseRequestHead(std::string_view head);
ResponseParse parseResponseHead(std::string_view head);

struct Target
{
    std::string host; // without the brackets of an IPv6 literal
    std::uint16_t port = 80;
    std::string path; // origin-form: path and query, at least "/"
};

// "http://host[:port][/path][?query]" (scheme in any letter case; a fragment is dropped).
std::optional<Target> parseAbsoluteHttpUri(std::string_view uri);
// "host:port" of a CONNECT request; the port is required.
std::optional<Target> parseAuthority(std::string_view authority);

struct BodyFraming
{
    enum Kind { None, Length, UntilClose, Chunked };
    Kind kind = None;
    std::uint64_t length = 0;
};

// A request's body: Content-Length, chunked (Transfer-Encoding present) or none. nullopt for
// a Content-Length that is not one decimal number (several equal values count as one).
std::optional<BodyFraming> requestBodyFraming(const HeaderList &headers);
// A response's body to a request with this method. A chunked response (the proxy asks for
// HTTP/1.0, but some origins chunk anyway) ends with its last chunk, even when the origin
// keeps its connection open; any other transfer coding ends with the connection.
BodyFraming responseBodyFraming(std::string_view requestMethod, const ResponseHead &response);

// Follows a chunked body as it passes, unchanged, to find where it ends: chunk sizes,
// extensions and trailer lines are read; the bytes themselves are not kept.
class ChunkedScanner
{
public:
    // How many of these bytes belong to the body: all of them until its end is among them.
    std::size_t feed(std::string_view bytes);
    bool done() const { return m_state == Done; }
    // The bytes are not a chunked body; what is left of it then ends with the connection.
    bool failed() const { return m_state == Failed; }

private:
    enum State { Size, Extension, Data, DataEnd, TrailerStart, Trailer, Done, Failed };
    State m_state = Size;
    std::uint64_t m_remaining = 0;
    bool m_sawDigit = false;
};

// Whether the client asked to keep its connection to the proxy open after this exchange.
bool clientWantsKeepAlive(const RequestHead &request);

// A request to switch protocols (a WebSocket over plain HTTP): "Upgrade" named in
// "Connection" and an "Upgrade" line.
bool isUpgradeRequest(const RequestHead &request);

// A request that waits for "100 Continue" before it sends its body.
bool expectsContinue(const RequestHead &request);

// Removes what concerns only the connection between the client and the proxy before the
// request goes on: the headers that "Connection" names, Keep-Alive, TE, Trailer,
// Proxy-Authorization, and Upgrade unless the request upgrades. "Connection" and
// "Proxy-Connection" stay for the header handler, which decides what the origin is told.
void removeHopByHopHeaders(HeaderList &headers, bool upgrading);

// How the request goes to the origin: HTTP/1.0, one connection per exchange (plain HTTP);
// HTTP/1.1 for an upgrade, which HTTP/1.0 cannot express; or HTTP/1.1 on a connection that
// may carry the next exchange too (decrypted HTTPS, where a new connection costs a handshake).
enum class OriginVersion { Http10, Upgrade, Persistent };

// The request as it goes to the origin: origin-form address, the header lines as the handlers
// left them; a Host line is added when the client sent none.
std::string originRequestHead(const RequestHead &request, const Target &target,
                              const HeaderList &headers,
                              OriginVersion version = OriginVersion::Http10);

// Whether the origin's connection may carry another request after this response: an
// HTTP/1.1 answer, and neither the request as sent nor the response said "close".
bool originStaysOpen(const HeaderList &sentHeaders, const ResponseHead &response);

// The response head as it goes to the client. Kept open, the connection is ours to describe:
// HTTP/1.1 and "Connection: keep-alive" in place of the origin's connection lines. Otherwise
// the origin's head goes on byte for byte.
std::string clientResponseHead(std::string_view rawHead, const ResponseHead &response,
                               bool keepAlive);

// A complete answer of the proxy's own (400, 411, 502...) that closes the connection; the
// text becomes a plain-text body.
std::string errorResponse(int status, std::string_view reason, std::string_view text);

// What the proxy tells a client that waits before sending its body: the origin is spoken to in
// HTTP/1.0, which never sends it.
inline constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

// The two reply lines of an established CONNECT tunnel.
inline constexpr std::string_view kConnectEstablishedReply =
    "HTTP/1.0 200 Connection established\r\nProxy-agent: Indy-Proxy/1.1\r\n\r\n";

// The part of a body the log may show. The log shows a body only when the whole of it is
// below the limit, so keeping its first kLogLimit bytes is enough and memory stays bounded
// however large the body is.
class BodyCapture
{
public:
    static constexpr std::size_t kLogLimit = 102400;

    void feed(const char *data, std::size_t size);
    // Counts bytes that went past once the kept part is full.
    void count(std::size_t size) { m_size += size; }
    std::uint64_t size() const { return m_size; }
    const std::string &kept() const { return m_kept; }
    // Gives the kept part away; the capture is empty afterwards.
    std::string takeKept()
    {
        std::string kept = std::move(m_kept);
        m_kept.clear();
        m_size = 0;
        return kept;
    }
    // True when the body is below the limit, so kept() holds all of it.
    bool whollyKept() const { return m_size < kLogLimit; }

private:
    std::uint64_t m_size = 0;
    std::string m_kept;
};

} // namespace quorvel::proxy
