// The messages of a WebSocket connection as they pass the proxy, read from the frames of one
// direction without changing a byte: frames are unmasked, fragments joined, control frames
// (close, ping, pong) given as messages of their own. Only a message's first bytes are kept,
// as for bodies, so memory stays bounded whatever the peers send. Plain code, no sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::proxy {

struct WebSocketMessage
{
    bool fromClient = false;
    int opcode = 0;             // 1 text, 2 binary, 8 close, 9 ping, 10 pong
    std::uint64_t size = 0;     // the whole payload's size
    std::string payload;        // its first bytes: all of it when size < the log limit
    bool compressed = false;    // permessage-deflate (RSV1): the payload as it passed
    std::uint64_t exchange = 0; // the exchange whose 101 answer upgraded the connection
};

class WebSocketScanner
{
public:
    using Sink = std::function<void(const WebSocketMessage &)>;

    // Each message given to the sink names `exchange`.
    WebSocketScanner(bool fromClient, std::size_t keep, std::uint64_t exchange = 0) : m_keep(keep)
    {
        m_message.fromClient = fromClient;
        m_message.exchange = exchange;
        m_control.exchange = exchange;
    }

    // Bytes of this direction as they pass; each message that ends among them goes to sink.
    // After bytes that are not WebSocket frames the scanner gives nothing more.
    void feed(std::string_view bytes, const Sink &sink);
    bool broken() const { return m_broken; }

private:
    void frameDone(const Sink &sink);

    const std::size_t m_keep;
    std::string m_head; // the frame's header while it arrives
    std::uint64_t m_remaining = 0;
    bool m_inPayload = false;
    bool m_fin = false;
    bool m_masked = false;
    unsigned char m_mask[4] = {};
    std::uint64_t m_maskAt = 0;
    int m_frameOpcode = 0;
    bool m_broken = false;
    WebSocketMessage m_message; // a data message being joined
    WebSocketMessage m_control; // a control frame
    bool m_inMessage = false;
};

} // namespace quorvel::proxy
