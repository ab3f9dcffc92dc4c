#include "common/CodePages.h"

#include "common/CodePageTable.h"
#include "common/TextRoutines.h"
#include "common/UnitFunctions.h"

#include <QFile>

#include <unicode/ucnv.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

namespace {

const char kInvalidCodePageMessage[] = "Invalid code page";
// The conversion error of a selection that is not a whole number; %1 is the selection.
const char kNotAnIntegerMessage[] = "'%1' is not a valid integer value";
const char kTooLongMessage[] = "The text is 2 GiB or longer: it cannot be decoded whole";

using Converter = IcuConverter;

Converter openConverter(int codePage)
{
    for (const std::string &name : icuConverterNames(codePage)) {
        if (Converter conv = openIcuConverter(name.c_str()))
            return conv;
    }
    return nullptr;
}

Converter openConverterOrThrow(int codePage)
{
    Converter conv = openConverter(codePage);
    if (!conv)
        throw CodePageError(kInvalidCodePageMessage);
    return conv;
}

// Opening a converter by name costs far more than converting a short text, and the traffic log
// decodes every header line it shows: each thread keeps the converters it opened, apart for
// each direction, as encoding sets its own substitutes and fallbacks.
UConverter *threadConverter(int codePage, bool encoding)
{
    struct Kept
    {
        int codePage;
        bool encoding;
        Converter converter;
    };
    constexpr std::size_t kKeptPerThread = 16;
    thread_local std::vector<Kept> kept;
    for (Kept &k : kept) {
        if (k.codePage == codePage && k.encoding == encoding) {
            ucnv_reset(k.converter.get());
            return k.converter.get();
        }
    }
    Converter converter = openConverterOrThrow(codePage);
    if (kept.size() == kKeptPerThread)
        kept.erase(kept.begin());
    kept.push_back({codePage, encoding, std::move(converter)});
    return kept.back().converter.get();
}

} // namespace

bool isKnownCodePage(int codePage)
{
    return openConverter(codePage) != nullptr;
}

int codePageOfCharset(const QString &label)
{
    static const struct
    {
        const char *label;
        int codePage;
    } named[] = {
        {"utf-8", 65001},        {"utf8", 65001},        {"unicode-1-1-utf-8", 65001},
        {"gb2312", 936},         {"gbk", 936},           {"x-gbk", 936},
        {"csgb2312", 936},       {"chinese", 936},       {"gb_2312-80", 936},
        {"gb18030", 54936},      {"big5", 950},          {"big5-hkscs", 950},
        {"cn-big5", 950},        {"x-x-big5", 950},      {"shift_jis", 932},
        {"shift-jis", 932},      {"sjis", 932},          {"x-sjis", 932},
        {"ms_kanji", 932},       {"windows-31j", 932},   {"csshiftjis", 932},
        {"euc-jp", 20932},       {"iso-2022-jp", 50220}, {"euc-kr", 949},
        {"ks_c_5601-1987", 949}, {"cseuckr", 949},       {"iso-8859-1", 1252},
        {"latin1", 1252},        {"l1", 1252},           {"us-ascii", 1252},
        {"ascii", 1252},         {"iso-8859-9", 1254},   {"latin5", 1254},
        {"iso-8859-11", 874},    {"tis-620", 874},       {"koi8-r", 20866},
        {"koi8-u", 21866},       {"utf-16", 1200},       {"utf-16le", 1200},
        {"utf-16be", 1201},
    };
    const QString l = label.trimmed().toLower();
    if (l.isEmpty())
        return 0;
    int codePage = 0;
    for (const auto &n : named) {
        if (l == QLatin1String(n.label)) {
            codePage = n.codePage;
            break;
        }
    }
    // windows-NNNN, cpNNNN, iso-8859-N.
    const auto numberAfter = [&](QLatin1String prefix) {
        bool ok = false;
        const int n = l.startsWith(prefix) ? l.mid(prefix.size()).toInt(&ok, 10) : 0;
        return ok ? n : 0;
    };
    if (codePage == 0)
        codePage = numberAfter(QLatin1String("windows-"));
    if (codePage == 0)
        codePage = numberAfter(QLatin1String("cp"));
    if (codePage == 0) {
        const int part = numberAfter(QLatin1String("iso-8859-"));
        codePage = part > 0 ? 28590 + part : 0;
    }
    return codePage > 0 && isKnownCodePage(codePage) ? codePage : 0;
}

int codePageNumberOf(const QString &selection)
{
    bool ok = false;
    const int number = selection.toInt(&ok, 10);
    if (!ok)
        throw CodePageError(QString::fromLatin1(kNotAnIntegerMessage).arg(selection).toStdString());
    return number;
}

