// Opens a generated 50 MB page into a plain-text memo two ways and prints the wall time and the
// longest gap between ticks of a 5 ms timer on the UI thread (how long the window froze):
//   anchor: read, decode and fill the memo on the UI thread, as a click handler would;
//   quorvel: SourceFileOpener reads, decodes and builds the document in a worker; the memo
//   takes the finished document.
// Run offscreen: QT_QPA_PLATFORM=offscreen bench_source_open [megabytes]
#include "common/UnitFunctions.h"
#include "tools/SourceFileOpener.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>

using namespace quorvel;

namespace {

struct StallMeter
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;
    StallMeter()
    {
        clock.start();
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }
    void tick()
    {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    }
    void reset()
    {
        last = clock.elapsed();
        longest = 0;
    }
};

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setSystemAnsiCodePage(936);
    const int megabytes = argc > 1 ? atoi(argv[1]) : 50;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.html"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray line =
            "<tr><td class=\"c\">\xD6\xD0\xCE\xC4 cell text &amp; more</td><td>42</td></tr>\r\n";
        QByteArray block;
        while (block.size() < (1 << 20))
            block += line;
        for (int i = 0; i < megabytes; ++i)
            file.write(block);
    }
    QPlainTextEdit memo;
    memo.resize(546, 303);
    memo.show();
    spin(200);
    StallMeter meter;

    // Anchor: everything on the UI thread.
    meter.reset();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(0,
                       [&] { memo.setPlainText(readSourceFileText(path, QStringLiteral("0"))); });
    spin(50);
    while (wall.elapsed() < 600000 && memo.document()->isEmpty())
        spin(10);
    const qint64 anchorWall = wall.elapsed();
    spin(100);
    const qint64 anchorStall = meter.longest;
    memo.clear();
    spin(200);

    // Quorvel: read, decode and build the document in a worker; the memo takes it.
    SourceFileOpener opener;
    opener.setDocumentStyle(memo.font(), memo.document()->defaultTextOption());
    bool done = false;
    QObject::connect(&opener, &SourceFileOpener::opened, [&](const QString &, QTextDocument *d) {
        memo.setDocument(d);
        d->setParent(&memo);
        done = true;
    });
    meter.reset();
    wall.restart();
    opener.open(path, QStringLiteral("0"));
    while (!done && wall.elapsed() < 600000)
        spin(10);
    const qint64 ourWall = wall.elapsed();
    spin(300);
    const qint64 ourStall = meter.longest;

    std::printf("file: %d MB, memo blocks: %d\n", megabytes, memo.document()->blockCount());
    std::printf("anchor (UI thread): wall %lld ms, longest stall %lld ms\n",
                static_cast<long long>(anchorWall), static_cast<long long>(anchorStall));
    std::printf("quorvel (worker):   wall %lld ms, longest stall %lld ms\n",
                static_cast<long long>(ourWall), static_cast<long long>(ourStall));
    return 0;
}
