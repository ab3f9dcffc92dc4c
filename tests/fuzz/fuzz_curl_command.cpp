// Pasted curl commands: any text is read without a fault, and what is taken from it survives
// being written out as a command and read again.
#include "common/CurlCommand.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel::curl;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ParseResult parsed = parseCommand(text);
    if (!parsed.request)
        return 0;
    // As the copy writes commands: the fields it sets too.
    CommandRequest again;
    again.url = parsed.request->url;
    again.method = parsed.request->method;
    again.headers = parsed.request->headers;
    again.body = parsed.request->body;
    again.compressed = parsed.request->compressed;
    again.followRedirects = parsed.request->followRedirects;
    again.http11 = parsed.request->http11;
    const ParseResult round = parseCommand(buildCommand(again));
    if (!round.request || round.request->url != again.url ||
        round.request->headers != again.headers || round.request->body != again.body ||
        round.request->method != again.method || round.request->compressed != again.compressed ||
        round.request->followRedirects != again.followRedirects ||
        round.request->http11 != again.http11)
        __builtin_trap();
    return 0;
}
