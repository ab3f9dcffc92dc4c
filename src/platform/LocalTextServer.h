// Serves the text that LoadHtmlText puts into a browser control, over HTTP on 127.0.0.1.
//
// The engine takes text given directly only as a data URL of at most 2 MB. A URL scheme handler
// of the program's own serves any size, but the engine reads it 64 KB at a time and a 12 MB
// report took 2.5 times as long as the same bytes over loopback HTTP. So the text goes the
// engine's fastest way: from a server of the program's own, bound to the loopback address,
// under an unguessable path that serves once.
//
// Every answer carries a sandbox policy that gives the document an opaque origin: a loaded
// text shares no cookies or storage with other servers on 127.0.0.1, nor with other texts.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QUrl>

namespace quorvel {

class LocalTextServer : public QObject
{
    Q_OBJECT
public:
    static LocalTextServer *instance();

    // Keeps the bytes until the engine has fetched them once.
    QUrl add(const QByteArray &bytes);
    void forget(const QUrl &url);
    // An address of this server: no request of any page.
    static bool isOwnUrl(const QUrl &url);

private:
    LocalTextServer();
    void accept();
    void answer(class QTcpSocket *socket, const QByteArray &head);

    QTcpServer m_server;
    QHash<QByteArray, QByteArray> m_texts; // path -> bytes
};

} // namespace quorvel
