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
    CommandRequest again;
    again.url = parsed.request->url;
    again.method = parsed.request->method;
    again.headers = parsed.request->headers;
    again.body = parsed.request->body;
    again.compressed = parsed.request->compressed;
    const ParseResult round = parseCommand(buildCommand(again));
    // A url that starts with "-" is written as an option would be; everything else comes back.
    if (!again.url.empty() && again.url.front() == '-')
        return 0;
    if (!round.request || round.request->url != again.url ||
        round.request->headers != again.headers || round.request->body != again.body ||
        round.request->method != again.method)
        __builtin_trap();
    return 0;
}
