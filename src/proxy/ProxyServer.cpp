#include <utility> // before Asio: its awaitable header uses std::exchange without including it

#include "proxy/ProxyServer.h"

#include "proxy/CertificateAuthority.h"
#include "proxy/ExtraTrust.h"
#include "proxy/IssuerFetch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace proxy;

namespace {

constexpr std::size_t kStreamBufferSize = 256 * 1024;
constexpr std::size_t kHeadReadSize = 16 * 1024;
// Out of descriptors with not even the reserve left: how long accepting waits to try again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Clients answered at most in one pass at the descriptor limit.
constexpr int kShedAtOnce = 4096;
constexpr std::string_view kBusyText = "The proxy serves too many connections at once";
// TLS 1.3 suites in the order the proxy prefers them: AES-128 first, the cheapest where the
// processor has AES instructions.
constexpr const char *kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// TLS on a connection's socket, OpenSSL reading and writing the socket itself (no copies
// through Asio's own buffers): it reads ahead what the socket holds, a few records at a time,
// and its records leave through a write buffer in large sends instead of one a record. Every
// operation runs on the connection's executor; waiting is for the socket to become ready.
// The read-ahead stays small: OpenSSL moves the unread rest of it to the front for every
// record, so a large one costs more copying than the system calls it saves (measured: a
// quarter of a megabyte spent a sixth of the proxy's time in that copying).
class TlsChannel
{
public:
    static constexpr std::size_t kReadAhead = 40 * 1024;
    static constexpr std::size_t kWriteBuffer = 256 * 1024;

    TlsChannel(tcp::socket &socket, SSL_CTX *context) : m_socket(socket), m_ssl(SSL_new(context))
    {
        error_code ignored;
        m_socket.native_non_blocking(true, ignored);
        const int fd = int(m_socket.native_handle());
        BIO *in = BIO_new_socket(fd, BIO_NOCLOSE);
        BIO *out = BIO_new(BIO_f_buffer());
        BIO_set_write_buffer_size(out, long(kWriteBuffer));
        BIO_push(out, BIO_new_socket(fd, BIO_NOCLOSE));
        SSL_set_bio(m_ssl, in, out);
        SSL_set_read_ahead(m_ssl, 1);
        SSL_set_default_read_buffer_len(m_ssl, kReadAhead);
    }
    ~TlsChannel() { SSL_free(m_ssl); }
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    SSL *native() const { return m_ssl; }
    // Bytes that came in and were not read yet: the peer said something.
    bool hasPending() const { return SSL_has_pending(m_ssl) == 1; }

    awaitable<void> handshake(bool server, error_code &ec)
    {
        ec = {};
        if (server)
            SSL_set_accept_state(m_ssl);
        else
            SSL_set_connect_state(m_ssl);
        for (;;) {
            ERR_clear_error();
            const int r = SSL_do_handshake(m_ssl);
            if (r == 1) {
                co_await flush(ec);
                co_return;
            }
            if (!co_await waitFor(SSL_get_error(m_ssl, r), ec))
                co_return;
        }
    }

    // What has arrived, at least one byte: the records read ahead are all given at once, as
    // far as they fit.
    template <typename Buffer> awaitable<std::size_t> readSome(const Buffer &buffer, error_code &ec)
    {
        char *data = static_cast<char *>(buffer.data());
        const std::size_t size = buffer.size();
        std::size_t filled = 0;
        ec = {};
        for (;;) {
            ERR_clear_error();
            std::size_t n = 0;
            const int r = SSL_read_ex(m_ssl, data + filled, size - filled, &n);
            if (r == 1) {
                filled += n;
                if (filled < size && SSL_has_pending(m_ssl) == 1)
                    continue;
                co_return filled;
            }
            if (filled > 0)
                co_return filled; // the rest, or the error, comes with the next read
            if (!co_await waitFor(SSL_get_error(m_ssl, r), ec))
                co_return 0;
        }
    }

    template <typename Buffers> awaitable<void> write(const Buffers &buffers, error_code &ec)
    {
        ec = {};
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers); ++it) {
            const asio::const_buffer b(*it);
            const char *data = static_cast<const char *>(b.data());
            std::size_t left = b.size();
            while (left > 0) {
                ERR_clear_error();
                std::size_t n = 0;
                const int r = SSL_write_ex(m_ssl, data, left, &n);
                if (r == 1) {
                    data += n;
                    left -= n;
                } else if (!co_await waitFor(SSL_get_error(m_ssl, r), ec)) {
                    co_return;
                }
            }
        }
        co_await flush(ec);
    }

