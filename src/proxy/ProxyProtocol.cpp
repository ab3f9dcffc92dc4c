/*
 * Reads and writes HTTP/1.x heads for the proxy. findHeadEnd and HeadScanner locate the blank line
 * in a growing buffer; parseRequestHead and parseResponseHead then split and check the start line
 * and the header lines into a HeaderList. The framing and keep-alive functions decide from those
 * headers how a body is delimited and whether a connection survives the exchange. The head
 * builders produce what is sent to the origin and to the client. ChunkedScanner and BodyCapture
 * keep state between feeds, so a body may arrive in pieces of any size.
 */
#include "proxy/ProxyProtocol.h"

#include <algorithm>
#include <charconv>

namespace quorvel::proxy {

namespace {

// ASCII only and independent of the locale, so header names compare the same everywhere.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The characters allowed in HTTP tokens: method and header names.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Optional whitespace in HTTP is only spaces and tabs.
std::string_view trimOws(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool hasControlChar(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is allowed and bytes from 0x80 up pass, because the comparison is on the unsigned
        // value.
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// Splits a head into its lines, without their line breaks, up to the blank line.
std::vector<std::string_view> headLines(std::string_view head)
{
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const std::size_t nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        // Only a CR right before the LF is removed, so lines ending in a bare LF are accepted too.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The first empty line ends the head. For "GET / HTTP/1.1\r\nHost: a\r\n\r\nbody" the
        // result is the start line and the Host line.
        if (line.empty())
            break;
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        head.remove_prefix(nl + 1);
    }
    return lines;
}

// Reads the header lines after the start line; returns an error text or empty.
std::string parseHeaderLines(const std::vector<std::string_view> &lines, HeaderList &out)
{
    // Starts at 1 to skip the start line. headLines returns no empty line, so front() is valid.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A line beginning with whitespace would continue the previous header (obsolete folding);
        // it is refused rather than joined.
        if (line.front() == ' ' || line.front() == '\t')
            return "Folded header lines are not accepted";
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return "Header line without a colon: " + std::string(line.substr(0, 200));
        const std::string_view name = line.substr(0, colon);
        if (!isToken(name))
            return "Invalid header name: " + std::string(name.substr(0, 200));
        // The value is trimmed and may be empty. Lines are kept in order, duplicates included.
        const std::string_view value = trimOws(line.substr(colon + 1));
        if (hasControlChar(value))
            return "Control character in the header " + std::string(name);
        out.lines.push_back({std::string(name), std::string(value)});
    }
    return {};
}

// "HTTP/1.x": the minor version, or -1.
int httpVersionMinor(std::string_view v)
{
    // Exactly eight characters: "HTTP/1.1" gives 1, while "HTTP/2" and "HTTP/1.10" give -1.
    if (v.size() != 8 || v.substr(0, 7) != "HTTP/1." || v[7] < '0' || v[7] > '9')
        return -1;
    return v[7] - '0';
}

std::optional<std::uint64_t> parseDecimal(std::string_view s)
{
    // Digits only, no sign or spaces. At most 18 digits stay below 10^18, so the value always fits
    // and the result of from_chars need not be checked.
    if (s.empty() || s.size() > 18 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

std::optional<std::uint16_t> parsePort(std::string_view s)
{
    const auto v = parseDecimal(s);
    // Zero and anything above 65535 are not ports.
    if (!v || *v == 0 || *v > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

// host[:port] or [v6][:port]; the port stays as given when absent.
bool parseHostPort(std::string_view authority, Target &t, bool portRequired)
{
    // User information ('@'), spaces and control characters are refused in an authority.
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        hasControlChar(authority) || authority.find(' ') != std::string_view::npos)
        return false;
    std::string_view host;
    std::string_view rest;
    // Bracketed IPv6: "[::1]:8080" gives host "::1" and port 8080; anything after ']' other than a
    // port is refused.
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
    } else {
        // The last colon separates the port. "a:b:80" leaves a colon in the host and is refused,
        // so IPv6 needs brackets.
        const std::size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        if (host.find(':') != std::string_view::npos)
            return false;
    }
    if (host.empty())
        return false;
    if (rest.empty()) {
        if (portRequired)
            return false;
    } else {
        // rest still starts with the colon. "host:" leaves an empty number and is refused.
        const auto port = parsePort(rest.substr(1));
        if (!port)
            return false;
        // When no port is given, t.port keeps the value it had.
        t.port = *port;
    }
    t.host = std::string(host);
    return true;
}

// Comma-separated tokens of every line with this name, lower-cased.
std::vector<std::string> listTokens(const HeaderList &headers, std::string_view name)
{
    // "Connection: Keep-Alive, Upgrade" gives "keep-alive" and "upgrade"; empty items, as in
    // "a,,b", are skipped.
    std::vector<std::string> tokens;
    for (const HeaderLine &h : headers.lines) {
        if (!equalsIgnoreCase(h.name, name))
            continue;
        std::string_view v = h.value;
        while (!v.empty()) {
            const std::size_t comma = v.find(',');
            const std::string_view item = trimOws(v.substr(0, comma));
            if (!item.empty()) {
                std::string t(item);
                std::transform(t.begin(), t.end(), t.begin(), lower);
                tokens.push_back(std::move(t));
            }
            if (comma == std::string_view::npos)
                break;
            v.remove_prefix(comma + 1);
        }
    }
    return tokens;
}

} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // ASCII case-insensitive comparison of equal-length strings.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

int HeaderList::indexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The first line with the name wins.
        if (equalsIgnoreCase(lines[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<std::string> HeaderList::value(std::string_view name) const
{
    const int i = indexOf(name);
    if (i < 0)
        return std::nullopt;
    return lines[std::size_t(i)].value;
}

// Replaces the first line's value in place and drops any later duplicates; appends at the end when
// the name is absent.
void HeaderList::set(std::string_view name, std::string_view value)
{
    const int i = indexOf(name);
    if (i < 0) {
        lines.push_back({std::string(name), std::string(value)});
        return;
    }
    lines[std::size_t(i)].value = std::string(value);
    lines.erase(std::remove_if(lines.begin() + i + 1, lines.end(),
                               [&](const HeaderLine &h) { return equalsIgnoreCase(h.name, name); }),
                lines.end());
}

int HeaderList::remove(std::string_view name)
{
    const auto before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const HeaderLine &h) { return equalsIgnoreCase(h.name, name); }),
                lines.end());
    // The number of lines removed, 0 when none had the name.
    return static_cast<int>(before - lines.size());
}

// No blank line after the last header; callers add the one that ends the head.
std::string HeaderList::serialize() const
{
    std::string out;
    for (const HeaderLine &h : lines) {
        out += h.name;
        out += ": ";
        out += h.value;
        out += "\r\n";
    }
    return out;
}

// Returns the length of the head, blank line included. For "A\r\n\r\n" the LF at 2 is followed by
// CR LF, so the result is 5; for "A\n\nB" it is 3.
std::optional<std::size_t> findHeadEnd(std::string_view buffer, std::size_t from)
{
    // A head may end in CR LF CR LF or, from lenient peers, in LF LF (or LF CR LF).
    for (std::size_t nl = buffer.find('\n', from); nl != std::string_view::npos;
         nl = buffer.find('\n', nl + 1)) {
        if (nl + 1 < buffer.size() && buffer[nl + 1] == '\n')
            return nl + 2;
        if (nl + 2 < buffer.size() && buffer[nl + 1] == '\r' && buffer[nl + 2] == '\n')
            return nl + 3;
    }
    return std::nullopt;
}

std::optional<std::size_t> HeadScanner::find(std::string_view buffer)
{
    const auto end = findHeadEnd(buffer, m_from);
    const std::size_t upTo = end ? *end : buffer.size();
    // Counts only bytes not examined before, up to the head's end when one was found.
    m_examined += upTo > m_from ? upTo - m_from : 0;
    // A line break among the last two bytes may still begin the blank line.
    m_from = buffer.size() > 2 ? buffer.size() - 2 : 0;
    return end;
}

std::string_view firstLine(std::string_view head)
{
    // Without a line break the whole text is the line.
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

RequestParse parseRequestHead(std::string_view head)
{
    RequestParse result;
    const std::vector<std::string_view> lines = headLines(head);
    if (lines.empty()) {
        result.error = "Empty request";
        return result;
    }
    const std::string_view line = lines.front();
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces: a target containing a space, or a missing version, is a malformed line.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        result.error = "Malformed request line";
        return result;
    }
    RequestHead req;
    req.requestLine = std::string(line);
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    // The version is read before the checks, but a malformed line is reported ahead of an
    // unsupported version.
    req.versionMinor = httpVersionMinor(line.substr(sp2 + 1));
    if (!isToken(req.method) || req.target.empty() || hasControlChar(req.target)) {
        result.error = "Malformed request line";
        return result;
    }
    if (req.versionMinor < 0) {
        result.error = "Unsupported protocol version";
        return result;
    }
    result.error = parseHeaderLines(lines, req.headers);
    // head is set only when there is no error, so a parse result holds either a head or an error
    // text.
    if (result.error.empty())
        result.head = std::move(req);
    return result;
}

ResponseParse parseResponseHead(std::string_view head)
{
    ResponseParse result;
    const std::vector<std::string_view> lines = headLines(head);
    if (lines.empty()) {
        result.error = "Empty response";
        return result;
    }
    const std::string_view line = lines.front();
    ResponseHead resp;
    resp.statusLine = std::string(line);
    resp.versionMinor = httpVersionMinor(line.substr(0, 8));
    // "HTTP/1.1 200 OK" has a space at 8, the code "200" at 9 to 11, and a space or the end at 12.
    // "HTTP/1.1 204" with no reason is accepted.
    const auto code = line.size() >= 12 && line[8] == ' ' && (line.size() == 12 || line[12] == ' ')
                          ? parseDecimal(line.substr(9, 3))
                          : std::nullopt;
    if (resp.versionMinor < 0 || !code || *code < 100 || *code > 999) {
        result.error = "Malformed status line from the origin";
        return result;
    }
    resp.status = static_cast<int>(*code);
    // The reason starts after the space that follows the code and may be empty.
    resp.reason = line.size() > 13 ? std::string(line.substr(13)) : std::string();
    result.error = parseHeaderLines(lines, resp.headers);
    if (result.error.empty())
        result.head = std::move(resp);
    return result;
}

std::optional<Target> parseAbsoluteHttpUri(std::string_view uri)
{
    constexpr std::string_view scheme = "http://";
    // Only the http scheme, in any letter case; anything else is not an absolute http address
    // here.
    if (uri.size() < scheme.size() || !equalsIgnoreCase(uri.substr(0, scheme.size()), scheme))
        return std::nullopt;
    uri.remove_prefix(scheme.size());
    // The fragment never reaches the origin.
    uri = uri.substr(0, uri.find('#'));
    const std::size_t end = uri.find_first_of("/?");
    Target t;
    if (!parseHostPort(uri.substr(0, end), t, false))
        return std::nullopt;
    if (end == std::string_view::npos)
        t.path = "/";
    else if (uri[end] == '?')
        t.path = "/" + std::string(uri.substr(end));
    else
        t.path = std::string(uri.substr(end));
    return t;
}

std::optional<Target> parseAuthority(std::string_view authority)
{
    Target t;
    // For CONNECT authorities the port is required.
    if (!parseHostPort(authority, t, true))
        return std::nullopt;
    return t;
}

std::optional<BodyFraming> requestBodyFraming(const HeaderList &headers)
{
    // Any Transfer-Encoding, whatever its value, makes the request body chunked.
    if (headers.contains("Transfer-Encoding"))
        return BodyFraming{BodyFraming::Chunked, 0};
    const std::vector<std::string> lengths = listTokens(headers, "Content-Length");
    if (lengths.empty()) {
        // A Content-Length line with an empty value is as bad as a wrong number.
        if (headers.contains("Content-Length"))
            return std::nullopt;
        return BodyFraming{BodyFraming::None, 0};
    }
    const auto first = parseDecimal(lengths.front());
    if (!first)
        return std::nullopt;
    // Every value on every Content-Length line must agree: "5, 5" is a length of 5, while "5, 6"
    // or a non-number makes the request invalid (nullopt).
    for (const std::string &l : lengths) {
        if (parseDecimal(l) != first)
            return std::nullopt;
    }
    if (*first == 0)
        return BodyFraming{BodyFraming::None, 0};
    return BodyFraming{BodyFraming::Length, *first};
}

BodyFraming responseBodyFraming(std::string_view requestMethod, const ResponseHead &response)
{
    // Replies to HEAD, 1xx, 204 and 304 never carry a body, whatever their headers say.
    if (equalsIgnoreCase(requestMethod, "HEAD") || response.status < 200 ||
        response.status == 204 || response.status == 304)
        return {BodyFraming::None, 0};
    if (response.headers.contains("Transfer-Encoding")) {
        const std::vector<std::string> codings = listTokens(response.headers, "Transfer-Encoding");
        // Chunked only when it is the last coding; any other coding is read until the origin
        // closes.
        if (!codings.empty() && codings.back() == "chunked")
            return {BodyFraming::Chunked, 0};
        return {BodyFraming::UntilClose, 0};
    }
    const std::vector<std::string> lengths = listTokens(response.headers, "Content-Length");
    if (lengths.empty())
        return {BodyFraming::UntilClose, 0};
    const auto first = parseDecimal(lengths.front());
    for (const std::string &l : lengths) {
        // Unlike a request, a response with conflicting or bad lengths is not refused: its body
        // runs until the close.
        if (!first || parseDecimal(l) != first)
            return {BodyFraming::UntilClose, 0};
    }
    if (*first == 0)
        return {BodyFraming::None, 0};
    return {BodyFraming::Length, *first};
}

bool clientWantsKeepAlive(const RequestHead &request)
{
    std::vector<std::string> tokens = listTokens(request.headers, "Connection");
    const std::vector<std::string> proxyTokens = listTokens(request.headers, "Proxy-Connection");
    tokens.insert(tokens.end(), proxyTokens.begin(), proxyTokens.end());
    // "close" in either Connection or Proxy-Connection wins. HTTP/1.1 keeps the connection by
    // default, while 1.0 needs "keep-alive".
    if (std::find(tokens.begin(), tokens.end(), "close") != tokens.end())
        return false;
    if (request.versionMinor >= 1)
        return true;
    return std::find(tokens.begin(), tokens.end(), "keep-alive") != tokens.end();
}

bool originStaysOpen(const HeaderList &sentHeaders, const ResponseHead &response)
{
    // A 1.0 response never leaves the origin connection open for reuse, even with "keep-alive".
    if (response.versionMinor < 1)
        return false;
    // "close" in the headers sent to the origin or in its answer ends the origin connection.
    for (const HeaderList *headers : {&sentHeaders, &response.headers}) {
        const std::vector<std::string> tokens = listTokens(*headers, "Connection");
        if (std::find(tokens.begin(), tokens.end(), "close") != tokens.end())
            return false;
    }
    return true;
}

bool isUpgradeRequest(const RequestHead &request)
{
    const std::vector<std::string> tokens = listTokens(request.headers, "Connection");
    // Both are needed: an Upgrade header and "upgrade" among the Connection tokens.
    return request.headers.contains("Upgrade") &&
           std::find(tokens.begin(), tokens.end(), "upgrade") != tokens.end();
}

bool expectsContinue(const RequestHead &request)
{
    const std::vector<std::string> tokens = listTokens(request.headers, "Expect");
    // Only an HTTP/1.1 or later request asks for 100 Continue.
    return request.versionMinor >= 1 &&
           std::find(tokens.begin(), tokens.end(), "100-continue") != tokens.end();
}

void removeHopByHopHeaders(HeaderList &headers, bool upgrading)
{
    // Headers named in Connection are hop-by-hop and removed, except Upgrade when the request is
    // upgrading. The Connection and Proxy-Connection lines themselves are left by this loop.
    for (const std::string &name : listTokens(headers, "Connection")) {
        if (upgrading && name == "upgrade")
            continue;
        if (name != "connection" && name != "proxy-connection")
            headers.remove(name);
    }
    for (std::string_view name : {"Keep-Alive", "TE", "Trailer", "Proxy-Authorization"})
        headers.remove(name);
    // Upgrade stays only on an upgrading request, together with the "upgrade" token that keeps it.
    if (!upgrading)
        headers.remove("Upgrade");
}

std::string originRequestHead(const RequestHead &request, const Target &target,
                              const HeaderList &headers, OriginVersion version)
{
    // Origin form: the target's path, not the address the client used, with the version chosen for
    // the origin.
    std::string out = request.method + ' ' + target.path +
                      (version == OriginVersion::Http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    if (!headers.contains("Host")) {
        // A host holding a colon is IPv6 and is bracketed. Host "::1" on port 8080 gives "Host:
        // [::1]:8080"; port 80 is left out.
        const bool v6 = target.host.find(':') != std::string::npos;
        out += "Host: ";
        out += v6 ? '[' + target.host + ']' : target.host;
        if (target.port != 80)
            out += ':' + std::to_string(target.port);
        out += "\r\n";
    }
    // An added Host line comes before the forwarded headers.
    out += headers.serialize();
    out += "\r\n";
    return out;
}

std::string clientResponseHead(std::string_view rawHead, const ResponseHead &response,
                               bool keepAlive)
{
    // A connection that closes passes the origin's head on unchanged, byte for byte.
    if (!keepAlive)
        return std::string(rawHead);
    HeaderList headers = response.headers;
    headers.remove("Connection");
    headers.remove("Keep-Alive");
    headers.remove("Proxy-Connection");
    // A kept-alive response is rebuilt as HTTP/1.1 with the origin's reason, its own connection
    // headers replaced by a single keep-alive line.
    std::string out = "HTTP/1.1 " + std::to_string(response.status);
    out += ' ';
    out += response.reason;
    out += "\r\n";
    out += headers.serialize();
    out += "Connection: keep-alive\r\n\r\n";
    return out;
}

std::string errorResponse(int status, std::string_view reason, std::string_view text)
{
    std::string body(text);
    // The body is the text plus CR LF, and Content-Length counts both: "Bad" gives a length of 5.
    body += "\r\n";
    std::string out = "HTTP/1.0 " + std::to_string(status) + ' ' + std::string(reason) + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // An error answer always ends the connection.
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// Returns how many bytes belong to the body. It stops at Done, so what follows the last chunk is
// left to the caller; after Failed it claims everything. State carries over between calls, so
// chunk boundaries may fall anywhere. Trace of "5\r\nhello\r\n0\r\n\r\n": Size reads 5 and then CR
// moves to Extension; LF moves to Data, which takes "hello"; DataEnd skips CR and turns to Size at
// LF; "0" followed by CR LF leads to TrailerStart; that state skips CR and ends Done at LF.
std::size_t ChunkedScanner::feed(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size() && m_state != Done && m_state != Failed) {
        const char c = bytes[i];
        switch (m_state) {
        case Size:
            // One hexadecimal digit, in either letter case.
            if (unsigned digit = 0; std::from_chars(&c, &c + 1, digit, 16).ec == std::errc()) {
                // Sixty bits are more than any body; beyond them the size is nonsense.
                if (m_remaining >> 60) {
                    m_state = Failed;
                    break;
                }
                m_remaining = m_remaining * 16 + std::uint64_t(digit);
                m_sawDigit = true;
            } else if (!m_sawDigit) {
                m_state = Failed;
                break;
            } else if (c == '\n') {
                m_state = m_remaining == 0 ? TrailerStart : Data;
            } else {
                // Anything after the digits, including the CR of CR LF, is skipped as an extension
                // up to the LF.
                m_state = Extension;
            }
            ++i;
            break;
        case Extension:
            if (c == '\n')
                m_state = m_remaining == 0 ? TrailerStart : Data;
            ++i;
            break;
        case Data: {
            // A whole run of data is taken at once, limited to what this call was given.
            const std::size_t n =
                std::size_t(std::min<std::uint64_t>(m_remaining, bytes.size() - i));
            i += n;
            m_remaining -= n;
            if (m_remaining == 0)
                m_state = DataEnd;
            break;
        }
        case DataEnd:
            // Only an optional CR and then LF may follow a chunk's data.
            if (c == '\n') {
                m_state = Size;
                m_sawDigit = false;
            } else if (c != '\r') {
                m_state = Failed;
                break;
            }
            ++i;
            break;
        case TrailerStart:
            // A blank line ends the trailer; any other line is skipped up to its LF.
            if (c == '\n')
                m_state = Done;
            else if (c != '\r')
                m_state = Trailer;
            ++i;
            break;
        case Trailer:
            if (c == '\n')
                m_state = TrailerStart;
            ++i;
            break;
        case Done:
        case Failed:
            break;
        }
    }
    return m_state == Failed ? bytes.size() : i;
}

void BodyCapture::feed(const char *data, std::size_t size)
{
    // Keeps at most the first kLogLimit bytes, while the size counts every byte fed.
    if (m_kept.size() < kLogLimit)
        m_kept.append(data, std::min(size, kLogLimit - m_kept.size()));
    m_size += size;
}

} // namespace quorvel::proxy
