// Serves the text that LoadHtmlText puts into a browser control, over HTTP on the loopback
// network.
//
// The engine takes text given directly only as a data URL of at most 2 MB. A URL scheme handler
// of the program's own serves any size, but the engine reads it 64 KB at a time and a 12 MB
// report took 2.5 times as long as the same bytes over loopback HTTP. So the text goes the
// engine's fastest way: from a server of the program's own under an unguessable path, served
// until the control has shown it or moved on.
//
// Each text gets a server of its own on a random address of 127.0.0.0/8 (127.0.0.1 only where
// such an address cannot be bound): its document is then an origin of its own, sharing no
// cookies or storage with other loaded texts nor with other servers on 127.0.0.1, while its
// frames stay of its origin, as the report pages' form previews need.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

namespace quorvel {

class LocalTextServer : public QObject
{
    Q_OBJECT
public:
    static LocalTextServer *instance();

    // Keeps the bytes until forgotten. Throws BrowserError when no loopback port can be had.
    // headers: more header lines of the answer, each ending in CR LF.
    QUrl add(const QByteArray &bytes, const QByteArray &headers = QByteArray());
    void forget(const QUrl &url);
    // An address of one of these servers, served or not: no request of any page.
    static bool isOwnUrl(const QUrl &url);

private:
    struct Text
    {
        QByteArray path;
        QByteArray bytes;
        QTcpServer *server = nullptr;
        QByteArray headers;
    };

    LocalTextServer() = default;
    void accept(QTcpServer *server);
    void answer(QTcpSocket *socket, const QString &origin, const QByteArray &head);
    void close(const QString &origin);

    QHash<QString, Text> m_texts; // "host:port" -> its text
    QSet<QString> m_origins;      // every "host:port" handed out in this run
};

} // namespace quorvel
