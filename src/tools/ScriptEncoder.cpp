/*
 * Encodes script text into delimited blocks and decodes such blocks back out of surrounding text.
 * A block is the "#@~^" mark, an 8-character base64 length, the body, an 8-character base64
 * checksum and the "^#~@" mark. In the body, each character of a fixed set is replaced through one
 * of three tables chosen by its position (kPattern), five characters become "@" escapes, and any
 * other character passes unchanged. decodeScriptBlocks finds each block, finds its end by taking
 * the length in UTF-16 units or, failing that, in bytes of the system's ANSI code page, then
 * decodes it, checks the checksum and splices the plain text into the output. Failures throw
 * ScriptError with the block's ordinal and character offset.
 */
#include "tools/ScriptEncoder.h"

#include "common/CodePages.h"
#include "common/UnitFunctions.h"
#include "tools/ScriptFunctions.h"

#include <QByteArray>
#include <QHash>

#include <array>
#include <cstdint>
#include <optional>

namespace quorvel {

namespace {

const QString kBlockStart = QStringLiteral("#@~^");
const QString kBlockEnd = QStringLiteral("^#~@");
const QString kPadding = QStringLiteral("==");
const QString kNoEnd =
    QStringLiteral("Encoded block %1 at character %2 has no end where its length says");
const QString kBadEscape =
    QStringLiteral("Encoded block %1 at character %2 holds an unknown escape \"@%3\"");
const QString kBadChecksum =
    QStringLiteral("Encoded block %1 at character %2: the checksum does not match");
const QString kUnsupportedExtension =
    QStringLiteral("Encoding files of type \"%1\" is not supported");

constexpr qsizetype kNumberLength = 8; // six base64 characters and "=="
// A body therefore starts 12 characters after its block's start mark, and its trailer is also 12
// characters long.
constexpr qsizetype kHeaderLength = 4 + kNumberLength;
constexpr qsizetype kTrailerLength = kNumberLength + 4;

// Which of the three tables codes the n-th character of a block (n modulo 64).
constexpr std::array<std::uint8_t, 64> kPattern = {
    1, 2, 0, 1, 2, 0, 2, 0, 0, 2, 0, 2, 1, 0, 2, 0, 1, 0, 2, 0, 1, 1, 2, 0, 0, 2, 1, 0, 2, 0, 0, 2,
    1, 1, 0, 2, 0, 2, 0, 1, 0, 1, 1, 2, 0, 1, 0, 2, 1, 0, 2, 0, 1, 1, 2, 0, 0, 1, 1, 2, 0, 1, 0, 2};

// coded[k] is the row's code in table k; tables() builds both lookup directions from these rows.
struct TableRow
{
    char16_t plain;
    std::array<char16_t, 3> coded;
};

// Each plain character with its code in tables 0, 1 and 2. Each table maps the same 94 characters
// (tab, and space to DEL without "<", ">" and "@") one to one onto themselves. Scripts never
// hold DEL, so it takes the one code each table has left over and a DEL round-trips too.
constexpr TableRow kTable[] = {
    {0x09, {0x64, 0x37, 0x69}}, {0x20, {0x50, 0x7E, 0x2C}}, {0x21, {0x22, 0x5A, 0x65}},
    {0x22, {0x4A, 0x45, 0x72}}, {0x23, {0x61, 0x3A, 0x5B}}, {0x24, {0x5E, 0x79, 0x66}},
    {0x25, {0x5D, 0x59, 0x75}}, {0x26, {0x5B, 0x27, 0x4C}}, {0x27, {0x42, 0x76, 0x45}},
    {0x28, {0x60, 0x63, 0x76}}, {0x29, {0x23, 0x62, 0x2A}}, {0x2A, {0x65, 0x4D, 0x43}},
    {0x2B, {0x5F, 0x51, 0x33}}, {0x2C, {0x7E, 0x53, 0x42}}, {0x2D, {0x4F, 0x52, 0x20}},
    {0x2E, {0x52, 0x20, 0x63}}, {0x2F, {0x7A, 0x26, 0x4A}}, {0x30, {0x21, 0x54, 0x5A}},
    {0x31, {0x46, 0x71, 0x38}}, {0x32, {0x20, 0x2B, 0x79}}, {0x33, {0x26, 0x66, 0x32}},
    {0x34, {0x63, 0x2A, 0x57}}, {0x35, {0x2A, 0x58, 0x6C}}, {0x36, {0x76, 0x7F, 0x2B}},
    {0x37, {0x47, 0x7B, 0x46}}, {0x38, {0x25, 0x30, 0x52}}, {0x39, {0x2C, 0x31, 0x4F}},
    {0x3A, {0x29, 0x6C, 0x3D}}, {0x3B, {0x69, 0x49, 0x70}}, {0x3D, {0x27, 0x78, 0x7B}},
    {0x3F, {0x67, 0x5F, 0x51}}, {0x41, {0x62, 0x29, 0x7A}}, {0x42, {0x41, 0x24, 0x7E}},
    {0x43, {0x5A, 0x2F, 0x3B}}, {0x44, {0x66, 0x39, 0x47}}, {0x45, {0x32, 0x33, 0x41}},
    {0x46, {0x73, 0x6F, 0x77}}, {0x47, {0x4D, 0x21, 0x56}}, {0x48, {0x43, 0x75, 0x5F}},
    {0x49, {0x71, 0x28, 0x26}}, {0x4A, {0x39, 0x42, 0x78}}, {0x4B, {0x7C, 0x46, 0x6E}},
    {0x4C, {0x53, 0x4A, 0x64}}, {0x4D, {0x48, 0x5C, 0x74}}, {0x4E, {0x31, 0x48, 0x67}},
    {0x4F, {0x72, 0x36, 0x7D}}, {0x50, {0x6E, 0x4B, 0x68}}, {0x51, {0x70, 0x7D, 0x35}},
    {0x52, {0x49, 0x5D, 0x22}}, {0x53, {0x3F, 0x6A, 0x55}}, {0x54, {0x4B, 0x50, 0x3A}},
    {0x55, {0x6A, 0x69, 0x60}}, {0x56, {0x2E, 0x23, 0x6A}}, {0x57, {0x7F, 0x09, 0x71}},
    {0x58, {0x28, 0x70, 0x6F}}, {0x59, {0x35, 0x65, 0x49}}, {0x5A, {0x7D, 0x74, 0x5C}},
    {0x5B, {0x24, 0x2C, 0x5D}}, {0x5C, {0x2D, 0x77, 0x27}}, {0x5D, {0x54, 0x44, 0x59}},
    {0x5E, {0x37, 0x3F, 0x25}}, {0x5F, {0x7B, 0x6D, 0x7C}}, {0x60, {0x3D, 0x7C, 0x23}},
    {0x61, {0x6C, 0x43, 0x6D}}, {0x62, {0x34, 0x38, 0x28}}, {0x63, {0x6D, 0x5E, 0x31}},
    {0x64, {0x4E, 0x5B, 0x39}}, {0x65, {0x2B, 0x6E, 0x7F}}, {0x66, {0x30, 0x57, 0x36}},
    {0x67, {0x6F, 0x4C, 0x54}}, {0x68, {0x74, 0x34, 0x34}}, {0x69, {0x6B, 0x72, 0x62}},
    {0x6A, {0x4C, 0x25, 0x4E}}, {0x6B, {0x33, 0x56, 0x30}}, {0x6C, {0x56, 0x73, 0x5E}},
    {0x6D, {0x3A, 0x68, 0x73}}, {0x6E, {0x78, 0x55, 0x09}}, {0x6F, {0x57, 0x47, 0x4B}},
    {0x70, {0x77, 0x32, 0x61}}, {0x71, {0x3B, 0x35, 0x24}}, {0x72, {0x44, 0x2E, 0x4D}},
    {0x73, {0x2F, 0x64, 0x6B}}, {0x74, {0x59, 0x4F, 0x44}}, {0x75, {0x45, 0x3B, 0x21}},
    {0x76, {0x5C, 0x2D, 0x37}}, {0x77, {0x68, 0x41, 0x53}}, {0x78, {0x36, 0x61, 0x58}},
    {0x79, {0x58, 0x7A, 0x48}}, {0x7A, {0x79, 0x22, 0x2E}}, {0x7B, {0x09, 0x60, 0x50}},
    {0x7C, {0x75, 0x6B, 0x2D}}, {0x7D, {0x38, 0x4E, 0x29}}, {0x7E, {0x55, 0x3D, 0x3F}},
    {0x7F, {0x51, 0x67, 0x2F}},
};

// The arrays are indexed by a 7-bit unit. Entries for units outside the set stay 0, which the
// coders use to tell whether a unit is replaced at all.
struct Tables
{
    std::array<std::array<char16_t, 128>, 3> encode{};
    std::array<std::array<char16_t, 128>, 3> decode{};
};

const Tables &tables()
{
    // Built once on first use; C++ runs a function-local static's initializer only once, even with
    // concurrent callers.
    static const Tables t = [] {
        Tables built;
        for (const TableRow &row : kTable) {
            for (int k = 0; k < 3; ++k) {
                built.encode[k][row.plain] = row.coded[k];
                // Each table is one to one over the same set, so decode[k] inverts encode[k].
                built.decode[k][row.coded[k]] = row.plain;
            }
        }
        return built;
    }();
    return t;
}

// Any other marker, including the null QChar passed for an "@" that ends a body, yields nothing,
// and the decoder reports that as a bad escape.
std::optional<QChar> escapedChar(QChar marker)
{
    switch (marker.unicode()) {
    case u'#':
        return QChar(u'\r');
    case u'&':
        return QChar(u'\n');
    case u'!':
        return QChar(u'<');
    case u'*':
        return QChar(u'>');
    case u'$':
        return QChar(u'@');
    default:
        return std::nullopt;
    }
}

// The character after "@" that stands for `c`, or 0 when `c` is not written as an escape.
char16_t escapeMarker(QChar c)
{
    switch (c.unicode()) {
    case u'\r':
        return u'#';
    case u'\n':
        return u'&';
    case u'<':
        return u'!';
    case u'>':
        return u'*';
    case u'@':
        return u'$';
    default:
        return 0;
    }
}

// The value goes out as four little-endian bytes, and four bytes always take eight base64
// characters. Example: 1 gives bytes 01 00 00 00 and the text "AQAAAA==".
QString encodeNumber(std::uint32_t value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return QString::fromLatin1(bytes.toBase64()); // six characters and "=="
}

std::optional<std::uint32_t> decodeNumber(QStringView field)
{
    // The shape is checked before decoding so that a start mark followed by ordinary text is
    // rejected rather than partly decoded.
    if (field.size() != kNumberLength || !field.endsWith(kPadding))
        return std::nullopt;
    for (QChar c : field.first(6)) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'+' && c != u'/')
            return std::nullopt;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(field.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 4)
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(std::uint8_t(decoded.decoded.at(i))) << (8 * i);
    return value;
}

// The sum wraps modulo 2^32. Example: "ab" gives 0x61 + 0x62 = 0xC3.
std::uint32_t unitSum(const QString &text)
{
    std::uint32_t sum = 0;
    for (QChar c : text)
        sum += c.unicode();
    return sum;
}

// Pages written in a double-byte code page count the length in bytes of that code page and sum
// the bytes; blocks from such pages are read the same way.
class AnsiMeasure
{
public:
    // When the system's code page is unknown, the decoder does not try byte-counted lengths.
    AnsiMeasure() : m_codePage(systemAnsiCodePage()), m_valid(isKnownCodePage(m_codePage)) {}
    bool isValid() const { return m_valid; }

