// The proxy's hand-written head parser against Boost.Beast's HTTP parser, on the heads a
// browser and a web server send. Both produce what the proxy needs of a head: the start line's
// parts and the header lines in their order and spelling. Prints nanoseconds per head (the
// median of ROUNDS rounds) for each, and checks that both read the same lines.
#include "proxy/ProxyProtocol.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace http = boost::beast::http;
using namespace quorvel::proxy;

namespace {

const std::string kRequestText =
    "GET http://www.example.test/static/js/app.4f3c2a.js?v=20260101 HTTP/1.1\r\n"
    "Host: www.example.test\r\n"
    "Proxy-Connection: keep-alive\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "QtWebEngine/6.4.2 Chrome/102.0.5005.177 Safari/537.36\r\n"
    "Accept: */*\r\n"
    "Referer: http://www.example.test/news/2026/12/index.html\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8\r\n"
    "Cookie: session=8f14e45fceea167a5a36dedd4bea2543; theme=dark; _ga=GA1.2.1234567890\r\n"
    "If-None-Match: \"5f3c-1a2b3c4d\"\r\n"
    "If-Modified-Since: Sat, 12 Dec 2026 08:00:00 GMT\r\n"
    "\r\n";

const std::string kResponseText = "HTTP/1.1 200 OK\r\n"
                                  "Server: nginx/1.22.1\r\n"
                                  "Date: Sun, 13 Dec 2026 08:00:00 GMT\r\n"
                                  "Content-Type: application/javascript; charset=utf-8\r\n"
                                  "Content-Length: 48213\r\n"
                                  "Last-Modified: Sat, 12 Dec 2026 08:00:00 GMT\r\n"
                                  "Connection: keep-alive\r\n"
                                  "ETag: \"5f3c-1a2b3c4d\"\r\n"
                                  "Cache-Control: max-age=3600\r\n"
                                  "Accept-Ranges: bytes\r\n"
                                  "\r\n";

// Beast's request head as the proxy needs it.
bool beastRequest(const std::string &text, RequestHead &out)
{
    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    parser.skip(true); // the body is not Beast's business here; the proxy streams it
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(text), ec);
    if (ec || !parser.is_header_done())
        return false;
    const auto &m = parser.get();
    out.method = std::string(m.method_string());
    out.target = std::string(m.target());
    out.versionMinor = m.version() % 10;
    out.headers.lines.clear();
    for (const auto &f : m)
        out.headers.lines.push_back({std::string(f.name_string()), std::string(f.value())});
    return true;
}

bool beastResponse(const std::string &text, ResponseHead &out)
{
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(text), ec);
    if (ec || !parser.is_header_done())
        return false;
    const auto &m = parser.get();
    out.status = int(m.result_int());
    out.reason = std::string(m.reason());
    out.versionMinor = m.version() % 10;
    out.headers.lines.clear();
    for (const auto &f : m)
        out.headers.lines.push_back({std::string(f.name_string()), std::string(f.value())});
    return true;
}

template <typename F> double nanosPerCall(int rounds, int calls, F &&f)
{
    std::vector<double> results;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            f();
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        results.push_back(took.count() / calls);
    }
    std::sort(results.begin(), results.end());
    return results[results.size() / 2];
}

} // namespace

int main()
{
    const int rounds = std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 5;
    constexpr int kCalls = 200000;

    RequestHead viaBeast;
    ResponseHead responseViaBeast;
    const RequestParse hand = parseRequestHead(kRequestText);
    const ResponseParse handResponse = parseResponseHead(kResponseText);
    if (!hand.head || !handResponse.head || !beastRequest(kRequestText, viaBeast) ||
        !beastResponse(kResponseText, responseViaBeast) ||
        viaBeast.headers.serialize() != hand.head->headers.serialize() ||
        responseViaBeast.headers.serialize() != handResponse.head->headers.serialize()) {
        std::fprintf(stderr, "the two parsers disagree\n");
        return 1;
    }

    std::size_t sink = 0;
    const double handRequestNs = nanosPerCall(rounds, kCalls, [&] {
        const RequestParse p = parseRequestHead(kRequestText);
        sink += p.head->headers.lines.size();
    });
    const double beastRequestNs = nanosPerCall(rounds, kCalls, [&] {
        RequestHead h;
        beastRequest(kRequestText, h);
        sink += h.headers.lines.size();
    });
    const double handResponseNs = nanosPerCall(rounds, kCalls, [&] {
        const ResponseParse p = parseResponseHead(kResponseText);
        sink += p.head->headers.lines.size();
    });
    const double beastResponseNs = nanosPerCall(rounds, kCalls, [&] {
        ResponseHead h;
        beastResponse(kResponseText, h);
        sink += h.headers.lines.size();
    });
    std::printf("head                 bytes  hand_ns  beast_ns  beast/hand\n");
    std::printf("request (browser)    %5zu  %7.0f  %8.0f  %10.2f\n", kRequestText.size(),
                handRequestNs, beastRequestNs, beastRequestNs / handRequestNs);
    std::printf("response (nginx)     %5zu  %7.0f  %8.0f  %10.2f\n", kResponseText.size(),
                handResponseNs, beastResponseNs, beastResponseNs / handResponseNs);
    return sink == 0 ? 1 : 0;
}