int codePageOfSelection(const QString &selection)
{
    if (selection == kAutomaticCodePageValue)
        return systemAnsiCodePage();
    return codePageNumberOf(selection);
}

QString decodeCodePage(const QByteArray &bytes, int codePage)
{
    UConverter *const conv = threadConverter(codePage, false);
    if (bytes.isEmpty())
        return QString();
    // The converter counts in 32 bits: a bigger text is refused rather than cut.
    if (bytes.size() >= qsizetype(INT32_MAX))
        throw CodePageError(kTooLongMessage);
    // One UTF-16 unit per byte is enough for every code page but the four-byte forms; the
    // preflight answer covers those.
    QString text(bytes.size() + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        ucnv_toUChars(conv, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                      bytes.constData(), int32_t(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        text.resize(length + 1);
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(conv);
        length = ucnv_toUChars(conv, reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                               bytes.constData(), int32_t(bytes.size()), &status);
    }
    if (U_FAILURE(status))
        throw CodePageError(u_errorName(status));
    text.resize(length);
    return text;
}

QByteArray encodeCodePage(const QString &text, int codePage)
{
    UConverter *const conv = threadConverter(codePage, true);
    if (text.isEmpty())
        return QByteArray();
    // Characters the code page lacks become "?" as the system's converter writes them, with
    // its best-fit mappings where it has them.
    UErrorCode subStatus = U_ZERO_ERROR;
    ucnv_setSubstChars(conv, "?", 1, &subStatus);
    ucnv_setFallback(conv, true);
    const int32_t maxBytes = UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(conv));
    QByteArray out(maxBytes, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(conv, out.data(), int32_t(out.size()),
                                           reinterpret_cast<const UChar *>(text.constData()),
                                           int32_t(text.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        throw CodePageError(u_errorName(status));
    out.resize(length);
    return out;
}

qsizetype byteOrderMarkLength(const QByteArray &bytes, int codePage)
{
    const auto startsWith = [&bytes](std::initializer_list<unsigned char> mark) {
        if (bytes.size() < qsizetype(mark.size()))
            return false;
        qsizetype i = 0;
        for (unsigned char b : mark)
            if (static_cast<unsigned char>(bytes[i++]) != b)
                return false;
        return true;
    };
    switch (codePage) {
    case 65001:
        return startsWith({0xEF, 0xBB, 0xBF}) ? 3 : 0;
    case 1200:
        return startsWith({0xFF, 0xFE}) ? 2 : 0;
    case 1201:
        return startsWith({0xFE, 0xFF}) ? 2 : 0;
    case 12000:
        return startsWith({0xFF, 0xFE, 0x00, 0x00}) ? 4 : 0;
    case 12001:
        return startsWith({0x00, 0x00, 0xFE, 0xFF}) ? 4 : 0;
    default:
        return 0;
    }
}

QString decodeBySelection(const QByteArray &bytes, const QString &selection)
{
    if (selection != kAutomaticCodePageValue)
        return decodeCodePage(bytes, codePageNumberOf(selection));
    for (const int codePage : {1200, 1201, 65001}) {
        if (const qsizetype mark = byteOrderMarkLength(bytes, codePage))
            return decodeCodePage(bytes.mid(mark), codePage);
    }
    return decodeCodePage(bytes, systemAnsiCodePage());
}

QString textForMemo(const QString &decoded)
{
    QString out;
    out.reserve(decoded.size());
    const qsizetype n = decoded.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = decoded[i];
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < n && decoded[i + 1] == u'\n')
                ++i;
        } else if (c == u'\0') {
            out += QChar(0x2400);
        } else {
            out += c;
        }
    }
    return out;
}

QList<CodePageItem> parseCodePageList(const QByteArray &fileBytes)
{
    QList<CodePageItem> items;
    QString text;
    try {
        text = decodeBySelection(fileBytes, kAutomaticCodePageValue);
    } catch (const CodePageError &) {
        return items; // an unknown system code page reads as an unreadable file: silent
    }
    for (const QString &line : splitTextLines(text)) {
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            continue;
        const QStringView view(line);
        CodePageItem item{trimBlanksAndControls(view.mid(tab + 1)),
                          trimBlanksAndControls(view.left(tab))};
        if (!item.caption.isEmpty() && !item.value.isEmpty())
            items.append(item);
    }
    return items;
}

QList<CodePageItem> readCodePageList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseCodePageList(file.readAll());
}

} // namespace quorvel
