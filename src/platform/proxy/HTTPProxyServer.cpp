#include <utility> // before Asio: its awaitable header uses std::exchange without including it

#include "platform/proxy/HTTPProxyServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace quorvel {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using namespace proxy;

namespace {

constexpr std::size_t StreamBufferSize = 256 * 1024;
constexpr std::size_t HeadReadSize = 16 * 1024;

std::string lowerCase(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Settings and handlers as they were at activation; read-only while the server runs.
struct Config
{
    std::chrono::milliseconds idleTimeout{30000};
    std::map<std::string, std::string> hostOverrides;
    std::function<void(std::string_view)> onBeforeCommandHandler;
    std::function<void(HeaderList &)> onHTTPBeforeCommand;
    std::function<void(const ProxyDocument &)> onHTTPDocument;
    std::vector<tcp::endpoint> listening;
};

std::atomic<std::uint64_t> g_lastExchange{0};
thread_local std::uint64_t t_currentExchange = 0;

// A handler's fault must not take the connection, or the program, down with it. The handler
// learns its exchange through HTTPProxyServer::CurrentExchange().
template <typename F, typename... Args>
void raise(std::uint64_t exchange, const F &handler, Args &&...args)
{
    if (!handler)
        return;
    t_currentExchange = exchange;
    try {
        handler(std::forward<Args>(args)...);
    } catch (...) {
    }
    t_currentExchange = 0;
}

// A pipe for splice(2), made when first needed; closed with its session.
struct KernelPipe
{
    static constexpr std::size_t WantedCapacity = 1024 * 1024;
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
        int size = ::fcntl(write, F_SETPIPE_SZ, int(WantedCapacity));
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

class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, const Config &config)
        : m_client(std::move(socket)), m_origin(m_client.get_executor()),
          m_watchdog(m_client.get_executor()), m_config(config)
    {
    }

    void start()
    {
        touch();
        armWatchdog();
        asio::co_spawn(m_client.get_executor(), run(shared_from_this()), asio::detached);
    }

private:
    static awaitable<void> run(std::shared_ptr<Session> self) { co_await self->serve(); }

    void touch() { m_lastActivity = std::chrono::steady_clock::now(); }

    // Closes both sides once neither has moved for the idle timeout; the pending operations
    // then end with an error and the connection's coroutines finish. Runs on the connection's
    // executor, one piece of its work at a time.
    void armWatchdog()
    {
        const auto period = std::clamp<std::chrono::milliseconds>(m_config.idleTimeout / 4,
                                                                  std::chrono::milliseconds(10),
                                                                  std::chrono::milliseconds(1000));
        m_watchdog.expires_after(period);
        m_watchdog.async_wait([weak = weak_from_this()](const error_code &ec) {
            auto self = weak.lock();
            if (ec || !self)
                return;
            if (std::chrono::steady_clock::now() - self->m_lastActivity >=
                self->m_config.idleTimeout) {
                self->closeAll();
                return;
            }
            self->armWatchdog();
        });
    }

    void closeAll()
    {
        error_code ignored;
        m_client.close(ignored);
        m_origin.close(ignored);
    }

    template <typename Stream, typename Buffer>
    awaitable<std::size_t> readSome(Stream &s, Buffer buffer, error_code &ec)
    {
        const std::size_t n =
            co_await s.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
        touch();
        co_return n;
    }

    template <typename Stream, typename Buffers>
    awaitable<void> writeAll(Stream &s, const Buffers &buffers, error_code &ec)
    {
        co_await asio::async_write(s, buffers, asio::redirect_error(asio::use_awaitable, ec));
        touch();
    }

    awaitable<void> answer(const std::string &response)
    {
        error_code ec;
        co_await writeAll(m_client, asio::buffer(response), ec);
        m_client.shutdown(tcp::socket::shutdown_send, ec);
    }

    // Reads until `buffer` holds a complete head. 0: the peer closed before any byte;
    // npos: closed mid-head, an error, or a head over the size limit (tooLarge set).
    awaitable<std::size_t> readHead(tcp::socket &s, std::string &buffer, bool &tooLarge)
    {
        tooLarge = false;
        for (;;) {
            if (const auto end = findHeadEnd(buffer)) {
                if (*end > MaxHeadSize)
                    break;
                co_return *end;
            }
            if (buffer.size() > MaxHeadSize)
                break;
            error_code ec;
            const std::size_t n = co_await readSome(s, asio::buffer(m_headChunk), ec);
            buffer.append(m_headChunk.data(), n);
            if (ec)
                co_return buffer.empty() ? 0 : std::string::npos;
        }
        tooLarge = true;
        co_return std::string::npos;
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
            touch();
            if (ec)
                co_return "Cannot resolve " + target.host + ": " + ec.message();
            for (const auto &r : results)
                endpoints.push_back(r.endpoint());
        }
        for (const tcp::endpoint &ep : endpoints) {
            for (const tcp::endpoint &own : m_config.listening) {
                if (ep.port() == own.port() &&
                    (ep.address() == own.address() || ep.address().is_loopback() ||
                     own.address().is_unspecified()))
                    co_return "The proxy does not forward requests to itself";
            }
        }
        error_code lastError = asio::error::host_not_found;
        for (const tcp::endpoint &ep : endpoints) {
            m_origin.close(ec);
            co_await m_origin.async_connect(ep,
                                            asio::redirect_error(asio::use_awaitable, lastError));
            touch();
            if (!lastError)
                break;
        }
        if (lastError) {
            co_return "Cannot connect to " + target.host + ':' + std::to_string(target.port) +
                ": " + lastError.message();
        }
        m_origin.set_option(tcp::no_delay(true), ec);
        co_return std::string();
    }

