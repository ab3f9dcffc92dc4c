/*
 * Expands a header or footer pattern in one pass, adding text to the last of up to three sections
 * that &b opens, then places the sections left, centre and right by how many there are.
 */
#include "common/PrintCodes.h"

#include <QStringList>

namespace quorvel {

PrintLine expandPrintCodes(const QString &pattern, const PrintPageFacts &facts)
{
    QStringList sections{QString()};
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        // An "&" that ends the pattern has no code after it, so it is kept as plain text.
        if (c != u'&' || i + 1 == n) {
            sections.last() += c;
            continue;
        }
        const QChar code = pattern[++i];
        switch (code.unicode()) {
        case u'w':
            sections.last() += facts.title;
            break;
        case u'u':
            sections.last() += facts.address;
            break;
        case u'p':
            sections.last() += QString::number(facts.page);
            break;
        case u'P':
            sections.last() += QString::number(facts.pages);
            break;
        case u'd':
            sections.last() += facts.date;
            break;
        case u'&':
            sections.last() += u'&';
            break;
        case u'b':
            // Breaks past the second add no section: "a&bb&bc&bd" gives left "a", centre "b" and
            // right "cd".
            if (sections.size() < 3)
                sections << QString();
            break;
        default:
            sections.last() += c;
            sections.last() += code;
            break;
        }
    }
    PrintLine line;
    line.left = sections[0];
    if (sections.size() == 2) {
        line.right = sections[1];
    } else if (sections.size() == 3) {
        line.centre = sections[1];
        line.right = sections[2];
    }
    return line;
}

} // namespace quorvel
