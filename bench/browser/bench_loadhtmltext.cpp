// LoadHtmlText of a 12 MB report (200,000 rows) until the document is complete, against the
// same bytes loaded over HTTP from loopback into a plain engine view, alternating, in one run.
// Prints the median of each and their ratio.
#include "platform/BrowserControl.h"
#include "platform/EngineSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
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

// Serves one body to every request, as a plain HTTP/1.1 server would.
class OneFileServer : public QTcpServer
{
public:
    explicit OneFileServer(QByteArray body) : m_body(std::move(body))
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                        "Connection: close\r\nContent-Length: " +
                        QByteArray::number(m_body.size()) + "\r\n\r\n");
                    s->write(m_body);
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_body;
};

double timeControl(const QString &text)
{
    BrowserControl control;
    control.resize(1000, 700);
    control.show();
    control.setTextEncoding(65001);
    bool done = false;
    QObject::connect(&control, &BrowserControl::documentComplete,
                     [&](const DocumentCompleteEvent &) { done = true; });
    QElapsedTimer t;
    t.start();
    control.LoadHtmlText(text);
    (void)QTest::qWaitFor([&] { return done; }, 300000);
    return t.nsecsElapsed() / 1e9;
}

double timeHttp(QWebEngineProfile *profile, const QUrl &url)
{
    QWebEngineView view;
    auto *page = new QWebEnginePage(profile, &view);
    view.setPage(page);
    view.resize(1000, 700);
    view.show();
    bool done = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool) { done = true; });
    QElapsedTimer t;
    t.start();
    page->load(url);
    (void)QTest::qWaitFor([&] { return done; }, 300000);
    return t.nsecsElapsed() / 1e9;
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
    OneFileServer server(bytes);
    QWebEngineProfile httpProfile;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/report.html").arg(server.serverPort()));
    // A first small load of each kind starts the renderer processes outside the measurement.
    timeControl(QStringLiteral("<p>warm</p>"));
    std::vector<double> control, http;
    for (int i = 0; i < rounds; ++i) {
        control.push_back(timeControl(text));
        http.push_back(timeHttp(&httpProfile, url));
        std::printf("round %d: LoadHtmlText %.2f s, loopback HTTP %.2f s\n", i + 1, control.back(),
                    http.back());
        std::fflush(stdout);
    }
    const double c = median(control), h = median(http);
    std::printf("LoadHtmlText median %.2f s, loopback HTTP median %.2f s, ratio %.2f\n", c, h,
                c / h);
    return 0;
}
