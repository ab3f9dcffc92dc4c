// Printing a browser control's document, through the real engine offscreen: the PDF that
// "另存为 PDF..." writes is read back with the poppler tools, to see the pages, the paper and
// the header and footer lines with their codes expanded.
#include "LoopbackServer.h"
#include "testsupport.h"

#include "platform/BrowserControl.h"

#include <QDate>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace quorvel;

namespace {

// The output of one of the poppler tools over a file, or a message that says what failed.
QString popplerTool(const QString &tool, const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return QStringLiteral("<%1 is not installed (poppler-utils)>").arg(tool);
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>")
            .arg(tool, QString::fromLocal8Bit(process.readAllStandardError()));
    QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The CJK fonts draw 页 (U+9875) and the radical U+2EDA with one glyph, and the PDF's text
    // layer names a glyph by the first code point that has it: the text reads back as the
    // radical although 页 was drawn.
    out.replace(QChar(0x2EDA), QChar(0x9875));
    return out;
}

bool load(BrowserControl &control, const QString &address)
{
    QSignalSpy complete(&control, &BrowserControl::documentComplete);
    control.Navigate(address);
    return complete.wait(30000);
}

// A page two printed pages long: the content area of A4 inside 19.05 mm margins holds about
// 980 CSS pixels.
const QByteArray kTwoPages = "<html><head><meta charset=\"utf-8\"><title>Report to print</title>"
                             "</head><body><div style=\"height:1500px\">top</div>"
                             "<p>bottom</p></body></html>";

} // namespace

class TestBrowserPrint : public QObject
{
    Q_OBJECT
private slots:
    void pdfCarriesTheExpandedHeaderAndFooterOnEveryPage()
    {
        LoopbackServer site;
        site.serve("/report.html", kTwoPages);
        BrowserControl control;
        QVERIFY(load(control, site.address(QStringLiteral("/report.html"))));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QSignalSpy done(&control, &BrowserControl::printFinished);
        control.printToPdf(path);
        // The call returns before anything is drawn.
        QCOMPARE(done.count(), 0);
        QVERIFY(done.wait(120000));
        QCOMPARE(done.at(0).at(0).toString(), QString());

        const QString info = popplerTool(QStringLiteral("pdfinfo"), {path});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))),
                 qPrintable(info));
        // A4 upright.
        QVERIFY2(info.contains(QRegularExpression(
                     QStringLiteral("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts"))),
                 qPrintable(info));

        const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
        const QString address = site.address(QStringLiteral("/report.html"));
        for (int page = 1; page <= 2; ++page) {
            const QString text = popplerTool(QStringLiteral("pdftotext"),
                                             {QStringLiteral("-layout"), QStringLiteral("-f"),
                                              QString::number(page), QStringLiteral("-l"),
                                              QString::number(page), path, QStringLiteral("-")});
            // Header: the title on the left, the page count on the right; footer: the address
            // on the left, the date on the right.
            const QString header = QStringLiteral("Report to print\\s+页码，%1/2").arg(page);
            const QString footer = QRegularExpression::escape(address) + QStringLiteral("\\s+") +
                                   QRegularExpression::escape(date);
            QVERIFY2(text.contains(QRegularExpression(header)), qPrintable(text));
            QVERIFY2(text.contains(QRegularExpression(footer)), qPrintable(text));
            QVERIFY2(!text.contains(u'&'), qPrintable(text));
        }
    }

    void aFileThatCannotBeWrittenIsReported()
    {
        LoopbackServer site;
        site.serve("/report.html", kTwoPages);
        BrowserControl control;
        QVERIFY(load(control, site.address(QStringLiteral("/report.html"))));
        QTemporaryDir dir;
        QSignalSpy done(&control, &BrowserControl::printFinished);
        control.printToPdf(dir.filePath(QStringLiteral("missing/folder/report.pdf")));
        QVERIFY(done.wait(120000));
        QVERIFY(!done.at(0).at(0).toString().isEmpty());
    }
};

QUORVEL_TEST_MAIN(TestBrowserPrint)
#include "tst_browser_print.moc"
