// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for tests of the fetch:
// it records every request as it arrived (request line, header lines in order, body) and
// answers through a handler. Runs on the thread that creates it; the test's event loop drives it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace quorvel::test {

struct RecordedRequest
{
    QByteArray method;
    QByteArray target;
    // Each line keeps its original spelling and spacing; only the trailing carriage return is
    // stripped when the request is parsed.
    QList<QByteArray> headerLines; // "Name: value", as sent
    QByteArray body;
    QByteArray raw; // the whole request as it arrived

    // Values of every header of that name, in order (case-insensitive name).
    QList<QByteArray> values(const QByteArray &name) const
    {
        QList<QByteArray> out;
        for (const QByteArray &line : headerLines) {
            // A colon at index 0 or no colon at all skips the line, so only named headers match;
            // for example "Accept : text/html" matches "accept" and yields "text/html" because
            // both sides are trimmed.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                out << line.mid(colon + 1).trimmed();
        }
        return out;
    }
    QByteArray value(const QByteArray &name) const
    {
        const QList<QByteArray> v = values(name);
        // An absent header and a header with an empty value both give an empty array here; has()
        // tells them apart.
        return v.isEmpty() ? QByteArray() : v.first();
    }
    bool has(const QByteArray &name) const { return !values(name).isEmpty(); }
};

struct ServerReply
{
    QByteArray raw;    // the whole response, status line to body
    bool hang = false; // never answer, keep the connection open

    static ServerReply make(int status, const QByteArray &reason, const QByteArray &body,
                            const QList<QByteArray> &headers = {})
    {
        // Content-Length is always computed from the body, so passing one in headers would send it
        // twice.
        QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
        for (const QByteArray &h : headers)
            raw += h + "\r\n";
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        // Closing matches the server side, which disconnects right after writing each reply.
        raw += "Connection: close\r\n\r\n";
        raw += body;
        return {raw, false};
    }
    static ServerReply ok(const QByteArray &body, const QList<QByteArray> &headers = {})
    {
        return make(200, "OK", body, headers);
    }
    // The empty raw is never written; only hang matters to the server.
    static ServerReply never() { return {QByteArray(), true}; }
};

class LoopbackHttpServer : public QTcpServer
{
public:
    using Handler = std::function<ServerReply(const RecordedRequest &)>;

    explicit LoopbackHttpServer(Handler handler = nullptr) : m_handler(std::move(handler))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several queued sockets, so all of them are
            // drained.
            while (QTcpSocket *socket = nextPendingConnection())
                accept(socket);
        });
        // Port 0 lets the system pick a free port, which serverPort() and therefore base() report
        // afterwards.
        listen(QHostAddress::LocalHost, 0);
    }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QByteArray base() const { return "http://127.0.0.1:" + QByteArray::number(serverPort()); }
    QString url(const QByteArray &path) const { return QString::fromLatin1(base() + path); }

    // Requests are appended in the order they finish arriving, across all connections.
    QList<RecordedRequest> requests;
    int hangingConnections() const { return m_hanging; }

private:
    void accept(QTcpSocket *socket)
    {
        // Shared so the readyRead lambda can accumulate partial reads across calls for this one
        // socket.
        auto buffer = std::make_shared<QByteArray>();
        // A hanging connection is uncounted only when the client closes it, and the socket is
        // deleted later because this runs inside its own signal.
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            if (socket->property("hanging").toBool())
                --m_hanging;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            RecordedRequest req;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            req.method = requestLine.value(0);
            req.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i)
                req.headerLines << QByteArray(lines[i]).replace('\r', "");
            // A missing or non-numeric Content-Length gives 0; with headEnd at 40 and length 5, at
            // least 49 bytes must have arrived before the request is complete.
            const qsizetype length = req.value("Content-Length").toLongLong();
            if (buffer->size() < headEnd + 4 + length)
                return;
            req.body = buffer->mid(headEnd + 4, length);
            req.raw = buffer->left(headEnd + 4 + length);
            // Any bytes past this request are discarded along with it.
            buffer->clear();
            requests << req;
            // With no handler, every request gets a 200 reply with body "ok".
            const ServerReply reply = m_handler ? m_handler(req) : ServerReply::ok("ok");
            if (reply.hang) {
                socket->setProperty("hanging", true);
                ++m_hanging;
                return;
            }
            socket->write(reply.raw);
            // The socket waits for the written reply to flush before closing.
            socket->disconnectFromHost();
        });
    }

    Handler m_handler;
    int m_hanging = 0;
};

} // namespace quorvel::test
