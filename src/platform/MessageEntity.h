// The entity of an HTTP message from the bytes that passed on the wire: the transfer framing
// (chunked) removed and the content codings (gzip, deflate, br) undone, so that what a person
// reads of a logged body is what the page received. Plain code over bytes; any thread.
#pragma once

#include "proxy/ProxyProtocol.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

struct MessageEntity
{
    // The entity; the wire bytes themselves when nothing was to be undone or `problem` says
    // why they could not be.
    std::string bytes;
    // Empty, or why the wire bytes are shown (UTF-8, one line).
    std::string problem;
    // Whether `bytes` differ from the wire bytes (framing removed or a coding undone).
    bool decoded = false;
};

// Whether the headers name a transfer or content coding other than identity, so that the
// entity may differ from the wire bytes.
bool messageIsEncoded(const proxy::HeaderList &headers);

// The entity of a whole body: Transfer-Encoding's codings undone in reverse order (chunked
// among them), then Content-Encoding's. An entity that would grow past `limit` bytes, an
// unknown coding, a broken or incomplete stream each leave the wire bytes with the reason.
MessageEntity messageEntity(const proxy::HeaderList &headers, std::string_view wire,
                            std::uint64_t limit);

// The same, bounded by the fetch's own body limit (QUORVEL_MAX_BODY).
MessageEntity messageEntity(const proxy::HeaderList &headers, std::string_view wire);

} // namespace quorvel
