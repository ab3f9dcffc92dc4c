/*
 * Runs a local web of test sites for web engine tests on one loopback port that answers both HTTPS
 * and plain HTTP. TestAuthority is made once per process. It creates a temporary certificate
 * authority, a site certificate, and a certificate database under a private home folder, using the
 * openssl and certutil tools. prepareEngineForTestWeb points HOME, a CA variable and the engine's
 * host resolver rules at these, so every ".test" name reaches 127.0.0.1. A TestWeb object gives
 * each connection its own thread, which reads one request, records it, answers from a route or a
 * fixture file and closes the connection, unless the answer starts a WebSocket echo.
 * TestCertificate builds certificates in memory, which serveChain can serve for one site, chosen
 * by the TLS server name.
 */
#include "TestWeb.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <brotli/encode.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace quorvel::testing {

namespace {

// Each of the four sites is named under both suffixes, which gives the site certificate 8 DNS
// names; siteOf strips the same suffixes to get back the site.
const char *const Sites[] = {TestWeb::Main, TestWeb::Cdn, TestWeb::Widgets, TestWeb::HttpOnly};
const char *const Suffixes[] = {".localhost", ".test"};

// Lower-cases ASCII letters only. The cast to unsigned char keeps std::tolower away from negative
// char values, which it does not accept.
std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the command through the shell with stderr merged into the output, so a failing tool's
// message is returned. The exit code is -1 when the pipe cannot open or the process did not exit
// normally.
std::string run(const std::string &command, int *exitCode)
{
    std::string out;
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        *exitCode = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// A file that cannot be opened gives an empty string; found, when given, tells that case apart
// from an empty file.
std::string readFile(const std::string &path, bool *found = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (found)
        *found = bool(in);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A window of 15 + 16 makes zlib write a gzip header and trailer instead of its own wrapper. The
// buffer is deflateBound plus slack, so one Z_FINISH call fits the whole output, which is then cut
// to total_out.
std::string gzip(const std::string &data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string brotli(const std::string &data)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // A bound of 0 falls back to a 64-byte buffer. size goes in as the buffer's capacity and comes
    // back as the number of bytes written.
    std::string out(size ? size : 64, '\0');
    size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          data.size(), reinterpret_cast<const uint8_t *>(data.data()), &size,
                          reinterpret_cast<uint8_t *>(out.data()));
    out.resize(size);
    return out;
}

// The type comes from the text after the last dot, so "/a/b.min.js" is JavaScript. "/dir.x/file"
// looks up ".x/file", finds nothing, and is served as octet-stream.
std::string contentTypeOf(const std::string &path)
{
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css"},
        {".js", "application/javascript"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        const auto it = types.find(path.substr(dot));
        if (it != types.end())
            return it->second;
    }
    return "application/octet-stream";
}

// Text types get their placeholders filled and may be compressed; every other type is sent as
// read.
bool isText(const std::string &type)
{
    return type.rfind("text/", 0) == 0 || type == "application/javascript";
}

} // namespace

// Names match in any case and the first match wins. A missing header gives an empty string.
std::string WebRequest::header(const std::string &name) const
{
    const std::string wanted = lower(name);
    for (const auto &h : headers)
        if (lower(h.first) == wanted)
            return h.second;
    return {};
}

WebResponse WebResponse::redirect(int status, const std::string &location)
{
    // The reason phrase comes from this table; any other status is sent with "Redirect".
    static const std::map<int, std::string> reasons = {{301, "Moved Permanently"},
                                                       {302, "Found"},
                                                       {303, "See Other"},
                                                       {307, "Temporary Redirect"},
                                                       {308, "Permanent Redirect"}};
    WebResponse r;
    r.status = status;
    r.reason = reasons.count(status) ? reasons.at(status) : "Redirect";
    r.headers = {{"Location", location}, {"Content-Type", "text/html; charset=utf-8"}};
    r.body = "<a href=\"" + location + "\">moved</a>";
    return r;
}

WebResponse WebResponse::text(const std::string &contentType, const std::string &body)
{
    // Only the type and body are set; status and reason stay at WebResponse's defaults.
    WebResponse r;
    r.headers = {{"Content-Type", contentType}};
    r.body = body;
    return r;
}

// ---- The authority ----

TestAuthority::TestAuthority()
{
    char pattern[] = "/tmp/quorvel-testweb-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. On failure m_dir stays empty, so the destructor
    // removes nothing.
    if (!::mkdtemp(pattern)) {
        m_error = "no temporary folder";
        return;
    }
    m_dir = pattern;
    m_caFile = m_dir + "/ca.pem";
    m_certFile = m_dir + "/site.pem";
    m_keyFile = m_dir + "/site.key";
    m_home = m_dir + "/home";
    // Gives "DNS:<site><suffix>" for every site and suffix, comma-separated; loopback is added
    // below as an IP name.
    std::string names;
    for (const char *site : Sites)
        for (const char *suffix : Suffixes)
            names += std::string(names.empty() ? "" : ",") + "DNS:" + site + suffix;
    {
        // The stream lives in its own scope, so the file is flushed and closed before openssl
        // reads it.
        std::ofstream ext(m_dir + "/site.ext");
        ext << "subjectAltName=" << names << ",IP:127.0.0.1\n"
            << "basicConstraints=critical,CA:FALSE\n"
            << "keyUsage=critical,digitalSignature\n"
            << "extendedKeyUsage=serverAuth\n";
    }
    // EC keys: made in milliseconds, where RSA keys take a noticeable part of a second.
    const std::string d = m_dir;
    // The order matters. The self-signed CA comes first, then the site key and request, and the CA
    // signs the request with the extension file. Last, the certificate database is made in the
    // private home and the CA is added to it as trusted for server certificates. All certificates
    // are valid for 3 days.
    const std::string commands[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 "
        "-subj '/O=Quorvel tests/CN=Quorvel Test Authority' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
        "-keyout " +
            d + "/ca.key -out " + m_caFile,
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj '/CN=www.news.localhost' -keyout " +
            m_keyFile + " -out " + d + "/site.csr",
        "openssl x509 -req -in " + d + "/site.csr -CA " + m_caFile + " -CAkey " + d +
            "/ca.key -CAcreateserial -days 3 -extfile " + d + "/site.ext -out " + m_certFile,
        "mkdir -p " + m_home + "/.pki/nssdb",
        "certutil -N -d sql:" + m_home + "/.pki/nssdb --empty-password",
        "certutil -A -d sql:" + m_home + "/.pki/nssdb -n 'Quorvel Test Authority' -t C,, -i " +
            m_caFile,
    };
    for (const std::string &command : commands) {
        int code = 0;
        const std::string output = run(command, &code);
        // Stops at the first failing command; m_error keeps that command followed by its output.
        if (code != 0) {
            m_error = command;
            m_error += ": ";
            m_error += output;
            return;
        }
    }
}

TestAuthority::~TestAuthority()
{
    // Removes the whole temporary folder, certificates and database included, only if it was made.
    if (!m_dir.empty()) {
        int code = 0;
        run("rm -rf '" + m_dir + "'", &code);
    }
}

const TestAuthority &TestAuthority::instance()
{
    // A function-local static, made on first call even with several threads and destroyed at
    // program exit, so every TestWeb shares one authority.
    static const TestAuthority authority;
    return authority;
}

// Sets environment variables, so it must run before anything that reads them; returns false when
// the authority could not be made.
bool prepareEngineForTestWeb(const std::vector<std::string> &extraMaps)
{
    const TestAuthority &authority = TestAuthority::instance();
    if (!authority.ok())
        return false;
    ::setenv("HOME", authority.nssHome().c_str(), 1);
    ::setenv("QUORVEL_CA_FILE", authority.caFile().c_str(), 1);
    std::string rules = "MAP *.test 127.0.0.1";
    for (const std::string &map : extraMaps)
        rules += ", MAP " + map;
    // Every other name resolves to nothing, except localhost names and 127.* addresses, which the
    // EXCLUDE rules leave to normal resolution. The flag is appended after any existing ones,
    // separated by a space.
    rules += ", MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE *.localhost, EXCLUDE 127.*";
    const char *old = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    std::string flags = old ? old : "";
    flags += std::string(flags.empty() ? "" : " ") + "--host-resolver-rules=\"" + rules + "\"";
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    return true;
}

// ---- The server ----

struct TestWeb::Server
{
    std::string suffix;
    int listenFd = -1;
    std::uint16_t port = 0;
    // The default context with the authority's site certificate; it stays null when TLS could not
    // be set up.
    SSL_CTX *tls = nullptr;
    std::map<std::string, SSL_CTX *> siteTls; // under mutex
    // Set by the destructor before it closes the listening socket, so the accept loop returns
    // instead of taking new connections.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    // Guards siteTls, connections, openFds, requests and routes, which the acceptor, the
    // connection threads and the test thread all use.
    mutable std::mutex mutex;
    std::vector<std::thread> connections;
    // Sockets still in use, so the destructor can shut them down and wake threads blocked in poll
    // or read.
    std::set<int> openFds;
    // Each parsed request, in the order their answers were made, with what was served.
    std::vector<WebRequest> requests;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    // The owning TestWeb, used for origins and placeholder filling.
    const TestWeb *web = nullptr;

