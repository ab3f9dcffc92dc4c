// Resource-list lines as a page and the user leave them: the extension rule and every kind of
// the resource report, the video-site rules among them. The first byte picks the kind.
#include "monitor/ResourceReport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const QString kinds[] = {QString::fromUtf16(quorvel::kKindImage),
                                    QString::fromUtf16(quorvel::kKindFlash),
                                    QString::fromUtf16(quorvel::kKindCss),
                                    QString::fromUtf16(quorvel::kKindScript),
                                    QString::fromUtf16(quorvel::kKindMedia),
                                    QString::fromUtf16(quorvel::kKindOther),
                                    QString::fromUtf16(quorvel::kKindMiniVideo),
                                    QStringLiteral("mp3,swf，flv"),
                                    QStringLiteral(",，"),
                                    QString()};
    const QString &kind = kinds[data[0] % std::size(kinds)];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    const QStringList lines = quorvel::memoLines(text);
    for (const QString &line : lines) {
        const QString extension = quorvel::resourceExtension(line);
        if (!extension.isEmpty() && !extension.startsWith(u'.'))
            __builtin_trap(); // an extension is the text from its dot on
    }
    const QString page = quorvel::ReportResources(lines, kind, QStringLiteral("http://base/"));
    if (page.isEmpty())
        __builtin_trap(); // the report always has its page frame
    return 0;
}
