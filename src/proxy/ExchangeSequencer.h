// The order of everything that happens on one client connection of the proxy, without
// sockets: which side to read, what to send where, when to ask the handlers, when an exchange
// ends, is kept alive, turns into a tunnel, or is cut. It is fed with events (bytes or a close
// from either side, the origin connected, the handlers done, a body piped, the clock) and
// answers with commands; the Asio session carries the commands out and only moves bytes.
#pragma once

#include "proxy/ProxyEvents.h"
#include "proxy/ProxyProtocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace proxy {

enum class Side { Client, Origin };

struct Command
{
    enum Kind {
        // Not waiting:
        Send,            // bytes() to `side`
        LogLine,         // text(): the request line as read
        LogResponseHead, // document: a response head as soon as it arrived
        LogDocument,     // document: a request body, or a response with its body
        CloseOrigin,     // the exchange with the origin is over
        // Each answer ends with exactly one of these, which says what to wait for:
        Read,        // bytes from `side`, then received() or closed()
        Connect,     // the origin at `target`, then connected()
        EditHeaders, // the header handler on headers(), then headersEdited()
        Pipe,        // move `length` bytes (or all until `side` closes, when untilClose) from
                     // `side` to the other side as they come, then piped()
        Tunnel,      // move bytes both ways until both sides close; nothing more to decide
        StartTls,    // speak TLS to the client as `target`'s host, then tlsStarted()
        Finish,      // shut the client's sending side after what was sent, and end
        Abort,       // close both sides now, the client's with a reset, and end
    };
    // Once the sequencer is done, events answer nothing: the session just ends.

    Kind kind = Read;
    Side side = Side::Client;
    std::string owned;     // bytes made by the sequencer
    std::string_view view; // or bytes it holds, valid until the next event
    Target target;
    // Connect: the origin is spoken to over TLS. LogLine: a CONNECT whose tunnel is decrypted.
    bool tls = false;
    // Connect: the origin connection of the last exchange may carry this one too, when it is
    // still open and silent; connected() is told whether it did.
    bool reuse = false;
    std::uint64_t length = 0;
    bool untilClose = false;
    // LogResponseHead, LogDocument: the document, its kept body in `owned`.
    bool isResponse = false;
    std::string statusLine;
    HeaderList documentHeaders;
    std::uint64_t size = 0;
    std::string cut;
    std::chrono::steady_clock::time_point headAt{};

    std::string_view bytes() const { return owned.empty() ? view : std::string_view(owned); }
    std::string_view text() const { return bytes(); }
    bool waits() const { return kind >= Read; }
    ProxyDocument document(std::uint64_t exchange = 0) const
    {
        return ProxyDocument{isResponse, statusLine, documentHeaders, size, owned, headAt,
                             false,      cut,        exchange};
    }
};

using Commands = std::vector<Command>;

class ExchangeSequencer
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Settings
    {
        // No byte in either direction for this long closes the connection.
        std::chrono::milliseconds idleTimeout{30000};
        // A request head must be whole this long after its first byte.
        std::chrono::milliseconds headTimeout{30000};
        // Tunnels and upgraded connections: their own idle limit, 0 for none (they end when
        // a side closes; a live page keeps idle secure WebSockets and HTTP/2 connections).
        std::chrono::milliseconds tunnelIdleTimeout{0};
        // Whether bodies beyond the part kept for the log may be piped (Pipe) instead of
        // passing through received().
        bool pipeLargeBodies = true;
        // CONNECT is answered by the proxy speaking TLS itself (StartTls), and the requests
        // inside go on as exchanges of their own over TLS to the origin, logged like plain
        // ones with the whole https address.
        bool decryptHttps = false;
    };

    explicit ExchangeSequencer(Settings settings, Clock clock = &std::chrono::steady_clock::now);

    Commands start();
    // `bytes` may live in any buffer while keepsInput(); otherwise they must stay valid until
    // the commands that this returns are carried out (they are sent on from where they are).
    Commands received(Side side, std::string_view bytes);
    // The side closed (an empty reason: in order) or failed: a read or a write.
    Commands closed(Side side, std::string_view reason = {});
    // The origin is connected (empty failure) or could not be reached. `reused`: the origin
    // connection of the last exchange carries this one (after Connect with reuse).
    Commands connected(std::string_view failure, bool reused = false);
    // The header handler has had headers().
    Commands headersEdited();
    // The client's TLS handshake after StartTls is over (empty failure) or failed.
    Commands tlsStarted(std::string_view failure);
    // A Pipe is over: `moved` bytes went across; an empty failure when the body ended (its
    // length reached, or its side closed in order when it runs until the close).
    Commands piped(std::uint64_t moved, std::string_view failure);
    // Acts on the deadlines that have passed; call it at nextDeadline().
    Commands timer();
    // Bytes moved by a Pipe or a Tunnel: the connection is not idle.
    void activity();
    // Between requests, with nothing of the next one read: frees what the last exchange left
    // (its heads, the buffers' room), since a kept-alive connection mostly waits and ten
    // thousand of them would otherwise hold their last heads. Call once the commands that
    // ended the exchange were carried out (they may point into those buffers).
    void releaseIdle();

    std::chrono::steady_clock::time_point nextDeadline() const;
    HeaderList &headers() { return m_headers; }
    // The next received() copies what it is given (a request or response head is being read).
    bool keepsInput() const { return m_state == AwaitHead || m_state == AwaitResponseHead; }
    bool done() const { return m_state == Done; }
    // The connection switched protocols at the client's request (a WebSocket): its Tunnel
    // carries that protocol's messages.
    bool upgraded() const { return m_state == Tunnelling && m_upgrading; }
    // The bytes of the switched protocol that came with the heads and were sent on before the
    // Tunnel: the first of what `from` said in it.
    const std::string &upgradeStart(Side from) const
    {
        return from == Side::Client ? m_upgradeFromClient : m_upgradeFromOrigin;
    }

