// One exchange of the log window's run (a GET through the proxy for nginx's 600-byte file) as
// the traffic log's handlers put it into a record: the request line, the request's headers,
// and the response with its headers and body. For the benchmarks that fill a record.
#pragma once

#include "monitor/TrafficRecord.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace quorvel::bench {

inline proxy::HeaderList
headerList(std::initializer_list<std::pair<const char *, const char *>> lines)
{
    proxy::HeaderList list;
    for (const auto &[name, value] : lines)
        list.lines.push_back({name, value});
    return list;
}

struct SampleExchange
{
    proxy::HeaderList request;
    proxy::HeaderList response;
    std::string body = std::string(600, 'x');

    // Adds exchange `number`, begun at `atMs`, its address ending in "?n=" and the number.
    void addTo(TrafficRecord &record, std::uint64_t number, double atMs) const
    {
        TrafficEvent e;
        e.exchange = number;
        e.atMs = atMs;
        e.kind = TrafficEventKind::RequestLine;
        e.line = "GET http://127.0.0.1:18180/small.html?n=" + std::to_string(number) + " HTTP/1.1";
        record.add(e);
        e.kind = TrafficEventKind::RequestHeaders;
        e.line.clear();
        e.headers = request;
        record.add(e);
        e.kind = TrafficEventKind::Response;
        e.atMs = atMs + 1.5;
        e.headAtMs = atMs + 1.0;
        e.line = "HTTP/1.1 200 OK";
        e.headers = response;
        e.bodySize = body.size();
        e.body = body;
        record.add(e);
    }
};

} // namespace quorvel::bench
