// One analysis of a page's document, from the category word to the report page; the document
// comes as a snapshot of the document model, taken by whoever holds the browser.
#pragma once

#include "platform/docmodel/DocumentModel.h"

#include <QString>
#include <QStringList>

namespace quorvel {

// What an analysis reads besides the document, taken anew at each call.
struct AnalyzeContext
{
    bool frameIntercept = false; // the frame interception check box: no frame walk when on
    QString locationUrl;         // the analysed browser's current address
    QString sourceAddress;       // what the source view holds; the base for "about:blank"
    // The inline scripts the report writes itself (its form previews): the only scripts the
    // report view lets run.
    mutable QStringList ownScripts;
};

// The ten category words, in the order the dispatch compares them.
extern const QStringList kCategoryWords;

// Runs the category word over doc into reportText. A word that names no category leaves
// reportText unchanged. An unguarded failed read throws DocReadError and leaves in
// reportText what had been built up to it.
void buildReportText(const QString &word, const HtmlDocument &doc, const AnalyzeContext &context,
                     QString &reportText);

// The address the report's base line carries: sourceAddress for a page loaded from text
// ("about:blank"), else the page's own address.
QString reportBaseAddress(const AnalyzeContext &context);

// The analysis report page: the fixed head with its base line around reportText.
QString analysisReportPage(const QString &reportText, const QString &baseAddress);

// The Content-Security-Policy script-src list that lets exactly these inline scripts run:
// one SHA-256 hash each; "script-src 'none'" for none.
QString reportScriptPolicy(const QStringList &ownScripts);

// The report page of one analysis and the script policy it is shown with.
struct AnalysisReport
{
    QString page;
    QString scriptPolicy;
};

// The analysis of a snapshot: the snapshot must hold an HTML document, whatever the word; the
// report text is built into reportText, and the page around it returned. A failed read outside
// every guard throws DocReadError.
AnalysisReport analyzeSnapshot(const QString &word, const DocumentSnapshot &snapshot,
                               const AnalyzeContext &context, QString &reportText);

} // namespace quorvel