    char *streamBuffer()
    {
        if (!m_stream)
            m_stream = std::make_unique<char[]>(StreamBufferSize);
        return m_stream.get();
    }

    // Moves `length` bytes (or everything until the peer closes, for UntilClose) from `from`
    // to `to`, starting with what `pending` already holds beyond `offset`. Returns true when
    // the whole body arrived and went on; a failed write to the other side only stops the
    // copying when `stopOnWriteError` (a vanished client must not keep us downloading).
    awaitable<bool> pipeBody(tcp::socket &from, tcp::socket &to, std::string &pending,
                             std::size_t offset, BodyFraming framing, BodyCapture &capture)
    {
        const bool untilClose = framing.kind == BodyFraming::UntilClose;
        std::uint64_t remaining = untilClose ? UINT64_MAX : framing.length;
        error_code ec;
        if (offset < pending.size()) {
            const std::size_t n =
                std::size_t(std::min<std::uint64_t>(pending.size() - offset, remaining));
            capture.feed(pending.data() + offset, n);
            co_await writeAll(to, asio::buffer(pending.data() + offset, n), ec);
            if (ec)
                co_return false;
            pending.erase(0, offset + n);
            remaining -= n;
        } else {
            pending.erase(0, offset);
        }
        char *buffer = streamBuffer();
        while (remaining > 0) {
            // Past what the log keeps, the bytes need not pass through this process at all.
            if (capture.kept().size() >= BodyCapture::LogLimit && m_pipe.open())
                co_return co_await spliceBody(from, to, remaining, untilClose, capture);
            const std::size_t want =
                std::size_t(std::min<std::uint64_t>(remaining, StreamBufferSize));
            const std::size_t n = co_await readSome(from, asio::buffer(buffer, want), ec);
            if (ec)
                co_return (untilClose && ec == asio::error::eof);
            capture.feed(buffer, n);
            co_await writeAll(to, asio::buffer(buffer, n), ec);
            if (ec)
                co_return false;
            remaining -= n;
        }
        co_return true;
    }