private:
    enum State {
        AwaitHead,
        EditingHeaders,
        Connecting,
        RequestBody,
        PipingRequest,
        AwaitResponseHead,
        ResponseBody,
        PipingResponse,
        Tunnelling,
        Done
    };

    void send(Commands &out, Side side, std::string bytes);
    void sendView(Commands &out, Side side, std::string_view bytes);
    void wait(Commands &out, Command::Kind kind, Side side = Side::Client);
    void answer(Commands &out, int status, std::string_view reason, std::string_view text);
    void logDocument(Commands &out, bool isResponse, std::string_view cut);
    bool decryptedTarget(std::string &line);
    void connectOrigin(Commands &out, bool reuse);

    Commands advanceHead();
    void requestBodyDone(Commands &out, bool hadBody);
    void forwardRequestBody(Commands &out, std::string_view bytes);
    void advanceResponseHead(Commands &out);
    void forwardResponseBody(Commands &out, std::string_view bytes);
    void responseDone(Commands &out);
    void cutExchange(Commands &out, std::string_view reason);
    void compact();

    Settings m_settings;
    Clock m_clock;
    State m_state = AwaitHead;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::chrono::steady_clock::time_point m_headStarted;
    bool m_headStartedSet = false;

    // The client's bytes not yet used: a head being read, or what came after one.
    std::string m_in;
    std::size_t m_inUsed = 0;
    HeadScanner m_headScanner;

    RequestHead m_request;
    Target m_target;
    bool m_isConnect = false;
    // Inside a decrypted CONNECT: where the requests go, whatever their address says.
    std::optional<Target> m_decryptedFor;
    bool m_upgrading = false;
    bool m_keepAliveWanted = false;
    BodyFraming m_requestFraming;
    HeaderList m_headers;
    BodyCapture m_requestCapture;
    std::uint64_t m_requestRemaining = 0;

    std::string m_response;
    std::size_t m_responseUsed = 0;
    HeadScanner m_responseScanner;
    ResponseHead m_responseHead;
    std::chrono::steady_clock::time_point m_responseHeadAt;
    BodyFraming m_responseFraming;
    ChunkedScanner m_chunks;
    BodyCapture m_responseCapture;
    std::uint64_t m_responseRemaining = 0;
    bool m_keepAlive = false;

    // How this exchange's request went to the origin.
    OriginVersion m_originVersion = OriginVersion::Http10;
    // The origin connection came from the last exchange; if it closes before answering, the
    // request goes again on a new one (an origin may close an idle connection at any time).
    bool m_originReused = false;
    // The origin connection is open and may carry the next exchange of this tunnel.
    bool m_originReusable = false;
    // The origin sent nothing past the end of its response.
    bool m_originClean = true;
    std::string m_upgradeFromClient;
    std::string m_upgradeFromOrigin;
};

} // namespace proxy
} // namespace quorvel
