/*
 * Drives one client connection of the proxy as a state machine that does no I/O itself: each event
 * method (start, received, tlsStarted, headersEdited, connected, piped, closed, timer) returns
 * Commands for the caller to carry out, such as sending bytes, reading a side, connecting,
 * starting TLS, tunnelling, piping, logging, finishing or aborting. An exchange runs from head
 * parsing to EditHeaders, then to headersEdited, then to Connect (or StartTls for a decrypted
 * CONNECT), then to connected. From there it goes through the request body, the response head and
 * the response body to responseDone, which either reads the next request or finishes. Client bytes
 * collect in m_in and origin bytes in m_response, each with an offset of what has been used. Send
 * views point into these buffers or into the caller's bytes, and compact() erases the used part,
 * so the commands must be carried out before the next event. Once m_state is Done, every event
 * returns no commands.
 */
#include "proxy/ExchangeSequencer.h"

#include <algorithm>

namespace quorvel::proxy {

namespace {

constexpr std::string_view kHeadTooLarge = "Request head too large";
constexpr std::string_view kOriginSilent = "The origin closed the connection without a response";

// Builds the text that closes a cut document. For Side::Origin with reason "reset" it gives "the
// origin closed the connection before the body ended: reset"; with an empty reason the ": " part
// is left out.
std::string cutReason(Side side, std::string_view reason)
{
    std::string text = side == Side::Client
                           ? "the client closed the connection before the exchange ended"
                           : "the origin closed the connection before the body ended";
    if (!reason.empty()) {
        text += ": ";
        text += reason;
    }
    return text;
}

} // namespace

// Activity is stamped here, so the first idle deadline counts from construction.
ExchangeSequencer::ExchangeSequencer(Settings settings, Clock clock)
    : m_settings(settings), m_clock(std::move(clock))
{
    m_lastActivity = m_clock();
}

// The command owns its bytes, which suits text built on the spot, such as error replies and
// rewritten heads.
void ExchangeSequencer::send(Commands &out, Side side, std::string bytes)
{
    Command c;
    c.kind = Command::Send;
    c.side = side;
    c.owned = std::move(bytes);
    out.push_back(std::move(c));
}

// The view is not copied. An empty view yields no command, so callers may pass empty remainders
// without checking them.
void ExchangeSequencer::sendView(Commands &out, Side side, std::string_view bytes)
{
    if (bytes.empty())
        return;
    Command c;
    c.kind = Command::Send;
    c.side = side;
    c.view = bytes;
    out.push_back(std::move(c));
}

// Finish and Abort both end the sequencer, so any command queued after them within the same call
// is still returned, but later events produce nothing.
void ExchangeSequencer::wait(Commands &out, Command::Kind kind, Side side)
{
    Command c;
    c.kind = kind;
    c.side = side;
    out.push_back(std::move(c));
    if (kind == Command::Finish || kind == Command::Abort)
        m_state = Done;
}

// Any error answered this way ends the connection: the client gets the error response, then
// Finish.
void ExchangeSequencer::answer(Commands &out, int status, std::string_view reason,
                               std::string_view text)
{
    send(out, Side::Client, errorResponse(status, reason, text));
    wait(out, Command::Finish);
}

// takeKept moves the captured bytes out, while size() also counts the bytes that piping only
// counted. The request document carries the edited headers (m_headers) and the current time; the
// response document carries the stored response head and the time it arrived. An empty cut marks a
// complete document.
void ExchangeSequencer::logDocument(Commands &out, bool isResponse, std::string_view cut)
{
    Command c;
    c.kind = Command::LogDocument;
    c.isResponse = isResponse;
    BodyCapture &capture = isResponse ? m_responseCapture : m_requestCapture;
    c.size = capture.size();
    c.owned = capture.takeKept();
    if (isResponse) {
        c.statusLine = m_responseHead.statusLine;
        c.documentHeaders = m_responseHead.headers;
        c.headAt = m_responseHeadAt;
    } else {
        c.documentHeaders = m_headers;
        c.headAt = m_clock();
    }
    c.cut = std::string(cut);
    out.push_back(std::move(c));
}

// Runs at the start of received only, dropping the used prefixes so the buffers do not grow across
// kept-alive exchanges.
void ExchangeSequencer::compact()
{
    m_in.erase(0, m_inUsed);
    m_inUsed = 0;
    m_response.erase(0, m_responseUsed);
    m_responseUsed = 0;
}

// Frees memory only between requests: waiting for a head, none begun, nothing unread. Assigning
// fresh strings gives up their capacity, which clear() would keep.
void ExchangeSequencer::releaseIdle()
{
    if (m_state != AwaitHead || m_headStartedSet || m_inUsed < m_in.size())
        return;
    m_in = std::string();
    m_inUsed = 0;
    m_request = RequestHead();
    m_headers = HeaderList();
    m_responseHead = ResponseHead();
    m_response = std::string();
    m_responseUsed = 0;
}

void ExchangeSequencer::activity()
{
    m_lastActivity = m_clock();
}

// Every connection begins by reading the client.
Commands ExchangeSequencer::start()
{
    Commands out;
    wait(out, Command::Read, Side::Client);
    return out;
}

// Events are routed by side and state. Client bytes during a head are buffered, while body bytes
// pass straight through.
Commands ExchangeSequencer::received(Side side, std::string_view bytes)
{
    if (m_state == Done)
        return {};
    compact();
    activity();
    Commands out;
    if (side == Side::Client && m_state == AwaitHead) {
        m_in.append(bytes);
        return advanceHead();
    }
    if (side == Side::Client && m_state == RequestBody) {
        forwardRequestBody(out, bytes);
        return out;
    }
    if (side == Side::Origin && m_state == AwaitResponseHead) {
        // The first origin byte rules out the retry in closed(), so a request is sent again only
        // when the reused origin answered nothing at all.
        m_originReused = false; // it answers: no second try from here on
        m_response.append(bytes);
        advanceResponseHead(out);
        return out;
    }
    if (side == Side::Origin && m_state == ResponseBody) {
        forwardResponseBody(out, bytes);
        return out;
    }
    // Bytes nobody asked for: the session and the sequencer disagree.
    wait(out, Command::Abort);
    return out;
}

// Also entered from tlsStarted and from responseDone, so it parses requests that are already
// buffered before any read is asked for.
Commands ExchangeSequencer::advanceHead()
{
    Commands out;
    m_state = AwaitHead;
    // Some clients put an empty line between kept-alive requests.
    if (!m_headStartedSet) {
        // Skipping is done only before a head has started; once it has, CR and LF belong to the
        // head.
        while (m_inUsed < m_in.size() && (m_in[m_inUsed] == '\r' || m_in[m_inUsed] == '\n'))
            ++m_inUsed;
    }
    const std::string_view pending = std::string_view(m_in).substr(m_inUsed);
    if (pending.empty()) {
        wait(out, Command::Read, Side::Client);
        return out;
    }
    // The head timeout counts from the first byte of the head, not from the last read, and the
    // incremental scanner starts over for each head.
    if (!m_headStartedSet) {
        m_headStartedSet = true;
        m_headStarted = m_clock();
        m_headScanner.reset();
    }
    const auto end = m_headScanner.find(pending);
    // Three outcomes here. A head found past kMaxHeadSize, or no end yet but more than
    // kMaxHeadSize bytes pending, both get a 400. No end with fewer bytes pending means more must
    // be read.
    if (!end || *end > kMaxHeadSize) {
        if (end || pending.size() > kMaxHeadSize)
            answer(out, 400, "Bad Request", kHeadTooLarge);
        else
            wait(out, Command::Read, Side::Client);
        return out;
    }
    const std::string_view head = pending.substr(0, *end);
    // Clearing this flag stops the head timeout for this exchange.
    m_headStartedSet = false;
    Command line;
    line.kind = Command::LogLine;
    // The log line is the raw first line. In a decrypted tunnel decryptedTarget rewrites it later
    // through out.back().owned, which relies on this command staying last in the list.
    line.owned = std::string(firstLine(head));
    out.push_back(std::move(line));

    RequestParse parsed = parseRequestHead(head);
    // Used is advanced before the parse result is checked; bytes after the head stay in m_in as
    // the body or the next request.
    m_inUsed += *end;
    if (!parsed.head) {
        answer(out, 400, "Bad Request", parsed.error);
        return out;
    }
    m_request = std::move(*parsed.head);
    // Inside a decrypted tunnel a CONNECT method gets no tunnel treatment; each request is
    // forwarded to the tunnel's host.
    if (m_decryptedFor) {
        // The log shows the request as it would look unencrypted through a proxy: with its
        // whole https address.
        if (!decryptedTarget(out.back().owned)) {
            answer(out, 400, "Bad Request", "Only paths are asked for inside a tunnel");
            return out;
        }
        m_isConnect = false;
        // The framing is stored with a default first, and the check that follows rejects a head
        // whose framing could not be worked out.
        m_requestFraming = requestBodyFraming(m_request.headers).value_or(BodyFraming{});
        if (!requestBodyFraming(m_request.headers)) {
            answer(out, 400, "Bad Request", "Invalid Content-Length");
            return out;
        }
        m_upgrading = isUpgradeRequest(m_request);
        m_keepAliveWanted = clientWantsKeepAlive(m_request);
        m_headers = m_request.headers;
        removeHopByHopHeaders(m_headers, m_upgrading);
        m_state = EditingHeaders;
        wait(out, Command::EditHeaders);
        return out;
    }
    // The method is compared without regard to case, so "connect" opens a tunnel too.
    m_isConnect = equalsIgnoreCase(m_request.method, "CONNECT");
    // Tells the log that this tunnel will be read in the clear.
    out.back().tls = m_isConnect && m_settings.decryptHttps; // the LogLine's tunnel
    const std::optional<Target> target =
        m_isConnect ? parseAuthority(m_request.target) : parseAbsoluteHttpUri(m_request.target);
    if (!target) {
        answer(out, 400, "Bad Request",
               m_isConnect ? "CONNECT needs a host and a port"
                           : "Only absolute http:// addresses are forwarded: " + m_request.target);
        return out;
    }
    m_target = *target;
    const std::optional<BodyFraming> framing = requestBodyFraming(m_request.headers);
    if (!framing) {
        answer(out, 400, "Bad Request", "Invalid Content-Length");
        return out;
    }
    m_requestFraming = *framing;
    // Only a forwarded request can be an upgrade. A CONNECT also keeps its headers whole, because
    // removeHopByHopHeaders runs only for other methods.
    m_upgrading = !m_isConnect && isUpgradeRequest(m_request);
    m_keepAliveWanted = clientWantsKeepAlive(m_request);
    m_headers = m_request.headers;
    if (!m_isConnect)
        removeHopByHopHeaders(m_headers, m_upgrading);
    m_state = EditingHeaders;
    wait(out, Command::EditHeaders);
    return out;
}

bool ExchangeSequencer::decryptedTarget(std::string &line)
{
    std::string path = m_request.target;
    constexpr std::string_view scheme = "https://";
    if (path.size() > scheme.size() && equalsIgnoreCase(path.substr(0, scheme.size()), scheme)) {
        const std::size_t slash = path.find('/', scheme.size());
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    if (path.empty() || path.front() != '/')
        return false;
    m_target = *m_decryptedFor;
    m_target.path = path;
    const bool v6 = m_target.host.find(':') != std::string::npos;
    std::string address = "https://" + (v6 ? '[' + m_target.host + ']' : m_target.host);
    if (m_target.port != 443)
        address += ':' + std::to_string(m_target.port);
    line = m_request.method + ' ' + address + path + " HTTP/1." +
           std::to_string(m_request.versionMinor);
    return true;
}

// A failed handshake aborts the connection. After a successful one, the CONNECT target becomes the
// tunnel's fixed origin, and requests already received through the tunnel are parsed at once.
Commands ExchangeSequencer::tlsStarted(std::string_view failure)
{
    if (m_state == Done)
        return {};
    activity();
    Commands out;
    if (!failure.empty()) {
        wait(out, Command::Abort);
        return out;
    }
    m_decryptedFor = m_target;
    return advanceHead();
}

Commands ExchangeSequencer::headersEdited()
{
    if (m_state == Done)
        return {};
    Commands out;
    // An edit reply arriving in any other state means the caller and the sequencer are out of
    // step.
    if (m_state != EditingHeaders) {
        wait(out, Command::Abort);
        return out;
    }
    if (m_requestFraming.kind == BodyFraming::Chunked) {
        // The origin is spoken to in HTTP/1.0, which has no chunked request bodies. Asked
        // after the header handler, so the log shows the request that was refused.
        answer(out, 411, "Length Required", "Request bodies need a Content-Length");
        return out;
    }
    // A decrypted CONNECT opens no origin connection here: the client is told the tunnel is up,
    // and its TLS is started against the target. State Connecting lets the timer answer 504 if
    // nothing follows.
    if (m_isConnect && m_settings.decryptHttps) {
        send(out, Side::Client, std::string(kConnectEstablishedReply));
        m_state = Connecting;
        Command c;
        c.kind = Command::StartTls;
        c.target = m_target;
        out.push_back(std::move(c));
        return out;
    }
    // The reuse flag carries over from the previous exchange's responseDone.
    connectOrigin(out, m_originReusable);
    return out;
}

void ExchangeSequencer::connectOrigin(Commands &out, bool reuse)
{
    m_state = Connecting;
    // Cleared at once, so a kept origin connection is offered for reuse only to the first Connect
    // after the response that kept it.
    m_originReusable = false;
    Command c;
    c.kind = Command::Connect;
    c.side = Side::Origin;
    c.target = m_target;
    c.tls = m_decryptedFor.has_value();
    c.reuse = reuse;
    out.push_back(std::move(c));
}

Commands ExchangeSequencer::connected(std::string_view failure, bool reused)
{
    if (m_state == Done)
        return {};
    activity();
    Commands out;
    if (m_state != Connecting) {
        wait(out, Command::Abort);
        return out;
    }
    // In a decrypted tunnel the failure is also logged as a 502 response document, with an empty
    // body and the failure as its cut reason, before the 502 is answered.
    if (!failure.empty()) {
        if (m_decryptedFor) {
            // The browser shows the answer as the page: it names what went wrong, and so
            // does the log.
            m_responseHead = ResponseHead();
            m_responseHead.statusLine = "HTTP/1.0 502 Bad Gateway";
            m_responseHeadAt = m_clock();
            m_responseCapture = BodyCapture();
            logDocument(out, true, failure);
        }
        answer(out, 502, "Bad Gateway", failure);
        return out;
    }
    // For a plain CONNECT, client bytes that came after the head are sent to the origin before the
    // tunnel starts, so none are lost.
    if (m_isConnect) {
        send(out, Side::Client, std::string(kConnectEstablishedReply));
        sendView(out, Side::Origin, std::string_view(m_in).substr(m_inUsed));
        m_inUsed = m_in.size();
        m_state = Tunnelling;
        wait(out, Command::Tunnel);
        return out;
    }
    // Inside a decrypted tunnel every new origin connection costs a TLS handshake, so the
    // connection is kept for the tunnel's next exchange where HTTP/1.1 allows it. A client
    // speaking HTTP/1.0 could not read the chunked answers that HTTP/1.1 permits.
    m_originVersion = m_upgrading                                     ? OriginVersion::Upgrade
                      : m_decryptedFor && m_request.versionMinor >= 1 ? OriginVersion::Persistent
                                                                      : OriginVersion::Http10;
    // Remembered so that closed() can retry the request on a fresh connection if this reused one
    // turns out to be dead.
    m_originReused = reused;
    m_originClean = true;
    m_response.clear();
    m_responseUsed = 0;
    send(out, Side::Origin, originRequestHead(m_request, m_target, m_headers, m_originVersion));
    m_requestCapture = BodyCapture();
    m_responseCapture = BodyCapture();
    m_chunks = ChunkedScanner();
    m_responseScanner.reset();
    // Without a Content-Length body there is nothing to forward, and the exchange goes straight to
    // awaiting the response.
    if (m_requestFraming.kind != BodyFraming::Length) {
        requestBodyDone(out, false);
        return out;
    }
    // The 100 Continue is sent only when a body will really be read.
    if (expectsContinue(m_request))
        send(out, Side::Client, std::string(kContinueReply));
    m_requestRemaining = m_requestFraming.length;
    m_state = RequestBody;
    // Body bytes that arrived with the head are forwarded now, capped at the declared length.
    const std::string_view pending = std::string_view(m_in).substr(m_inUsed);
    const std::size_t n = std::size_t(std::min<std::uint64_t>(pending.size(), m_requestRemaining));
    m_inUsed += n;
    forwardRequestBody(out, pending.substr(0, n));
    return out;
}

// For example, with 100 bytes remaining and 130 arriving, 100 go to the origin and the capture,
// the other 30 are appended to m_in as the next request, and the body is done. With 30 arriving
// instead, 70 remain and the client is read again.
void ExchangeSequencer::forwardRequestBody(Commands &out, std::string_view bytes)
{
    const std::size_t n = std::size_t(std::min<std::uint64_t>(bytes.size(), m_requestRemaining));
    // What follows the body is the next request of a kept-alive connection.
    if (n < bytes.size())
        m_in.append(bytes.substr(n));
    m_requestCapture.feed(bytes.data(), n);
    sendView(out, Side::Origin, bytes.substr(0, n));
    m_requestRemaining -= n;
    if (m_requestRemaining == 0) {
        requestBodyDone(out, true);
    } else if (m_settings.pipeLargeBodies &&
               m_requestCapture.kept().size() >= BodyCapture::kLogLimit) {
        m_state = PipingRequest;
        Command c;
        c.kind = Command::Pipe;
        c.side = Side::Client;
        c.length = m_requestRemaining;
        out.push_back(std::move(c));
    } else {
        wait(out, Command::Read, Side::Client);
    }
}

void ExchangeSequencer::requestBodyDone(Commands &out, bool hadBody)
{
    // A request with no body is not logged as a document.
    if (hadBody)
        logDocument(out, false, {});
    m_state = AwaitResponseHead;
    wait(out, Command::Read, Side::Origin);
}

void ExchangeSequencer::advanceResponseHead(Commands &out)
{
    // The loop lets 1xx interim heads go to the client one after another, each parsed from the
    // same buffer, until a final head arrives.
    for (;;) {
        const std::string_view pending = std::string_view(m_response).substr(m_responseUsed);
        const auto end = m_responseScanner.find(pending);
        if (!end || *end > kMaxHeadSize) {
            if (end || pending.size() > kMaxHeadSize)
                answer(out, 502, "Bad Gateway", "The origin's response head is too large");
            else
                wait(out, Command::Read, Side::Origin);
            return;
        }
        const std::string_view head = pending.substr(0, *end);
        ResponseParse parsed = parseResponseHead(head);
        if (!parsed.head) {
            answer(out, 502, "Bad Gateway", parsed.error);
            return;
        }
        m_responseUsed += *end;
        m_responseScanner.reset();
        const int status = parsed.head->status;
        if (status < 200 && status != 101) {
            // An interim answer goes on to the client; the final one follows.
            sendView(out, Side::Client, head);
            continue;
        }
        // A 101 is accepted only when the client asked for an upgrade.
        if (status == 101 && !m_upgrading) {
            answer(out, 502, "Bad Gateway", "The origin switched protocols unasked");
            return;
        }
        m_responseHead = std::move(*parsed.head);
        m_responseHeadAt = m_clock();
        Command announce;
        announce.kind = Command::LogResponseHead;
        announce.isResponse = true;
        announce.headAt = m_responseHeadAt;
        announce.statusLine = m_responseHead.statusLine;
        announce.documentHeaders = m_responseHead.headers;
        out.push_back(std::move(announce));
        // The bytes after the head are handed on directly, so the whole buffer counts as used.
        const std::string_view rest = std::string_view(m_response).substr(m_responseUsed);
        m_responseUsed = m_response.size();
        if (status == 101) {
            // From here on the connection speaks the protocol it switched to, both ways.
            m_upgradeFromOrigin = std::string(rest);
            m_upgradeFromClient = std::string(std::string_view(m_in).substr(m_inUsed));
            sendView(out, Side::Client, head);
            sendView(out, Side::Client, rest);
            sendView(out, Side::Origin, std::string_view(m_in).substr(m_inUsed));
            m_inUsed = m_in.size();
            logDocument(out, true, {});
            m_state = Tunnelling;
            wait(out, Command::Tunnel);
            return;
        }
        // The request method is taken into account when working out how the response body is
        // framed.
        m_responseFraming = responseBodyFraming(m_request.method, m_responseHead);
        const BodyFraming::Kind kind = m_responseFraming.kind;
        // A chunked body can be followed by another response only for a client that reads
        // chunks (HTTP/1.1); a body that runs until the close ends the connection.
        m_keepAlive =
            m_keepAliveWanted && (kind == BodyFraming::None || kind == BodyFraming::Length ||
                                  (kind == BodyFraming::Chunked && m_request.versionMinor >= 1));
        send(out, Side::Client, clientResponseHead(head, m_responseHead, m_keepAlive));
        m_responseRemaining = m_responseFraming.length;
        m_state = ResponseBody;
        forwardResponseBody(out, rest);
        return;
    }
}

void ExchangeSequencer::forwardResponseBody(Commands &out, std::string_view bytes)
{
    bool ended = false;
    std::string_view part = bytes;
    switch (m_responseFraming.kind) {
    // A response without a body ends at once; any bytes already received lie past it.
    case BodyFraming::None:
        part = {};
        ended = true;
        break;
    case BodyFraming::Length:
        // For example, with 50 bytes remaining and 80 received, 50 are forwarded and the response
        // ends, and the 30 left over mark the origin connection unfit for reuse.
        part = bytes.substr(
            0, std::size_t(std::min<std::uint64_t>(bytes.size(), m_responseRemaining)));
        m_responseRemaining -= part.size();
        ended = m_responseRemaining == 0;
        break;
    case BodyFraming::Chunked:
        // feed returns how many bytes belong to the chunked body, so trailing bytes are not
        // forwarded.
        part = bytes.substr(0, m_chunks.feed(bytes));
        ended = m_chunks.done();
        if (m_chunks.failed()) {
            // Not chunks after all: the rest ends with the connection.
            m_responseFraming.kind = BodyFraming::UntilClose;
            m_keepAlive = false;
        }
        break;
    case BodyFraming::UntilClose:
        // Everything is forwarded; this body ends only when the origin closes, in closed().
        break;
    }
    m_responseCapture.feed(part.data(), part.size());
    sendView(out, Side::Client, part);
    if (ended && part.size() < bytes.size())
        m_originClean = false; // bytes past the response: the connection is not fit to reuse
    if (ended) {
        responseDone(out);
        return;
    }
    // A chunked body is never piped, since its end is found only by scanning it here.
    const bool pipeable = m_responseFraming.kind == BodyFraming::Length ||
                          m_responseFraming.kind == BodyFraming::UntilClose;
    if (pipeable && m_settings.pipeLargeBodies &&
        m_responseCapture.kept().size() >= BodyCapture::kLogLimit) {
        m_state = PipingResponse;
        Command c;
        c.kind = Command::Pipe;
        c.side = Side::Origin;
        c.length = m_responseRemaining;
        c.untilClose = m_responseFraming.kind == BodyFraming::UntilClose;
        out.push_back(std::move(c));
        return;
    }
    wait(out, Command::Read, Side::Origin);
}

void ExchangeSequencer::responseDone(Commands &out)
{
    logDocument(out, true, {});
    const BodyFraming::Kind kind = m_responseFraming.kind;
    // The origin is kept only when the connection is persistent, kept alive and clean, has no
    // close-delimited body, and both sides' headers let it stay open. Otherwise it is closed now.
    m_originReusable = m_originVersion == OriginVersion::Persistent && m_keepAlive &&
                       m_originClean && kind != BodyFraming::UntilClose &&
                       originStaysOpen(m_headers, m_responseHead);
    if (!m_originReusable) {
        Command close;
        close.kind = Command::CloseOrigin;
        out.push_back(std::move(close));
    }
    if (!m_keepAlive) {
        wait(out, Command::Finish);
        return;
    }
    // The next request is parsed at once, so a pipelined request already in m_in is served without
    // another read.
    Commands next = advanceHead();
    out.insert(out.end(), std::make_move_iterator(next.begin()),
               std::make_move_iterator(next.end()));
}

void ExchangeSequencer::cutExchange(Commands &out, std::string_view reason)
{
    // The document that is cut is the one moving at the time: the response while its body flows,
    // otherwise the request.
    const bool response = m_state == ResponseBody || m_state == PipingResponse;
    logDocument(out, response, reason);
    wait(out, Command::Abort);
}

Commands ExchangeSequencer::closed(Side side, std::string_view reason)
{
    if (m_state == Done)
        return {};
    activity();
    Commands out;
    switch (m_state) {
    case RequestBody:
    case PipingRequest:
        cutExchange(out, cutReason(side, reason));
        break;
    case AwaitResponseHead:
        // Only a request without a Content-Length body is retried, and only on an origin that was
        // reused and has sent nothing back.
        if (side == Side::Origin && m_originReused &&
            m_requestFraming.kind != BodyFraming::Length) {
            // The kept connection was closed by the origin as the request went out: the same
            // request again on a new connection (a request with a body is not sent twice).
            m_originReused = false;
            Command close;
            close.kind = Command::CloseOrigin;
            out.push_back(std::move(close));
            connectOrigin(out, false);
        } else if (side == Side::Origin)
            answer(out, 502, "Bad Gateway", kOriginSilent);
        else
            wait(out, Command::Abort);
        break;
    case ResponseBody:
    case PipingResponse:
        // A clean origin close is the normal end of a body that runs until close; a close with an
        // error cuts the body.
        if (side == Side::Origin && reason.empty() &&
            m_responseFraming.kind == BodyFraming::UntilClose)
            responseDone(out);
        else
            cutExchange(out, cutReason(side, reason));
        break;
    default:
        wait(out, Command::Abort);
        break;
    }
    return out;
}

Commands ExchangeSequencer::piped(std::uint64_t moved, std::string_view failure)
{
    if (m_state == Done)
        return {};
    activity();
    Commands out;
    if (m_state == PipingRequest) {
        // Piped bytes are only counted into the capture, not kept. The subtraction is clamped, so
        // a count larger than what remains cannot wrap.
        m_requestCapture.count(std::size_t(moved));
        m_requestRemaining -= std::min(moved, m_requestRemaining);
        if (failure.empty())
            requestBodyDone(out, true);
        else
            cutExchange(out, failure);
    } else if (m_state == PipingResponse) {
        m_responseCapture.count(std::size_t(moved));
        if (failure.empty())
            responseDone(out);
        else
            cutExchange(out, failure);
    } else {
        wait(out, Command::Abort);
    }
    return out;
}

std::chrono::steady_clock::time_point ExchangeSequencer::nextDeadline() const
{
    using namespace std::chrono;
    // A tunnel has its own idle timeout, and zero or less means it never times out.
    if (m_state == Tunnelling) {
        if (m_settings.tunnelIdleTimeout.count() <= 0)
            return steady_clock::time_point::max();
        return m_lastActivity + m_settings.tunnelIdleTimeout;
    }
    auto deadline = m_lastActivity + m_settings.idleTimeout;
    // For example, with idleTimeout 30 s, last activity at 10 s, headTimeout 20 s and a head begun
    // at 5 s, the deadline is min(40 s, 25 s) = 25 s.
    if (m_state == AwaitHead && m_headStartedSet)
        deadline = std::min(deadline, m_headStarted + m_settings.headTimeout);
    return deadline;
}

Commands ExchangeSequencer::timer()
{
    Commands out;
    const auto now = m_clock();
    // Nothing happens until the deadline computed from the present state has passed.
    if (m_state == Done || now < nextDeadline())
        return out;
    switch (m_state) {
    case AwaitHead:
        // A 408 is sent only when the head timeout is what ran out; an idle connection between
        // requests is dropped silently.
        if (m_headStartedSet && now >= m_headStarted + m_settings.headTimeout)
            answer(out, 408, "Request Timeout", "The request head did not arrive in time");
        else
            wait(out, Command::Abort);
        break;
    case Connecting:
    case AwaitResponseHead:
        answer(out, 504, "Gateway Timeout", "The origin did not answer in time");
        break;
    case RequestBody:
    case PipingRequest:
    case ResponseBody:
    case PipingResponse:
        // A body that stopped moving is logged as cut, with the idle timeout as its reason.
        cutExchange(out,
                    "no data moved for " + std::to_string(m_settings.idleTimeout.count()) + " ms");
        break;
    default:
        wait(out, Command::Abort);
        break;
    }
    return out;
}

} // namespace quorvel::proxy