private:
    // Sends what the write buffer holds.
    awaitable<void> flush(error_code &ec)
    {
        ec = {};
        BIO *out = SSL_get_wbio(m_ssl);
        while (BIO_flush(out) <= 0) {
            if (!BIO_should_retry(out)) {
                ec = lastError(SSL_ERROR_SYSCALL);
                co_return;
            }
            co_await m_socket.async_wait(tcp::socket::wait_write,
                                         asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
        }
    }

    // After an operation that did not complete: waits for what OpenSSL needs and says whether
    // to try again; false with `ec` set when it failed.
    awaitable<bool> waitFor(int sslError, error_code &ec)
    {
        if (sslError == SSL_ERROR_WANT_READ) {
            // What OpenSSL wrote meanwhile (a handshake flight, a key update) goes out first.
            co_await flush(ec);
            if (!ec)
                co_await m_socket.async_wait(tcp::socket::wait_read,
                                             asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        }
        if (sslError == SSL_ERROR_WANT_WRITE) {
            co_await m_socket.async_wait(tcp::socket::wait_write,
                                         asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
        }
        ec = lastError(sslError);
        co_return false;
    }

    // The error as Asio's TLS streams report it: eof for a close_notify, stream_truncated
    // for a close without one.
    static error_code lastError(int sslError)
    {
        if (sslError == SSL_ERROR_ZERO_RETURN)
            return asio::error::eof;
        const unsigned long e = ERR_get_error();
        if (sslError == SSL_ERROR_SYSCALL && e == 0) {
            if (errno != 0 && errno != EAGAIN)
                return error_code(errno, boost::system::system_category());
            return asio::ssl::error::stream_truncated;
        }
        if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return asio::ssl::error::stream_truncated;
        return error_code(int(e), asio::error::get_ssl_category());
    }

    tcp::socket &m_socket;
    SSL *m_ssl;
};

// What decrypting CONNECT tunnels needs: the authority (switched on and off while the server
// runs), a server context per host, and the context that checks origins.
struct TlsSupport
{
    std::shared_ptr<asio::ssl::context> upstream;
    std::string upstreamError; // the extra trust file could not be used
    std::unique_ptr<IssuerFetcher> issuers;

    // Sessions of origins ("host:port"), offered again on the next connection to the same
    // origin: a resumed handshake skips the key exchange and the certificate check.
    static constexpr std::size_t kMaxSessions = 1024;
    using SessionPtr = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

    // Slots of our own for the pointers below: Asio keeps its verify callbacks in the app data.
    static int contextSlot()
    {
        static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return slot;
    }
    static int connectionSlot()
    {
        static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return slot;
    }
    // The connection's note on its origin's certificate (std::string), for the error text.
    static int noteSlot()
    {
        static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return slot;
    }

    // Origins that send their certificate without the intermediate one are verified as
    // browsers verify them: with the issuer fetched from the address their certificate names.
    void completeIncompleteChains(const std::map<std::string, std::string> &hostOverrides)
    {
        issuers = std::make_unique<IssuerFetcher>(hostOverrides);
        SSL_CTX_set_cert_verify_callback(
            upstream->native_handle(),
            [](X509_STORE_CTX *context, void *fetcher) {
                auto *ssl = static_cast<SSL *>(
                    X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
                auto *note =
                    ssl ? static_cast<std::string *>(SSL_get_ex_data(ssl, noteSlot())) : nullptr;
                std::string ignored;
                return static_cast<IssuerFetcher *>(fetcher)->verify(context,
                                                                     note ? note : &ignored);
            },
            issuers.get());
    }

    void keepOriginSessions()
    {
        SSL_CTX *native = upstream->native_handle();
        SSL_CTX_set_ex_data(native, contextSlot(), this);
        SSL_CTX_set_session_cache_mode(native,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        // Called as the origin hands out a session (in TLS 1.3 after the handshake); the
        // connection's slot holds its origin's name.
        SSL_CTX_sess_set_new_cb(native, [](SSL *ssl, SSL_SESSION *session) {
            auto *self =
                static_cast<TlsSupport *>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextSlot()));
            const auto *origin =
                static_cast<const std::string *>(SSL_get_ex_data(ssl, connectionSlot()));
            if (!self || !origin)
                return 0;
            std::lock_guard lock(self->sessionMutex);
            if (self->sessions.size() >= kMaxSessions)
                self->sessions.clear();
            // A copy: OpenSSL marks the connection's own session unusable when the connection
            // ends without a close_notify, as the proxy's connections to origins do.
            SessionPtr copy(SSL_SESSION_dup(session), &SSL_SESSION_free);
            if (copy)
                self->sessions.insert_or_assign(*origin, std::move(copy));
            return 0; // OpenSSL keeps its own
        });
    }

    // Offers the origin's last session, if any, to a connection about to shake hands.
    void offerSession(SSL *ssl, const std::string &origin)
    {
        std::lock_guard lock(sessionMutex);
        if (const auto it = sessions.find(origin); it != sessions.end())
            SSL_set_session(ssl, it->second.get());
    }

    std::shared_ptr<CertificateAuthority> authority()
    {
        std::lock_guard lock(mutex);
        return m_authority;
    }
    void setAuthority(std::shared_ptr<CertificateAuthority> authority)
    {
        std::lock_guard lock(mutex);
        if (authority != m_authority) {
            servers.clear();
            ++generation;
        }
        m_authority = std::move(authority);
    }

    // Counts the switches: a decrypted tunnel from before the last one ends at its next
    // request, and the client opens a new one under the setting as it is now.
    std::atomic<int> generation{0};

    // A server context presenting the authority's certificate for the host; made once.
    std::shared_ptr<asio::ssl::context> serverContext(const std::string &host)
    {
        std::lock_guard lock(mutex);
        if (!m_authority)
            throw std::runtime_error("HTTPS is not decrypted now");
        if (const auto it = servers.find(host); it != servers.end())
            return it->second;
        const auto leaf = m_authority->leafFor(host);
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        SSL_CTX *native = context->native_handle();
        // The proxy encrypts every byte twice over: it picks the cheaper of the equally
        // trusted suites whatever the client's order (browsers ask for it first themselves).
        SSL_CTX_set_ciphersuites(native, kTls13Suites);
        SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
        if (SSL_CTX_use_certificate(native, leaf->certificate) != 1 ||
            SSL_CTX_add1_chain_cert(native, m_authority->certificate()) != 1 ||
            SSL_CTX_use_PrivateKey(native, leaf->key) != 1)
            throw std::runtime_error("Cannot use the certificate for " + host);
        // HTTP/1.1 only: the proxy reads the exchanges inside.
        SSL_CTX_set_alpn_select_cb(
            native,
            [](SSL *, const unsigned char **out, unsigned char *outSize, const unsigned char *in,
               unsigned int inSize, void *) {
                static const unsigned char wanted[] = "\x08http/1.1";
                unsigned char *selected = nullptr;
                if (SSL_select_next_proto(&selected, outSize, wanted, sizeof wanted - 1, in,
                                          inSize) != OPENSSL_NPN_NEGOTIATED)
                    return SSL_TLSEXT_ERR_NOACK;
                *out = selected;
                return SSL_TLSEXT_ERR_OK;
            },
            nullptr);
        servers.emplace(host, context);
        return context;
    }

private:
    std::mutex mutex;
    std::mutex sessionMutex;
    std::map<std::string, SessionPtr> sessions;
    std::shared_ptr<CertificateAuthority> m_authority;
    std::map<std::string, std::shared_ptr<asio::ssl::context>> servers;
};

// Settings and handlers as they were at activation; read-only while the server runs, but for
// the count of sessions and whether HTTPS is decrypted.
struct Config
{
    ExchangeSequencer::Settings settings;
    std::map<std::string, std::string> hostOverrides;
    std::function<void(const RequestLineEvent &)> onBeforeCommandHandler;
    std::function<void(const RequestHeadersEvent &)> onHTTPBeforeCommand;
    std::function<void(const ProxyDocument &)> onHTTPResponseHead;
    std::function<void(const ProxyDocument &)> onHTTPDocument;
    std::function<void(const WebSocketMessage &)> onWebSocketMessage;
    std::vector<tcp::endpoint> listening;
    // The machine's own addresses, for the guard against forwarding to itself.
    std::vector<asio::ip::address> localAddresses;
    int maxSessions = 0;
    std::atomic<int> sessions{0};
    std::unique_ptr<TlsSupport> tls;
};

std::atomic<std::uint64_t> g_lastExchange{0};

// A handler's fault must not take the connection, or the program, down with it.
template <typename F, typename Event> void raise(const F &handler, const Event &event)
{
    if (!handler)
        return;
    try {
        handler(event);
    } catch (...) {
    }
}

asio::ip::address plainAddress(const asio::ip::address &a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

std::vector<asio::ip::address> localInterfaceAddresses()
{
    std::vector<asio::ip::address> out;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
            out.push_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
            out.push_back(asio::ip::address_v6(bytes));
        }
    }
    ::freeifaddrs(list);
    return out;
}

// Whether a connection to `target` would come back to one of the proxy's own listeners:
// the same port on an address that reaches it (its own, any loopback, "any" (0.0.0.0 and ::
// connect to this machine), or any of the machine's addresses when it listens on all).
bool reachesItself(const tcp::endpoint &target, const Config &config)
{
    const asio::ip::address address = plainAddress(target.address());
    for (const tcp::endpoint &own : config.listening) {
        if (target.port() != own.port())
            continue;
        const asio::ip::address ownAddress = plainAddress(own.address());
        if (address == ownAddress || address.is_loopback() || address.is_unspecified())
            return true;
        if (ownAddress.is_unspecified() &&
            std::find(config.localAddresses.begin(), config.localAddresses.end(), address) !=
                config.localAddresses.end())
            return true;
    }
    return false;
}

// Writes a short answer without waiting and closes: for connections the proxy will not serve.
void refuse(int fd)
{
    const std::string reply = errorResponse(503, "Service Unavailable", kBusyText);
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// A pipe for splice(2), made when first needed; closed with its session.
struct KernelPipe
{
    static constexpr std::size_t kWantedCapacity = 1024 * 1024;
    int read = -1;
    int write = -1;
    std::size_t capacity = 0;
    bool failed = false;

    bool open()
    {
        if (read >= 0 || failed)
            return !failed;
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            failed = true;
            return false;
        }
        read = fds[0];
        write = fds[1];
        // Larger pipes move more per call; the system may cap the size.
        int size = ::fcntl(write, F_SETPIPE_SZ, int(kWantedCapacity));
        if (size <= 0)
            size = ::fcntl(write, F_GETPIPE_SZ);
        capacity = size > 0 ? std::size_t(size) : std::size_t(64 * 1024);
        return true;
    }
    ~KernelPipe()
    {
        if (read >= 0) {
            ::close(read);
            ::close(write);
        }
    }
};

struct PipeResult
{
    std::uint64_t moved = 0;
    std::string failure;
};

std::string earlyEnd(Side side)
{
    return side == Side::Client ? "the client closed the connection before the body ended"
                                : "the origin closed the connection before the body ended";
}

std::string wentAway(Side side, const error_code &ec)
{
    return (side == Side::Client ? "the client went away: " : "the origin went away: ") +
           ec.message();
}

// One client connection: carries out what its ExchangeSequencer says and tells it what
// happened. Everything runs on the connection's executor, one piece at a time.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, Config &config)
        : m_client(std::move(socket)), m_origin(m_client.get_executor()),
          m_watchdog(m_client.get_executor()), m_config(config), m_sequencer(settingsFor(config))
    {
    }
    ~Session() { --m_config.sessions; }

    void start()
    {
        armWatchdog();
        asio::co_spawn(m_client.get_executor(), run(shared_from_this()), asio::detached);
    }

private:
    static awaitable<void> run(std::shared_ptr<Session> self) { co_await self->serve(); }

    static ExchangeSequencer::Settings settingsFor(Config &config)
    {
        ExchangeSequencer::Settings settings = config.settings;
        settings.decryptHttps = config.tls->authority() != nullptr;
        return settings;
    }

    tcp::socket &socket(Side side) { return side == Side::Client ? m_client : m_origin; }
    static Side other(Side side) { return side == Side::Client ? Side::Origin : Side::Client; }

    void armWatchdog()
    {
        const auto deadline = m_sequencer.nextDeadline();
        m_armedFor = deadline;
        if (deadline == std::chrono::steady_clock::time_point::max())
            return;
        m_watchdog.expires_at(deadline);
        m_watchdog.async_wait([weak = weak_from_this()](const error_code &ec) {
            auto self = weak.lock();
            if (ec || !self)
                return;
            self->onDeadline();
        });
    }

    // A head that started, or a state with a shorter limit, may need the watchdog sooner.
    void rearmIfEarlier()
    {
        if (m_sequencer.nextDeadline() < m_armedFor)
            armWatchdog();
    }

    // The sequencer's answer to a passed deadline, carried out while the connection's
    // coroutine waits: a short answer goes out without waiting, then closing the sockets
    // ends whatever the coroutine waits for.
    void onDeadline()
    {
        const Commands commands = m_sequencer.timer();
        if (commands.empty()) {
            armWatchdog();
            return;
        }
        error_code ec;
        for (const Command &c : commands) {
            switch (c.kind) {
            case Command::Send: {
                const std::string_view bytes = c.bytes();
                [[maybe_unused]] const ssize_t sent =
                    ::send(socket(c.side).native_handle(), bytes.data(), bytes.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
                break;
            }
            case Command::Finish:
                m_client.shutdown(tcp::socket::shutdown_both, ec);
                m_origin.close(ec);
                break;
            case Command::Abort:
                abort();
                break;
            default:
                log(c);
                break;
            }
        }
    }

    void abort()
    {
        error_code ignored;
        // A reset tells the client that what it got is not the whole answer.
        m_client.set_option(asio::socket_base::linger(true, 0), ignored);
        m_client.close(ignored);
        m_origin.close(ignored);
    }

    void log(const Command &c)
    {
        switch (c.kind) {
        case Command::LogLine:
            m_exchange = ++g_lastExchange;
            m_headRaised = false;
            raise(m_config.onBeforeCommandHandler, RequestLineEvent{m_exchange, c.text(), c.tls});
            break;
        case Command::LogResponseHead:
            if (m_config.onHTTPResponseHead) {
                raise(m_config.onHTTPResponseHead, c.document(m_exchange));
                m_headRaised = true;
            }
            break;
        case Command::LogDocument: {
            ProxyDocument document = c.document(m_exchange);
            document.headLogged = c.isResponse && m_headRaised;
            raise(m_config.onHTTPDocument, document);
            break;
        }
        case Command::CloseOrigin: {
            error_code ignored;
            m_originTls.reset();
            m_origin.close(ignored);
            break;
        }
        default:
            break;
        }
    }

    TlsChannel *tls(Side side) const
    {
        return (side == Side::Client ? m_clientTls : m_originTls).get();
    }

    template <typename Buffers>
    awaitable<void> writeAll(Side side, const Buffers &buffers, error_code &ec)
    {
        if (TlsChannel *t = tls(side))
            co_await t->write(buffers, ec);
        else
            co_await asio::async_write(socket(side), buffers,
                                       asio::redirect_error(asio::use_awaitable, ec));
        m_sequencer.activity();
    }

    template <typename Buffer>
    awaitable<std::size_t> readSome(Side side, const Buffer &buffer, error_code &ec)
    {
        if (TlsChannel *t = tls(side))
            co_return co_await t->readSome(buffer, ec);
        co_return co_await socket(side).async_read_some(
            buffer, asio::redirect_error(asio::use_awaitable, ec));
    }

    char *streamBuffer()
    {
        if (!m_stream)
            m_stream = std::make_unique<char[]>(kStreamBufferSize);
        return m_stream.get();
    }

    // Reads what the side has sent. While a head is read the bytes go into a buffer of the
    // thread, copied by the sequencer at once: an idle connection holds no buffer of its own.
    awaitable<std::size_t> readFrom(Side side, std::string_view &bytes, error_code &ec)
    {
        // TLS may hold bytes already read from the socket: no waiting for the socket then.
        if (!m_sequencer.keepsInput() || tls(side)) {
            char *buffer = streamBuffer();
            const std::size_t n =
                co_await readSome(side, asio::buffer(buffer, kStreamBufferSize), ec);
            bytes = std::string_view(buffer, n);
            co_return n;
        }
        tcp::socket &s = socket(side);
        static thread_local std::array<char, kHeadReadSize> scratch;
        s.non_blocking(true, ec);
        for (;;) {
            co_await s.async_wait(tcp::socket::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return 0;
            const std::size_t n = s.read_some(asio::buffer(scratch), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again)
                continue;
            bytes = std::string_view(scratch.data(), n);
            co_return n;
        }
    }

    // Connects m_origin to the target; returns an error text, empty on success.
    awaitable<std::string> connectOrigin(const Target &target)
    {
        error_code ec;
        std::vector<tcp::endpoint> endpoints;
        std::string host = target.host;
        if (const auto it = m_config.hostOverrides.find(lowerCase(host));
            it != m_config.hostOverrides.end())
            host = it->second;
        const auto address = asio::ip::make_address(host, ec);
        if (!ec) {
            endpoints.emplace_back(address, target.port);
        } else {
            tcp::resolver resolver(m_client.get_executor());
            const std::string service = std::to_string(target.port);
            const auto results = co_await resolver.async_resolve(
                host, service, asio::redirect_error(asio::use_awaitable, ec));
            m_sequencer.activity();
            if (ec)
                co_return "Cannot resolve " + target.host + ": " + ec.message();
            for (const auto &r : results)
                endpoints.push_back(r.endpoint());
        }
        for (const tcp::endpoint &ep : endpoints) {
            if (reachesItself(ep, m_config))
                co_return "The proxy does not forward requests to itself";
        }
        error_code lastError = asio::error::host_not_found;
        for (const tcp::endpoint &ep : endpoints) {
            m_origin.close(ec);
            co_await m_origin.async_connect(ep,
                                            asio::redirect_error(asio::use_awaitable, lastError));
            m_sequencer.activity();
            if (!lastError || lastError == asio::error::operation_aborted)
                break;
        }
        if (lastError) {
            co_return "Cannot connect to " + target.host + ':' + std::to_string(target.port) +
                ": " + lastError.message();
        }
        m_origin.set_option(tcp::no_delay(true), ec);
        co_return std::string();
    }

    // A Pipe: the rest of a body moved from socket to socket, through a kernel pipe when
    // there is one (splice: the bytes never enter this process), else through the buffer.
    awaitable<PipeResult> pipe(const Command &c)
    {
        if (!m_clientTls && !m_originTls && m_pipe.open())
            co_return co_await spliceBody(c.side, c.length, c.untilClose);
        PipeResult result;
        std::uint64_t remaining = c.untilClose ? UINT64_MAX : c.length;
        char *buffer = streamBuffer();
        error_code ec;
        while (remaining > 0) {
            const std::size_t want =
                std::size_t(std::min<std::uint64_t>(remaining, kStreamBufferSize));
            const std::size_t n = co_await readSome(c.side, asio::buffer(buffer, want), ec);
            m_sequencer.activity();
            if (ec) {
                if (!(c.untilClose && ec == asio::error::eof))
                    result.failure =
                        ec == asio::error::eof ? earlyEnd(c.side) : wentAway(c.side, ec);
                co_return result;
            }
            co_await writeAll(other(c.side), asio::buffer(buffer, n), ec);
            if (ec) {
                result.failure = wentAway(other(c.side), ec);
                co_return result;
            }
            result.moved += n;
            remaining -= n;
        }
        co_return result;
    }

    awaitable<PipeResult> spliceBody(Side fromSide, std::uint64_t remaining, bool untilClose)
    {
        PipeResult result;
        tcp::socket &from = socket(fromSide);
        tcp::socket &to = socket(other(fromSide));
        error_code ec;
        from.native_non_blocking(true, ec);
        if (!ec)
            to.native_non_blocking(true, ec);
        if (ec) {
            result.failure = wentAway(fromSide, ec);
            co_return result;
        }
        std::size_t inPipe = 0;
        bool ended = false;
        while (!ended || inPipe > 0) {
            if (!ended && remaining > 0 && inPipe < m_pipe.capacity) {
                const std::size_t want =
                    std::size_t(std::min<std::uint64_t>(remaining, m_pipe.capacity - inPipe));
                const ssize_t n = ::splice(from.native_handle(), nullptr, m_pipe.write, nullptr,
                                           want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n > 0) {
                    m_sequencer.activity();
                    inPipe += std::size_t(n);
                    remaining -= std::uint64_t(n);
                    ended = remaining == 0;
                } else if (n == 0) {
                    if (!untilClose) {
                        result.failure = earlyEnd(fromSide);
                        co_return result;
                    }
                    ended = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    result.failure =
                        wentAway(fromSide, error_code(errno, boost::system::system_category()));
                    co_return result;
                } else if (inPipe == 0) {
                    co_await from.async_wait(tcp::socket::wait_read,
                                             asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) {
                        result.failure = wentAway(fromSide, ec);
                        co_return result;
                    }
                }
            } else if (!ended && remaining == 0) {
                ended = true;
            }
            if (inPipe > 0) {
                const ssize_t n = ::splice(m_pipe.read, nullptr, to.native_handle(), nullptr,
                                           inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n > 0) {
                    m_sequencer.activity();
                    inPipe -= std::size_t(n);
                    result.moved += std::uint64_t(n);
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    result.failure = wentAway(other(fromSide),
                                              error_code(errno, boost::system::system_category()));
                    co_return result;
                } else if (n < 0) {
                    co_await to.async_wait(tcp::socket::wait_write,
                                           asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) {
                        result.failure = wentAway(other(fromSide), ec);
                        co_return result;
                    }
                }
            }
        }
        co_return result;
    }

    awaitable<void> serve()
    {
        error_code ec;
        m_client.set_option(tcp::no_delay(true), ec);
        Commands commands = m_sequencer.start();
        for (;;) {
            rearmIfEarlier();
            // Carry out everything up to the command that waits; consecutive sends to one
            // side leave in one write (a head and the first part of its body: one packet).
            std::size_t i = 0;
            bool replaced = false;
            while (i < commands.size() && !commands[i].waits()) {
                if (commands[i].kind != Command::Send) {
                    log(commands[i++]);
                    continue;
                }
                const Side side = commands[i].side;
                std::vector<asio::const_buffer> buffers;
                for (; i < commands.size() && commands[i].kind == Command::Send &&
                       commands[i].side == side;
                     ++i)
                    buffers.push_back(asio::buffer(commands[i].bytes()));
                co_await writeAll(side, buffers, ec);
                if (ec) {
                    commands = m_sequencer.closed(side, ec.message());
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
            if (i >= commands.size())
                co_return; // the sequencer is done; the sockets close with the session
            const Command &next = commands[i];
            switch (next.kind) {
            case Command::Read: {
                if (next.side == Side::Client)
                    m_sequencer.releaseIdle();
                std::string_view bytes;
                co_await readFrom(next.side, bytes, ec);
                // Decryption was switched since this tunnel began: its next request is not
                // served here (the client sends it again on a new connection).
                if (next.side == Side::Client && m_clientTls && m_sequencer.keepsInput() &&
                    m_tlsGeneration != m_config.tls->generation)
                    co_return;
                if (ec)
                    commands = m_sequencer.closed(next.side, ec == asio::error::eof ? std::string()
                                                                                    : ec.message());
                else
                    commands = m_sequencer.received(next.side, bytes);
                break;
            }
            case Command::Connect: {
                if (next.reuse && originStillOpen()) {
                    commands = m_sequencer.connected({}, true);
                    break;
                }
                m_originTls.reset();
                std::string failure = co_await connectOrigin(next.target);
                if (failure.empty() && next.tls)
                    failure = co_await startOriginTls(next.target);
                commands = m_sequencer.connected(failure);
                break;
            }
            case Command::StartTls: {
                const std::string failure = co_await startClientTls(next.target);
                commands = m_sequencer.tlsStarted(failure);
                break;
            }
            case Command::EditHeaders:
                raise(m_config.onHTTPBeforeCommand,
                      RequestHeadersEvent{m_exchange, m_sequencer.headers()});
                commands = m_sequencer.headersEdited();
                break;
            case Command::Pipe: {
                const PipeResult result = co_await pipe(next);
                commands = m_sequencer.piped(result.moved, result.failure);
                break;
            }
            case Command::Tunnel:
                co_await tunnel();
                co_return;
            case Command::Finish:
                m_client.shutdown(tcp::socket::shutdown_send, ec);
                m_origin.close(ec);
                co_return;
            default:
                abort();
                co_return;
            }
        }
    }

    // Moves bytes both ways until both sides have closed; of an upgraded connection the
    // messages are logged when there is a handler for them, else nothing of it. The
    // system's keep-alive probes find a side that vanished without a word.
    awaitable<void> tunnel()
    {
        error_code ec;
        m_client.set_option(asio::socket_base::keep_alive(true), ec);
        m_origin.set_option(asio::socket_base::keep_alive(true), ec);
        rearmIfEarlier();
        auto self = shared_from_this();
        const bool messages = m_sequencer.upgraded() && m_config.onWebSocketMessage;
        asio::co_spawn(m_client.get_executor(), pump(self, Side::Origin, Side::Client, messages),
                       asio::detached);
        co_await pump(self, Side::Client, Side::Origin, messages);
    }

    static awaitable<void> pump(std::shared_ptr<Session> self, Side from, Side to, bool messages)
    {
        std::array<char, 64 * 1024> buffer;
        error_code ec;
        std::optional<WebSocketScanner> frames;
        const auto log = [&](const WebSocketMessage &m) {
            raise(self->m_config.onWebSocketMessage, m);
        };
        if (messages) {
            frames.emplace(from == Side::Client, BodyCapture::kLogLimit, self->m_exchange);
            frames->feed(self->m_sequencer.upgradeStart(from), log);
        }
        for (;;) {
            const std::size_t n = co_await self->readSome(from, asio::buffer(buffer), ec);
            if (ec)
                break;
            self->m_sequencer.activity();
            co_await self->writeAll(to, asio::buffer(buffer.data(), n), ec);
            if (ec) {
                self->socket(from).close(ec);
                co_return;
            }
            if (frames && !frames->broken())
                frames->feed(std::string_view(buffer.data(), n), log);
        }
        self->socket(to).shutdown(tcp::socket::shutdown_send, ec);
    }

    // The proxy's side of a decrypted CONNECT: TLS with a certificate for the host that
    // Quorvel's authority signed, offering HTTP/1.1 only. Returns an error text, empty when
    // the client took it.
    awaitable<std::string> startClientTls(const Target &target)
    {
        std::shared_ptr<asio::ssl::context> context;
        try {
            context = m_config.tls->serverContext(target.host);
        } catch (const std::exception &e) {
            co_return std::string(e.what());
        }
        m_clientContext = context;
        m_tlsGeneration = m_config.tls->generation;
        m_clientTls = std::make_unique<TlsChannel>(m_client, context->native_handle());
        error_code ec;
        co_await m_clientTls->handshake(true, ec);
        m_sequencer.activity();
        co_return ec ? "TLS with the client failed: " + ec.message() : std::string();
    }

    // Whether the origin connection kept from the last exchange may carry the next one: open,
    // and nothing arrived since (an origin that closes an idle connection sends a close_notify
    // and its FIN, which make it readable).
    bool originStillOpen()
    {
        if (!m_origin.is_open() || !m_originTls || m_originTls->hasPending())
            return false;
        char byte = 0;
        const ssize_t n = ::recv(m_origin.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    // TLS to the origin, its certificate checked against the system's store and
    // QUORVEL_CA_FILE and for the host's name. Returns an error text naming what failed.
    awaitable<std::string> startOriginTls(const Target &target)
    {
        const std::string where = target.host + ':' + std::to_string(target.port);
        if (!m_config.tls->upstreamError.empty())
            co_return m_config.tls->upstreamError;
        m_originTls =
            std::make_unique<TlsChannel>(m_origin, m_config.tls->upstream->native_handle());
        SSL *ssl = m_originTls->native();
        m_originName = where;
        m_originNote.clear();
        SSL_set_ex_data(ssl, TlsSupport::connectionSlot(), &m_originName);
        SSL_set_ex_data(ssl, TlsSupport::noteSlot(), &m_originNote);
        m_config.tls->offerSession(ssl, where);
        error_code ec;
        asio::ip::make_address(target.host, ec);
        X509_VERIFY_PARAM *check = SSL_get0_param(ssl);
        if (ec) { // a name, not an address literal
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast" // OpenSSL's macro casts to void * in C style
            SSL_set_tlsext_host_name(ssl, target.host.c_str());
#pragma GCC diagnostic pop
            X509_VERIFY_PARAM_set1_host(check, target.host.c_str(), 0);
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(check, target.host.c_str());
        }
        static const unsigned char alpn[] = "\x08http/1.1";
        SSL_set_alpn_protos(ssl, alpn, sizeof alpn - 1);
        SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
        co_await m_originTls->handshake(false, ec);
        m_sequencer.activity();
        if (!ec)
            co_return std::string();
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
            co_return "The certificate of " + where +
                " is not accepted: " + X509_verify_cert_error_string(verify) +
                (m_originNote.empty() ? std::string() : " (" + m_originNote + ")");
        co_return "TLS with " + where + " failed: " + ec.message();
    }

    tcp::socket m_client;
    tcp::socket m_origin;
    asio::steady_timer m_watchdog;
    std::chrono::steady_clock::time_point m_armedFor;
    Config &m_config;
    ExchangeSequencer m_sequencer;
    std::shared_ptr<asio::ssl::context> m_clientContext;
    std::string m_originName; // the TLS origin's "host:port", its sessions' key
    std::string m_originNote; // why its certificate's missing issuer was not found
    std::unique_ptr<TlsChannel> m_clientTls;
    std::unique_ptr<TlsChannel> m_originTls;
    int m_tlsGeneration = 0;
    std::uint64_t m_exchange = 0;
    bool m_headRaised = false;
    std::unique_ptr<char[]> m_stream;
    KernelPipe m_pipe;
};

} // namespace

struct ProxyServer::Running
{
    explicit Running(int threadCount) : io(threadCount), singleThread(threadCount == 1) {}

    struct Listener
    {
        explicit Listener(asio::io_context &io) : acceptor(io), backoff(io) {}
        tcp::acceptor acceptor;
        asio::steady_timer backoff;
    };

    Config config;
    asio::io_context io;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<std::thread> threads;
    bool singleThread;
    // A descriptor held back for the moment the process runs out of them: given up, it lets
    // the proxy take the waiting connections off the queue and answer them instead of leaving
    // every client hanging.
    std::mutex reserveMutex;
    int reserve = -1;

    void openReserve() { reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

    // Answers every client waiting on the listener with a 503, one descriptor at a time
    // through the reserve (at most kShedAtOnce, so that a flood cannot hold the thread).
    // False when not even the reserve gave a descriptor for one.
    bool shedWaiting(tcp::acceptor &acceptor)
    {
        std::lock_guard lock(reserveMutex);
        if (reserve >= 0) {
            ::close(reserve);
            reserve = -1;
        }
        bool gotOne = true;
        for (int shed = 0; shed < kShedAtOnce;) {
            const int fd =
                ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                refuse(fd);
                ++shed;
            } else if (errno != EINTR && errno != ECONNABORTED) {
                gotOne = errno == EAGAIN || errno == EWOULDBLOCK;
                break;
            }
        }
        openReserve();
        return gotOne;
    }

    // Out of descriptors, accepting pauses: the listener is only watched (waiting for it to
    // become readable takes no descriptor, where an accept that fails at once would spin).
    // Each client that comes meanwhile is answered at once; accepting resumes with the first
    // one a descriptor is free for again.
    void pause(Listener &listener)
    {
        if (!shedWaiting(listener.acceptor)) {
            // Something else took the reserve's descriptor: the listener stays readable, so
            // watching it would spin as well. Try again a little later.
            listener.backoff.expires_after(kAcceptBackoff);
            listener.backoff.async_wait([this, &listener](const error_code &waitError) {
                if (!waitError)
                    accept(listener);
            });
            return;
        }
        listener.acceptor.async_wait(tcp::acceptor::wait_read,
                                     [this, &listener](const error_code &waitError) {
                                         if (!waitError && listener.acceptor.is_open())
                                             accept(listener);
                                     });
    }

    void accept(Listener &listener)
    {
        auto onAccept = [this, &listener](const error_code &ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !listener.acceptor.is_open())
                return;
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory || ec.value() == ENFILE) {
                pause(listener);
                return;
            }
            if (!ec) {
                if (++config.sessions > config.maxSessions) {
                    --config.sessions;
                    refuse(socket.release());
                } else {
                    std::make_shared<Session>(std::move(socket), config)->start();
                }
            }
            accept(listener);
        };
        // A connection's work runs one piece at a time: on its own strand, unless there is
        // only one thread anyway.
        if (singleThread)
            listener.acceptor.async_accept(io.get_executor(), onAccept);
        else
            listener.acceptor.async_accept(asio::make_strand(io), onAccept);
    }

    ~Running()
    {
        // The workers go first, so nothing touches the listeners while they close.
        io.stop();
        for (std::thread &t : threads)
            t.join();
        error_code ignored;
        for (auto &l : listeners)
            l->acceptor.close(ignored);
        if (reserve >= 0)
            ::close(reserve);
        // Destroying the io_context now destroys every pending operation, and with them the
        // sessions and their sockets.
    }
};

ProxyServer::ProxyServer() = default;

void ProxyServer::setDecryptHttps(std::shared_ptr<proxy::CertificateAuthority> authority)
{
    m_authority = std::move(authority);
    if (m_running)
        m_running->config.tls->setAuthority(m_authority);
}

ProxyServer::~ProxyServer()
{
    // What setActive(false) does, without the starting half that may throw.
    m_running.reset();
}

void ProxyServer::addBinding(const std::string &address, std::uint16_t port)
{
    m_bindings.push_back({address, port});
}

void ProxyServer::setHostOverride(const std::string &host, const std::string &address)
{
    m_hostOverrides[lowerCase(host)] = address;
}

bool ProxyServer::Active() const
{
    return m_running != nullptr;
}

std::uint16_t ProxyServer::boundPort() const
{
    if (!m_running || m_running->config.listening.empty())
        return 0;
    return m_running->config.listening.front().port();
}

void ProxyServer::setActive(bool active)
{
    if (!active) {
        m_running.reset();
        return;
    }
    if (m_running)
        return;
    int threads = m_workerThreads;
    // Half the cores: the work is mostly the kernel's, and the browser engine of the same
    // program needs the rest. Measured on two cores, one thread served more than two.
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency() / 2));
    auto running = std::make_unique<Running>(threads);
    Config &config = running->config;
    config.settings = m_settings;
    config.hostOverrides = m_hostOverrides;
    config.onBeforeCommandHandler = OnBeforeCommandHandler;
    config.onHTTPBeforeCommand = OnHTTPBeforeCommand;
    config.onHTTPResponseHead = OnHTTPResponseHead;
    config.onHTTPDocument = OnHTTPDocument;
    config.onWebSocketMessage = OnWebSocketMessage;
    config.localAddresses = localInterfaceAddresses();
    config.tls = std::make_unique<TlsSupport>();
    config.tls->setAuthority(m_authority);
    config.tls->upstream = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    {
        error_code ignored;
        config.tls->upstream->set_default_verify_paths(ignored);
        config.tls->upstreamError = addExtraTrust(config.tls->upstream->native_handle());
        config.tls->keepOriginSessions();
        config.tls->completeIncompleteChains(config.hostOverrides);
        SSL_CTX_set_ciphersuites(config.tls->upstream->native_handle(), kTls13Suites);
    }
    config.maxSessions = m_maxSessions;
    if (config.maxSessions <= 0) {
        // An idle connection holds one descriptor, a busy one two (four with a pipe for a
        // large body). A quarter of the limit stays for busy connections and the rest of the
        // program; past it, accepting backs off and answers 503 anyway.
        rlimit limit{};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : rlim_t(1024);
        config.maxSessions = int(std::clamp<rlim_t>(soft - soft / 4, 16, 1 << 20));
    }

    std::vector<Binding> bindings = m_bindings;
    if (bindings.empty())
        bindings.push_back({"127.0.0.1", m_defaultPort});
    for (const Binding &b : bindings) {
        error_code ec;
        const auto address = asio::ip::make_address(b.address, ec);
        if (ec)
            throw ProxyServerError("Invalid listening address " + b.address + ": " + ec.message());
        auto listener = std::make_unique<Running::Listener>(running->io);
        tcp::acceptor *acceptor = &listener->acceptor;
        const tcp::endpoint endpoint(address, b.port);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec)
            acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor->bind(endpoint, ec);
        if (!ec)
            acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            throw ProxyServerError("Cannot listen on " + b.address + ':' + std::to_string(b.port) +
                                   ": " + ec.message());
        }
        config.listening.push_back(acceptor->local_endpoint());
        running->listeners.push_back(std::move(listener));
    }
    running->openReserve();
    for (auto &l : running->listeners)
        running->accept(*l);
    for (int i = 0; i < threads; ++i)
        running->threads.emplace_back([io = &running->io] { io->run(); });
    m_running = std::move(running);
}

} // namespace quorvel
