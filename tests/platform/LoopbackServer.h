// A small HTTP/1.1 server on 127.0.0.1 for the browser tests: serves fixed answers by path and
// records every request exactly as it arrived.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

struct RecordedRequest
{
    QByteArray method;
    QByteArray target;                            // as on the request line
    QList<QPair<QByteArray, QByteArray>> headers; // in order, as sent
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
    bool hasHeaderLine(const QByteArray &line) const
    {
        for (const auto &h : headers) {
            if (h.first + ": " + h.second == line)
                return true;
        }
        return false;
    }
};

struct Answer
{
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QByteArray extraHeaders = "Cache-Control: no-store\r\n"; // CR LF-ended lines
    bool hang = false;                                       // never answers
    QByteArray status = "200 OK";                            // "302 Found" with a Location line
};

class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    // Listens on 127.0.0.1 at a free port, or where asked (another loopback address, a fixed
    // port); listening() tells whether that worked.
    explicit LoopbackServer(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0)
    {
        m_server.listen(address, port);
        connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept);
    }
    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }

    // Answers a request for path; unknown paths get 404.
    void serve(const QByteArray &path, const QByteArray &body,
               const QByteArray &contentType = "text/html; charset=utf-8")
    {
        m_answers.insert(path, Answer{contentType, body});
    }
    void serve(const QByteArray &path, const Answer &answer) { m_answers.insert(path, answer); }

    QUrl url(const QString &path) const
    {
        // The default port is left out, as the engine writes such addresses.
        const QString port =
            m_server.serverPort() == 80 ? QString() : u':' + QString::number(m_server.serverPort());
        return QUrl(
            QStringLiteral("http://%1%2%3").arg(m_server.serverAddress().toString(), port, path));
    }
    QString address(const QString &path) const { return url(path).toString(); }

    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsFor(const QByteArray &path) const
    {
        QList<RecordedRequest> out;
        for (const RecordedRequest &r : m_requests) {
            if (r.target == path || r.target.startsWith(QByteArray(path + '?')))
                out.append(r);
        }
        return out;
    }
    void clear() { m_requests.clear(); }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            auto *buffer = new QByteArray;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                while (takeRequest(socket, *buffer)) {
                }
            });
            connect(socket, &QTcpSocket::disconnected, this, [socket, buffer] {
                delete buffer;
                socket->deleteLater();
            });
        }
    }

    bool takeRequest(QTcpSocket *socket, QByteArray &buffer)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        RecordedRequest r;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            r.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return false;
        r.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(r);
        QByteArray path = r.target;
        if (const qsizetype q = path.indexOf('?'); q >= 0)
            path.truncate(q);
        QByteArray response;
        const auto it = m_answers.constFind(path);
        if (it != m_answers.constEnd() && it->hang)
            return true;
        if (it == m_answers.constEnd()) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: "
                       "9\r\n\r\nnot found";
        } else {
            response = "HTTP/1.1 " + it->status + "\r\nContent-Type: " + it->contentType + "\r\n" +
                       it->extraHeaders + "Content-Length: " + QByteArray::number(it->body.size()) +
                       "\r\n\r\n" + it->body;
        }
        socket->write(response);
        return true;
    }

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    QList<RecordedRequest> m_requests;
};