    QByteArray bytes(const QString &text) const { return encodeCodePage(text, m_codePage); }

    // The end of the body that starts at `from` and is `length` bytes long, or nothing.
    std::optional<qsizetype> bodyEnd(const QString &text, qsizetype from, std::uint32_t length)
    {
        // Example: for length 5 over "ab", a character taking two bytes and "c", the count is
        // 1+1+2+1 = 5 and the result is the index after "c". A character that steps past the
        // length, or text that ends first, leaves count != length and gives nothing.
        std::uint64_t count = 0;
        qsizetype i = from;
        while (count < length && i < text.size()) {
            const QChar first = text.at(i);
            // A high surrogate followed by another unit is measured together with that unit as one
            // character.
            const bool pair = first.isHighSurrogate() && i + 1 < text.size();
            const qsizetype n = pair ? 2 : 1;
            if (first.unicode() < 128) {
                ++count;
            } else {
                const char32_t key = pair ? QChar::surrogateToUcs4(first, text.at(i + 1))
                                          : char32_t(first.unicode());
                count += byteLength(key, text.mid(i, n));
            }
            i += n;
        }
        if (count != length)
            return std::nullopt;
        return i;
    }

private:
    // Scripts repeat their characters; each one is converted once.
    std::uint64_t byteLength(char32_t key, const QString &piece)
    {
        // The cache is keyed by code point, so each distinct non-ASCII character is converted at
        // most once per measure.
        auto it = m_lengths.constFind(key);
        if (it == m_lengths.constEnd())
            it = m_lengths.insert(key, bytes(piece).size());
        return std::uint64_t(*it);
    }

