// Find over a long traffic log: fills a traffic record with at least LINES log lines (2
// million by default) of exchanges like those of the log window's run, shows it in a memo
// through the log view as the window does, and types needles into the memo's find bar one
// character every 30 ms, as a quick typist would. A stall probe (a 2 ms timer on the UI thread)
// measures the longest gap of the event loop while the find runs. For each needle it prints the
// time to the first match shown, the time to the whole count, the count, and the longest stall.
//
// "memo" as the second argument puts the same text into a plain memo (as Memo1 holds a page's
// source) and finds there instead.
//
//   bench_log_find [LINES] [log|memo]
#include "app/FindBar.h"
#include "app/PacketLogView.h"
#include "monitor/TrafficRecord.h"

#include "ProcessFigures.h"
#include "SampleExchange.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <time.h>

namespace {

void fill(quorvel::TrafficRecord &record, std::uint64_t lines)
{
    quorvel::bench::SampleExchange sample;
    sample.request = quorvel::bench::headerList({{"Host", "127.0.0.1:18180"},
                                                 {"User-Agent", "wrk"},
                                                 {"Accept", "*/*"},
                                                 {"Connection", "Close"}});
    sample.response = quorvel::bench::headerList({{"Server", "nginx"},
                                                  {"Date", "Sun, 13 Dec 2026 11:00:00 GMT"},
                                                  {"Content-Type", "text/html"},
                                                  {"Content-Length", "600"},
                                                  {"Connection", "close"}});
    for (std::uint64_t i = 1; record.lineCount() < lines; ++i)
        sample.addTo(record, i, 1.8e12 + 0.2 * double(i));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const std::uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
    const bool inMemo = argc > 2 && std::strcmp(argv[2], "memo") == 0;

    QPlainTextEdit memo;
    memo.resize(800, 400);
    QPlainTextEdit unused; // the log view's memo when the find runs in a plain memo
    QElapsedTimer clock;
    clock.start();
    auto *view = new quorvel::PacketLogView(inMemo ? &unused : &memo, &app);
    quorvel::TrafficRecord &record = view->record();
    fill(record, lines);
    std::printf("record: %llu lines, %zu events, %zu MB in memory, spooled %d, filled in %lld ms\n",
                static_cast<unsigned long long>(record.lineCount()), record.eventCount(),
                record.memoryInUse() >> 20, record.spooled() ? 1 : 0,
                static_cast<long long>(clock.elapsed()));
    // The last exchange's number: found once, at the very end of the log.
    const std::string last = std::to_string(record.event(record.eventCount() - 1).exchange);
    if (inMemo) {
        clock.restart();
        memo.setPlainText(record.lines(0, record.lineCount()));
        std::printf("memo: %d lines set in %lld ms\n", memo.document()->blockCount(),
                    static_cast<long long>(clock.elapsed()));
    }
    memo.show();
    auto *bar = new quorvel::FindBar(&memo, inMemo ? nullptr : view);
    if (!inMemo)
        view->changed();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        app.processEvents(QEventLoop::AllEvents, 50);
    std::printf("memo holds %d lines; rss %ld MB\n", memo.document()->blockCount(),
                quorvel::bench::statusKb("VmRSS:") >> 10);
    bar->open();

    // The stall probe: the longest time between two ticks of a 2 ms timer. On a loaded machine
    // much of a gap can be the scheduler's; the UI thread's own CPU time within the longest gap
    // tells its own work from waiting for a core (or a lock).
    qint64 lastTick = -1;
    qint64 longest = 0;
    double lastCpuMs = 0;
    double longestCpuMs = 0; // the UI thread's CPU time within the longest gap
    double busiestCpuMs = 0; // the most CPU time the UI thread spent between two ticks
    QElapsedTimer probeClock;
    probeClock.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probeClock.elapsed();
        const double cpu = quorvel::bench::threadCpuMs();
        if (lastTick >= 0) {
            if (now - lastTick > longest) {
                longest = now - lastTick;
                longestCpuMs = cpu - lastCpuMs;
            }
            busiestCpuMs = std::max(busiestCpuMs, cpu - lastCpuMs);
        }
        lastTick = now;
        lastCpuMs = cpu;
    });
    probe.start(2);

    struct Case
    {
        const char *what;
        QString needle;
        bool matchCase;
    };
    const Case cases[] = {
        {"every exchange's request line", QStringLiteral("small.html?n="), false},
        {"the last exchange only", QStringLiteral("?n=%1 HTTP").arg(QString::fromStdString(last)),
         true},
        {"no match", QStringLiteral("no such text"), false},
        {"every response, match case", QStringLiteral("Server: nginx"), true},
    };
    // The same probe while nothing is searched: the machine's own delays, for comparison.
    {
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 3000)
            app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        std::printf(
            "%-32s longest UI stall %4lld ms over 3 s (UI thread's own CPU in it %.1f ms)\n",
            "idle (no find)", static_cast<long long>(longest), longestCpuMs);
    }
    int failures = 0;
    for (const Case &c : cases) {
        bar->edit()->clear();
        bar->caseBox()->setChecked(c.matchCase);
        app.processEvents();
        longest = 0;
        longestCpuMs = busiestCpuMs = 0;
        lastTick = -1;
        QElapsedTimer run;
        run.start();
        qint64 firstShown = -1;
        // Typed one character every 30 ms.
        for (qsizetype typed = 1; typed <= c.needle.size(); ++typed) {
            bar->edit()->setText(c.needle.left(typed));
            const qint64 due = run.elapsed() + 30;
            while (run.elapsed() < due)
                app.processEvents(QEventLoop::AllEvents, 5);
        }
        const qint64 typedAt = run.elapsed();
        const qint64 typingStall = longest;
        const double typingBusiest = busiestCpuMs;
        longest = 0;
        busiestCpuMs = 0;
        while (bar->searching() && run.elapsed() < 600000) {
            app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            if (firstShown < 0 && bar->matchCount() > 0)
                firstShown = run.elapsed() - typedAt;
        }
        if (firstShown < 0 && bar->matchCount() > 0)
            firstShown = run.elapsed() - typedAt;
        const qint64 done = run.elapsed() - typedAt;
        // A last look at the loop after the search ended.
        QElapsedTimer tail;
        tail.start();
        while (tail.elapsed() < 50)
            app.processEvents(QEventLoop::AllEvents, 5);
        const qint64 searchStall = longest;
        longest = std::max(longest, typingStall);
        const double busiest = std::max(busiestCpuMs, typingBusiest);
        const bool ok = longest < 100;
        failures += ok ? 0 : 1;
        std::printf("%-32s first match %6lld ms, count %8zu in %6lld ms (label \"%s\"), "
                    "longest UI stall %4lld ms (typing %lld, after %lld; goal < 100 ms: %s); "
                    "UI thread's own work between two ticks at most %.1f ms\n",
                    c.what, static_cast<long long>(firstShown), bar->matchCount(),
                    static_cast<long long>(done), bar->countLabel()->text().toUtf8().constData(),
                    static_cast<long long>(longest), static_cast<long long>(typingStall),
                    static_cast<long long>(searchStall), ok ? "met" : "NOT met", busiest);
    }
    std::printf("rss at end %ld MB\n", quorvel::bench::statusKb("VmRSS:") >> 10);
    return failures == 0 ? 0 : 1;
}
