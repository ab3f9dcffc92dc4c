#include "tools/SourceTransfers.h"

#include <QRegularExpression>

namespace quorvel {

namespace {

const QString kBaseHrefStart = QStringLiteral("<base href=\"");
const QString kBaseHrefEnd = QStringLiteral("\" />");
const QString kHeadTag = QStringLiteral("<head");
const QString kLineBreak = QStringLiteral("\r\n");

const QString kCodeViewHead =
    QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" "
                   "content=\"text/html;charset=gbk\"><style>body,td{font-size:12px;}</style>"
                   "</head><body>");
const QString kCodeViewTail = QStringLiteral("</body></html>");
const QString kLessThan = QStringLiteral("<");
const QString kLessThanReference = QStringLiteral("&lt;");
const QString kBreakElement = QStringLiteral("<br />");

} // namespace

QString stringListText(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16 + 2);
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    while (p < end) {
        const QChar *lineStart = p;
        while (p < end && *p != u'\r' && *p != u'\n')
            ++p;
        out.append(lineStart, p - lineStart);
        out += kLineBreak;
        if (p < end) {
            if (*p == u'\r' && p + 1 < end && p[1] == u'\n')
                ++p;
            ++p;
        }
    }
    return out;
}

std::optional<QString> insertBaseHref(const QString &text, const QString &sourceAddress)
{
    if (sourceAddress.isEmpty())
        return std::nullopt;
    const QString element = kBaseHrefStart + sourceAddress + kBaseHrefEnd;
    if (text.contains(element, Qt::CaseSensitive))
        return std::nullopt;
    // A case-insensitive search keeps positions in the original text, which lower-casing the
    // whole text would not for the few characters whose lower case is longer.
    const qsizetype head = text.indexOf(kHeadTag, 0, Qt::CaseInsensitive);
    if (head < 0)
        return element + text;
    return text.left(head) + element + kLineBreak + text.mid(head);
}

QString CodeViewPage(const QString &documentSource)
{
    QString shown = documentSource;
    shown.replace(kLessThan, kLessThanReference);
    // The engine writes the markup with the line breaks of the page's source, often a bare LF;
    // each kind is one line of the view.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    shown.replace(lineBreak, kBreakElement);
    return kCodeViewHead + shown + kCodeViewTail;
}

} // namespace quorvel
