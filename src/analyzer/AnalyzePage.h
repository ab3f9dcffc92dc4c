// AnalyzePage: one analysis of the browser page, from the category word to the report shown.
#pragma once

#include "platform/docmodel/DocumentModel.h"

#include <QString>
#include <QStringList>

namespace quorvel {

class BrowserControl;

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

// The analysis of the live browser: stops page, takes one snapshot of its document for the
// category and builds the report text into reportText. Returns the report page and the script
// policy it is shown with. A failed read outside every guard throws DocReadError.
struct LiveReport
{
    QString page;
    QString scriptPolicy;
};
LiveReport analyzeLivePage(const QString &word, BrowserControl &page, bool frameIntercept,
                           const QString &sourceAddress, QString &reportText);

// The whole operation: the analysis above into programReportText(), its page loaded into
// target. A failed read outside every guard throws DocReadError before target is touched.
void AnalyzePage(BrowserControl &target, const QString &word, BrowserControl &page,
                 bool frameIntercept, const QString &sourceAddress);

} // namespace quorvel
