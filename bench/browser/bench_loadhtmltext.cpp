// LoadHtmlText of a 12 MB report (200,000 rows) until the document is complete, against the
// engine loading the same bytes from a local file into a bare view (the engine's own page and
// default profile: none of the control's scripts, hooks or loopback server), alternating, in
// one run. Prints the median of each and their ratio. Both sides share the process, so the
// engine's switches are the same for both.
#include "platform/BrowserControl.h"
#include "platform/EngineSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

using namespace quorvel;

namespace {

QString reportText(int rows)
{
    QString text = QStringLiteral(
        "<html><head><meta http-equiv=content-type content=\"text/html; charset=UTF-8\">"
        "<title>资源报告</title></head><body><table border=1>\r\n");
    text.reserve(rows * 62);
    for (int i = 0; i < rows; ++i)
        text +=
            QStringLiteral("<tr><td>%1</td><td>http://i.example.com/%1.jpg</td></tr>\r\n").arg(i);
    text += QStringLiteral("</table></body></html>");
    return text;
}

// Times start() until the loop is quit, at most five minutes. A loop of its own rather than
// QTest::qWaitFor, which sleeps 10 ms after each pass while the engine moves a load along in
// many small posted steps: the sleeps would be most of what is measured.
template <class Start> double timeLoop(QEventLoop &loop, Start start)
{
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    start();
    loop.exec();
    return t.nsecsElapsed() / 1e9;
}

double timeControl(const QString &text)
{
    BrowserControl control;
    control.resize(1000, 700);
    control.show();
    control.setTextEncoding(65001);
    QEventLoop loop;
    QObject::connect(&control, &BrowserControl::documentComplete, &loop, &QEventLoop::quit);
    return timeLoop(loop, [&] { control.LoadHtmlText(text); });
}

double timeFile(const QUrl &url)
{
    QWebEngineView view;
    view.resize(1000, 700);
    view.show();
    QEventLoop loop;
    QObject::connect(&view, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    return timeLoop(loop, [&] { view.load(url); });
}

QUrl writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return {};
    }
    return QUrl::fromLocalFile(path);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    prepareEngineEnvironment();
    QApplication app(argc, argv);
    initialiseEngine();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString text = reportText(200000);
    const QByteArray bytes = text.toUtf8();
    std::printf("text: %lld bytes\n", static_cast<long long>(bytes.size()));
    QTemporaryDir dir;
    const QUrl url = writeFile(dir.filePath(QStringLiteral("report.html")), bytes);
    const QUrl warmUrl = writeFile(dir.filePath(QStringLiteral("warm.html")), "<p>warm</p>");
    if (url.isEmpty() || warmUrl.isEmpty())
        return 1;
    // A first small load of each kind starts the renderer processes outside the measurement.
    timeControl(QStringLiteral("<p>warm</p>"));
    timeFile(warmUrl);
    std::vector<double> control, local;
    for (int i = 0; i < rounds; ++i) {
        control.push_back(timeControl(text));
        local.push_back(timeFile(url));
        std::printf("round %d: LoadHtmlText %.2f s, local file in a bare view %.2f s\n", i + 1,
                    control.back(), local.back());
        std::fflush(stdout);
    }
    const double c = median(control), f = median(local);
    std::printf("LoadHtmlText median %.2f s, local file median %.2f s, ratio %.2f\n", c, f, c / f);
    return 0;
}
