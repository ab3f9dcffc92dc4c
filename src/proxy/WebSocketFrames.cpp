/*
 * Reads the WebSocket frames of one direction as bytes arrive in arbitrary chunks and hands each
 * finished message to a sink. feed collects header bytes in m_head until the length and mask
 * fields are complete, then switches to payload mode. Payload bytes are unmasked into the current
 * message up to m_keep bytes, while size counts every byte. frameDone ends each frame: a control
 * frame is given at once, a data message only on its final fragment. All parsing state lives in
 * the scanner between calls, so a header or payload split at any point reads the same, and once
 * m_broken is set feed ignores all further bytes.
 */
#include "proxy/WebSocketFrames.h"

#include <algorithm>

namespace quorvel::proxy {

namespace {

// Opcodes 8 and above are control frames; the validity test in feed rejects those above 10
// separately.
bool isControl(int opcode)
{
    return opcode >= 8;
}

} // namespace

void WebSocketScanner::feed(std::string_view bytes, const Sink &sink)
{
    // The header is taken one byte at a time because its length is only known after the second
    // byte.
    while (!bytes.empty() && !m_broken) {
        if (!m_inPayload) {
            // The header: 2 bytes, then 2 or 8 of length and 4 of mask as they say.
            m_head += bytes.front();
            bytes.remove_prefix(1);
            const auto b0 = static_cast<unsigned char>(m_head[0]);
            if (m_head.size() < 2)
                continue;
            const auto b1 = static_cast<unsigned char>(m_head[1]);
            const unsigned len7 = b1 & 0x7F;
            // Example: a second byte of 0xFE is masked with len7 126, so the header needs 2 + 2 +
            // 4 = 8 bytes.
            const std::size_t lengthBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
            const bool masked = (b1 & 0x80) != 0;
            const std::size_t need = 2 + lengthBytes + (masked ? 4 : 0);
            if (m_head.size() < need)
                continue;
            // Extended lengths are big-endian: length bytes 0x01 0x00 give 256.
            std::uint64_t length = len7;
            if (lengthBytes) {
                length = 0;
                for (std::size_t i = 0; i < lengthBytes; ++i)
                    length = (length << 8) | static_cast<unsigned char>(m_head[2 + i]);
            }
            m_fin = (b0 & 0x80) != 0;
            m_frameOpcode = b0 & 0x0F;
            m_masked = masked;
            if (masked)
                std::copy_n(m_head.data() + 2 + lengthBytes, 4, reinterpret_cast<char *>(m_mask));
            // The mask cycles over the frame's payload from its first byte, so the position
            // restarts with each frame.
            m_maskAt = 0;
            m_head.clear();
            const bool control = isControl(m_frameOpcode);
            // A continuation without a message, a new message inside one, an unknown opcode
            // or a long control frame: not a WebSocket stream this scanner can follow.
            if ((m_frameOpcode == 0 && !m_inMessage) ||
                ((m_frameOpcode == 1 || m_frameOpcode == 2) && m_inMessage) ||
                (m_frameOpcode > 2 && !control) || m_frameOpcode > 10 ||
                (control && (length > 125 || !m_fin))) {
                m_broken = true;
                // Bytes left in this chunk are dropped, and broken() stays true from here on.
                return;
            }
            // Control frames have their own message so that a ping arriving between fragments
            // leaves the data message being joined intact; a continuation (opcode 0) keeps that
            // message's opcode, size and payload so its bytes append.
            WebSocketMessage &m = control ? m_control : m_message;
            if (control || m_frameOpcode != 0) {
                m.opcode = m_frameOpcode;
                m.size = 0;
                m.payload.clear();
                m.compressed = (b0 & 0x40) != 0;
                // The direction comes from m_message, where the constructor stored it.
                m.fromClient = m_message.fromClient;
                if (!control)
                    m_inMessage = true;
            }
            m_remaining = length;
            m_inPayload = true;
            // A frame with no payload, such as an empty ping, gets no payload bytes to end it, so
            // it ends here.
            if (length == 0)
                frameDone(sink);
            continue;
        }
        // Capped by m_remaining so that bytes of the next frame stay in `bytes` for the header
        // branch.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(m_remaining, bytes.size()));
        WebSocketMessage &m = isControl(m_frameOpcode) ? m_control : m_message;
        // m_keep bounds the whole message across fragments. Example: with keep 4, a 10-byte
        // payload in one chunk keeps 4 bytes and adds 10 to size.
        const std::size_t room = m.payload.size() < m_keep ? m_keep - m.payload.size() : 0;
        const std::size_t kept = std::min(room, n);
        const std::size_t at = m.payload.size();
        m.payload.append(bytes.substr(0, kept));
        if (m_masked) {
            for (std::size_t i = 0; i < kept; ++i)
                m.payload[at + i] = char(m.payload[at + i] ^ m_mask[(m_maskAt + i) % 4]);
        }
        // Advanced by every byte that passed, not just the kept ones, because the mask applies to
        // each payload byte in turn.
        m_maskAt += n;
        m.size += n;
        m_remaining -= n;
        bytes.remove_prefix(n);
        if (m_remaining == 0)
            frameDone(sink);
    }
}

void WebSocketScanner::frameDone(const Sink &sink)
{
    m_inPayload = false;
    if (isControl(m_frameOpcode)) {
        sink(m_control);
        return;
    }
    // A fragment without FIN gives nothing; the message waits for its continuations.
    if (m_fin) {
        m_inMessage = false;
        sink(m_message);
    }
}

} // namespace quorvel::proxy