    // The rest of a body moved from socket to socket through a kernel pipe (splice), without
    // copying it into this process; same results as the copying loop in pipeBody.
    awaitable<bool> spliceBody(tcp::socket &from, tcp::socket &to, std::uint64_t remaining,
                               bool untilClose, BodyCapture &capture)
    {
        error_code ec;
        from.native_non_blocking(true, ec);
        if (!ec)
            to.native_non_blocking(true, ec);
        if (ec)
            co_return false;
        std::size_t inPipe = 0;
        bool ended = false;
        while (!ended || inPipe > 0) {
            if (!ended && remaining > 0 && inPipe < m_pipe.capacity) {
                const std::size_t want =
                    std::size_t(std::min<std::uint64_t>(remaining, m_pipe.capacity - inPipe));
                const ssize_t n = ::splice(from.native_handle(), nullptr, m_pipe.write, nullptr,
                                           want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n > 0) {
                    touch();
                    inPipe += std::size_t(n);
                    remaining -= std::uint64_t(n);
                    capture.count(std::size_t(n));
                    ended = remaining == 0;
                } else if (n == 0) {
                    if (!untilClose)
                        co_return false; // the body ended early
                    ended = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    co_return false;
                } else if (inPipe == 0) {
                    co_await from.async_wait(tcp::socket::wait_read,
                                             asio::redirect_error(asio::use_awaitable, ec));
                    if (ec)
                        co_return false;
                }
            } else if (!ended && remaining == 0) {
                ended = true;
            }
            if (inPipe > 0) {
                const ssize_t n = ::splice(m_pipe.read, nullptr, to.native_handle(), nullptr,
                                           inPipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (n > 0) {
                    touch();
                    inPipe -= std::size_t(n);
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    co_return false;
                } else if (n < 0) {
                    co_await to.async_wait(tcp::socket::wait_write,
                                           asio::redirect_error(asio::use_awaitable, ec));
                    if (ec)
                        co_return false;
                }
            }
        }
        co_return true;
    }

    awaitable<void> serve()
    {
        error_code ec;
        m_client.set_option(tcp::no_delay(true), ec);
        std::string buffer;
        for (;;) {
            // Some clients put an empty line between kept-alive requests.
            while (!buffer.empty() && (buffer.front() == '\r' || buffer.front() == '\n'))
                buffer.erase(0, 1);
            bool tooLarge = false;
            const std::size_t headEnd = co_await readHead(m_client, buffer, tooLarge);
            if (headEnd == 0)
                co_return;
            if (headEnd == std::string::npos) {
                if (tooLarge) {
                    const std::string reply =
                        errorResponse(400, "Bad Request", "Request head too large");
                    co_await answer(reply);
                }
                co_return;
            }
            const std::string_view head(buffer.data(), headEnd);
            const std::string_view requestLine = firstLine(head);
            m_exchange = ++g_lastExchange;
            raise(m_exchange, m_config.onBeforeCommandHandler, requestLine);
            RequestParse parsed = parseRequestHead(head);
            if (!parsed.head) {
                const std::string reply = errorResponse(400, "Bad Request", parsed.error);
                co_await answer(reply);
                co_return;
            }
            RequestHead &request = *parsed.head;
            const bool isConnect = equalsIgnoreCase(request.method, "CONNECT");
            const std::optional<Target> target =
                isConnect ? parseAuthority(request.target) : parseAbsoluteHttpUri(request.target);
            if (!target) {
                std::string text = "CONNECT needs a host and a port";
                if (!isConnect)
                    text = "Only absolute http:// addresses are forwarded: " + request.target;
                const std::string reply = errorResponse(400, "Bad Request", text);
                co_await answer(reply);
                co_return;
            }
            const std::optional<BodyFraming> requestFraming = requestBodyFraming(request.headers);
            if (!requestFraming) {
                const std::string reply =
                    errorResponse(400, "Bad Request", "Invalid Content-Length");
                co_await answer(reply);
                co_return;
            }
            HeaderList headers = request.headers;
            raise(m_exchange, m_config.onHTTPBeforeCommand, headers);
            if (requestFraming->kind == BodyFraming::Chunked) {
                // The origin is spoken to in HTTP/1.0, which has no chunked request bodies.
                const std::string reply =
                    errorResponse(411, "Length Required", "Request bodies need a Content-Length");
                co_await answer(reply);
                co_return;
            }
            const std::string failure = co_await connectOrigin(*target);
            if (!failure.empty()) {
                const std::string reply = errorResponse(502, "Bad Gateway", failure);
                co_await answer(reply);
                co_return;
            }
            if (isConnect) {
                buffer.erase(0, headEnd);
                co_await tunnel(std::move(buffer));
                co_return;
            }
            const bool keepAlive =
                co_await exchange(request, *target, headers, *requestFraming, buffer, headEnd);
            m_origin.close(ec);
            if (!keepAlive) {
                m_client.shutdown(tcp::socket::shutdown_send, ec);
                co_return;
            }
        }
    }

    // One forwarded request and its response. Returns whether the client connection stays
    // open for another request; `buffer` then holds what the client sent beyond this one.
    awaitable<bool> exchange(const RequestHead &request, const Target &target,
                             const HeaderList &headers, BodyFraming requestFraming,
                             std::string &buffer, std::size_t headEnd)
    {
        error_code ec;
        const std::string originHead = originRequestHead(request, target, headers);
        co_await writeAll(m_origin, asio::buffer(originHead), ec);
        if (ec) {
            const std::string reply =
                errorResponse(502, "Bad Gateway", "Cannot send to the origin: " + ec.message());
            co_await answer(reply);
            co_return false;
        }
        if (requestFraming.kind == BodyFraming::Length) {
            BodyCapture capture;
            if (!co_await pipeBody(m_client, m_origin, buffer, headEnd, requestFraming, capture))
                co_return false; // the client hung up mid-body, or the origin went away
            raise(m_exchange, m_config.onHTTPDocument,
                  ProxyDocument{false,
                                {},
                                headers,
                                capture.size(),
                                capture.kept(),
                                std::chrono::steady_clock::now()});
        } else {
            buffer.erase(0, headEnd);
        }

        std::string response;
        std::size_t responseEnd = 0;
        std::optional<ResponseHead> head;
        for (;;) {
            bool tooLarge = false;
            responseEnd = co_await readHead(m_origin, response, tooLarge);
            if (responseEnd == 0 || responseEnd == std::string::npos) {
                const std::string reply =
                    errorResponse(502, "Bad Gateway",
                                  tooLarge ? "The origin's response head is too large"
                                           : "The origin closed the connection without a response");
                co_await answer(reply);
                co_return false;
            }
            ResponseParse parsed =
                parseResponseHead(std::string_view(response).substr(0, responseEnd));
            if (!parsed.head) {
                const std::string reply = errorResponse(502, "Bad Gateway", parsed.error);
                co_await answer(reply);
                co_return false;
            }
            if (parsed.head->status >= 200 || parsed.head->status == 101) {
                head = std::move(parsed.head);
                break;
            }
            // An interim answer goes on to the client; the final one follows.
            co_await writeAll(m_client, asio::buffer(response.data(), responseEnd), ec);
            if (ec)
                co_return false;
            response.erase(0, responseEnd);
        }

        const auto headAt = std::chrono::steady_clock::now();
        const BodyFraming framing = responseBodyFraming(request.method, *head);
        const bool keepAlive =
            clientWantsKeepAlive(request) &&
            (framing.kind == BodyFraming::None || framing.kind == BodyFraming::Length);
        const std::string clientHead =
            clientResponseHead(std::string_view(response).substr(0, responseEnd), *head, keepAlive);
        // The head and the part of the body that came with it leave in one write: one packet
        // for a small response instead of two.
        BodyCapture capture;
        BodyFraming rest = framing;
        std::size_t firstPart = 0;
        if (framing.kind != BodyFraming::None) {
            firstPart = response.size() - responseEnd;
            if (framing.kind == BodyFraming::Length) {
                firstPart = std::size_t(std::min<std::uint64_t>(firstPart, framing.length));
                rest.length -= firstPart;
            }
            capture.feed(response.data() + responseEnd, firstPart);
        }
        const std::array<asio::const_buffer, 2> first{
            asio::buffer(clientHead), asio::buffer(response.data() + responseEnd, firstPart)};
        co_await writeAll(m_client, first, ec);
        if (ec)
            co_return false;
        const bool more = rest.kind == BodyFraming::UntilClose ||
                          (rest.kind == BodyFraming::Length && rest.length > 0);
        if (more &&
            !co_await pipeBody(m_origin, m_client, response, response.size(), rest, capture))
            co_return false;
        raise(m_exchange, m_config.onHTTPDocument,
              ProxyDocument{true, head->statusLine, head->headers, capture.size(), capture.kept(),
                            headAt});
        co_return keepAlive;
    }

    // Moves bytes both ways until both sides have closed; nothing of it is logged.
    awaitable<void> tunnel(std::string pending)
    {
        error_code ec;
        std::string reply(ConnectEstablishedReply);
        co_await writeAll(m_client, asio::buffer(reply), ec);
        if (ec)
            co_return;
        if (!pending.empty()) {
            co_await writeAll(m_origin, asio::buffer(pending), ec);
            if (ec)
                co_return;
        }
        auto self = shared_from_this();
        asio::co_spawn(m_client.get_executor(), pump(self, m_origin, m_client), asio::detached);
        co_await pump(self, m_client, m_origin);
    }

    static awaitable<void> pump(std::shared_ptr<Session> self, tcp::socket &from, tcp::socket &to)
    {
        std::array<char, 64 * 1024> buffer;
        error_code ec;
        for (;;) {
            const std::size_t n = co_await self->readSome(from, asio::buffer(buffer), ec);
            if (ec)
                break;
            co_await self->writeAll(to, asio::buffer(buffer.data(), n), ec);
            if (ec) {
                from.close(ec);
                co_return;
            }
        }
        to.shutdown(tcp::socket::shutdown_send, ec);
    }

    tcp::socket m_client;
    tcp::socket m_origin;
    asio::steady_timer m_watchdog;
    const Config &m_config;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::uint64_t m_exchange = 0;
    std::unique_ptr<char[]> m_stream;
    std::array<char, HeadReadSize> m_headChunk;
    KernelPipe m_pipe;
};

} // namespace

