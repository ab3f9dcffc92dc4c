// What the proxy tells the traffic log, one typed event per step of an exchange. Each event
// carries the exchange it belongs to: every request head read gets the next number of the
// process, so the events of concurrent connections can be told apart on whatever thread they
// are handled. Plain data, the C++ standard library alone.
#pragma once

#include "proxy/ProxyProtocol.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quorvel {

// A body that has passed the proxy, with the header lines it came with. For a response the
// status line comes first; for a request body it is empty.
struct ProxyDocument
{
    bool isResponse = false;
    std::string_view statusLine;
    const proxy::HeaderList &headers;
    std::uint64_t size = 0;
    // The first bytes of the body: all of it when size < proxy::BodyCapture::kLogLimit.
    std::string_view body;
    // When the response head was read; for a request body, when the body had passed.
    std::chrono::steady_clock::time_point headAt{};
    // The status line and headers were already given out when the head arrived
    // (OnHTTPResponseHead), so a log need not show them again.
    bool headLogged = false;
    // Non-empty when the exchange was cut before the body ended: why. size and body then
    // hold what passed.
    std::string_view cut;
    std::uint64_t exchange = 0;
};

namespace proxy {

// A request line as read, the first event of an exchange.
struct RequestLineEvent
{
    std::uint64_t exchange = 0;
    std::string_view requestLine;
    // A CONNECT whose tunnel the proxy decrypts (its exchanges follow as exchanges of their
    // own).
    bool tunnelDecrypted = false;
};

// The request's header lines before they are forwarded: the handler may change them.
struct RequestHeadersEvent
{
    std::uint64_t exchange = 0;
    HeaderList &headers;
};

} // namespace proxy
} // namespace quorvel