    int m_codePage;
    bool m_valid;
    QHash<char32_t, qsizetype> m_lengths;
};

bool trailerAt(const QString &text, qsizetype at)
{
    // The bounds are checked first, so only a full 12 characters at `at` can count as a trailer.
    if (at < 0 || at + kTrailerLength > text.size())
        return false;
    return decodeNumber(QStringView(text).mid(at, kNumberLength)).has_value() &&
           QStringView(text).mid(at + kNumberLength, 4) == kBlockEnd;
}

} // namespace

// step counts replaced and escaped characters but not unchanged ones, and the decoder counts the
// same way, so table positions stay aligned. The length field is the body's size in UTF-16 units
// after escaping; the checksum is the unit sum of the plain input. Example: "<a" escapes "<" to
// "@!" and codes "a" through table kPattern[1], giving a 3-unit body.
QString encodeScriptBlock(const QString &plain)
{
    const Tables &t = tables();
    // Written through a pointer: an escape takes two units, so twice the input is enough.
    QString body(plain.size() * 2, Qt::Uninitialized);
    QChar *out = body.data();
    std::size_t step = 0;
    for (QChar c : plain) {
        if (const char16_t marker = escapeMarker(c)) {
            *out++ = QChar(u'@');
            *out++ = QChar(marker);
            ++step;
        } else if (c.unicode() < 128 && t.encode[0][c.unicode()] != 0) {
            *out++ = QChar(t.encode[kPattern[step % 64]][c.unicode()]);
            ++step;
        } else {
            *out++ = c;
        }
    }
    body.truncate(out - body.constData());
    return kBlockStart + encodeNumber(std::uint32_t(body.size())) + body +
           encodeNumber(unitSum(plain)) + kBlockEnd;
}