struct HTTPProxyServer::Running
{
    explicit Running(int threads) : io(threads), singleThread(threads == 1) {}

    Config config;
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::thread> threads;

    bool singleThread;

    void accept(tcp::acceptor &acceptor)
    {
        auto onAccept = [this, &acceptor](const error_code &ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                return;
            if (!ec)
                std::make_shared<Session>(std::move(socket), config)->start();
            accept(acceptor);
        };
        // A connection's work runs one piece at a time: on its own strand, unless there is
        // only one thread anyway.
        if (singleThread)
            acceptor.async_accept(io.get_executor(), onAccept);
        else
            acceptor.async_accept(asio::make_strand(io), onAccept);
    }

    ~Running()
    {
        // The workers go first, so nothing touches the listeners while they close.
        io.stop();
        for (std::thread &t : threads)
            t.join();
        error_code ignored;
        for (auto &a : acceptors)
            a->close(ignored);
        // Destroying the io_context now destroys every pending operation, and with them the
        // sessions and their sockets.
    }
};

HTTPProxyServer::HTTPProxyServer() = default;

std::uint64_t HTTPProxyServer::CurrentExchange()
{
    return t_currentExchange;
}

HTTPProxyServer::~HTTPProxyServer()
{
    setActive(false);
}

void HTTPProxyServer::addBinding(const std::string &address, std::uint16_t port)
{
    m_bindings.push_back({address, port});
}