    void acceptLoop();
    void serve(int fd);
    WebResponse answer(const WebRequest &request);
    WebResponse standardAnswer(const WebRequest &request);
    std::string siteOf(const std::string &hostHeader) const;
};

namespace {

// One connection, plain or TLS, read and written the same way.
class Stream
{
public:
    Stream(int fd, SSL *ssl) : m_fd(fd), m_ssl(ssl) {}
    // Waits up to timeoutMs for bytes; returns how many were read, 0 at the end.
    long read(char *buf, int size, int timeoutMs)
    {
        // Bytes the TLS layer has already decrypted do not show on the socket, so poll runs only
        // when none are pending. A timeout or error returns 0, the same as the end of the stream.
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return 0;
        }
        if (m_ssl) {
            const int n = SSL_read(m_ssl, buf, size);
            return n > 0 ? n : 0;
        }
        const ssize_t n = ::recv(m_fd, buf, std::size_t(size), 0);
        return n > 0 ? long(n) : 0;
    }
    void write(const std::string &data)
    {
        // Keeps writing after partial writes. TLS writes are capped at 1 MiB because SSL_write
        // takes an int. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. Any failure ends
        // the write without notice.
        std::size_t done = 0;
        while (done < data.size()) {
            long n;
            if (m_ssl)
                n = SSL_write(m_ssl, data.data() + done,
                              int(std::min<std::size_t>(data.size() - done, 1 << 20)));
            else
                n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }

private:
    int m_fd;
    SSL *m_ssl;
};

} // namespace

std::string TestWeb::Server::siteOf(const std::string &hostHeader) const
{
    std::string name = lower(hostHeader);
    // Drops a port after the last colon, then the first matching suffix. For example
    // "Example.TEST:443" becomes "example.test" and then "example"; a name with neither suffix
    // comes back whole.
    if (const std::size_t colon = name.rfind(':'); colon != std::string::npos)
        name.resize(colon);
    for (const char *s : Suffixes) {
        if (endsWith(name, s))
            return name.substr(0, name.size() - std::strlen(s));
    }
    return name;
}

void TestWeb::Server::acceptLoop()
{
    // accept blocks until the destructor shuts down the listening socket, which makes it fail; a
    // connection accepted after stopping is set is closed at once.
    for (;;) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0 || stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        // The socket is recorded and its thread kept under the lock, so the destructor sees every
        // connection it must shut down and join.
        std::lock_guard lock(mutex);
        openFds.insert(fd);
        connections.emplace_back([this, fd] { serve(fd); });
    }
}

