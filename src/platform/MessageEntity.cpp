/*
 * Turns the bytes of an HTTP body as they passed on the wire back into its entity, by reading the
 * coding names from Content-Encoding and then Transfer-Encoding and undoing them from last to
 * first. Each coding is handled by one decoder (chunked framing, zlib for gzip and deflate, Brotli
 * for br), chosen by undo; each decoder returns a Step holding either the new bytes or a reason.
 * The first Step with a reason stops the chain, and the untouched wire bytes are kept with that
 * reason. Every decoder checks its output against the same byte limit.
 */
#include "platform/MessageEntity.h"

#include "common/TextRoutines.h"
#include "platform/HttpClient.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace quorvel {

namespace {

constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kContentEncoding = "Content-Encoding";
// Output grows by this much per decoder round; the buffer is then cut back to what the round
// really wrote.
constexpr std::size_t kOutStep = 64 * 1024;

// Why a body is shown as it passed; %1 names the coding or the limit.
const QString kUnknownCoding = QStringLiteral("未知的编码 %1，显示传输的原始字节");
const QString kBrokenCoding = QStringLiteral("%1 数据无法解码，显示传输的原始字节");
const QString kIncompleteCoding = QStringLiteral("%1 数据不完整，显示传输的原始字节");
const QString kBrokenChunks = QStringLiteral("分块格式有误，显示传输的原始字节");
const QString kTooLarge =
    QStringLiteral("解码后超过 %1 字节 (QUORVEL_MAX_BODY)，显示传输的原始字节");

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Strips only spaces and tabs and lower-cases only ASCII letters, so " GZip\t" becomes "gzip".
std::string lowerTrimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The codings of every line with this name, in the order they were applied; identity left out.
void appendCodings(const proxy::HeaderList &headers, std::string_view name,
                   std::vector<std::string> &codings)
{
    // Every matching line adds its items in order, so "gzip, chunked" gives "gzip" then "chunked";
    // empty items such as those from ",," or a blank value add nothing.
    for (const proxy::HeaderLine &line : headers.lines) {
        if (!proxy::equalsIgnoreCase(line.name, name))
            continue;
        std::string_view rest = line.value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string coding = lowerTrimmed(rest.substr(0, comma));
            // Parameters of a transfer coding ("chunked;x=y") do not change how it decodes.
            coding = coding.substr(0, coding.find(';'));
            coding = lowerTrimmed(coding);
            if (!coding.empty() && coding != "identity")
                codings.push_back(std::move(coding));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
}

// bytes only counts when problem is empty; every failure returns an empty bytes.
struct Step
{
    std::string bytes;
    QString problem; // empty on success
};

// Reads each size line up to its '\n', so a CR or a ";ext" after the hex digits is passed over;
// "1a\r\n" gives a 26-byte chunk.
Step dechunk(std::string_view in, std::uint64_t limit)
{
    Step s;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t eol = in.find('\n', pos);
        if (eol == std::string_view::npos)
            return {{}, kBrokenChunks};
        std::uint64_t size = 0;
        std::size_t i = pos;
        int digits = 0;
        for (; i < eol; ++i) {
            const int v = hexDigitValue(in[i]);
            if (v < 0)
                break;
            // Fifteen hex digits at most keep size below 2^60, so neither size * 16 nor the sums
            // below can overflow.
            if (++digits > 15)
                return {{}, kBrokenChunks};
            size = size * 16 + std::uint64_t(v);
        }
        if (digits == 0)
            return {{}, kBrokenChunks};
        pos = eol + 1;
        if (size == 0)
            return s; // trailer lines, if any, are headers, not entity
        // pos is at most in.size() here, because eol lies inside the input, so the subtraction
        // cannot wrap.
        if (size > in.size() - pos)
            return {{}, kIncompleteCoding.arg(QStringLiteral("chunked"))};
        if (s.bytes.size() + size > limit)
            return {{}, kTooLarge.arg(limit)};
        s.bytes.append(in.substr(pos, size));
        pos += size;
        // The chunk's own line break.
        if (pos < in.size() && in[pos] == '\r')
            ++pos;
        // A missing line break is called incomplete when the input has run out and broken when
        // some other byte stands there.
        if (pos < in.size() && in[pos] == '\n')
            ++pos;
        else
            return {{},
                    pos >= in.size() ? kIncompleteCoding.arg(QStringLiteral("chunked"))
                                     : kBrokenChunks};
    }
}

// windowBits as zlib reads them: 15 + 16 gzip, 15 zlib, -15 raw deflate. Concatenated gzip
// members are read one after the other, as gzip itself does.
std::optional<Step> inflateWith(std::string_view in, int windowBits, std::uint64_t limit,
                                const QString &name)
{
    // z_stream must start zeroed so that inflateInit2 uses the default allocator.
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        return Step{{}, kBrokenCoding.arg(name)};
    Step s;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    for (;;) {
        const std::size_t before = s.bytes.size();
        s.bytes.resize(before + kOutStep);
        z.next_out = reinterpret_cast<Bytef *>(s.bytes.data() + before);
        z.avail_out = uInt(kOutStep);
        rc = inflate(&z, Z_NO_FLUSH);
        s.bytes.resize(before + kOutStep - z.avail_out);
        // The limit is checked after each round, so the buffer may pass it by less than one step
        // before decoding stops.
        if (s.bytes.size() > limit) {
            inflateEnd(&z);
            return Step{{}, kTooLarge.arg(limit)};
        }
        // Only gzip (windowBits above 15) starts a new member when input remains after a stream
        // end; for zlib or raw deflate the bytes left over are ignored.
        if (rc == Z_STREAM_END && windowBits > 15 && z.avail_in > 0) {
            inflateReset(&z);
            continue;
        }
        if (rc == Z_STREAM_END)
            break;
        // Z_BUF_ERROR with all input used means the stream stopped before its end marker.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            inflateEnd(&z);
            return Step{{}, kIncompleteCoding.arg(name)};
        }
        if (rc != Z_OK) {
            inflateEnd(&z);
            // A "deflate" body that is raw deflate without the zlib wrapper, as some servers
            // send it, is tried again as such by the caller.
            if (rc == Z_DATA_ERROR && windowBits == 15 && z.total_out == 0)
                return std::nullopt;
            return Step{{}, kBrokenCoding.arg(name)};
        }
    }
    inflateEnd(&z);
    return s;
}

