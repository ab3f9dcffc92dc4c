// Times one analysis in its parts, through the real engine offscreen, for "Links" and "Forms"
// on pages of 1,000, 10,000 and 100,000 links or form controls served on loopback:
//   engine   the snapshot script in the page's isolated world, until its text arrives
//   parse    the snapshot text into the document model
//   build    the report text from the model
//   load     the report page into a report browser until it is complete (shown for scale)
// Wall-clock times, and the CPU time of Quorvel's own share, which the other processes of a
// busy machine do not inflate.
// Quorvel's own share is parse + build; the goal is at most half the engine's share, and a
// flat cost per element across the sizes. Each size runs three times; the median is shown.
//
// Run: QT_QPA_PLATFORM=offscreen bench_analyzer [max elements, default 100000] [Links|Forms]
#include "platform/LoopbackServer.h"

#include "analyzer/Analyzer.h"
#include "platform/BrowserControl.h"
#include "platform/CodePage.h"
#include "platform/EngineSetup.h"
#include "platform/docmodel/PageSnapshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace quorvel;

namespace {

QByteArray linksPage(int count)
{
    QByteArray html = "<html><head><meta charset=\"utf-8\"></head><body>";
    html.reserve(count * 48);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        html += "<a href=\"page" + n + ".html\">link " + n + "</a>\n";
    }
    return html + "</body></html>";
}

// Forms of 100 controls each: text boxes, a check box in a label, selects and buttons.
QByteArray formsPage(int count)
{
    QByteArray html = "<html><head><meta charset=\"utf-8\"><style>input{width:80px}</style>"
                      "</head><body>";
    html.reserve(count * 80);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 100 == 0)
            html += "<form id=\"f" + n + "\" action=\"go.asp\" method=\"post\">";
        switch (i % 4) {
        case 0:
            html += "<input name=\"t" + n + "\" value=\"value " + n + "\">";
            break;
        case 1:
            html += "<label><input type=\"checkbox\" name=\"c" + n + "\" checked>box</label>";
            break;
        case 2:
            html += "<select name=\"s" + n +
                    "\"><option>a</option><option selected>b</option>"
                    "</select>";
            break;
        default:
            html += "<button name=\"b" + n + "\" value=\"" + n + "\">go</button>";
            break;
        }
        if (i % 100 == 99 || i == count - 1)
            html += "</form>\n";
    }
    return html + "</body></html>";
}

bool waitForComplete(BrowserControl &control, int timeoutMs)
{
    QEventLoop loop;
    bool done = false;
    auto connection = QObject::connect(&control, &BrowserControl::documentComplete, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return done;
}

// CPU time of this thread: Quorvel's own share without the waits that the machine's other
// processes cause.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

struct Timing
{
    double engine = 0, parse = 0, build = 0, load = 0, ownCpu = 0;
    qsizetype reportSize = 0;
};

double ms(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1.0e6;
}

Timing measure(BrowserControl &page, BrowserControl &report, const QString &word, bool load)
{
    Timing t;
    QElapsedTimer timer;
    timer.start();
    const QVariant text = page.evaluateIsolated(
        pageSnapshotScript(word, true, engineEncodingName(page.TextEncoding())), 600000);
    t.engine = ms(timer);

    const double cpuStart = threadCpuMs();
    timer.restart();
    const DocumentSnapshot snapshot = DocumentSnapshot::fromJsonText(text.toString());
    t.parse = ms(timer);

    AnalyzeContext context;
    context.locationUrl = page.LocationURL();
    QString reportText;
    timer.restart();
    buildReportText(word, snapshot.document(), context, reportText);
    const QString html = analysisReportPage(reportText, reportBaseAddress(context));
    t.build = ms(timer);
    t.ownCpu = threadCpuMs() - cpuStart;
    t.reportSize = html.size();

    if (!load)
        return t;
    timer.restart();
    report.LoadHtmlText(html);
    if (waitForComplete(report, 600000))
        t.load = ms(timer);
    return t;
}

Timing median(QList<Timing> runs)
{
    const double load = runs.front().load; // measured in the first run only
    auto pick = [&runs](double Timing::*field) {
        std::sort(runs.begin(), runs.end(),
                  [field](const Timing &a, const Timing &b) { return a.*field < b.*field; });
        return runs[runs.size() / 2].*field;
    };
    Timing m;
    m.reportSize = runs.front().reportSize;
    m.engine = pick(&Timing::engine);
    m.parse = pick(&Timing::parse);
    m.build = pick(&Timing::build);
    m.ownCpu = pick(&Timing::ownCpu);
    m.load = load;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    prepareEngineEnvironment();
    QApplication app(argc, argv);
    initialiseEngine();
    const int maxCount = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const QString onlyWord = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    LoopbackServer server;
    BrowserControl page;
    BrowserControl report(BrowserControl::Role::Report);
    report.setTextEncoding(65001);
    page.resize(800, 600);
    report.resize(800, 600);

    std::printf("%-6s %7s | %9s %9s %9s | %9s %6s | %8s %8s | %9s %8s | %9s %8s\n", "word",
                "elements", "engine", "parse", "build", "own", "own/en", "en/elem", "own/elem",
                "own cpu", "cpu/elem", "load", "report");
    std::printf("%-6s %7s | %9s %9s %9s | %9s %6s | %8s %8s | %9s %8s | %9s %8s\n", "", "", "ms",
                "ms", "ms", "ms", "", "us", "us", "ms", "us", "ms", "MB");
    for (const QString &word : {QStringLiteral("Links"), QStringLiteral("Forms")}) {
        if (!onlyWord.isEmpty() && word != onlyWord)
            continue;
        for (int count : {1000, 10000, 100000}) {
            if (count > maxCount)
                continue;
            const QByteArray path = "/" + word.toUtf8() + QByteArray::number(count) + ".html";
            server.serve(path,
                         word == QLatin1String("Links") ? linksPage(count) : formsPage(count));
            page.Navigate(server.address(QString::fromUtf8(path)));
            if (!waitForComplete(page, 600000)) {
                std::printf("%s %d: the page did not load\n", qPrintable(word), count);
                continue;
            }
            QList<Timing> runs;
            // Loading the report is timed once, and only up to 10,000 elements: the report
            // of 100,000 form controls holds 1,000 previews and takes minutes to show.
            for (int run = 0; run < 3; ++run)
                runs.append(measure(page, report, word, run == 0 && count <= 10000));
            const Timing m = median(runs);
            const double own = m.parse + m.build;
            std::printf("%-6s %7d | %9.1f %9.1f %9.1f | %9.1f %6.2f | %8.2f %8.2f | %9.1f %8.2f | "
                        "%9.1f %8.1f\n",
                        qPrintable(word), count, m.engine, m.parse, m.build, own, own / m.engine,
                        m.engine * 1000.0 / count, own * 1000.0 / count, m.ownCpu,
                        m.ownCpu * 1000.0 / count, m.load, m.reportSize * 2 / 1.0e6);
            std::fflush(stdout);
        }
    }
    return 0;
}
