// A stand-in for the internet, started by the tests themselves on loopback: one origin server
// on one port of 127.0.0.1 that answers many host names, over HTTP and over HTTPS alike (it
// tells them apart by the first byte a client sends). Its certificate covers every host name
// and is signed by a test certificate authority made with openssl when the program first asks.
//
// Host names are a site's name plus a suffix: ".localhost" names reach loopback in the engine
// and in libcurl without any setting; ".test" names reach it through the engine's host
// resolver rules (prepareEngineForTestWeb) and the proxy's host overrides, for the traffic
// log, since the engine never sends loopback names through a proxy.
//
// The standard sites (tests/fixtures/web/<site>/ holds their files; text files may name the
// origins as {{www}}, {{cdn}}, {{widgets}} and {{old}}, filled in when served):
//   www.news        the main site: pages with sheets, fonts, scripts and pictures from the CDN,
//                   a frame and a script from widgets, cookies, a GBK and a UTF-8 page, a form
//                   that posts to widgets, redirects (see TestWeb.cpp)
//   cdn.static      static files without CORS headers, compressed (br or gzip)
//   frames.widgets  a third party: a frame, a script, the form's target
//   old.news        HTTP only: every address redirects (301) to the same path on www over HTTPS
// Tests add or replace answers with route(). Plain C++: gtest and Qt tests both use it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct WebRequest
{
    bool tls = false;
    std::string site; // the host name without port and suffix: "www.news"
    std::string host; // the Host header as sent
    std::string method;
    std::string target; // as on the request line
    std::string path;   // the target without its query
    HeaderLines headers;
    std::string body;
    // What the origin answered: the status and the body before any coding, and of a
    // WebSocket (status 101) each message it received and echoed, in order.
    int servedStatus = 0;
    std::string servedBody;
    std::vector<std::string> webSocketMessages;

    std::string header(const std::string &name) const; // the first of that name, or ""
};

struct WebResponse
{
    int status = 200;
    std::string reason = "OK";
    HeaderLines headers; // Content-Length, Content-Encoding and Transfer-Encoding are added
    std::string body;
    // "": as is; "auto": br, else gzip, whichever the request accepts; "gzip", "br": always.
    std::string encoding;
    bool chunked = false;
    // With status 101: after the head, the connection echoes each WebSocket text or binary
    // message back until the client closes.
    bool webSocketEcho = false;

    static WebResponse redirect(int status, const std::string &location);
    static WebResponse text(const std::string &contentType, const std::string &body);
};

// The test certificate authority and what trusting it takes; made once per program in a
// temporary folder that is removed at exit.
class TestAuthority
{
public:
    static const TestAuthority &instance();

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }
    const std::string &caFile() const { return m_caFile; } // the authority, PEM
    std::string caKeyFile() const { return m_dir + "/ca.key"; }
    const std::string &certificateFile() const { return m_certFile; } // every test web name
    const std::string &keyFile() const { return m_keyFile; }
    // A home folder whose NSS database (.pki/nssdb) trusts the authority: the engine reads
    // its trust from there when HOME points at it before it starts.
    const std::string &nssHome() const { return m_home; }

    ~TestAuthority();

private:
    TestAuthority();
    std::string m_dir, m_caFile, m_certFile, m_keyFile, m_home, m_error;
};

// A key and certificate made on the fly, for tests of chains other than the test web's own.
struct TestCertificate
{
    std::string certificatePem;
    std::string keyPem;

    bool ok() const { return !certificatePem.empty(); }
    std::string der() const;

    // An authority when `names` is empty, else a server certificate for the DNS names; signed by
    // the issuer (self-signed without one). caIssuers: an Authority Information Access
    // "CA Issuers" address. Empty (not ok) when OpenSSL failed.
    static TestCertificate make(const std::string &commonName,
                                const std::vector<std::string> &names,
                                const TestCertificate *issuer, const std::string &caIssuers = {});
    // The test authority, from its files.
    static TestCertificate testAuthority();
};

// For Qt tests, before the engine starts (a static initialiser does): HOME to the authority's
// home folder, QUORVEL_CA_FILE to the authority, and host resolver rules that map every ".test"
// name (and the names in extraMaps, "name address" each) to loopback and fail every other name,
// loopback names excepted, so that nothing leaves the machine. Returns false when the authority
// could not be made (its error is in TestAuthority::instance().error()).
bool prepareEngineForTestWeb(const std::vector<std::string> &extraMaps = {});

class TestWeb
{
public:
    using Handler = std::function<WebResponse(const WebRequest &)>;

    static constexpr char Main[] = "www.news";
    static constexpr char Cdn[] = "cdn.static";
    static constexpr char Widgets[] = "frames.widgets";
    static constexpr char HttpOnly[] = "old.news";

    // Listens at once on a free port of 127.0.0.1, with the standard sites; suffix ".localhost"
    // or ".test" names the hosts in url() and in the served pages.
    explicit TestWeb(const std::string &suffix = ".localhost");
    ~TestWeb();
    TestWeb(const TestWeb &) = delete;
    TestWeb &operator=(const TestWeb &) = delete;

    bool ok() const; // listening, with its certificate
    std::uint16_t port() const;
    const std::string &suffix() const;
    std::string host(const std::string &site) const; // "www.news.localhost"
    // "https://www.news.localhost:PORT"; HTTP for the http-only site.
    std::string origin(const std::string &site) const;
    std::string origin(const std::string &scheme, const std::string &site) const;
    std::string url(const std::string &site, const std::string &path) const
    {
        return origin(site) + path;
    }
    // A text with {{www}}, {{cdn}}, {{widgets}}, {{old}} filled in.
    std::string fill(std::string text) const;

    // Answers site + path (the target without its query) with the handler, before the
    // standard answers. Thread-safe; handlers run on the server's connection threads.
    void route(const std::string &site, const std::string &path, Handler handler);

    // The site's names are served over TLS with this chain (PEM certificates, the site's own
    // first) and key instead of the test web's own certificate. False when OpenSSL refuses them.
    bool serveChain(const std::string &site, const std::string &chainPem,
                    const std::string &keyPem);

    std::vector<WebRequest> requests() const;
    std::vector<WebRequest> requestsFor(const std::string &site, const std::string &path) const;
    void clearRequests();

    struct Server;

private:
    std::unique_ptr<Server> m_server;
};

} // namespace quorvel::testing