Step brotliDecode(std::string_view in, std::uint64_t limit)
{
    BrotliDecoderState *state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return {{}, kBrokenCoding.arg(QStringLiteral("br"))};
    Step s;
    std::size_t availIn = in.size();
    const auto *nextIn = reinterpret_cast<const std::uint8_t *>(in.data());
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Loops while the decoder wants more room; after the whole input is used, NEEDS_MORE_INPUT
    // means a truncated stream.
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        const std::size_t before = s.bytes.size();
        s.bytes.resize(before + kOutStep);
        std::size_t availOut = kOutStep;
        auto *nextOut = reinterpret_cast<std::uint8_t *>(s.bytes.data() + before);
        rc = BrotliDecoderDecompressStream(state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
        s.bytes.resize(before + kOutStep - availOut);
        if (s.bytes.size() > limit) {
            BrotliDecoderDestroyInstance(state);
            return {{}, kTooLarge.arg(limit)};
        }
    }
    BrotliDecoderDestroyInstance(state);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS)
        return s;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        return {{}, kIncompleteCoding.arg(QStringLiteral("br"))};
    return {{}, kBrokenCoding.arg(QStringLiteral("br"))};
}

Step undo(const std::string &coding, std::string_view in, std::uint64_t limit)
{
    const QString name = QString::fromStdString(coding);
    if (coding == "chunked")
        return dechunk(in, limit);
    // The gzip and raw deflate calls cannot take the no-value path, which needs windowBits 15, so
    // the dereference always finds a Step.
    if (coding == "gzip" || coding == "x-gzip")
        return *inflateWith(in, 15 + 16, limit, name);
    if (coding == "deflate") {
        // A zlib-wrapped body is tried first; when its header is not there, the same bytes are
        // read again as raw deflate.
        if (std::optional<Step> s = inflateWith(in, 15, limit, name))
            return std::move(*s);
        return *inflateWith(in, -15, limit, name);
    }
    if (coding == "br")
        return brotliDecode(in, limit);
    return {{}, kUnknownCoding.arg(name)};
}

std::vector<std::string> codingsOf(const proxy::HeaderList &headers)
{
    std::vector<std::string> codings;
    appendCodings(headers, kContentEncoding, codings);
    appendCodings(headers, kTransferEncoding, codings);
    // For "Content-Encoding: gzip" and "Transfer-Encoding: chunked" this gives [gzip, chunked];
    // messageEntity walks it backwards, so it removes the chunk framing before it gunzips.
    return codings; // applied first to last: content codings, then transfer codings
}

} // namespace

bool messageIsEncoded(const proxy::HeaderList &headers)
{
    return !codingsOf(headers).empty();
}

MessageEntity messageEntity(const proxy::HeaderList &headers, std::string_view wire,
                            std::uint64_t limit)
{
    const std::vector<std::string> codings = codingsOf(headers);
    MessageEntity entity;
    // With no codings the wire bytes are copied and decoded stays false.
    if (codings.empty()) {
        entity.bytes = std::string(wire);
        return entity;
    }
    std::string current(wire);
    // Each step reads the output of the step before it; the first coding applied is undone last.
    for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
        Step s = undo(*it, current, limit);
        if (!s.problem.isEmpty()) {
            // A failure at any step returns the wire bytes whole, never the bytes of the steps
            // that worked before it.
            entity.bytes = std::string(wire);
            entity.problem = utf8(s.problem);
            return entity;
        }
        current = std::move(s.bytes);
    }
    entity.bytes = std::move(current);
    entity.decoded = true;
    return entity;
}

MessageEntity messageEntity(const proxy::HeaderList &headers, std::string_view wire)
{
    // Being static, the limit is read on the first call only, and a later change to HttpClient's
    // limit is not seen here.
    static const std::uint64_t limit = std::uint64_t(HttpClient::maxBodyBytes());
    return messageEntity(headers, wire, limit);
}

} // namespace quorvel
