// Byte strings for fixtures written by hand: raw bytes, UTF-16 in either byte order, and
// WebSocket frames.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvel::test {

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

inline QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray out;
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

inline QByteArray utf16le(const QString &text)
{
    return utf16(text, false);
}

inline QByteArray utf16be(const QString &text)
{
    return utf16(text, true);
}

// One WebSocket frame: its first byte (FIN, RSV and opcode), the payload, masked as a client
// sends it or not, as a server does.
inline std::string webSocketFrame(int firstByte, std::string_view payload, bool masked)
{
    std::string f(1, char(firstByte));
    const int maskBit = masked ? 0x80 : 0;
    const std::uint64_t size = payload.size();
    if (size < 126) {
        f += char(maskBit | int(size));
    } else if (size < 65536) {
        f += char(maskBit | 126);
        f += char(size >> 8);
        f += char(size & 0xFF);
    } else {
        f += char(maskBit | 127);
        for (int i = 7; i >= 0; --i)
            f += char((size >> (8 * i)) & 0xFF);
    }
    static const char key[4] = {0x12, 0x7f, 0x56, 0x00};
    if (masked)
        f.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += masked ? char(payload[i] ^ key[i % 4]) : payload[i];
    return f;
}

} // namespace quorvel::test
