#include "platform/CodePage.h"

#include "common/CodePages.h"
#include "platform/BrowserControl.h"

namespace quorvel {

namespace {

// Labels the engine knows an encoding by where it is not "windows-N".
const char *engineLabel(int codePage)
{
    switch (codePage) {
    case 936:
        return "GBK";
    case 950:
        return "Big5";
    case 932:
        return "Shift_JIS";
    case 949:
    case 51949:
        return "EUC-KR";
    case 65001:
        return "UTF-8";
    case 1200:
        return "UTF-16LE";
    case 1201:
        return "UTF-16BE";
    case 20127:
        return "US-ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 20932:
    case 51932:
        return "EUC-JP";
    case 20936:
    case 51936:
        return "GB2312";
    case 50220:
    case 50221:
    case 50222:
        return "ISO-2022-JP";
    case 50225:
        return "ISO-2022-KR";
    case 52936:
        return "HZ";
    case 54936:
        return "GB18030";
    default:
        return nullptr;
    }
}

} // namespace

QByteArray encodeInCodePage(const QString &text, int codePage)
{
    if (!isKnownCodePage(codePage))
        throw BrowserError("unsupported code page " + std::to_string(codePage));
    try {
        return encodeCodePage(text, codePage);
    } catch (const CodePageError &error) {
        throw BrowserError(std::string("text could not be encoded: ") + error.what());
    }
}

QString engineEncodingName(int codePage)
{
    if (const char *label = engineLabel(codePage))
        return QString::fromLatin1(label);
    if (codePage >= 28591 && codePage <= 28606)
        return QStringLiteral("ISO-8859-") + QString::number(codePage - 28590);
    if (!isKnownCodePage(codePage))
        return {};
    return QStringLiteral("windows-") + QString::number(codePage);
}

} // namespace quorvel
