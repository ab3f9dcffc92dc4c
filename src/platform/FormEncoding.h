// The engine's application/x-www-form-urlencoded byte serialisation, shared by the form-post
// capture and the launcher that re-posts a body.
#pragma once

#include <QByteArray>

namespace quorvel {

// Appends `bytes` as a form-urlencoded name or value: alphanumerics and "*-._" as they are,
// a blank as "+", every other byte as "%XX" with upper-case hex.
inline void appendFormUrlEncoded(QByteArray &out, const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

} // namespace quorvel
