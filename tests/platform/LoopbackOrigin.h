// Test helpers for the proxy: a scripted origin server on 127.0.0.1 (port 0), a curl run, a
// raw client and a local TLS server. Plain POSIX sockets, one thread per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::testing {

inline void sendAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data.remove_prefix(std::size_t(n));
    }
}

// Reads until the peer closes or `timeoutMs` passes without data.
inline std::string readAll(int fd, int timeoutMs = 5000)
{
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

inline int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends raw bytes to a server and returns everything it answers until it closes.
inline std::string rawExchange(std::uint16_t port, std::string_view request, int timeoutMs = 5000)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return {};
    sendAll(fd, request);
    std::string answer = readAll(fd, timeoutMs);
    ::close(fd);
    return answer;
}

// A listening socket on 127.0.0.1 with a port of the system's choice.
inline int listenLoopback(std::uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        port = 0; // no port: the caller's connections fail instead of reaching another socket
        return fd;
    }
    ::listen(fd, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

class LoopbackOrigin
{
public:
    struct Request
    {
        std::string head; // request line and header lines, up to the blank line
        std::string body;
    };
    // Returns the whole answer, sent before the origin closes the connection; an empty
    // answer closes without a word.
    using Handler = std::function<std::string(const Request &)>;

    explicit LoopbackOrigin(Handler handler) : m_handler(std::move(handler))
    {
        m_listen = listenLoopback(m_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackOrigin()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_acceptor.join();
        for (std::thread &t : m_connections)
            t.join();
    }

    std::uint16_t port() const { return m_port; }

    std::vector<Request> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0 || m_stopping) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string data;
        char buf[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            if (headEnd == std::string::npos) {
                const std::size_t end = data.find("\r\n\r\n");
                if (end != std::string::npos) {
                    headEnd = end + 4;
                    std::string lower = data.substr(0, headEnd);
                    for (char &c : lower)
                        c = char(std::tolower(static_cast<unsigned char>(c)));
                    const std::size_t cl = lower.find("\r\ncontent-length:");
                    if (cl != std::string::npos)
                        length = std::stoul(lower.substr(cl + 17));
                }
            }
            if (headEnd != std::string::npos && data.size() >= headEnd + length)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, std::size_t(n));
        }
        if (headEnd == std::string::npos) {
            ::close(fd);
            return;
        }
        Request r{data.substr(0, headEnd), data.substr(headEnd, length)};
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(r);
        }
        sendAll(fd, m_handler(r));
        ::shutdown(fd, SHUT_WR);
        readAll(fd, 1000);
        ::close(fd);
    }

    Handler m_handler;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<Request> m_requests;
};

inline std::string httpResponse(std::string_view status, std::string_view headers,
                                std::string_view body)
{
    std::string out = "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers);
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

struct CommandResult
{
    int exitCode = -1;
    std::string output;
};

// Runs a shell command, stdout and stderr together.
inline CommandResult runCommand(const std::string &command)
{
    CommandResult r;
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// curl through the proxy; -sS keeps its own errors on the output.
inline CommandResult curlVia(std::uint16_t proxyPort, const std::string &args)
{
    return runCommand("curl -sS --max-time 20 --noproxy '' -x http://127.0.0.1:" +
                      std::to_string(proxyPort) + " " + args);
}

// openssl s_server with a fresh self-signed certificate for "localhost" in `dir`; the
// certificate file is dir + "/cert.pem", for curl's --cacert.
class TlsServer
{
public:
    explicit TlsServer(const std::string &dir) : m_dir(dir)
    {
        runCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                   "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                   dir + "/key.pem -out " + dir + "/cert.pem");
        const int probe = listenLoopback(m_port);
        ::close(probe);
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string port = std::to_string(m_port);
            const std::string cert = dir + "/cert.pem";
            const std::string key = dir + "/key.pem";
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "r", stdin);
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", port.c_str(),
                     "-cert", cert.c_str(), "-key", key.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            const int fd = connectTo(m_port);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TlsServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::uint16_t port() const { return m_port; }
    std::string certificate() const { return m_dir + "/cert.pem"; }

private:
    std::string m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace quorvel::testing
