// The entity of a logged body: chunk framing removed and content codings undone, or the wire
// bytes with the reason when that cannot be done.
#include "platform/MessageEntity.h"

#include "../Deflate.h"

#include <brotli/encode.h>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

std::string bytes(const QByteArray &b)
{
    return b.toStdString();
}

// The window-bits argument follows zlib's convention, as the case names below show: 31 writes a
// gzip wrapper, 15 a zlib wrapper and -15 raw deflate. The 6 and 9 are compression levels. Two
// gzip results joined back to back give the two-member body used below.
std::string gzip(const std::string &s)
{
    return bytes(test::deflateBytes(QByteArray::fromStdString(s), 31, 6));
}

std::string brotli(const std::string &s)
{
    // The buffer is sized to the encoder's worst-case bound plus a margin. The encoder writes the
    // real compressed length back into size, and the resize trims the string to that length.
    std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          s.size(), reinterpret_cast<const std::uint8_t *>(s.data()), &size,
                          reinterpret_cast<std::uint8_t *>(out.data()));
    out.resize(size);
    return out;
}

std::string chunked(const std::string &s, std::size_t piece)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += piece) {
        const std::string part = s.substr(i, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx", part.size());
        out += std::string(size) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

proxy::HeaderList headers(std::initializer_list<proxy::HeaderLine> lines)
{
    proxy::HeaderList h;
    h.lines = lines;
    return h;
}

} // namespace

TEST(MessageEntityTest, FramingAndCodingsAreUndoneOrTheWireBytesStayWithTheReason)
{
    // The text mixes multi-byte UTF-8, an embedded CRLF and a long run of one byte, so chunk cuts
    // fall inside pieces and compression has something to shrink. It is 22 + 3000 + 3 = 3025
    // bytes.
    const std::string text = "数量两件 {\"a\":1}\r\n" + std::string(3000, 'x') + "end";
    const std::string twoMembers = gzip("first ") + gzip("second");
    // Each case pairs the headers and wire bytes with the expected entity. problem holds only a
    // substring the reason must contain, so the wording can change around it.
    struct Case
    {
        const char *name;
        proxy::HeaderList headers;
        std::string wire;
        std::string entity;  // expected bytes
        const char *problem; // a part of the reason, nullptr: none
    } cases[] = {
        {"identity", headers({{"Content-Encoding", "identity"}}), text, text, nullptr},
        {"none", headers({}), text, text, nullptr},
        {"chunked", headers({{"Transfer-Encoding", "chunked"}}), chunked(text, 700), text, nullptr},
        {"chunk extensions, trailer, LF only", headers({{"transfer-encoding", "Chunked"}}),
         "5;ext=1\nhello\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", "helloabc", nullptr},
        {"gzip", headers({{"Content-Encoding", "gzip"}}), gzip(text), text, nullptr},
        {"x-gzip, two members", headers({{"Content-Encoding", "x-gzip"}}), twoMembers,
         "first second", nullptr},
        {"deflate (zlib)", headers({{"Content-Encoding", "deflate"}}),
         bytes(test::deflateBytes(QByteArray::fromStdString(text), 15, 9)), text, nullptr},
        {"deflate (raw)", headers({{"Content-Encoding", "deflate"}}),
         bytes(test::deflateBytes(QByteArray::fromStdString(text), -15, 9)), text, nullptr},
        {"br", headers({{"Content-Encoding", "br"}}), brotli(text), text, nullptr},
        {"gzip, then chunked",
         headers({{"Content-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}),
         chunked(gzip(text), 100), text, nullptr},
        {"gzip then br, two lines",
         headers({{"Content-Encoding", "gzip"}, {"Content-Encoding", "br"}}), brotli(gzip(text)),
         text, nullptr},
        {"unknown coding", headers({{"Content-Encoding", "zstd"}}), "\x28\xb5\x2f\xfd",
         "\x28\xb5\x2f\xfd", "zstd"},
        {"broken gzip", headers({{"Content-Encoding", "gzip"}}), "\x1f\x8b not gzip at all",
         "\x1f\x8b not gzip at all", "gzip"},
        {"truncated gzip", headers({{"Content-Encoding", "gzip"}}), gzip(text).substr(0, 20),
         gzip(text).substr(0, 20), "gzip"},
        {"truncated br", headers({{"Content-Encoding", "br"}}), brotli(text).substr(0, 10),
         brotli(text).substr(0, 10), "br"},
        {"broken chunk size", headers({{"Transfer-Encoding", "chunked"}}), "zz\r\nabc\r\n0\r\n\r\n",
         "zz\r\nabc\r\n0\r\n\r\n", "分块"},
        {"chunk cut short", headers({{"Transfer-Encoding", "chunked"}}), "a\r\nabc", "a\r\nabc",
         "chunked"},
    };
    for (const Case &c : cases) {
        // A 1 MiB limit is far above every entity in the table, so no case here reaches it.
        const MessageEntity e = messageEntity(c.headers, c.wire, 1 << 20);
        EXPECT_EQ(e.bytes, c.entity) << c.name;
        if (c.problem) {
            EXPECT_NE(e.problem.find(c.problem), std::string::npos) << c.name << ": " << e.problem;
            EXPECT_FALSE(e.decoded) << c.name;
        } else {
            EXPECT_EQ(e.problem, "") << c.name;
            // Without a problem, decoded must follow from the case itself: set when framing or a
            // coding changed the bytes, or when messageIsEncoded reports the headers as coded.
            EXPECT_EQ(e.decoded, c.wire != c.entity || messageIsEncoded(c.headers)) << c.name;
        }
        // The reason is one line in every case, failures included.
        EXPECT_EQ(e.problem.find('\n'), std::string::npos) << c.name;
    }
}

// A small body that inflates past the limit stops at the limit, not at the memory's end.
TEST(MessageEntityTest, AnEntityPastTheLimitKeepsTheWireBytes)
{
    // 4 MiB of a single byte compresses to a small wire body. This way the entity limit, not the
    // wire size, is what stops the decoding.
    const std::string big(4 << 20, 'z');
    for (const char *coding : {"gzip", "br"}) {
        const std::string wire = std::string(coding) == "gzip" ? gzip(big) : brotli(big);
        const proxy::HeaderList h = headers({{"Content-Encoding", coding}});
        // A limit equal to the entity size still decodes, so the bound is inclusive. One byte less
        // fails, keeps the wire bytes and names QUORVEL_MAX_BODY in the reason.
        const MessageEntity below = messageEntity(h, wire, big.size());
        EXPECT_EQ(below.bytes.size(), big.size()) << coding;
        const MessageEntity past = messageEntity(h, wire, big.size() - 1);
        EXPECT_EQ(past.bytes, wire) << coding;
        EXPECT_NE(past.problem.find("QUORVEL_MAX_BODY"), std::string::npos) << coding;
    }
    // Chunk framing alone is held to the limit as well: 64 KiB pieces of the same body against a
    // 1000-byte limit.
    const MessageEntity chunks =
        messageEntity(headers({{"Transfer-Encoding", "chunked"}}), chunked(big, 1 << 16), 1000);
    EXPECT_NE(chunks.problem.find("QUORVEL_MAX_BODY"), std::string::npos);
}
