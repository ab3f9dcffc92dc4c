// The categories "SourceCode" (the selection's, the page's and the frames' markup) and
// "Frames" (the frames' addresses).
#include "analyzer/Categories.h"

#include "common/TextRoutines.h"

namespace quorvel {

namespace {

const QString kSelectionHeading = QStringLiteral("选择部分的源代码:<br />");
const QString kAfterSelectionBox = QStringLiteral("<br />");
const QString kSelectionUnreadable =
    QStringLiteral("选择部分的源代码无法被读取, 可能和当前页不属于同一个域.<br /><br />");
const QString kPageHeading = QStringLiteral("当前页源代码:<br />");
const QString kFrameHeading = QStringLiteral("<br />框架页: ");
const QString kAfterFrameAddress = QStringLiteral("<br /><br />");
const QString kNoFrames = QStringLiteral("当前页中不包含框架页...");

// The root element's markup with everything in it.
QString pageMarkup(const HtmlDocument &doc)
{
    return doc.body().parentElement().outerHTML();
}

} // namespace

void reportSourceCode(const HtmlDocument &doc, const AnalyzeContext &context, QString &report)
{
    report.clear();
    try {
        const QString selected = doc.selection().createRange().asTextRange().htmlText();
        if (!selected.isEmpty())
            report += kSelectionHeading % sourceBox(trimBlanksAndControls(ltEscape(selected))) %
                      kAfterSelectionBox;
    } catch (const DocReadError &) {
        report += kSelectionUnreadable;
    }
    report += kPageHeading % sourceBox(ltEscape(pageMarkup(doc)));
    walkFrames(doc, context, report, [&report](const FrameBrowser &frame) {
        report += kFrameHeading % frame.LocationURL();
        const HtmlDocument frameDoc = frame.Document();
        QString markup;
        try {
            markup = pageMarkup(frameDoc);
        } catch (const DocReadError &) {
            markup = frameDoc.body().outerHTML();
        }
        report += sourceBox(ltEscape(markup));
    });
}

void reportFrames(const HtmlDocument &doc, const AnalyzeContext &context, QString &report)
{
    report.clear();
    walkFrames(doc, context, report, [&report](const FrameBrowser &frame) {
        report += frame.LocationURL() % kAfterFrameAddress;
    });
    if (report.isEmpty())
        report = kNoFrames;
}

} // namespace quorvel
