#include "platform/LocalTextServer.h"

#include "platform/BrowserControl.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

namespace quorvel {

namespace {

// A request head larger than this is no request of the engine's.
constexpr qsizetype kMaxHeadSize = 64 * 1024;

QString originOf(const QString &host, quint16 port)
{
    return host + u':' + QString::number(port);
}

// Away from 127.0.0.1 and the 127.0.1.1 some systems give their own name.
QString randomLoopbackHost()
{
    QRandomGenerator *r = QRandomGenerator::system();
    return QStringLiteral("127.%1.%2.%3")
        .arg(r->bounded(64, 255))
        .arg(r->bounded(1, 255))
        .arg(r->bounded(1, 255));
}

} // namespace

LocalTextServer *LocalTextServer::instance()
{
    static LocalTextServer *server = new LocalTextServer;
    return server;
}

bool LocalTextServer::isOwnUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") &&
           instance()->m_origins.contains(originOf(url.host(), quint16(url.port())));
}

QUrl LocalTextServer::add(const QByteArray &bytes, const QByteArray &headers)
{
    auto *server = new QTcpServer(this);
    QString host = randomLoopbackHost();
    if (!server->listen(QHostAddress(host), 0)) {
        host = QStringLiteral("127.0.0.1");
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            const std::string why = server->errorString().toStdString();
            delete server;
            throw BrowserError("no loopback port for the text: " + why);
        }
    }
    // 128 random bits: another local program cannot guess the address before the engine asks.
    quint64 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    // The prefix tells the document-events script that the document is loaded text.
    const QByteArray path =
        "/quorvel-text/" + QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex();
    const QString origin = originOf(host, server->serverPort());
    m_texts.insert(origin, Text{path, bytes, server, headers});
    m_origins.insert(origin);
    connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(server->serverPort());
    url.setPath(QString::fromLatin1(path));
    return url;
}

void LocalTextServer::forget(const QUrl &url)
{
    close(originOf(url.host(), quint16(url.port())));
}

void LocalTextServer::close(const QString &origin)
{
    const auto it = m_texts.find(origin);
    if (it == m_texts.end())
        return;
    it->server->close();
    it->server->deleteLater();
    m_texts.erase(it);
}

void LocalTextServer::accept(QTcpServer *server)
{
    const QString origin = originOf(server->serverAddress().toString(), server->serverPort());
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // The socket outlives its server, which closes once the text is out.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, origin] {
            // One request per connection: the answer closes it.
            if (socket->property("answered").toBool()) {
                socket->readAll();
                return;
            }
            const QByteArray head = socket->property("head").toByteArray() + socket->readAll();
            if (head.indexOf("\r\n\r\n") < 0) {
                if (head.size() > kMaxHeadSize)
                    socket->abort();
                else
                    socket->setProperty("head", head);
                return;
            }
            socket->setProperty("answered", true);
            socket->setProperty("head", QVariant());
            answer(socket, origin, head);
        });
    }
}

void LocalTextServer::answer(QTcpSocket *socket, const QString &origin, const QByteArray &head)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const auto it = m_texts.constFind(origin);
    if (requestLine.value(0) != "GET" || it == m_texts.constEnd() ||
        requestLine.value(1) != it->path) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // No charset: the page's own declaration decides, else the control's default encoding,
    // which is the code page the text was written in.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                  "X-Content-Type-Options: nosniff\r\n" +
                  it->headers + "Connection: close\r\nContent-Length: " +
                  QByteArray::number(it->bytes.size()) + "\r\n\r\n");
    socket->write(it->bytes);
    socket->disconnectFromHost();
}

} // namespace quorvel