namespace {

// A WebSocket after its 101: each text or binary message of the client's is recorded with its
// request and sent back; a close is answered and ends it.
void echoWebSocket(Stream &stream, TestWeb::Server &server, std::size_t recorded)
{
    std::string in;
    char buf[65536];
    for (;;) {
        // One whole frame of the client's (masked, lengths up to 64 KiB).
        std::size_t need = 2;
        std::uint64_t length = 0;
        std::size_t headSize = 0;
        for (;;) {
            // For example, a masked "hi" text frame has 0x82 as its second byte: len7 is 2, the
            // head is 2 plus a 4-byte mask key, 6 in all, and the frame needs 8 bytes.
            if (in.size() >= 2) {
                const unsigned len7 = static_cast<unsigned char>(in[1]) & 0x7F;
                headSize = 2 + (len7 == 126 ? 2 : 0) + 4;
                length = len7;
                if (len7 == 126 && in.size() >= 4)
                    length = (std::uint64_t(static_cast<unsigned char>(in[2])) << 8) |
                             static_cast<unsigned char>(in[3]);
                // Length 127 means a 64-bit length, which this loop does not take, so the
                // connection ends. For 126 it first waits for the 4 bytes that hold the 16-bit
                // length.
                need = len7 == 127 ? SIZE_MAX : headSize + length;
                if (len7 == 127 || (len7 == 126 && in.size() < 4))
                    need = len7 == 127 ? SIZE_MAX : 4;
            }
            if (need == SIZE_MAX)
                return;
            // headSize is still 0 until the first two bytes have arrived, so the loop keeps
            // reading until the whole frame is buffered.
            if (in.size() >= need && in.size() >= headSize + length && headSize)
                break;
            const long n = stream.read(buf, int(sizeof buf), 10000);
            if (n <= 0)
                return;
            in.append(buf, std::size_t(n));
        }
        const int opcode = static_cast<unsigned char>(in[0]) & 0x0F;
        std::string payload = in.substr(headSize, length);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ in[headSize - 4 + i % 4]);
        // Only this frame is removed; bytes of a following frame stay for the next pass.
        in.erase(0, headSize + length);
        // A close frame is answered with an empty close frame, which ends the echo.
        if (opcode == 8) {
            stream.write(std::string("\x88\x00", 2));
            return;
        }
        // Ping, pong and continuation frames are skipped without a reply.
        if (opcode != 1 && opcode != 2)
            continue;
        {
            std::lock_guard lock(server.mutex);
            // The index was taken when the request was recorded. The check drops messages when
            // clearRequests has emptied the list since then.
            if (recorded < server.requests.size())
                server.requests[recorded].webSocketMessages.push_back(payload);
        }
        // Answers with FIN set and no mask. Payloads up to 65535 bytes use the 2-byte length form.
        std::string frame(1, char(0x80 | opcode));
        if (payload.size() < 126) {
            frame += char(payload.size());
        } else {
            frame += char(126);
            frame += char(payload.size() >> 8);
            frame += char(payload.size() & 0xFF);
        }
        stream.write(frame + payload);
    }
}

} // namespace

