#include "analyzer/Categories.h"

#include "common/TextRoutines.h"

namespace quorvel {

const QString kTableOpener = QStringLiteral("<table border=1 bordercolor=#d8d8f0>");
const QString kTableCloser = QStringLiteral("</table><br />");
const QString kEmptyTable = QStringLiteral("<table border=1 bordercolor=#d8d8f0></table>");
const QString kRowEnd = QStringLiteral("</td></tr>");
const QString kCellBreak = QStringLiteral("</td><td>");
const QString kTableEnd = QStringLiteral("</table>");
const QString kLineBreak = QStringLiteral("<br />");

namespace {
const QString kSourceBoxOpen = QStringLiteral("<textarea style=\"height:250px;width:100%;\">");
const QString kSourceBoxClose = QStringLiteral("</textarea><br /><br />");
const QString kFrameErrorOpen = QStringLiteral("框架(");
const QString kFrameErrorClose = QStringLiteral(")读取错误。<br /><br />");
} // namespace

QString ltEscape(const QString &text)
{
    if (!text.contains(u'<'))
        return text;
    QString escaped = text;
    escaped.replace(u'<', QStringLiteral("&lt;"));
    return escaped;
}

QString sourceBox(const QString &text)
{
    return kSourceBoxOpen % text % kSourceBoxClose;
}

QString scriptEscape(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QString escaped;
    escaped.reserve(text.size() * 3);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')) {
            escaped.append(c);
        } else if (u < 256) {
            appendPercentByte(escaped, static_cast<unsigned char>(u));
        } else {
            const QChar unit[6] = {u'%',
                                   u'u',
                                   QLatin1Char(hex[(u >> 12) & 0xF]),
                                   QLatin1Char(hex[(u >> 8) & 0xF]),
                                   QLatin1Char(hex[(u >> 4) & 0xF]),
                                   QLatin1Char(hex[u & 0xF])};
            escaped.append(unit, 6);
        }
    }
    return escaped;
}

void walkFrames(const HtmlDocument &doc, const AnalyzeContext &context, QString &report,
                const std::function<void(const FrameBrowser &frame)> &step)
{
    if (context.frameIntercept)
        return;
    const FramesCollection frames = doc.frames();
    const int count = frames.length();
    for (int i = 0; i < count; ++i) {
        try {
            step(frames.browser(i));
        } catch (const DocReadError &) {
            // What the step appended before the failure stays.
            report += kFrameErrorOpen % QString::number(i) % kFrameErrorClose;
        }
    }
}

} // namespace quorvel
