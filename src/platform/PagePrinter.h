// Printing a browser control's document: the engine lays the document out on pages of the
// chosen paper inside the margins, then a worker (runOffThread) draws each laid-out page with
// its header and footer lines onto the printer or into a PDF file. Nothing of it waits on the UI
// thread.
#pragma once

#include "common/PrintCodes.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QPrinter;
class QWebEnginePage;

namespace quorvel {

struct PrintSettings
{
    double marginLeftMm = 19.05;
    double marginTopMm = 19.05;
    double marginRightMm = 19.05;
    double marginBottomMm = 19.05;
    bool portrait = true;
    QString header = QStringLiteral("&w&b页码，&p/&P");
    QString footer = QStringLiteral("&u&b&d");
};

// Where the pages go: a printer the user chose, or a new PDF file (A4) at a path.
struct PrintTarget
{
    std::shared_ptr<QPrinter> printer;
    QString pdfPath;
};

// Called on the UI thread when the job has ended: an empty text for success, else what failed.
using PrintDone = std::function<void(const QString &error)>;

// Starts one job over the page's current document and returns at once. facts gives the title,
// address and date; the page numbers are filled in per page. done is called on context's thread
// and not at all when context is gone by then; context lives on the UI thread.
void printPage(QWebEnginePage *page, const PrintSettings &settings, const PrintPageFacts &facts,
               const PrintTarget &target, QObject *context, const PrintDone &done);

} // namespace quorvel