// Text outside blocks is copied through unchanged.
QString decodeScriptBlocks(const QString &text)
{
    const Tables &t = tables();
    std::optional<AnsiMeasure> ansi;
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    int blockNumber = 0;
    while (true) {
        const qsizetype start = text.indexOf(kBlockStart, pos);
        if (start < 0)
            break;
        const auto length = decodeNumber(QStringView(text).mid(start + 4, kNumberLength));
        // A start mark without a valid number after it is kept as text and the search resumes
        // after it; it does not count as a block.
        if (!length) {
            out += QStringView(text).mid(pos, start + 4 - pos);
            pos = start + 4;
            continue;
        }
        ++blockNumber;
        const qsizetype bodyStart = start + kHeaderLength;
        bool countedInBytes = false;
        qsizetype bodyEnd = -1;
        // The length is first taken in UTF-16 units, as encodeScriptBlock writes it. Byte counting
        // is tried only when no trailer is found there, and the AnsiMeasure is created at most
        // once per call.
        if (bodyStart + qsizetype(*length) <= text.size() && trailerAt(text, bodyStart + *length)) {
            bodyEnd = bodyStart + *length;
        } else {
            if (!ansi)
                ansi.emplace();
            if (ansi->isValid()) {
                const auto end = ansi->bodyEnd(text, bodyStart, *length);
                if (end && trailerAt(text, *end)) {
                    bodyEnd = *end;
                    countedInBytes = true;
                }
            }
        }
        // blockNumber is 1 for the first valid header; start is the character offset of its mark.
        if (bodyEnd < 0)
            throw ScriptError(kNoEnd.arg(blockNumber).arg(start));

        // Every unit of the body gives at most one unit of plain text.
        QString plain(bodyEnd - bodyStart, Qt::Uninitialized);
        QChar *write = plain.data();
        const QChar *in = text.constData();
        std::size_t step = 0;
        for (qsizetype i = bodyStart; i < bodyEnd; ++i) {
            const QChar c = in[i];
            if (c == u'@') {
                // An "@" in the body's last unit has no marker and throws kBadEscape.
                const QChar marker = i + 1 < bodyEnd ? in[i + 1] : QChar();
                const auto plainChar = escapedChar(marker);
                if (!plainChar)
                    throw ScriptError(kBadEscape.arg(blockNumber).arg(start).arg(marker));
                *write++ = *plainChar;
                ++i;
                ++step;
            } else if (c.unicode() < 128 && t.decode[0][c.unicode()] != 0) {
                *write++ = QChar(t.decode[kPattern[step % 64]][c.unicode()]);
                ++step;
            } else {
                *write++ = c;
            }
        }
        plain.truncate(write - plain.constData());

        // Dereferencing is sound because trailerAt has already parsed this field.
        const std::uint32_t checksum = *decodeNumber(QStringView(text).mid(bodyEnd, kNumberLength));
        bool matches = unitSum(plain) == checksum;
        // The byte sum is tried only for blocks whose length matched in bytes, and `ansi` is
        // always set in that case.
        if (!matches && countedInBytes) {
            std::uint32_t byteSum = 0;
            for (char b : ansi->bytes(plain))
                byteSum += std::uint8_t(b);
            matches = byteSum == checksum;
        }
        if (!matches)
            throw ScriptError(kBadChecksum.arg(blockNumber).arg(start));

        // The copied span covers everything since the previous trailer, including any start marks
        // that were skipped.
        out += QStringView(text).mid(pos, start - pos);
        out += plain;
        pos = bodyEnd + kTrailerLength;
    }
    out += QStringView(text).mid(pos);
    return out;
}

// The extension is compared with its dot, ignoring case, after trimming: " .VBS " is accepted. The
// whole text becomes one block with nothing around it.
QString ScriptEncoder::EncodeScriptFile(const QString &extension, const QString &text, int flags,
                                        const QString &defaultLanguage) const
{
    Q_UNUSED(flags);
    Q_UNUSED(defaultLanguage);
    static const QStringList scriptExtensions = {QStringLiteral(".js"), QStringLiteral(".jse"),
                                                 QStringLiteral(".vbs"), QStringLiteral(".vbe")};
    if (!scriptExtensions.contains(extension.trimmed(), Qt::CaseInsensitive))
        throw ScriptError(kUnsupportedExtension.arg(extension));
    return encodeScriptBlock(text);
}

// Every block in the text is decoded, whatever the extension.
QString ScriptEncoder::DecodeScriptFile(const QString &extension, const QString &text, int flags,
                                        const QString &defaultLanguage) const
{
    Q_UNUSED(extension);
    Q_UNUSED(flags);
    Q_UNUSED(defaultLanguage);
    return decodeScriptBlocks(text);
}

} // namespace quorvel
