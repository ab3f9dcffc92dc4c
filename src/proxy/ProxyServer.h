// The local HTTP proxy of the traffic log. It forwards plain HTTP requests to their origin as
// HTTP/1.0 and tunnels CONNECT, serving every connection at once on a small pool of worker
// threads. Bodies stream through; only their first bytes are kept for the log.
//
// Per exchange it raises three events, in this order, on the worker thread that serves the
// connection (never the UI thread; a handler must not wait for the UI thread):
//   OnBeforeCommandHandler  the request line as read;
//   OnHTTPBeforeCommand     the request's header lines, which the handler may change before
//                           they are forwarded (also for CONNECT);
//   OnHTTPResponseHead      (optional) the response's status line and headers as soon as
//                           they arrive, before the body;
//   OnHTTPDocument          once for a request body when there is one, then once for the
//                           response, each after the whole body has passed, or with what
//                           passed and the reason when the exchange was cut.
// The sequence itself is ExchangeSequencer's; this file only moves bytes.
// The handlers are set while the server is inactive.
#pragma once

#include "proxy/ExchangeSequencer.h"
#include "proxy/ProxyEvents.h"
#include "proxy/WebSocketFrames.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

namespace proxy {
class CertificateAuthority;
}

class ProxyServerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ProxyServer
{
public:
    static constexpr std::uint16_t kStandardPort = 8088;

    ProxyServer();
    ~ProxyServer(); // stops the server
    ProxyServer(const ProxyServer &) = delete;
    ProxyServer &operator=(const ProxyServer &) = delete;

    // The port the window binds; 8088 unless changed (0: any free port, for tests).
    std::uint16_t DefaultPort() const { return m_defaultPort; }
    void setDefaultPort(std::uint16_t port) { m_defaultPort = port; }

    struct Binding
    {
        std::string address;
        std::uint16_t port = 0;
    };
    void clearBindings() { m_bindings.clear(); }
    void addBinding(const std::string &address, std::uint16_t port);
    const std::vector<Binding> &Bindings() const { return m_bindings; }

    // Starts listening on every binding, or stops: closes the listeners and every connection
    // and waits for the worker threads. Starting throws ProxyServerError with the system's
    // own text when a binding cannot listen (a port that is taken...); nothing is left
    // listening then.
    void setActive(bool active);
    bool Active() const;
    // The port the first binding listens on while active (the chosen one for port 0).
    std::uint16_t boundPort() const;

    // A connection with no traffic in either direction for this long is closed: a client
    // that stops sending mid-request, an origin that never answers, an idle kept-alive
    // connection. Applies from the next activation, like the settings below.
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_settings.idleTimeout = timeout; }
    // A request head must be whole this long after its first byte, however it trickles.
    void setHeadTimeout(std::chrono::milliseconds timeout) { m_settings.headTimeout = timeout; }
    // Idle limit of tunnels and upgraded connections; 0 (the default): none, they last until
    // a side closes (the system's keep-alive probes find peers that vanished).
    void setTunnelIdleTimeout(std::chrono::milliseconds timeout)
    {
        m_settings.tunnelIdleTimeout = timeout;
    }
    // With an authority, CONNECT tunnels are decrypted from then on (new connections; also
    // while the server runs): the client is shown a certificate for the host signed by it, the
    // exchanges inside are logged like plain ones with their https address, and the origin is
    // spoken to over TLS, checked against the system's store and QUORVEL_CA_FILE: in HTTP/1.1
    // on one connection kept for the tunnel's exchanges while the origin allows it, and with
    // the origin's last TLS session offered again on a new one. Without an authority (the
    // default), tunnels pass untouched.
    void setDecryptHttps(std::shared_ptr<proxy::CertificateAuthority> authority);
    bool decryptsHttps() const { return m_authority != nullptr; }

    // Connections served at once; a connection beyond them gets a 503 answer. 0 (the
    // default): as many as the descriptor limit leaves room for.
    void setMaxSessions(int count) { m_maxSessions = count; }
    // Worker threads from the next activation; 0: half the machine's cores, at least one.
    void setWorkerThreads(int count) { m_workerThreads = count; }
    // Answers the name with this address instead of asking the system's resolver (tests use
    // a name for loopback that the browser engine agrees to send through a proxy).
    void setHostOverride(const std::string &host, const std::string &address);

    // Each event names its exchange (ProxyEvents.h).
    std::function<void(const proxy::RequestLineEvent &event)> OnBeforeCommandHandler;
    std::function<void(const proxy::RequestHeadersEvent &event)> OnHTTPBeforeCommand;
    std::function<void(const ProxyDocument &head)> OnHTTPResponseHead;
    std::function<void(const ProxyDocument &document)> OnHTTPDocument;
    // (optional) Each message of a WebSocket after its 101 answer, in either direction, as it
    // passes (plain, and inside decrypted tunnels), on the worker serving that direction; the
    // exchange is the 101's. Without it the upgraded connection's bytes are not looked at.
    std::function<void(const proxy::WebSocketMessage &message)> OnWebSocketMessage;

    struct Running;

private:
    std::uint16_t m_defaultPort = kStandardPort;
    std::vector<Binding> m_bindings;
    proxy::ExchangeSequencer::Settings m_settings;
    int m_workerThreads = 0;
    int m_maxSessions = 0;
    std::shared_ptr<proxy::CertificateAuthority> m_authority;
    std::map<std::string, std::string> m_hostOverrides;
    std::unique_ptr<Running> m_running;
};

} // namespace quorvel
