#include "analyzer/AnalyzePage.h"

#include "common/UnitFunctions.h"
#include "platform/BrowserControl.h"
#include "platform/docmodel/PageSnapshot.h"

namespace quorvel {

LiveReport analyzeLivePage(const QString &word, BrowserControl &page, bool frameIntercept,
                           const QString &sourceAddress, QString &reportText)
{
    page.Stop();
    AnalyzeContext context;
    context.frameIntercept = frameIntercept;
    context.sourceAddress = sourceAddress;
    const DocumentSnapshot snapshot = takePageSnapshot(page, word, !frameIntercept);
    context.locationUrl = page.LocationURL();
    // The page must have an HTML document, whatever the word.
    const HtmlDocument doc = snapshot.document();
    doc.requireReadable();
    buildReportText(word, doc, context, reportText);
    return {analysisReportPage(reportText, reportBaseAddress(context)),
            reportScriptPolicy(context.ownScripts)};
}

void AnalyzePage(BrowserControl &target, const QString &word, BrowserControl &page,
                 bool frameIntercept, const QString &sourceAddress)
{
    const LiveReport report =
        analyzeLivePage(word, page, frameIntercept, sourceAddress, programReportText());
    target.LoadHtmlText(report.page, report.scriptPolicy);
}

} // namespace quorvel
