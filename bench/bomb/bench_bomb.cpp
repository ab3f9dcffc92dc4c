// The source-mode fetch of a gzip bomb: 512 MiB of blanks compressed to about half a MiB, from
// a server on loopback, through the real window's view button. Measures the growth of the
// program's peak resident memory during the fetch (the peak is reset just before it) against
// the body limit (QUORVEL_MAX_BODY, 256 MiB unless set), checks that Memo1 ends with the
// limit's error line, and records the longest stall of the UI event loop meanwhile.
// Goal: peak growth at most 1.5x the limit, the error shown, the window live.
#include "app/FormAccess.h"
#include "app/FrmQuorvel.h"
#include "common/UnitFunctions.h"
#include "platform/EngineSetup.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace quorvel;

namespace {

QByteArray gzipBomb(qint64 inflatedBytes)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    const QByteArray blanks(1 << 20, ' ');
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (qint64 done = 0; done < inflatedBytes; done += blanks.size()) {
        const bool last = done + blanks.size() >= inflatedBytes;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(blanks.constData()));
        z.avail_in = uInt(blanks.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Serves the bomb to every connection, on its own thread.
class BombServer
{
public:
    explicit BombServer(QByteArray body) : m_body(std::move(body))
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
    ~BombServer()
    {
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/bomb.html").arg(m_port); }

private:
    void serve()
    {
        for (;;) {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[4096];
            QByteArray request;
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, n);
            }
            const QByteArray all = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                   "Content-Encoding: gzip\r\nConnection: close\r\n"
                                   "Content-Length: " +
                                   QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body;
            qsizetype done = 0;
            while (done < all.size()) {
                const ssize_t n =
                    send(c, all.constData() + done, size_t(all.size() - done), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += n;
            }
            close(c);
        }
    }

    QByteArray m_body;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

} // namespace

int main(int argc, char **argv)
{
    prepareEngineEnvironment();
    QApplication app(argc, argv);
    initialiseEngine();
    setSystemAnsiCodePage(936);
    const qint64 inflated = qint64(512) << 20;
    BombServer server(gzipBomb(inflated));
    const qint64 limit = HttpClient::maxBodyBytes();

    TFormQuorvel window;
    window.show();
    // The window's controls by name, as the tests reach them.
    const quorvel::test::FormControls ui(window);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ui.PageControl1->setCurrentIndex(0);
    ui.TxtUrl->setText(server.url());
    ui.Memo1->clear();

    // The peak resident size is reset here, so what follows measures the fetch alone.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const qint64 before = statusKiB("VmRSS:");

    QElapsedTimer clock;
    QElapsedTimer tick;
    qint64 worstStall = 0;
    QTimer meter;
    meter.setInterval(5);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        worstStall = std::max(worstStall, tick.elapsed() - 5);
        tick.restart();
    });
    clock.start();
    tick.start();
    meter.start();
    ui.BtnAction->click();
    while (window.isFetchRunning() || !ui.BtnAction->isEnabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    meter.stop();
    const qint64 elapsed = clock.elapsed();
    const qint64 peak = statusKiB("VmHWM:");
    const QString memo = ui.Memo1->toPlainText();
    const bool errorShown = memo.endsWith(HttpClient::tooLargeMessage(limit));

    const double growthMiB = double(peak - before) / 1024.0;
    const double limitMiB = double(limit) / (1 << 20);
    std::printf("gzip bomb: %lld MiB inflated; limit %.0f MiB; fetch ended in %lld ms\n",
                static_cast<long long>(inflated >> 20), limitMiB, static_cast<long long>(elapsed));
    std::printf("resident before %.0f MiB, peak during the fetch %.0f MiB%s\n", before / 1024.0,
                peak / 1024.0, reset ? "" : " (peak not reset: includes start-up)");
    std::printf("peak growth %.0f MiB = %.2fx the limit (goal <= 1.5x)\n", growthMiB,
                growthMiB / limitMiB);
    std::printf("error line shown: %s (%s)\n", errorShown ? "yes" : "no",
                qPrintable(memo.right(120).replace(u'\n', u' ')));
    std::printf("longest UI event-loop stall: %lld ms\n", static_cast<long long>(worstStall));
    return errorShown ? 0 : 1;
}
