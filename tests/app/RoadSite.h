// The site of one page's road, served on loopback: tests/fixtures/road holds the pages (index.html
// in GBK with a frame, pictures, a style sheet, scripts, a form and a media link; frame.html in
// UTF-8); the pictures and the media file are made here. The page sets a cookie.
// The site listens on port 80 of a loopback address when it may, so that its address can be
// typed without a scheme: an address with a port (a ":") is taken as written, never given one.
#pragma once

#include "RoadPhoto.h"
#include "platform/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <memory>

class RoadSite
{
public:
    static constexpr char kCookie[] = "road=gbk-page";

    RoadSite() : m_server(listen())
    {
        const QDir dir(QStringLiteral(QUORVEL_TEST_FIXTURES "/road"));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            Answer answer;
            answer.body = file.readAll();
            if (name.endsWith(u".css"))
                answer.contentType = "text/css";
            else if (name.endsWith(u".js"))
                answer.contentType = "application/javascript";
            else if (name == u"index.html")
                answer.contentType = "text/html"; // the page declares GBK itself
            if (name == u"index.html")
                answer.extraHeaders += QByteArray("Set-Cookie: ") + kCookie + "; Path=/\r\n";
            m_server->serve("/" + name.toUtf8(), answer);
        }
        m_server->serve(
            "/pic/logo.gif",
            QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"),
            "image/gif");
        m_server->serve("/pic/photo.png", quorvel::test::roadPhoto(), "image/png");
        m_server->serve("/video/clip.flv", QByteArray("FLV\x01", 4), "video/x-flv");
        m_server->serve("/media/song.mp3", QByteArray(64, '\0'), "audio/mpeg");
        m_server->serve("/movie.swf", QByteArray("FWS", 3), "application/x-shockwave-flash");
    }

    LoopbackServer &server() { return *m_server; }
    QString address(const QString &path) const { return m_server->address(path); }
    // Whether the address can be typed without its scheme (the site is on port 80).
    bool typedWithoutScheme() const { return m_server->port() == 80; }
    // The address as a user types it: without the scheme when the rule lets it be.
    QString typed(const QString &path) const
    {
        return typedWithoutScheme() ? address(path).mid(7) : address(path);
    }
    QString host() const { return m_server->url(QString()).host(); }
    quint16 port() const { return m_server->port(); }
    QList<RecordedRequest> requestsFor(const QByteArray &path) const
    {
        return m_server->requestsFor(path);
    }
    void clearRequests() { m_server->clear(); }
    // The name the traffic log uses (the engine sends no loopback address through a proxy),
    // and the address its proxy answers for it.
    QString proxiedHost() const { return QStringLiteral("quorvel-road.test"); }
    QString proxiedAddress(const QString &path) const
    {
        const QString p = port() == 80 ? QString() : u':' + QString::number(port());
        return u"http://"_qs + proxiedHost() + p + path;
    }

private:
    // Port 80 of some 127.x address, free of other runs; else any port of 127.0.0.1.
    static std::unique_ptr<LoopbackServer> listen()
    {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const quint32 host =
                (127u << 24) | QRandomGenerator::global()->bounded(1u << 16, 1u << 24);
            auto server = std::make_unique<LoopbackServer>(QHostAddress(host), 80);
            if (server->listening())
                return server;
        }
        return std::make_unique<LoopbackServer>();
    }

    std::unique_ptr<LoopbackServer> m_server;
};
