// Fetch of a 10 MB gzip-compressed GBK page from a server on loopback into decoded text.
//
// Quorvel: the HTTP client and the code-page decoding alone, and the whole view button of the
// real window in source mode (fetch, decoding and display in Memo1). Anchor, in this run and
// this process: libcurl's transfer of the same address from the same server into memory, with
// the client's Accept-Encoding (so the same gzip body, undone by libcurl), then the same ICU
// decoding of those bytes; libcurl's own transfer time is printed beside it.
// While the window fetches, a 5 ms timer on the UI thread records its longest lateness: the
// longest stall of the event loop.
#include "Deflate.h"
#include "app/FormAccess.h"
#include "app/FrmQuorvel.h"
#include "common/CodePages.h"
#include "common/RequestComposition.h"
#include "common/UnitFunctions.h"
#include "platform/EngineSetup.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvel;

namespace {

QByteArray makePage(qsizetype size)
{
    // A GBK page: markup, ASCII and Chinese text, CR LF line ends.
    const QByteArray line = encodeCodePage(
        QStringLiteral("<tr><td class=\"c\">提交 第%1行</td><td>Quorvel fetch benchmark 中文内容"
                       "测试 abcdefghijklmnopqrstuvwxyz 0123456789</td></tr>\r\n"),
        936);
    QByteArray page;
    page.reserve(size + line.size() * 2);
    page += "<html><body><table>\r\n";
    int n = 0;
    while (page.size() < size)
        page += QByteArray(line).replace("%1", QByteArray::number(++n));
    page += "</table></body></html>\r\n";
    return page;
}

// A blocking server on its own thread, so serving costs the UI thread nothing.
class GzipServer
{
public:
    explicit GzipServer(QByteArray body) : m_body(std::move(body))
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(m_fd, 16);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~GzipServer()
    {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/big.html").arg(m_port); }

private:
    void serve()
    {
        while (!m_stop) {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            QByteArray request;
            char buf[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, n);
            }
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                    "Content-Encoding: gzip\r\nConnection: close\r\n"
                                    "Content-Length: " +
                                    QByteArray::number(m_body.size()) + "\r\n\r\n";
            writeAll(c, head);
            writeAll(c, m_body);
            close(c);
        }
    }
    static void writeAll(int fd, const QByteArray &data)
    {
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = write(fd, data.constData() + done, size_t(data.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    }

    QByteArray m_body;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Longest lateness of a 5 ms timer while it runs.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last - 5'000'000);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_worst = std::max(m_worst, now - m_last - 5'000'000);
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// The anchor's transfer: libcurl as the client sets it up for a plain GET (HTTP/1.1, a fresh
// connection, no proxy, the same Accept-Encoding), the body collected in memory.
struct CurlTransfer
{
    QByteArray body;
    double transferMs = 0; // libcurl's own total time of the transfer
    bool ok = false;
};

size_t appendBody(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

CurlTransfer curlTransfer(const QString &url)
{
    CurlTransfer result;
    CURL *easy = curl_easy_init();
    if (!easy)
        return result;
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, kClientAcceptEncoding);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result.body);
    result.ok = curl_easy_perform(easy) == CURLE_OK;
    curl_off_t total = 0;
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total);
    result.transferMs = double(total) / 1e3;
    curl_easy_cleanup(easy);
    return result;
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
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    setSystemAnsiCodePage(936);

    const QByteArray page = makePage(10 * 1024 * 1024);
    const QByteArray packed = quorvel::test::deflateBytes(page, 31, 6);
    const QString expected = decodeCodePage(page, 936);
    GzipServer server(packed);
    std::printf("page: %lld bytes, gzip: %lld bytes, %d runs each\n",
                static_cast<long long>(page.size()), static_cast<long long>(packed.size()), runs);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<double> curlMs, curlTransferMs, clientMs, windowMs, stallMs, idleStallMs;

    TFormQuorvel window;
    const quorvel::test::FormControls ui(window);
    window.show();
    // The first paint shows the resource page; the source page is chosen after it.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ui.ComboBoxLang->addItem(QStringLiteral("GBK"), QStringLiteral("936"));
    ui.ComboBoxLang->setCurrentIndex(ui.ComboBoxLang->count() - 1);
    ui.PageControl1->setCurrentIndex(0);
    ui.TxtUrl->setText(server.url());
    StallMeter meter;

    for (int i = 0; i < runs; ++i) {
        // Anchor: libcurl in this process, then the same ICU decoding of its bytes.
        QElapsedTimer t;
        t.start();
        const CurlTransfer transfer = curlTransfer(server.url());
        const QString curlText = decodeCodePage(transfer.body, 936);
        curlMs.push_back(double(t.nsecsElapsed()) / 1e6);
        curlTransferMs.push_back(transfer.transferMs);
        if (!transfer.ok || curlText != expected) {
            std::fprintf(stderr, "libcurl's text differs\n");
            return 1;
        }

        // Quorvel's client and decoding, without the window.
        HttpClient client;
        QString clientText;
        QEventLoop loop;
        QObject::connect(&client, &HttpClient::finished, &loop, [&](const HttpResponse &r) {
            clientText = decodeBySelection(r.body, QStringLiteral("936"));
            loop.quit();
        });
        t.restart();
        client.Get(server.url());
        loop.exec();
        clientMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (clientText != expected) {
            std::fprintf(stderr, "the client's text differs\n");
            return 1;
        }

        // The whole view button of the window, with the event loop watched; from the second
        // run on the memo still holds the page of the run before, as it would for a user.
        QCoreApplication::processEvents();
        meter.start();
        t.restart();
        ui.BtnAction->click();
        while (window.isFetchRunning() || !ui.BtnAction->isEnabled())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        windowMs.push_back(double(t.nsecsElapsed()) / 1e6);
        // Let the memo lay out what it shows before the meter stops.
        QTimer::singleShot(0, [] {});
        QCoreApplication::processEvents();
        stallMs.push_back(meter.stopMs());
        // The same meter over an idle second: what the machine's load alone costs the loop.
        meter.start();
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        idleStallMs.push_back(meter.stopMs());
        if (ui.Memo1->document()->characterCount() < expected.size() / 2) {
            std::fprintf(stderr, "the window shows no page: %s\n",
                         qPrintable(ui.Memo1->toPlainText().left(200)));
            return 1;
        }
    }

    const double anchor = median(curlMs);
    const double client = median(clientMs);
    std::printf("libcurl in-process + ICU decoding: median %.1f ms (libcurl's transfer time "
                "alone: median %.1f ms)\n",
                anchor, median(curlTransferMs));
    std::printf("Quorvel client + decoding:         median %.1f ms  ratio %.2f (goal <= 1.2)\n",
                client, client / anchor);
    std::printf("Quorvel view button (fetch, decoding, display in Memo1): median %.1f ms\n",
                median(windowMs));
    std::printf("longest UI event-loop stall during the view button: median %.1f ms, worst %.1f "
                "ms (goal < 50)\n",
                median(stallMs), *std::max_element(stallMs.begin(), stallMs.end()));
    QFile loadAverage(QStringLiteral("/proc/loadavg"));
    if (loadAverage.open(QIODevice::ReadOnly))
        std::printf("load average: %s", loadAverage.readLine().constData());
    std::printf("longest stall of the same loop over an idle second (machine load): median "
                "%.1f ms, worst %.1f ms\n",
                median(idleStallMs), *std::max_element(idleStallMs.begin(), idleStallMs.end()));
    curl_global_cleanup();
    return 0;
}
