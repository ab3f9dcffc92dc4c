// Compressed bodies for servers that tests and benchmarks start.
#pragma once

#include <QByteArray>

#include <zlib.h>

namespace quorvel::test {

// windowBits 31: gzip, 15: zlib, -15: raw deflate.
inline QByteArray deflateBytes(const QByteArray &data, int windowBits, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

} // namespace quorvel::test
