#include "platform/CodePage.h"

#include "platform/BrowserControl.h"

#include <unicode/ucnv.h>

#include <memory>

namespace quorvel {

namespace {

struct ConverterCloser
{
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Code pages whose ICU name is not simply "windows-N" or "cpN".
const char *specialName(int codePage)
{
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 1200:
        return "UTF-16LE";
    case 1201:
        return "UTF-16BE";
    case 12000:
        return "UTF-32LE";
    case 12001:
        return "UTF-32BE";
    case 20127:
        return "US-ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 20932:
        return "EUC-JP";
    case 20936:
        return "GB2312";
    case 50220:
    case 50221:
    case 50222:
        return "ISO-2022-JP";
    case 50225:
        return "ISO-2022-KR";
    case 51932:
        return "EUC-JP";
    case 51936:
        return "GB2312";
    case 51949:
        return "EUC-KR";
    case 52936:
        return "HZ";
    case 54936:
        return "GB18030";
    case 936:
        return "windows-936-2000";
    case 950:
        return "windows-950-2000";
    case 932:
        return "windows-932";
    case 949:
        return "windows-949-2000";
    default:
        break;
    }
    if (codePage >= 28591 && codePage <= 28606)
        return nullptr; // iso-8859-N below
    return nullptr;
}

Converter openConverter(int codePage)
{
    UErrorCode status = U_ZERO_ERROR;
    if (const char *name = specialName(codePage)) {
        Converter c(ucnv_open(name, &status));
        if (U_SUCCESS(status))
            return c;
    }
    QList<QByteArray> names;
    if (codePage >= 28591 && codePage <= 28606)
        names << "ISO-8859-" + QByteArray::number(codePage - 28590);
    names << "windows-" + QByteArray::number(codePage) << "cp" + QByteArray::number(codePage)
          << "ibm-" + QByteArray::number(codePage);
    for (const QByteArray &name : names) {
        status = U_ZERO_ERROR;
        Converter c(ucnv_open(name.constData(), &status));
        // ICU answers an unknown name with its default converter and a warning; take only
        // exact matches.
        if (U_SUCCESS(status) && status != U_AMBIGUOUS_ALIAS_WARNING && c)
            return c;
    }
    return {};
}

} // namespace

bool isSupportedCodePage(int codePage)
{
    return codePage > 0 && openConverter(codePage) != nullptr;
}

QByteArray encodeInCodePage(const QString &text, int codePage)
{
    Converter c = codePage > 0 ? openConverter(codePage) : Converter();
    if (!c)
        throw BrowserError("unsupported code page " + std::to_string(codePage));
    UErrorCode status = U_ZERO_ERROR;
    const auto *src = reinterpret_cast<const UChar *>(text.utf16());
    const int32_t srcLen = int32_t(text.size());
    QByteArray out;
    out.resize(qsizetype(UCNV_GET_MAX_BYTES_FOR_STRING(srcLen, ucnv_getMaxCharSize(c.get()))));
    // The UTF-16 and UTF-32 converters of ICU write a byte-order mark only for the unmarked
    // "UTF-16"/"UTF-32" names; the LE/BE names used here write none.
    const int32_t n =
        ucnv_fromUChars(c.get(), out.data(), int32_t(out.size()), src, srcLen, &status);
    if (U_FAILURE(status))
        throw BrowserError(std::string("text could not be encoded: ") + u_errorName(status));
    out.truncate(n);
    return out;
}

QString engineEncodingName(int codePage)
{
    switch (codePage) {
    case 936:
        return QStringLiteral("GBK");
    case 950:
        return QStringLiteral("Big5");
    case 932:
        return QStringLiteral("Shift_JIS");
    case 949:
        return QStringLiteral("EUC-KR");
    default:
        break;
    }
    if (const char *name = specialName(codePage))
        return QString::fromLatin1(name);
    if (codePage >= 28591 && codePage <= 28606)
        return QStringLiteral("ISO-8859-") + QString::number(codePage - 28590);
    if (!isSupportedCodePage(codePage))
        return {};
    return QStringLiteral("windows-") + QString::number(codePage);
}

} // namespace quorvel