void HTTPProxyServer::setHostOverride(const std::string &host, const std::string &address)
{
    m_hostOverrides[lowerCase(host)] = address;
}

bool HTTPProxyServer::Active() const
{
    return m_running != nullptr;
}

std::uint16_t HTTPProxyServer::boundPort() const
{
    if (!m_running || m_running->config.listening.empty())
        return 0;
    return m_running->config.listening.front().port();
}

void HTTPProxyServer::setActive(bool active)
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
    config.idleTimeout = m_idleTimeout;
    config.hostOverrides = m_hostOverrides;
    config.onBeforeCommandHandler = OnBeforeCommandHandler;
    config.onHTTPBeforeCommand = OnHTTPBeforeCommand;
    config.onHTTPDocument = OnHTTPDocument;

    std::vector<Binding> bindings = m_bindings;
    if (bindings.empty())
        bindings.push_back({"127.0.0.1", m_defaultPort});
    for (const Binding &b : bindings) {
        error_code ec;
        const auto address = asio::ip::make_address(b.address, ec);
        if (ec)
            throw ProxyServerError("Invalid listening address " + b.address + ": " + ec.message());
        auto acceptor = std::make_unique<tcp::acceptor>(running->io);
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
        running->acceptors.push_back(std::move(acceptor));
    }
    for (auto &a : running->acceptors)
        running->accept(*a);
    for (int i = 0; i < threads; ++i)
        running->threads.emplace_back([io = &running->io] { io->run(); });
    m_running = std::move(running);
}

} // namespace quorvel
