// What a client sends the local proxy: the request head, its target, its body framing and the
// head that would go on to the origin.
#include "proxy/ProxyProtocol.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quorvel::proxy;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto end = findHeadEnd(input);
    const std::string_view head = end ? input.substr(0, *end) : input;
    const RequestParse parsed = parseRequestHead(head);
    if (!parsed.head) {
        if (parsed.error.empty())
            __builtin_trap(); // a refusal always says why
        errorResponse(400, "Bad Request", parsed.error);
        return 0;
    }
    const RequestHead &request = *parsed.head;
    requestBodyFraming(request.headers);
    clientWantsKeepAlive(request);
    if (const auto target = parseAbsoluteHttpUri(request.target)) {
        const std::string out = originRequestHead(request, *target, request.headers);
        if (out.find("\r\n\r\n") != out.size() - 4)
            __builtin_trap(); // exactly one head, ended once
    }
    parseAuthority(request.target);
    parseResponseHead(head);
    return 0;
}
