#include "platform/LocalTextServer.h"

#include <QRandomGenerator>
#include <QTcpSocket>

namespace quorvel {

namespace {

// Scripts, forms, pop-up requests and dialogs work as in any page; only the origin is
// withheld.
const QByteArray SandboxPolicy =
    "sandbox allow-scripts allow-forms allow-popups allow-modals allow-pointer-lock";
// A request head larger than this is no request of the engine's.
constexpr qsizetype MaxHeadSize = 64 * 1024;

} // namespace

LocalTextServer *LocalTextServer::instance()
{
    static LocalTextServer *server = new LocalTextServer;
    return server;
}

LocalTextServer::LocalTextServer()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qWarning("quorvel: no loopback port for loaded text: %s",
                 qPrintable(m_server.errorString()));
    connect(&m_server, &QTcpServer::newConnection, this, &LocalTextServer::accept);
}

bool LocalTextServer::isOwnUrl(const QUrl &url)
{
    const LocalTextServer *s = instance();
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") &&
           url.port() == s->m_server.serverPort() && s->m_server.isListening();
}

QUrl LocalTextServer::add(const QByteArray &bytes)
{
    // 128 random bits: another local program cannot guess the address before the engine asks.
    quint64 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    const QByteArray path =
        '/' + QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex();
    m_texts.insert(path, bytes);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    url.setPath(QString::fromLatin1(path));
    return url;
}

void LocalTextServer::forget(const QUrl &url)
{
    m_texts.remove(url.path().toLatin1());
}

void LocalTextServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // One request per connection: the answer closes it.
            if (socket->property("answered").toBool()) {
                socket->readAll();
                return;
            }
            QByteArray head = socket->property("head").toByteArray() + socket->readAll();
            if (head.indexOf("\r\n\r\n") < 0) {
                if (head.size() > MaxHeadSize)
                    socket->abort();
                else
                    socket->setProperty("head", head);
                return;
            }
            socket->setProperty("answered", true);
            socket->setProperty("head", QVariant());
            answer(socket, head);
        });
    }
}

void LocalTextServer::answer(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray path = requestLine.value(1);
    const auto it = m_texts.constFind(path);
    if (method != "GET" || it == m_texts.constEnd()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // No charset: the page's own declaration decides, else the control's default encoding,
    // which is the code page the text was written in.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                  "Content-Security-Policy: " +
                  SandboxPolicy +
                  "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(it.value().size()) + "\r\n\r\n");
    socket->write(it.value());
    m_texts.erase(it);
    socket->disconnectFromHost();
}

} // namespace quorvel
