// The source view's HTTP client against real servers on loopback: what reaches the server,
// compressed bodies, redirects, statuses, the cookie store, giving up and TLS verification.
#include "platform/HttpClient.h"

#include "Deflate.h"
#include "LoopbackHttpServer.h"
#include "LoopbackOrigin.h"
#include "common/UnitFunctions.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>

using namespace quorvel;
using quorvel::test::deflateBytes;
using quorvel::test::LoopbackHttpServer;
using quorvel::test::RecordedRequest;
using quorvel::test::ServerReply;

namespace {

// Waits on the finished signal and returns its first argument; on timeout it returns a failed
// response (ok false, status 0) with a test-only message, so assertions fail readably instead of
// hanging.
HttpResponse waitFor(HttpClient &client, int timeoutMs = 10000)
{
    QSignalSpy spy(&client, &HttpClient::finished);
    if (!spy.wait(timeoutMs))
        return HttpResponse{false, {}, 0, {}, QStringLiteral("test: no answer in time"), false, {}};
    return spy.takeFirst().at(0).value<HttpResponse>();
}

// Starts a GET and blocks until the client reports it finished or the wait times out.
HttpResponse get(HttpClient &client, const QString &url)
{
    client.Get(url);
    return waitFor(client);
}

// Settings the main window gives its own client.
void configureAsWindowClient(HttpClient &client)
{
    client.settings.handleRedirects = true;
    client.settings.allowCookies = false;
    client.settings.cacheControl = QStringLiteral("no-cache");
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT
private slots:
    // Set once for the whole class, so non-ASCII text such as "中" is turned into the ANSI bytes
    // the later comparisons expect (here \xD6\xD0).
    void initTestCase() { setSystemAnsiCodePage(936); }

    void getSendsTheComposedHeaders()
    {
        LoopbackHttpServer server;
        HttpClient client;
        configureAsWindowClient(client);
        // The request's own host is expected to be ignored: the Host line below comes from the
        // URL's address and port.
        client.request.host = QStringLiteral("ignored.test");
        client.request.customHeaders = {"X-Forwarded-For: 10.20.32.76",
                                        "Cookie:", "Content-Type: text/plain", "X-Empty:"};
        // The CR and LF are each turned into a space, giving two spaces in the sent Referer and no
        // separate X-Injected header line.
        client.request.referer = QStringLiteral("http://ref.test/\r\nX-Injected: 1");
        client.request.userAgent = QStringLiteral("Agent/1.0 中");
        client.request.contentType = QStringLiteral("text/html");
        const HttpResponse r = get(client, server.url("/page?q=1"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, QByteArray("ok"));
        QCOMPARE(server.requests.size(), 1);
        const RecordedRequest &req = server.requests[0];
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.target, QByteArray("/page?q=1"));
        QCOMPARE(req.values("Host"),
                 QList<QByteArray>{"127.0.0.1:" + QByteArray::number(server.serverPort())});
        QCOMPARE(req.values("Referer"), QList<QByteArray>{"http://ref.test/  X-Injected: 1"});
        QVERIFY(!req.has("X-Injected"));
        QCOMPARE(req.value("User-Agent"), QByteArray("Agent/1.0 \xD6\xD0")); // ANSI bytes
        QCOMPARE(req.values("Accept"), QList<QByteArray>{"text/html, */*"});
        QCOMPARE(req.values("Cache-Control"), QList<QByteArray>{"no-cache"});
        QCOMPARE(req.values("X-Forwarded-For"), QList<QByteArray>{"10.20.32.76"});
        // The empty cookie line goes out; a typed general field takes the client's place.
        QCOMPARE(req.values("Cookie"), QList<QByteArray>{""});
        QCOMPARE(req.values("X-Empty"), QList<QByteArray>{""});
        QCOMPARE(req.values("Content-Type"), QList<QByteArray>{"text/plain"});
        QVERIFY(req.value("Accept-Encoding").contains("gzip"));
        QVERIFY(req.value("Accept-Encoding").contains("deflate"));
        QVERIFY(req.body.isEmpty());
        // The general fields lead, the custom lines follow in order.
        const qsizetype cc = req.headerLines.indexOf("Cache-Control: no-cache");
        const qsizetype xff = req.headerLines.indexOf("X-Forwarded-For: 10.20.32.76");
        QVERIFY(cc >= 0 && xff > cc);
    }

    // General fields first, then the custom lines, then the addressing fields; a custom line
    // naming one of the client's fields goes out in its place instead of it. The transport
    // always writes Host first: from the address, or the value of a line that names it.
    void headerOrderFollowsTheRequest_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<QStringList>("custom");
        QTest::addColumn<QStringList>("expected"); // every line, in order
        const QString host = QStringLiteral("Host: 127.0.0.1:{port}");
        const QString accept = QStringLiteral("Accept: text/html, */*");
        const QString encoding = QStringLiteral("Accept-Encoding: deflate, gzip, identity");
        const QString referer = QStringLiteral("Referer: http://ref.test/");
        const QString agent = QStringLiteral("User-Agent: Agent/1.0");
        QTest::newRow("GET, no addressing line typed") << false << QStringList{"X-A: 1", "X-B: 2"}
                                                       << QStringList{host,
                                                                      "Content-Type: text/html",
                                                                      "Cache-Control: no-cache",
                                                                      "X-A: 1",
                                                                      "X-B: 2",
                                                                      accept,
                                                                      encoding,
                                                                      referer,
                                                                      agent};
        // The typed Accept-Encoding keeps its custom position and the client's own one is not
        // added later, while the typed Host value moves to the very front.
        QTest::newRow("GET, Host and Accept-Encoding typed among the lines")
            << false << QStringList{"Accept-Encoding: br", "X-A: 1", "Host: forged.test"}
            << QStringList{"Host: forged.test",
                           "Content-Type: text/html",
                           "Cache-Control: no-cache",
                           "Accept-Encoding: br",
                           "X-A: 1",
                           accept,
                           referer,
                           agent};
        // The typed length of 99 is sent as 7, the size of "a=1&b=2", in the typed line's
        // position; the typed User-Agent also stays where it was typed, so none is added at the
        // end.
        QTest::newRow("POST, a typed length carries the body's")
            << true << QStringList{"X-A: 1", "Content-Length: 99", "User-Agent: typed"}
            << QStringList{host,
                           "Content-Type: application/x-www-form-urlencoded",
                           "Cache-Control: no-cache",
                           "X-A: 1",
                           "Content-Length: 7",
                           "User-Agent: typed",
                           accept,
                           encoding,
                           referer};
        // libcurl adds none of its own in their place either.
        QTest::newRow("POST, fields left out")
            << true << QStringList{"Accept:", "X-A: 1", "Content-Type:", "Accept-Encoding:"}
            << QStringList{host, "Content-Length: 7", "Cache-Control: no-cache", "X-A: 1", referer,
                           agent};
    }
    void headerOrderFollowsTheRequest()
    {
        QFETCH(bool, post);
        QFETCH(QStringList, custom);
        QFETCH(QStringList, expected);
        LoopbackHttpServer server;
        HttpClient client;
        configureAsWindowClient(client);
        client.request.customHeaders = custom;
        client.request.referer = QStringLiteral("http://ref.test/");
        client.request.userAgent = QStringLiteral("Agent/1.0");
        client.request.contentType = QStringLiteral("text/html");
        if (post)
            client.Post(server.url("/form"), {QStringLiteral("a=1"), QStringLiteral("b=2")});
        else
            client.Get(server.url("/page"));
        const HttpResponse r = waitFor(client);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(server.requests.size(), 1);
        QStringList sent;
        for (const QByteArray &line : server.requests[0].headerLines)
            sent << QString::fromLatin1(line);
        // The port is only known once the server listens, so the placeholder is filled in here.
        expected.replaceInStrings(QStringLiteral("{port}"), QString::number(server.serverPort()));
        QCOMPARE(sent, expected);
        if (post)
            QCOMPARE(server.requests[0].body, QByteArray("a=1&b=2"));
    }