void TestWeb::Server::serve(int fd)
{
    SSL *ssl = nullptr;
    // A TLS client speaks first with a handshake record (0x16); HTTP starts with a letter.
    char first = 0;
    pollfd p{fd, POLLIN, 0};
    // Peeks one byte without consuming it, waiting up to 10 seconds, so a plain HTTP request is
    // still read in full afterwards.
    bool readable = ::poll(&p, 1, 10000) > 0 && ::recv(fd, &first, 1, MSG_PEEK) == 1;
    if (readable && first == 0x16) {
        ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        readable = SSL_accept(ssl) == 1;
        if (readable) {
            // The http-only site has no TLS: a client that asks for it by name gets nothing.
            const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            // A handshake that names the http-only site is refused here, after the handshake, so
            // that client gets no HTTP answer.
            readable = !(name && siteOf(name) == TestWeb::HttpOnly);
        }
    }
    if (readable) {
        Stream stream(fd, ssl);
        std::string data;
        char buf[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        // Reads until the blank line after the headers has arrived and then Content-Length more
        // bytes; without that header the body is empty.
        for (;;) {
            if (headEnd == std::string::npos) {
                const std::size_t end = data.find("\r\n\r\n");
                if (end != std::string::npos) {
                    headEnd = end + 4;
                    const std::string head = lower(data.substr(0, headEnd));
                    // The head is lower-cased and the name is searched after a CRLF, so only a
                    // header line matches; 17 is the length of "\r\ncontent-length:".
                    const std::size_t cl = head.find("\r\ncontent-length:");
                    if (cl != std::string::npos)
                        length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
                }
            }
            if (headEnd != std::string::npos && data.size() >= headEnd + length)
                break;
            const long n = stream.read(buf, int(sizeof buf), 10000);
            if (n <= 0)
                break;
            data.append(buf, std::size_t(n));
        }
        if (headEnd != std::string::npos && data.size() >= headEnd + length) {
            WebRequest r;
            r.tls = ssl != nullptr;
            std::istringstream lines(data.substr(0, headEnd - 4));
            std::string line;
            std::getline(lines, line);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream requestLine(line);
            // The request line is split on whitespace into method and target; the HTTP version is
            // ignored.
            requestLine >> r.method >> r.target;
            while (std::getline(lines, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                const std::size_t colon = line.find(':');
                // A line without a colon becomes a header whose name is the whole line and whose
                // value is empty.
                std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                r.headers.emplace_back(line.substr(0, colon), value);
            }
            r.body = data.substr(headEnd, length);
            r.host = r.header("Host");
            r.site = siteOf(r.host);
            r.path = r.target.substr(0, r.target.find('?'));
            WebResponse response = answer(r);
            // The record keeps the answer before compression, so tests see the text that was
            // served.
            r.servedStatus = response.status;
            r.servedBody = response.body;
            std::size_t recorded = 0;
            {
                std::lock_guard lock(mutex);
                recorded = requests.size();
                requests.push_back(r);
            }
            const std::string accepted = lower(r.header("Accept-Encoding"));
            std::string coding = response.encoding;
            // "auto" picks brotli only over TLS when the client accepts "br", otherwise gzip when
            // accepted, otherwise no coding. Both checks are plain substring searches.
            if (coding == "auto") {
                coding = r.tls && accepted.find("br") != std::string::npos ? "br"
                         : accepted.find("gzip") != std::string::npos      ? "gzip"
                                                                           : "";
            }
            std::string body = response.body;
            if (coding == "gzip")
                body = gzip(body);
            else if (coding == "br")
                body = brotli(body);
            std::string out =
                "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
            for (const auto &h : response.headers)
                out += h.first + ": " + h.second + "\r\n";
            if (!coding.empty())
                out += "Content-Encoding: " + coding + "\r\n";
            // A WebSocket answer sends the handler's headers and a blank line, with no length or
            // Connection header, then stays in the echo loop.
            if (response.webSocketEcho) {
                stream.write(out + "\r\n");
                echoWebSocket(stream, *this, recorded);
                out.clear();
            } else if (out += "Connection: close\r\n"; response.chunked && r.method != "HEAD") {
                out += "Transfer-Encoding: chunked\r\n\r\n";
                // Uneven pieces, as a server that streams what it makes.
                std::size_t at = 0, piece = 700;
                while (at < body.size()) {
                    const std::size_t n = std::min(piece, body.size() - at);
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", n);
                    out += size + body.substr(at, n) + "\r\n";
                    at += n;
                    // Chunk sizes alternate between 700 and 1300. A body of 2500 bytes goes out as
                    // chunks "2bc", "514" and "1f4", then the closing "0".
                    piece = piece == 700 ? 1300 : 700;
                }
                out += "0\r\n\r\n";
            } else {
                // A HEAD answer keeps the Content-Length of the body it leaves out.
                out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
                if (r.method != "HEAD")
                    out += body;
            }
            if (!out.empty())
                stream.write(out);
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    {
        // The socket leaves openFds before it is closed, so the destructor cannot shut down a
        // descriptor number that has already been reused.
        std::lock_guard lock(mutex);
        openFds.erase(fd);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

WebResponse TestWeb::Server::answer(const WebRequest &request)
{
    // The handler is copied under the lock and called after it is released, so a handler may call
    // route or requests without deadlocking on the mutex.
    Handler handler;
    {
        std::lock_guard lock(mutex);
        const auto it = routes.find({request.site, request.path});
        if (it != routes.end())
            handler = it->second;
    }
    return handler ? handler(request) : standardAnswer(request);
}

WebResponse TestWeb::Server::standardAnswer(const WebRequest &r)
{
    const std::string site = r.site;
    // Everything on the http-only site redirects to the same target on the main site over https.
    if (site == TestWeb::HttpOnly)
        return WebResponse::redirect(301, web->origin("https", TestWeb::Main) + r.target);
    if (site == TestWeb::Main) {
        // Redirects of every kind: a missing final "/", to another host, keeping a POST.
        if (r.path == "/section")
            return WebResponse::redirect(301, "/section/");
        if (r.path == "/go/302")
            return WebResponse::redirect(302, web->url(TestWeb::Widgets, "/landing.html"));
        if (r.path == "/go/307")
            return WebResponse::redirect(307, web->url(TestWeb::Widgets, "/submit"));
        if (r.path == "/go/308")
            return WebResponse::redirect(308, "/section/");
    }
    // Echoes the method and raw body back as a page, so tests can check how a redirect changed a
    // form submission.
    if (site == TestWeb::Widgets && r.path == "/submit") {
        WebResponse w = WebResponse::text(
            "text/html; charset=utf-8",
            "<html><head><title>收到</title></head><body><p id=\"method\">" + r.method +
                "</p><pre id=\"body\">" + r.body + "</pre></body></html>");
        return w;
    }
    std::string path = r.path;
    if (!path.empty() && path.back() == '/')
        path += "index.html";
    bool found = false;
    std::string body;
    // Paths ending in "/" get "index.html", and any path holding ".." is refused with the same 404
    // as a missing file; files come from fixtures/web/<site><path>.
    if (path.find("..") == std::string::npos)
        body = readFile(std::string(QUORVEL_TEST_FIXTURES "/web/") + site + path, &found);
    if (!found) {
        WebResponse missing = WebResponse::text("text/plain", "not found");
        missing.status = 404;
        missing.reason = "Not Found";
        return missing;
    }
    WebResponse w;
    std::string type = contentTypeOf(path);
    if (endsWith(path, "-gbk.html"))
        type = "text/html; charset=GBK";
    w.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}};
    // Text files have their placeholders filled and may be compressed; other files are sent byte
    // for byte.
    w.body = isText(type) ? web->fill(body) : body;
    if (isText(type))
        w.encoding = "auto";
    // Pages stream in pieces; each site sets its own cookie with the first page or file.
    if (endsWith(path, ".html"))
        w.chunked = true;
    if (site == TestWeb::Main && endsWith(path, ".html"))
        w.headers.emplace_back("Set-Cookie", "news_session=www-1; Path=/; SameSite=Lax");
    if (site == TestWeb::Cdn && endsWith(path, ".css"))
        w.headers.emplace_back("Set-Cookie", "cdn_edge=static-2; Path=/; Secure; SameSite=None");
    if (site == TestWeb::Widgets && endsWith(path, ".html"))
        w.headers.emplace_back("Set-Cookie", "widget_uid=widgets-3; Path=/; Secure; SameSite=None");
    return w;
}

TestWeb::TestWeb(const std::string &suffix) : m_server(std::make_unique<Server>())
{
    // TLS writes to a client that went away would raise SIGPIPE and end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    Server &s = *m_server;
    s.suffix = suffix;
    s.web = this;
    const TestAuthority &authority = TestAuthority::instance();
    if (authority.ok()) {
        s.tls = SSL_CTX_new(TLS_server_method());
        // A site with a chain of its own gets that one, by the name the client asks for.
        SSL_CTX_set_tlsext_servername_arg(s.tls, &s);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast" // OpenSSL's macro casts the callback in C style
        // The callback looks up a context registered by serveChain under the site of the requested
        // name and switches to it. Without a name or a match, the default context stays.
        SSL_CTX_set_tlsext_servername_callback(
            s.tls, +[](SSL *ssl, int *, void *arg) {
                auto *server = static_cast<Server *>(arg);
                const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                if (!name)
                    return SSL_TLSEXT_ERR_OK;
                std::lock_guard lock(server->mutex);
                if (const auto it = server->siteTls.find(server->siteOf(name));
                    it != server->siteTls.end())
                    SSL_set_SSL_CTX(ssl, it->second);
                return SSL_TLSEXT_ERR_OK;
            });
#pragma GCC diagnostic pop
        // If the site certificate or key cannot be loaded, tls stays null and ok() reports false.
        if (SSL_CTX_use_certificate_chain_file(s.tls, authority.certificateFile().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(s.tls, authority.keyFile().c_str(), SSL_FILETYPE_PEM) !=
                1) {
            SSL_CTX_free(s.tls);
            s.tls = nullptr;
        }
    }
    s.listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address has port 0, so the system picks a free port, which getsockname then reads
    // back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s.listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(s.listenFd, 128) != 0)
        return;
    socklen_t len = sizeof a;
    ::getsockname(s.listenFd, reinterpret_cast<sockaddr *>(&a), &len);
    s.port = ntohs(a.sin_port);
    s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

TestWeb::~TestWeb()
{
    Server &s = *m_server;
    // The order matters. The flag is set and the listener closed so accept returns, then the
    // acceptor is joined so no new connection threads start. Next the open sockets are shut down
    // so blocked reads end, and only then are the connection threads joined.
    s.stopping = true;
    ::shutdown(s.listenFd, SHUT_RDWR);
    ::close(s.listenFd);
    if (s.acceptor.joinable())
        s.acceptor.join();
    {
        std::lock_guard lock(s.mutex);
        for (int fd : s.openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : s.connections)
        t.join();
    if (s.tls)
        SSL_CTX_free(s.tls);
    for (const auto &[site, context] : s.siteTls)
        SSL_CTX_free(context);
}

// The first certificate in chainPem becomes the leaf and every later one is added to its chain. An
// empty chain, an unreadable key or a key that does not match makes it return false. A later call
// for the same site replaces the earlier context.
bool TestWeb::serveChain(const std::string &site, const std::string &chainPem,
                         const std::string &keyPem)
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    BIO *chain = BIO_new_mem_buf(chainPem.data(), int(chainPem.size()));
    bool ok = true;
    for (bool first = true;; first = false) {
        X509 *certificate = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
        if (!certificate) {
            ok = ok && !first;
            break;
        }
        ok = ok && (first ? SSL_CTX_use_certificate(context, certificate)
                          : SSL_CTX_add1_chain_cert(context, certificate)) == 1;
        X509_free(certificate);
    }
    BIO_free(chain);
    BIO *key = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    BIO_free(key);
    ok = ok && pkey && SSL_CTX_use_PrivateKey(context, pkey) == 1;
    EVP_PKEY_free(pkey);
    // Clears errors left by the failed PEM read that ends the loop, so they do not show up in
    // later OpenSSL calls.
    ERR_clear_error();
    if (!ok) {
        SSL_CTX_free(context);
        return false;
    }
    std::lock_guard lock(m_server->mutex);
    SSL_CTX *&slot = m_server->siteTls[site];
    if (slot)
        SSL_CTX_free(slot);
    slot = context;
    return true;
}

// ---- Certificates made on the fly ----

namespace {

// Writes the object into a memory buffer and copies the text out.
std::string pemOf(int (*write)(BIO *, void *), void *object)
{
    BIO *bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, std::size_t(size));
    BIO_free(bio);
    return out;
}

bool addExtension(X509 *certificate, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    // The context carries issuer and subject, so "hash" and "keyid" values can be computed from
    // their keys. Without a config database, values must be complete as given.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    const bool ok = extension && X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return ok;
}

} // namespace

// Gives the certificate in DER form, or an empty string when the PEM cannot be read.
std::string TestCertificate::der() const
{
    BIO *bio = BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char *bytes = nullptr;
    const int size = certificate ? i2d_X509(certificate, &bytes) : 0;
    std::string out(reinterpret_cast<const char *>(bytes), std::size_t(std::max(size, 0)));
    OPENSSL_free(bytes);
    X509_free(certificate);
    return out;
}

// Without an issuer the certificate signs itself with its own key. An empty names list makes a CA
// certificate, and otherwise a server certificate for those DNS names. caIssuers adds an authority
// information URI. On any failure both PEM fields are empty.
TestCertificate TestCertificate::make(const std::string &commonName,
                                      const std::vector<std::string> &names,
                                      const TestCertificate *issuer, const std::string &caIssuers)
{
    const auto read = [](const std::string &pem, auto reader) {
        BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        auto *object = reader(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return object;
    };
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *certificate = X509_new();
    X509 *issuerCertificate = issuer ? read(issuer->certificatePem, PEM_read_bio_X509) : nullptr;
    EVP_PKEY *issuerKey = issuer ? read(issuer->keyPem, PEM_read_bio_PrivateKey) : key;
    bool ok = key && (!issuer || issuerCertificate) && issuerKey;
    if (ok) {
        // Version value 2 means an X.509 v3 certificate, which extensions require.
        X509_set_version(certificate, 2);
        unsigned char serial[8];
        RAND_bytes(serial, sizeof serial);
        // Clearing the top bit keeps the 8-byte random serial positive.
        serial[0] &= 0x7f;
        BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
        BN_free(number);
        // Valid from an hour ago, which allows for clock skew, until three days from now.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3 * 24 * 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(commonName.c_str()), -1,
                                   -1, 0);
        X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuerCertificate)
                                                 : X509_get_subject_name(certificate));
        X509_set_pubkey(certificate, key);
        X509 *signer = issuer ? issuerCertificate : certificate;
        ok = addExtension(certificate, signer, NID_subject_key_identifier, "hash");
        if (issuer)
            ok = ok && addExtension(certificate, signer, NID_authority_key_identifier, "keyid");
        if (names.empty()) {
            ok = ok &&
                 addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE") &&
                 addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            std::string alternatives;
            for (const std::string &name : names)
                alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + name;
            ok = ok &&
                 addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE") &&
                 addExtension(certificate, signer, NID_key_usage, "critical,digitalSignature") &&
                 addExtension(certificate, signer, NID_ext_key_usage, "serverAuth") &&
                 addExtension(certificate, signer, NID_subject_alt_name, alternatives);
        }
        if (!caIssuers.empty())
            ok = ok &&
                 addExtension(certificate, signer, NID_info_access, "caIssuers;URI:" + caIssuers);
        ok = ok && X509_sign(certificate, issuerKey, EVP_sha256()) > 0;
    }
    TestCertificate made;
    if (ok) {
        made.certificatePem =
            pemOf([](BIO *bio,
                     void *object) { return PEM_write_bio_X509(bio, static_cast<X509 *>(object)); },
                  certificate);
        made.keyPem = pemOf(
            [](BIO *bio, void *object) {
                return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY *>(object), nullptr,
                                                nullptr, 0, nullptr, nullptr);
            },
            key);
    }
    // Only a key read from the issuer belongs to this call; without an issuer issuerKey is the
    // same object as key and is freed once below.
    if (issuer)
        EVP_PKEY_free(issuerKey);
    X509_free(issuerCertificate);
    X509_free(certificate);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return made;
}

// Reads the authority's certificate and key files as PEM text, so its certificate can serve as an
// issuer for make.
TestCertificate TestCertificate::testAuthority()
{
    const TestAuthority &authority = TestAuthority::instance();
    TestCertificate made;
    std::ifstream certificate(authority.caFile());
    std::ifstream key(authority.caKeyFile());
    std::stringstream certificateText, keyText;
    certificateText << certificate.rdbuf();
    keyText << key.rdbuf();
    made.certificatePem = certificateText.str();
    made.keyPem = keyText.str();
    return made;
}

bool TestWeb::ok() const
{
    // Needs both a listening port and a working TLS context.
    return m_server->port != 0 && m_server->tls != nullptr;
}

std::uint16_t TestWeb::port() const
{
    return m_server->port;
}

const std::string &TestWeb::suffix() const
{
    return m_server->suffix;
}

std::string TestWeb::host(const std::string &site) const
{
    return site + m_server->suffix;
}

std::string TestWeb::origin(const std::string &site) const
{
    // The http-only site gets an http origin and every other site https, all on the same port.
    return origin(site == HttpOnly ? "http" : "https", site);
}

std::string TestWeb::origin(const std::string &scheme, const std::string &site) const
{
    return scheme + "://" + host(site) + ":" + std::to_string(m_server->port);
}

std::string TestWeb::fill(std::string text) const
{
    const std::pair<const char *, const char *> names[] = {
        {"{{www}}", Main}, {"{{cdn}}", Cdn}, {"{{widgets}}", Widgets}, {"{{old}}", HttpOnly}};
    for (const auto &[mark, site] : names) {
        const std::string value = origin(site);
        // The search resumes after the inserted value, so a value that contains a mark cannot
        // loop. For example "{{cdn}}/a.css" becomes the cdn origin followed by "/a.css".
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, std::strlen(mark), value);
    }
    return text;
}

void TestWeb::route(const std::string &site, const std::string &path, Handler handler)
{
    std::lock_guard lock(m_server->mutex);
    // Replaces any earlier handler for the same site and path; the path is matched without its
    // query.
    m_server->routes[{site, path}] = std::move(handler);
}

std::vector<WebRequest> TestWeb::requests() const
{
    std::lock_guard lock(m_server->mutex);
    // Returns a copy, so the caller can read it while connections keep recording.
    return m_server->requests;
}

std::vector<WebRequest> TestWeb::requestsFor(const std::string &site, const std::string &path) const
{
    std::vector<WebRequest> out;
    // Filters one snapshot, so requests that arrive meanwhile are not included.
    for (const WebRequest &r : requests())
        if (r.site == site && r.path == path)
            out.push_back(r);
    return out;
}

void TestWeb::clearRequests()
{
    std::lock_guard lock(m_server->mutex);
    // WebSocket messages for requests cleared here are dropped by the index check in the echo
    // loop.
    m_server->requests.clear();
}

} // namespace quorvel::testing
