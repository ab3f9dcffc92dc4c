// The analysis of the live browser page for the analyzer's items: the window side of analyzer/,
// which builds reports from a snapshot of the document model and drives no browser itself.
#pragma once

#include "analyzer/ReportBuilder.h"

#include <QString>

namespace quorvel {

class BrowserControl;

// The analysis of the live browser: stops page, takes one snapshot of its document for the
// category and builds the report text into reportText. Returns the report page and the script
// policy it is shown with. A failed read outside every guard throws DocReadError.
AnalysisReport analyzeLivePage(const QString &word, BrowserControl &page, bool frameIntercept,
                               const QString &sourceAddress, QString &reportText);

// The whole operation: the analysis above into programReportText(), its page loaded into
// target. A failed read outside every guard throws DocReadError before target is touched.
void AnalyzePage(BrowserControl &target, const QString &word, BrowserControl &page,
                 bool frameIntercept, const QString &sourceAddress);

} // namespace quorvel