    // Without the window settings, and with no referer, agent or cookies configured, none of those
    // fields is sent.
    void freshClientDefaults()
    {
        LoopbackHttpServer server;
        HttpClient client;
        const HttpResponse r = get(client, server.url("/"));
        QVERIFY2(r.ok, qPrintable(r.error));
        const RecordedRequest &req = server.requests.at(0);
        QVERIFY(!req.has("Cache-Control"));
        QVERIFY(!req.has("Referer"));
        QVERIFY(!req.has("User-Agent"));
        QVERIFY(!req.has("Cookie"));
    }

    void postBodies_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("sentType");
        const QByteArray form = "application/x-www-form-urlencoded";
        // Lines are joined with '&'; an empty or text/html content type is replaced by the form
        // type.
        QTest::newRow("plain") << QStringList{"a=1", "b=2"} << false << "" << QByteArray("a=1&b=2")
                               << form;
        // Without forcing, non-ASCII text goes out as raw ANSI bytes, not percent-encoded and not
        // replaced by '?'.
        QTest::newRow("ANSI bytes, not ?") << QStringList{"Submit=提交"} << false << "text/html"
                                           << QByteArray("Submit=\xCC\xE1\xBD\xBB") << form;
        // Forcing percent-encodes the UTF-8 bytes and the space as %20, while '=' and '&' stay
        // literal.
        QTest::newRow("forced UTF-8") << QStringList{"Submit=提交", "x=a b"} << true << ""
                                      << QByteArray("Submit=%E6%8F%90%E4%BA%A4&x=a%20b") << form;
        // No lines give an empty body, and Content-Length is then "0" in the check below.
        QTest::newRow("empty body") << QStringList{} << false << "" << QByteArray() << form;
        QTest::newRow("own content type kept")
            << QStringList{"{}"} << false << "application/json" << QByteArray("{}")
            << QByteArray("application/json");
    }
    void postBodies()
    {
        QFETCH(QStringList, lines);
        QFETCH(bool, force);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, sentType);
        LoopbackHttpServer server;
        HttpClient client;
        client.settings.forceEncodeParams = force;
        client.request.contentType = contentType;
        client.Post(server.url("/post"), lines);
        const HttpResponse r = waitFor(client);
        QVERIFY2(r.ok, qPrintable(r.error));
        const RecordedRequest &req = server.requests.at(0);
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.body, body);
        QCOMPARE(req.values("Content-Type"), QList<QByteArray>{sentType});
        QCOMPARE(req.value("Content-Length"), QByteArray::number(body.size()));
        // The POST must not ask for a 100-continue round trip.
        QVERIFY(!req.has("Expect"));
    }

    void compressedBodiesAreInflated_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<int>("windowBits");
        // zlib window bits: 31 gives a gzip wrapper, 15 a zlib wrapper and -15 raw deflate, so
        // "deflate" must be accepted both wrapped and raw.
        QTest::newRow("gzip") << QByteArray("gzip") << 31;
        QTest::newRow("deflate (zlib)") << QByteArray("deflate") << 15;
        QTest::newRow("deflate (raw)") << QByteArray("deflate") << -15;
    }
    void compressedBodiesAreInflated()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(int, windowBits);
        QByteArray page;
        // The repeated lines compress well, and the size check below makes sure the body really
        // travels compressed.
        for (int i = 0; i < 2000; ++i)
            page += "<p>line " + QByteArray::number(i) + " 提交</p>\r\n";
        const QByteArray packed = deflateBytes(page, windowBits, Z_BEST_SPEED);
        QVERIFY(packed.size() < page.size() / 4);
        LoopbackHttpServer server([&](const RecordedRequest &) {
            return ServerReply::ok(packed, {"Content-Encoding: " + encoding});
        });
        HttpClient client;
        const HttpResponse r = get(client, server.url("/z"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.body, page);
    }

    void redirects_data()
    {
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        // 14 redirects plus the final page make 15 requests; with 15 hops the 15th redirect is
        // refused, still after 15 requests, so at most 14 are followed.
        QTest::newRow("14 followed") << true << 14 << true << "" << 15;
        QTest::newRow("15th fails") << true << 15 << false << "too many redirects" << 15;
        // An unfollowed 302 is a failure whose error is the status line, and the redirect's own
        // body is dropped.
        QTest::newRow("not followed") << false << 1 << false << "HTTP/1.1 302 Found" << 1;
    }
    void redirects()
    {
        QFETCH(bool, follow);
        QFETCH(int, hops);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(int, requests);
        LoopbackHttpServer server([](const RecordedRequest &req) {
            // mid(3) skips "/r/", leaving the number of hops still to go; "/r/0" answers with the
            // final page.
            const int left = req.target.mid(3).toInt(); // "/r/<n>"
            if (left == 0)
                return ServerReply::ok("final");
            return ServerReply::make(302, "Found", "moved",
                                     {"Location: /r/" + QByteArray::number(left - 1)});
        });
        HttpClient client;
        client.settings.handleRedirects = follow;
        const HttpResponse r = get(client, server.url("/r/" + QByteArray::number(hops)));
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.error, error);
        QCOMPARE(server.requests.size(), requests);
        if (ok)
            QCOMPARE(r.body, QByteArray("final")); // no redirect body mixed in
        else
            QVERIFY(r.body.isEmpty());
    }

    void finalStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<bool>("ok");
        // 404 and 500 count as success and keep their body, while 403 and 503 fail; status is set
        // in every case.
        QTest::newRow("404 keeps its body") << 404 << QByteArray("Not Found") << true;
        QTest::newRow("500 keeps its body") << 500 << QByteArray("Internal Server Error") << true;
        QTest::newRow("403 fails") << 403 << QByteArray("Forbidden") << false;
        QTest::newRow("503 fails") << 503 << QByteArray("Service Unavailable") << false;
    }
    void finalStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        QFETCH(bool, ok);
        LoopbackHttpServer server(
            [&](const RecordedRequest &) { return ServerReply::make(status, reason, "page"); });
        HttpClient client;
        const HttpResponse r = get(client, server.url("/"));
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.status, status);
        if (ok)
            QCOMPARE(r.body, QByteArray("page"));
        else
            QCOMPARE(r.error,
                     QString::fromLatin1("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason));
    }

    void cookieStoreLivesWithTheClient()
    {
        LoopbackHttpServer server([](const RecordedRequest &req) {
            if (req.target == "/set")
                return ServerReply::ok("set", {"Set-Cookie: sid=42; Path=/"});
            return ServerReply::ok("page");
        });
        HttpClient client;
        // The caller's own Cookie line, sent whenever no cookie store serves the client.
        client.request.customHeaders = {"Cookie: mine=1"};

        // Handling off and no store yet: nothing stored, the caller's line goes out.
        client.settings.allowCookies = false;
        QVERIFY(get(client, server.url("/set")).ok);
        QVERIFY(get(client, server.url("/a")).ok);
        QCOMPARE(server.requests.last().values("Cookie"), QList<QByteArray>{"mine=1"});

        // On: the store is created and the stored cookie replaces the caller's line.
        client.settings.allowCookies = true;
        QVERIFY(get(client, server.url("/set")).ok);
        QVERIFY(get(client, server.url("/b")).ok);
        QCOMPARE(server.requests.last().values("Cookie"), QList<QByteArray>{"sid=42"});

        // Off again: a store once made keeps serving this client.
        client.settings.allowCookies = false;
        QVERIFY(get(client, server.url("/c")).ok);
        QCOMPARE(server.requests.last().values("Cookie"), QList<QByteArray>{"sid=42"});

        // A new client starts with an empty store.
        HttpClient fresh;
        fresh.request.customHeaders = {"Cookie: mine=1"};
        QVERIFY(get(fresh, server.url("/d")).ok);
        QCOMPARE(server.requests.last().values("Cookie"), QList<QByteArray>{"mine=1"});
    }

    void disconnectEndsAWaitingRequestAtOnce()
    {
        // The server accepts the request but never answers, so the client stays busy until it is
        // cancelled.
        LoopbackHttpServer server([](const RecordedRequest &) { return ServerReply::never(); });
        HttpClient client;
        QSignalSpy spy(&client, &HttpClient::finished);
        client.Get(server.url("/hang"));
        QTRY_COMPARE(server.hangingConnections(), 1);
        QVERIFY(client.isBusy());
        // A second request while busy finishes at once with a failure and leaves the first one
        // running.
        client.Get(server.url("/second")); // refused while busy
        QTRY_COMPARE(spy.size(), 1);
        QVERIFY(!spy.at(0).at(0).value<HttpResponse>().ok);
        QVERIFY(client.isBusy());
        // Cancelling must emit a second finished signal, marked cancelled with cancelledMessage(),
        // within three seconds.
        client.Disconnect();
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 3000);
        const HttpResponse r = spy.at(1).at(0).value<HttpResponse>();
        QVERIFY(!r.ok);
        QVERIFY(r.cancelled);
        QCOMPARE(r.error, HttpClient::cancelledMessage());
        QVERIFY(!client.isBusy());
        QTRY_COMPARE(server.hangingConnections(), 0); // the connection was closed
        // The client serves the next request normally.
        server.setHandler([](const RecordedRequest &) { return ServerReply::ok("again"); });
        QCOMPARE(get(client, server.url("/")).body, QByteArray("again"));
    }

    // Deleting the client while a request is pending must close its connection on the server side.
    void destroyingABusyClientIsClean()
    {
        LoopbackHttpServer server([](const RecordedRequest &) { return ServerReply::never(); });
        auto *client = new HttpClient;
        client->Get(server.url("/hang"));
        QTRY_COMPARE(server.hangingConnections(), 1);
        delete client;
        QTRY_COMPARE(server.hangingConnections(), 0);
    }

    void networkErrorsAreReported()
    {
        // The probe listens on a free port and is destroyed at the end of the block, leaving a
        // port with nothing listening.
        quint16 closedPort = 0;
        {
            LoopbackHttpServer probe;
            closedPort = probe.serverPort();
        }
        HttpClient client;
        const HttpResponse r = get(client, QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(u"connect", Qt::CaseInsensitive), qPrintable(r.error));
        // An unsupported scheme fails with a non-empty error.
        const HttpResponse bad = get(client, QStringLiteral("ftp://127.0.0.1/"));
        QVERIFY(!bad.ok);
        QVERIFY(!bad.error.isEmpty());
    }

    void tlsPeerIsVerified()
    {
        // A self-signed fixture certificate that the default trust store does not contain.
        QFile certFile(QStringLiteral(QUORVEL_TEST_FIXTURES "/tls/selfsigned.crt"));
        QFile keyFile(QStringLiteral(QUORVEL_TEST_FIXTURES "/tls/selfsigned.key"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(certFile.readAll()));
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        QSslServer server;
        server.setSslConfiguration(config);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        int requestsSeen = 0;
        // The server answers any decrypted data with a 200, so requestsSeen counts HTTP requests
        // that got through the handshake.
        connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
            while (QTcpSocket *s = server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [&requestsSeen, s] {
                    ++requestsSeen;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                });
        });
        HttpClient client;
        const HttpResponse r =
            get(client, QStringLiteral("https://127.0.0.1:%1/").arg(server.serverPort()));
        // The fetch must fail on certificate verification, and no request may reach the server.
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(u"certificate", Qt::CaseInsensitive), qPrintable(r.error));
        QCOMPARE(requestsSeen, 0);
    }

    // QUORVEL_CA_FILE adds certificates to the store the peer is verified with; a file that
    // gives none fails the request with a line naming the setting, before any request leaves.
    void extraTrustFile()
    {
        QTemporaryDir dir;
        // The test server's certificate() gives the path of a file holding its certificate, used
        // as the first case's trust file.
        quorvel::testing::TlsServer server(dir.path().toStdString());
        const QString certificate = QString::fromStdString(server.certificate());
        const QString empty = dir.filePath(u"empty.pem"_qs);
        QFile(empty).open(QIODevice::WriteOnly);
        const QString damaged = dir.filePath(u"damaged.pem"_qs);
        {
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Valid PEM armour around content expected not to parse, giving the "damaged" case.
            file.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                       "-----END CERTIFICATE-----\n");
        }
        struct Case
        {
            QString file;
            bool ok;
            QString error;
        };
        const QList<Case> cases = {
            {certificate, true, {}},
            {dir.filePath(u"missing.pem"_qs), false, u"the file cannot be read"_qs},
            {empty, false, u"the file holds no PEM certificate"_qs},
            {damaged, false, u"a certificate in the file is damaged"_qs},
        };
        const QString url = QStringLiteral("https://localhost:%1/").arg(server.port());
        for (const Case &c : cases) {
            // Set just before making the client and cleared right after, so each case sees only
            // its own file and later tests see none.
            qputenv("QUORVEL_CA_FILE", c.file.toLocal8Bit());
            HttpClient client;
            const HttpResponse r = get(client, url);
            qunsetenv("QUORVEL_CA_FILE");
            QVERIFY2(r.ok == c.ok, qPrintable(c.file + u": " + r.error));
            if (c.ok) {
                QCOMPARE(r.status, 200);
            } else {
                // Each failure names the setting, then the file path, then the reason.
                QCOMPARE(r.error, u"QUORVEL_CA_FILE: "_qs + c.file + u": "_qs + c.error);
            }
        }
    }

    // A small compressed answer that inflates past the limit stops the fetch with the limit's
    // message; a body of exactly the limit passes whole.
    void inflatedBodiesStopAtTheLimit()
    {
        // 3 MiB of one byte compresses to under 32 KiB, so a tiny answer inflates far past the
        // small limits.
        const QByteArray page(3 << 20, 'a');
        const QByteArray packed = deflateBytes(page, 31, Z_BEST_COMPRESSION);
        QVERIFY(packed.size() < 32 * 1024);
        LoopbackHttpServer server([&packed](const RecordedRequest &) {
            return ServerReply::ok(packed, {"Content-Encoding: gzip"});
        });
        struct Case
        {
            QByteArray setting;
            qint64 limit;
            bool ok;
        };
        // 3145727 is one byte under 3 MiB and fails, while exactly 3 MiB passes whole; each
        // failure's message names its own limit.
        for (const Case &c : {Case{"1M", 1 << 20, false}, Case{"3145727", (3 << 20) - 1, false},
                              Case{"3M", 3 << 20, true}}) {
            qputenv("QUORVEL_MAX_BODY", c.setting);
            HttpClient client;
            const HttpResponse r = get(client, server.url("/bomb"));
            qunsetenv("QUORVEL_MAX_BODY");
            QVERIFY2(r.ok == c.ok, qPrintable(QString::fromLatin1(c.setting) + u": " + r.error));
            if (c.ok)
                QCOMPARE(r.body.size(), page.size());
            else
                QCOMPARE(r.error, HttpClient::tooLargeMessage(c.limit));
        }
    }

    void maxBodySetting_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<qint64>("bytes");
        // 256 MiB is the limit when the setting is unset or unusable; the ceiling is 2^31 - 1
        // bytes.
        const qint64 standard = qint64(256) << 20;
        const qint64 ceiling = (qint64(1) << 31) - 1;
        QTest::newRow("unset") << QByteArray() << standard;
        QTest::newRow("bytes") << QByteArray("1000") << qint64(1000);
        // Suffixes k, M and G multiply by 1024, 1024^2 and 1024^3, and surrounding spaces are
        // trimmed.
        QTest::newRow("kilo") << QByteArray("64k") << qint64(64 << 10);
        QTest::newRow("mega") << QByteArray(" 512M ") << (qint64(512) << 20);
        QTest::newRow("giga") << QByteArray("1G") << (qint64(1) << 30);
        // Beyond what the decoding takes whole: refused at 2 GiB - 1 rather than cut later.
        QTest::newRow("2G") << QByteArray("2G") << ceiling;
        QTest::newRow("huge") << QByteArray("99999999999G") << ceiling;
        // Text without a number, zero and negative values all fall back to the standard limit.
        QTest::newRow("words") << QByteArray("lots") << standard;
        QTest::newRow("zero") << QByteArray("0") << standard;
        QTest::newRow("negative") << QByteArray("-5M") << standard;
    }
    void maxBodySetting()
    {
        QFETCH(QByteArray, setting);
        QFETCH(qint64, bytes);
        // Only the "unset" row holds a null array, which is told apart from a set value here.
        if (setting.isNull())
            qunsetenv("QUORVEL_MAX_BODY");
        else
            qputenv("QUORVEL_MAX_BODY", setting);
        const qint64 limit = HttpClient::maxBodyBytes();
        // Cleared before comparing, so a failed comparison cannot leave the setting behind for
        // later tests.
        qunsetenv("QUORVEL_MAX_BODY");
        QCOMPARE(limit, bytes);
    }
};

QUORVEL_TEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
