// The road site of tests/fixtures/road on the test web (tests/web/TestWeb.h), over HTTPS: the
// same pages and files as RoadSite, served by www.news under ".localhost" with the test
// authority's certificate, compressed (br or gzip) and in chunks as the real web sends them.
// The traffic log reaches the same server as www.news.test, a name the engine agrees to send
// through a proxy.
#pragma once

#include "RoadPhoto.h"
#include "TestWeb.h"
#include "platform/LoopbackServer.h"

#include <QDir>
#include <QFile>
#include <QString>

class RoadWebSite
{
public:
    static constexpr char kCookie[] = "road=gbk-page";
    using Web = quorvel::testing::TestWeb;

    RoadWebSite()
    {
        const QDir dir(QStringLiteral(QUORVEL_TEST_FIXTURES "/road"));
        for (const QString &name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            quorvel::testing::WebResponse r;
            r.body = file.readAll().toStdString();
            std::string type = "text/html; charset=utf-8";
            if (name.endsWith(u".css"))
                type = "text/css";
            else if (name.endsWith(u".js"))
                type = "application/javascript";
            else if (name == u"index.html")
                type = "text/html"; // the page declares GBK itself
            r.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}};
            if (name == u"index.html")
                r.headers.emplace_back("Set-Cookie", std::string(kCookie) + "; Path=/");
            r.encoding = "auto";
            r.chunked = name.endsWith(u".html");
            serve("/" + name.toStdString(), r);
        }
        serveBytes(
            "/pic/logo.gif",
            QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"),
            "image/gif");
        serveBytes("/pic/photo.png", quorvel::test::roadPhoto(), "image/png");
        serveBytes("/video/clip.flv", QByteArray("FLV\x01", 4), "video/x-flv");
        serveBytes("/media/song.mp3", QByteArray(64, '\0'), "audio/mpeg");
        serveBytes("/movie.swf", QByteArray("FWS", 3), "application/x-shockwave-flash");
    }

    bool ok() const { return m_web.ok(); }
    QString address(const QString &path) const
    {
        return QString::fromStdString(m_web.url(Web::Main, path.toStdString()));
    }
    // Addresses carry a port: they are typed as written.
    bool typedWithoutScheme() const { return false; }
    QString typed(const QString &path) const { return address(path); }
    quint16 port() const { return m_web.port(); }
    // The name the traffic log uses, and the address its proxy answers for it.
    QString proxiedHost() const { return QStringLiteral("www.news.test"); }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString proxiedAddress(const QString &path) const
    {
        return u"https://"_qs + proxiedHost() + u':' + QString::number(port()) + path;
    }

    QList<RecordedRequest> requestsFor(const QByteArray &path) const
    {
        QList<RecordedRequest> out;
        for (const auto &w : m_web.requestsFor(Web::Main, path.toStdString())) {
            RecordedRequest r;
            r.method = QByteArray::fromStdString(w.method);
            r.target = QByteArray::fromStdString(w.target);
            for (const auto &h : w.headers)
                r.headers.append(
                    {QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)});
            r.body = QByteArray::fromStdString(w.body);
            out << r;
        }
        return out;
    }
    void clearRequests() { m_web.clearRequests(); }

private:
    void serve(const std::string &path, const quorvel::testing::WebResponse &response)
    {
        m_web.route(Web::Main, path,
                    [response](const quorvel::testing::WebRequest &) { return response; });
    }
    void serveBytes(const std::string &path, const QByteArray &bytes, const char *type)
    {
        quorvel::testing::WebResponse r;
        r.body = bytes.toStdString();
        r.headers = {{"Content-Type", type}, {"Cache-Control", "no-store"}};
        serve(path, r);
    }
    Web m_web;
};
