// Byte strings for fixtures written by hand: raw bytes and UTF-16 in either byte order.
#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>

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

} // namespace quorvel::test
