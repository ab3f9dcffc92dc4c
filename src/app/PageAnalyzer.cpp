/*
 * Turns the live browser page into an analysis report. analyzeLivePage stops the page, takes a
 * snapshot of its document and passes it with a context to analyzeSnapshot. AnalyzePage then loads
 * the resulting page into a second browser control.
 */
#include "app/PageAnalyzer.h"

#include "common/UnitFunctions.h"
#include "platform/BrowserControl.h"
#include "platform/docmodel/PageSnapshot.h"

namespace quorvel {

AnalysisReport analyzeLivePage(const QString &word, BrowserControl &page, bool frameIntercept,
                               const QString &sourceAddress, QString &reportText)
{
    page.Stop();
    AnalyzeContext context;
    context.frameIntercept = frameIntercept;
    context.sourceAddress = sourceAddress;
    // Snapshot frames only when frame interception is off; the location URL is read after the
    // snapshot is taken.
    const DocumentSnapshot snapshot = takePageSnapshot(page, word, !frameIntercept);
    context.locationUrl = page.LocationURL();
    return analyzeSnapshot(word, snapshot, context, reportText);
}

void AnalyzePage(BrowserControl &target, const QString &word, BrowserControl &page,
                 bool frameIntercept, const QString &sourceAddress)
{
    // programReportText() binds to the non-const reference parameter, so the report text lands in
    // the storage it returns; target is loaded only after the analysis has returned.
    const AnalysisReport report =
        analyzeLivePage(word, page, frameIntercept, sourceAddress, programReportText());
    target.LoadHtmlText(report.page, report.scriptPolicy);
}

} // namespace quorvel
