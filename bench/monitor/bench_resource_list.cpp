// Cost per line of noting requests into the resource list (a real memo) and of building the
// "IFrame" report of the list, at 10,000 and 100,000 lines. The anchor is the linear search
// over the memo's lines at every request, which grows with the list.
//
// Run (a Release build): QT_QPA_PLATFORM=offscreen build/bench/monitor/bench_resource_list
#include "monitor/ResourceList.h"
#include "monitor/ResourceReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cstdio>

using namespace quorvel;

namespace {

QString address(int i)
{
    return QStringLiteral("http://img%1.example.test/static/pictures/%2/photo_%3.jpg?v=%4")
        .arg(i % 17)
        .arg(i % 1000)
        .arg(i)
        .arg(i * 7 % 13);
}

// A repeat of an earlier address, in other letter case now and then.
QString repeatOf(QRandomGenerator &rng, int upTo)
{
    const QString earlier = address(rng.bounded(upTo));
    return rng.bounded(2) ? earlier.toUpper() : earlier;
}

// Notes n distinct addresses, each followed by one repeat; returns milliseconds.
double noteWithIndex(int n)
{
    QPlainTextEdit memo;
    ResourceList list(memo.document());
    QRandomGenerator rng(1);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i) {
        list.note(address(i));
        list.note(repeatOf(rng, i + 1));
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (memo.document()->blockCount() != n)
        std::fprintf(stderr, "index: %d lines, expected %d\n", memo.document()->blockCount(), n);
    return ms;
}

// The same with a linear, case-insensitive search of the memo's lines at every request.
double noteWithLinearSearch(int n)
{
    QPlainTextEdit memo;
    QTextDocument *doc = memo.document();
    QRandomGenerator rng(1);
    auto note = [doc](const QString &url) {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            if (QString::compare(b.text(), url, Qt::CaseInsensitive) == 0)
                return;
        }
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(doc->lastBlock().text().isEmpty() ? url : u'\n' + url);
    };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i) {
        note(address(i));
        note(repeatOf(rng, i + 1));
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (doc->blockCount() != n)
        std::fprintf(stderr, "linear: %d lines, expected %d\n", doc->blockCount(), n);
    return ms;
}

// The "IFrame" report of an n-line memo, reading the memo's text as the window does.
double otherReport(int n)
{
    QPlainTextEdit memo;
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines.append(i % 3 ? address(i)
                           : QStringLiteral("http://a.example.test/page%1.html").arg(i));
    memo.setPlainText(lines.join(u'\n'));
    QElapsedTimer timer;
    timer.start();
    const QString page =
        ReportResources(memoLines(memo.toPlainText()), QStringLiteral("IFrame"), QString());
    const double ms = timer.nsecsElapsed() / 1e6;
    if (page.count(QStringLiteral("<tr>")) != (n + 2) / 3)
        std::fprintf(stderr, "report: unexpected row count\n");
    return ms;
}

// The machine is shared: the best of a few runs is the one least disturbed.
template <typename F> double best(int runs, F measure)
{
    double least = measure();
    for (int i = 1; i < runs; ++i)
        least = std::min(least, measure());
    return least;
}

void row(const char *what, int n, double ms)
{
    std::printf("%-34s %7d lines %10.1f ms %9.2f us/line\n", what, n, ms, ms * 1000.0 / n);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);

    const double note10k = best(5, [] { return noteWithIndex(10000); });
    const double note100k = best(2, [] { return noteWithIndex(100000); });
    row("note (index), distinct + repeat", 10000, note10k);
    row("note (index), distinct + repeat", 100000, note100k);
    std::printf("  per-line ratio 100k/10k: %.2f (goal < 1.5)\n",
                (note100k / 100000) / (note10k / 10000));

    // The anchor is quadratic: 100,000 lines would take hours, so it stops at 10,000.
    const double linear2k = noteWithLinearSearch(2500);
    const double linear5k = noteWithLinearSearch(5000);
    const double linear10k = noteWithLinearSearch(10000);
    row("anchor: linear search", 2500, linear2k);
    row("anchor: linear search", 5000, linear5k);
    row("anchor: linear search", 10000, linear10k);
    std::printf("  anchor per-line ratio 10k/2.5k: %.2f; the index is %.0fx faster at 10k\n",
                (linear10k / 10000) / (linear2k / 2500), linear10k / note10k);

    const double report10k = best(7, [] { return otherReport(10000); });
    const double report100k = best(5, [] { return otherReport(100000); });
    row("\"IFrame\" report", 10000, report10k);
    row("\"IFrame\" report", 100000, report100k);
    std::printf("  per-line ratio 100k/10k: %.2f (goal < 1.5)\n",
                (report100k / 100000) / (report10k / 10000));
    return 0;
}
