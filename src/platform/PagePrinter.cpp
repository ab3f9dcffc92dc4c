#include "platform/PagePrinter.h"

#include "common/OffThread.h"

#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPointer>
#include <QPrinter>
#include <QTemporaryFile>
#include <QWebEnginePage>

namespace quorvel {

namespace {

// Resolution the laid-out pages are drawn at: sharp on paper, a few MB a page at most.
constexpr double kRenderDpi = 200.0;
constexpr double kMmPerInch = 25.4;
constexpr int kHeaderPointSize = 9;

QPageLayout contentLayout(const QPageSize &paper, const PrintSettings &s)
{
    return QPageLayout(paper, s.portrait ? QPageLayout::Portrait : QPageLayout::Landscape,
                       QMarginsF(s.marginLeftMm, s.marginTopMm, s.marginRightMm, s.marginBottomMm),
                       QPageLayout::Millimeter);
}

void drawLine(QPainter &painter, const QRectF &band, const PrintLine &line)
{
    const int vertical = Qt::AlignVCenter | Qt::TextSingleLine;
    painter.drawText(band, Qt::AlignLeft | vertical, line.left);
    painter.drawText(band, Qt::AlignHCenter | vertical, line.centre);
    painter.drawText(band, Qt::AlignRight | vertical, line.right);
}

// Draws every page of the laid-out document, with its header and footer, onto the device, whose
// painter covers the whole paper. Runs on a worker thread.
QString drawPages(const QByteArray &pdf, QPagedPaintDevice &device, const PrintSettings &s,
                  PrintPageFacts facts)
{
    QTemporaryFile file;
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
        return QStringLiteral("The printout cannot be written to a temporary file");
    file.close();
    QPdfDocument document;
    if (document.load(file.fileName()) != QPdfDocument::Error::None || document.pageCount() < 1)
        return QStringLiteral("The engine's layout of the page cannot be read");
    QPainter painter;
    if (!painter.begin(&device))
        return QStringLiteral("The printer or file cannot be opened for printing");
    QFont font;
    font.setPointSize(kHeaderPointSize);
    painter.setFont(font);
    const double dpi = device.logicalDpiX();
    const auto px = [dpi](double mm) { return mm / kMmPerInch * dpi; };
    const QRectF paper(0, 0, device.width(), device.height());
    const double contentWidth = paper.width() - px(s.marginLeftMm) - px(s.marginRightMm);
    facts.pages = document.pageCount();
    for (int i = 0; i < facts.pages; ++i) {
        if (i > 0 && !device.newPage())
            return QStringLiteral("The printer refused a new page");
        const QSizeF points = document.pagePointSize(i);
        const QSize pixels = (points * kRenderDpi / 72.0).toSize();
        const QImage image = document.render(i, pixels);
        if (image.isNull())
            return QStringLiteral("Page %1 of the printout cannot be drawn").arg(i + 1);
        painter.drawImage(paper, image);
        facts.page = i + 1;
        drawLine(painter, QRectF(px(s.marginLeftMm), 0, contentWidth, px(s.marginTopMm)),
                 expandPrintCodes(s.header, facts));
        drawLine(painter,
                 QRectF(px(s.marginLeftMm), paper.height() - px(s.marginBottomMm), contentWidth,
                        px(s.marginBottomMm)),
                 expandPrintCodes(s.footer, facts));
    }
    if (!painter.end())
        return QStringLiteral("The printout could not be finished");
    return {};
}

} // namespace

void printPage(QWebEnginePage *page, const PrintSettings &settings, const PrintPageFacts &facts,
               const PrintTarget &target, QObject *context, const PrintDone &done)
{
    const QPageSize paper =
        target.printer ? target.printer->pageLayout().pageSize() : QPageSize(QPageSize::A4);
    const QPageLayout layout = contentLayout(paper, settings);
    // The engine's answer may come after the context has gone.
    const QPointer<QObject> receiver(context);
    page->printToPdf(
        [=](const QByteArray &pdf) {
            if (!receiver)
                return;
            // Drawn off the UI thread; done follows on the context's thread, while it lives.
            runOffThread(
                receiver.data(),
                [](const std::stop_token &, const QByteArray &laidOut, const PrintTarget &to,
                   const PrintSettings &s, const PrintPageFacts &f, const QPageSize &size,
                   QPageLayout::Orientation orientation) {
                    if (laidOut.isEmpty())
                        return QStringLiteral("The page could not be laid out for printing");
                    if (to.printer) {
                        to.printer->setFullPage(true);
                        to.printer->setPageLayout(QPageLayout(size, orientation, QMarginsF()));
                        return drawPages(laidOut, *to.printer, s, f);
                    }
                    QPdfWriter writer(to.pdfPath);
                    writer.setResolution(300);
                    writer.setPageLayout(QPageLayout(size, orientation, QMarginsF()));
                    writer.setTitle(f.title);
                    return drawPages(laidOut, writer, s, f);
                },
                done, pdf, target, settings, facts, paper, layout.orientation());
        },
        layout);
}

} // namespace quorvel
