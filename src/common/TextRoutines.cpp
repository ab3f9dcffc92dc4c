/*
 * Implements the shared text routines: trimming of characters up to U+0020, percent-encoding and
 * form-urlencoding of bytes, rewriting every line break as CR LF, splitting text into lines, and
 * opening ICU converters. The helpers in the anonymous namespace let one template serve both
 * QString and QByteArray output, since the appending and the reading of a unit are overloaded per
 * type. Nothing keeps state between calls; an opened converter lives in its holder, which closes
 * it through ucnv_close.
 */
#include "common/TextRoutines.h"

#include <unicode/ucnv.h>

namespace quorvel {

namespace {

// Indexed by a nibble from 0 to 15, so the byte 0xA7 gives "A" and then "7".
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAsciiAlphanumeric(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void appendUnit(QString &out, char c)
{
    out += QLatin1Char(c);
}

void appendUnit(QByteArray &out, char c)
{
    out += c;
}

char16_t unitOf(QChar c)
{
    return c.unicode();
}

char16_t unitOf(char c)
{
    // Goes through unsigned char so a byte gives a unit from 0 to 255, which the template compares
    // with CR and LF exactly as it compares a QChar.
    return static_cast<unsigned char>(c);
}

template <class Out>
void appendFormUrlEncodedTo(Out &out, QByteArrayView bytes, QByteArrayView kept)
{
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The keep test comes before the blank rule, so a blank listed in `kept` stays a blank
        // instead of becoming "+".
        if (isAsciiAlphanumeric(c) || kept.contains(ch))
            appendUnit(out, ch);
        else if (c == ' ')
            appendUnit(out, '+');
        else
            appendPercentByte(out, c);
    }
}

// CR LF, a lone CR and a lone LF all become CR LF.
template <class Out, class In> Out withCrLf(In in, const Out &crLf)
{
    Out out;
    // The extra sixteenth is room for lone CRs and LFs, each of which grows by one unit.
    out.reserve(in.size() + in.size() / 16);
    const qsizetype n = in.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = unitOf(in[i]);
        if (c != u'\r' && c != u'\n')
            continue;
        out.append(in.sliced(start, i - start));
        out.append(crLf);
        // A CR directly followed by LF counts as one break: "a\rb\n" gives "a\r\nb\r\n", while
        // "a\r\nb" comes out unchanged.
        if (c == u'\r' && i + 1 < n && unitOf(in[i + 1]) == u'\n')
            ++i;
        start = i + 1;
    }
    out.append(in.sliced(start));
    return out;
}

} // namespace

QString trimBlanksAndControls(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

QString trimBlanksAndControls(const QString &text)
{
    // Returns the same QString, shared rather than copied, when neither end needs dropping; an
    // empty text comes back as it is.
    if (text.isEmpty() || (!isBlankOrControl(text.front()) && !isBlankOrControl(text.back())))
        return text;
    return trimBlanksAndControls(QStringView(text));
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendPercentByte(QString &out, unsigned char byte)
{
    // The high nibble comes first: the byte 0x2F gives "%2F".
    const QChar unit[3] = {u'%', QLatin1Char(kHexDigits[byte >> 4]),
                           QLatin1Char(kHexDigits[byte & 0xF])};
    out.append(unit, 3);
}

void appendPercentByte(QByteArray &out, unsigned char byte)
{
    const char unit[3] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    out.append(unit, 3);
}

void appendPercentByte(std::string &out, unsigned char byte)
{
    const char unit[3] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    out.append(unit, 3);
}

void appendFormUrlEncoded(QByteArray &out, QByteArrayView bytes, QByteArrayView alsoKept)
{
    out.reserve(out.size() + bytes.size());
    appendFormUrlEncodedTo(out, bytes, alsoKept);
}

void appendFormUrlEncoded(QString &out, QByteArrayView bytes, QByteArrayView alsoKept)
{
    // Three units per byte is the "%XX" worst case; the byte form reserves only one per byte.
    out.reserve(out.size() + bytes.size() * 3);
    appendFormUrlEncodedTo(out, bytes, alsoKept);
}

QString withCrLfLineBreaks(QStringView text)
{
    return withCrLf(text, QString(QStringLiteral("\r\n")));
}

QByteArray withCrLfLineBreaks(QByteArrayView bytes)
{
    return withCrLf(bytes, QByteArray("\r\n"));
}

QStringList splitTextLines(QStringView text)
{
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        qsizetype end = start;
        while (end < n && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        lines.append(text.mid(start, end - start).toString());
        // "a\n\nb" gives "a", "" and "b"; after a final break `start` reaches n, so no empty last
        // line is added.
        if (end < n && text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

void IcuConverterCloser::operator()(UConverter *converter) const
{
    ucnv_close(converter);
}

IcuConverter openIcuConverter(const char *name, bool refuseAmbiguous)
{
    UErrorCode status = U_ZERO_ERROR;
    IcuConverter converter(ucnv_open(name, &status));
    // An ambiguous alias is only a warning, which U_FAILURE does not catch; returning an empty
    // holder lets `converter` close the opened converter.
    if (U_FAILURE(status) || (refuseAmbiguous && status == U_AMBIGUOUS_ALIAS_WARNING))
        return {};
    return converter;
}

} // namespace quorvel
