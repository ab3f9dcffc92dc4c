// Decrypted HTTPS in the real window with the real engine and the test web: with decryption
// on, a page over HTTPS is logged like a plain one, with its https address; off, only its
// CONNECT is, and the engine refuses the test web's own certificate, which Quorvel's
// authority did not sign. The engine trusts nothing but that authority here: no certificate
// database is given to it.
//
// Built twice: with the authority made at start (QUORVEL_DECRYPT_HTTPS=1), which the engine
// trusts by its key, and (QUORVEL_AUTHORITY_MADE_LATER) with the authority made when the menu
// first switches decryption on, after the engine started, which the pages' certificate-error
// handler trusts for the run.
#include "FormAccess.h"
#include "testsupport.h"

#include "PacketMenu.h"
#include "TestWeb.h"
#include "app/FrmQuorvel.h"
#include "app/HarSaver.h"
#include "app/PacketLogView.h"
#include "common/UnitFunctions.h"
#include "platform/proxy/CertificateAuthority.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace quorvel;
using namespace quorvel::testing;
using namespace quorvel::test;

namespace {

QTemporaryDir &dataDir()
{
    static QTemporaryDir dir;
    return dir;
}

#ifdef QUORVEL_AUTHORITY_MADE_LATER
constexpr bool kMadeLater = true;
#else
constexpr bool kMadeLater = false;
#endif

// Before the engine starts: an empty data folder (the authority is made at start when
// QUORVEL_DECRYPT_HTTPS=1), the test web's authority trusted by the proxy upstream only, and
// every ".test" name on loopback, no other name anywhere.
const bool kPrepared = [] {
    qputenv("QUORVEL_DATA_DIR", dataDir().path().toLocal8Bit());
    if (kMadeLater)
        qunsetenv("QUORVEL_DECRYPT_HTTPS");
    else
        qputenv("QUORVEL_DECRYPT_HTTPS", "1");
    qputenv("QUORVEL_CA_FILE", QByteArray::fromStdString(TestAuthority::instance().caFile()));
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP *.test 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    return TestAuthority::instance().ok();
}();

} // namespace

class TestFrmTrafficHttps : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    quorvel::test::FormControls ui;
    std::unique_ptr<TestWeb> web;

    QString url(const std::string &path) const
    {
        return QString::fromStdString(web->url(TestWeb::Main, path));
    }

    // Navigates the browser page and waits for its top-level document.
    bool navigate(const QString &address) { return navigate(address, address); }

    // Navigates to `address` and waits for the top-level document `completed` (another
    // address when the engine goes elsewhere first, as an HSTS upgrade does).
    bool navigate(const QString &address, const QString &completed)
    {
        QSignalSpy complete(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.EmbeddedWB1->Navigate(address);
        for (int i = 0; i < 200; ++i) {
            for (const auto &args : complete) {
                const auto event = args.at(0).value<DocumentCompleteEvent>();
                if (event.isTopLevel && event.url == completed)
                    return true;
            }
            complete.wait(100);
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(kPrepared, TestAuthority::instance().error().c_str());
        setSystemAnsiCodePage(936);
        web = std::make_unique<TestWeb>(".test");
        QVERIFY(web->ok());
        for (const char *path : {"/decrypted.html", "/refused.html", "/sentinel.html"}) {
            web->route(TestWeb::Main, path, [path](const WebRequest &) {
                return WebResponse::text("text/html; charset=utf-8",
                                         std::string("<p>\xe8\xa7\xa3\xe5\xaf\x86 ") + path +
                                             "</p>");
            });
        }
        web->route(TestWeb::Main, "/hsts.html", [](const WebRequest &) {
            WebResponse r = WebResponse::text("text/html", "<p>hsts</p>");
            r.headers.emplace_back("Strict-Transport-Security", "max-age=3600");
            return r;
        });
        web->route(TestWeb::Main, "/hsts-again.html", [](const WebRequest &) {
            return WebResponse::text("text/html", "<p>hsts again</p>");
        });
        web->route(TestWeb::Main, "/form.html", [](const WebRequest &) {
            return WebResponse::text("text/html", "<form method=post action=/posted><input name=q "
                                                  "value=decrypted-post-body></form>"
                                                  "<script>document.forms[0].submit()</script>");
        });
        web->route(TestWeb::Main, "/posted", [](const WebRequest &) {
            return WebResponse::text("text/html", "<p>posted</p>");
        });
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        QSignalSpy started(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        f->show();
        QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 20000);
        f->HTTPProxyServer->setDefaultPort(0);
        for (const char *site : {TestWeb::Main, TestWeb::Cdn, TestWeb::Widgets, TestWeb::HttpOnly})
            f->HTTPProxyServer->setHostOverride(web->host(site), "127.0.0.1");
        ui.cbAllData->click();
        QVERIFY(f->HTTPProxyServer->Active());
        if (kMadeLater) {
            QVERIFY(!showsAuthority(*f));
            QVERIFY(!decryptsHttps(*f));
            setDecryptHttps(*f, true);
        }
    }

    void cleanupTestCase()
    {
        delete f;
        web.reset();
    }

    void theSettingMadeTheAuthorityAndTheMenuShowsIt()
    {
        // Made once, at start or when the menu first asked for it, in the data folder; the key
        // for its owner only.
        QTRY_VERIFY_WITH_TIMEOUT(showsAuthority(*f), 10000);
        const QString key = dataDir().filePath(QLatin1String(proxy::CertificateAuthority::KeyFile));
        QVERIFY(QFile::exists(key));
        QCOMPARE(QFile::permissions(key) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        const auto authority =
            proxy::CertificateAuthority::loadOrCreate(dataDir().path().toStdString());
        std::unique_ptr<QMenu> menu(f->makePacketMenu());
        QAction *decrypt = menuAction(menu.get(), "actDecryptHttps");
        QVERIFY(decrypt);
        QCOMPARE(decrypt->text(), QStringLiteral("解密 HTTPS"));
        QVERIFY(decrypt->isChecked());
        QAction *fingerprint = menuAction(menu.get(), "actAuthorityFingerprint");
        QVERIFY(fingerprint);
        QVERIFY2(fingerprint->text().endsWith(QString::fromStdString(authority->fingerprint())),
                 qPrintable(fingerprint->text()));
    }

    void aDecryptedPageIsLoggedWithItsHttpsAddress()
    {
        f->findChild<PacketLogView *>()->clear();
        QVERIFY(navigate(url("/decrypted.html")));
        const QString line = QStringLiteral("GET %1 HTTP/1.1").arg(url("/decrypted.html"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            ui.MemoPacket->toPlainText().contains(QStringLiteral("解密 /decrypted.html")),
            qPrintable(ui.MemoPacket->toPlainText().left(600)), 10000);
        const QString log = ui.MemoPacket->toPlainText();
        QVERIFY2(log.contains(line + QLatin1Char('\n')), qPrintable(log.left(600)));
        QVERIFY(log.contains(QStringLiteral("\nHTTP/1.1 200 OK\n")));
        const auto seen = web->requestsFor(TestWeb::Main, "/decrypted.html");
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY(seen[0].tls);
    }

    // A site that insists on HTTPS: the engine accepts the proxy's certificate for it (no
    // error to override), takes its HSTS, and then goes to it over HTTPS when asked for http.
    void aSiteWithHstsWorksThroughTheDecryptingProxy()
    {
        if (kMadeLater)
            QSKIP("the engine keeps no HSTS from a certificate it was told to accept: a site "
                  "that insists on HTTPS is served from the next start, with the key trusted");
        f->findChild<PacketLogView *>()->clear();
        QVERIFY(navigate(url("/hsts.html")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.MemoPacket->toPlainText().contains(
                                     QStringLiteral("Strict-Transport-Security: max-age=3600")),
                                 10000);
        const QString plain = QString::fromStdString(web->origin("http", TestWeb::Main)) +
                              QStringLiteral("/hsts-again.html");
        const QString upgraded = url("/hsts-again.html");
        // The page is there before the test goes on: the next one starts with no load pending.
        QVERIFY2(navigate(plain, upgraded), qPrintable(ui.MemoPacket->toPlainText().right(1200)));
        QTRY_VERIFY2_WITH_TIMEOUT(
            ui.MemoPacket->toPlainText().contains(QStringLiteral("GET %1 HTTP/1.1").arg(upgraded)),
            qPrintable(ui.MemoPacket->toPlainText().right(1200)), 10000);
        const auto seen = web->requestsFor(TestWeb::Main, "/hsts-again.html");
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY(seen[0].tls);
        QVERIFY(!ui.MemoPacket->toPlainText().contains(QStringLiteral("GET ") + plain));
    }

    // A form posted over HTTPS: its body is in the log under the decrypted request.
    void aDecryptedPostShowsItsBody()
    {
        f->findChild<PacketLogView *>()->clear();
        // The page posts its form as it loads: the posted page is what completes.
        ui.EmbeddedWB1->Navigate(url("/form.html"));
        const QString post = QStringLiteral("POST %1 HTTP/1.1").arg(url("/posted"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            ui.MemoPacket->toPlainText().contains(QStringLiteral("<p>posted</p>")),
            qPrintable(ui.MemoPacket->toPlainText().right(1200)), 10000);
        const QString log = ui.MemoPacket->toPlainText();
        const qsizetype at = log.indexOf(post);
        QVERIFY2(at >= 0, qPrintable(log.right(1200)));
        QVERIFY2(log.indexOf(QStringLiteral("\nq=decrypted-post-body\n"), at) > at,
                 qPrintable(log.mid(at, 1200)));
        const auto seen = web->requestsFor(TestWeb::Main, "/posted");
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0].body, std::string("q=decrypted-post-body"));
    }

    // A journey as a page makes it: a redirect from the http-only host to the main one, a
    // cookie, a style sheet and a script from the CDN (gzip, br), a page that is br and
    // chunked, a CORS POST of UTF-8 JSON to a third party, and a WebSocket echo. The saved
    // HAR holds exactly the exchanges the origin served, and each text body is the bytes the
    // origin made.
    void theSavedHarIsWhatTheOriginServed()
    {
        const std::string page = web->fill(
            "<!doctype html><meta charset=utf-8><link rel=icon href=\"data:,\">"
            "<link rel=stylesheet href=\"{{cdn}}/journey.css\"><script src=\"{{cdn}}/journey.js\">"
            "</script><p>\xe6\x97\x85\xe7\xa8\x8b</p><script>"
            "fetch('{{widgets}}/api', {method: 'POST', headers: {'Content-Type': "
            "'application/json'}, body: JSON.stringify({n: '\xe6\x95\xb0\xe9\x87\x8f'})})"
            ".then(r => r.json()).then(j => { const ws = new WebSocket('wss://' + location.host + "
            "'/ws'); ws.onopen = () => ws.send(j.ok); ws.onmessage = e => { document.title = "
            "'done ' + e.data; ws.close(); }; });</script>");
        const std::string www = web->origin(TestWeb::Main);
        web->route(TestWeb::Main, "/journey.html", [page](const WebRequest &) {
            WebResponse r = WebResponse::text("text/html; charset=utf-8", page);
            r.headers.emplace_back("Set-Cookie", "journey=1; Path=/; Secure");
            r.encoding = "br";
            r.chunked = true;
            return r;
        });
        web->route(TestWeb::Cdn, "/journey.css", [](const WebRequest &) {
            WebResponse r = WebResponse::text("text/css", "p { color: teal }\n");
            r.encoding = "gzip";
            return r;
        });
        web->route(TestWeb::Cdn, "/journey.js", [](const WebRequest &) {
            WebResponse r = WebResponse::text("text/javascript; charset=utf-8",
                                              "var journey = '\xe6\x97\x85';\n");
            r.encoding = "br";
            return r;
        });
        web->route(TestWeb::Widgets, "/api", [www](const WebRequest &r) {
            WebResponse w = WebResponse::text(
                "application/json", r.method == "POST" ? "{\"ok\":\"\xe5\xa5\xbd\"}" : "");
            if (r.method == "OPTIONS") {
                w.status = 204;
                w.reason = "No Content";
                w.headers = {
                    {"Access-Control-Allow-Methods", "POST"},
                    {"Access-Control-Allow-Headers", r.header("Access-Control-Request-Headers")}};
            }
            w.headers.emplace_back("Access-Control-Allow-Origin", www);
            w.encoding = r.method == "POST" ? "gzip" : "";
            return w;
        });
        web->route(TestWeb::Main, "/ws", [](const WebRequest &r) {
            WebResponse w;
            w.status = 101;
            w.reason = "Switching Protocols";
            const QByteArray accept =
                QCryptographicHash::hash(QByteArray::fromStdString(r.header("Sec-WebSocket-Key") +
                                                                   "258EAFA5-E914-47DA-95CA-"
                                                                   "C5AB0DC85B11"),
                                         QCryptographicHash::Sha1)
                    .toBase64();
            w.headers = {{"Upgrade", "websocket"},
                         {"Connection", "Upgrade"},
                         {"Sec-WebSocket-Accept", accept.toStdString()}};
            w.webSocketEcho = true;
            return w;
        });
        QTRY_VERIFY_WITH_TIMEOUT(f->HTTPProxyServer->decryptsHttps(), 10000);
        auto *view = f->findChild<PacketLogView *>();
        view->clear();
        web->clearRequests();
        const QString start =
            QString::fromStdString(web->origin(TestWeb::HttpOnly) + "/journey.html");
        ui.EmbeddedWB1->Navigate(start);
        // The page's last step is the echo; every exchange the origin served has its response
        // in the log by then or soon after.
        QTRY_VERIFY2_WITH_TIMEOUT(
            !web->requestsFor(TestWeb::Main, "/ws").empty() &&
                !web->requestsFor(TestWeb::Main, "/ws")[0].webSocketMessages.empty(),
            qPrintable(ui.MemoPacket->toPlainText().right(6000)), 20000);
        const auto responses = [&] {
            std::size_t n = 0;
            for (std::size_t i = 0; i < view->record().eventCount(); ++i)
                n += view->record().event(i).kind == TrafficEventKind::Response ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(responses(), web->requests().size(), 10000);
        // The echo's messages come after the 101: both of them are in before the HAR is made.
        const auto wsMessages = [&] {
            std::size_t n = 0;
            for (std::size_t i = 0; i < view->record().eventCount(); ++i)
                n += view->record().event(i).kind == TrafficEventKind::WebSocketMessage ? 1 : 0;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(wsMessages() >= 2, 10000);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("journey.har"));
        auto *saver = f->findChild<HarSaver *>();
        QSignalSpy saved(saver, &HarSaver::saved);
        saver->saveRecord(file);
        QTRY_COMPARE(saved.count(), 1);
        QFile har(file);
        QVERIFY(har.open(QIODevice::ReadOnly));
        const QJsonArray entries =
            QJsonDocument::fromJson(har.readAll()).object()["log"].toObject()["entries"].toArray();

        const auto sha = [](const QByteArray &bytes) {
            return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        };
        QStringList logged, served;
        QMap<QString, QByteArray> servedBodies;
        for (const WebRequest &r : web->requests()) {
            const QString key = QString::fromStdString(r.method + " " + r.host + " " + r.path);
            served << key + u' ' + QString::number(r.servedStatus);
            servedBodies[key] = sha(QByteArray::fromStdString(r.servedBody));
        }
        int textBodies = 0;
        QJsonArray webSocketMessages;
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            const QJsonObject request = entry["request"].toObject();
            const QUrl address(request["url"].toString());
            const QString key = request["method"].toString() + u' ' + address.host() + u':' +
                                QString::number(address.port()) + u' ' + address.path();
            const QJsonObject response = entry["response"].toObject();
            logged << key + u' ' + QString::number(response["status"].toInt());
            const QJsonObject content = response["content"].toObject();
            if (content.contains(QLatin1String("text")) &&
                !content.contains(QLatin1String("encoding"))) {
                QCOMPARE(sha(content["text"].toString().toUtf8()), servedBodies.value(key));
                ++textBodies;
            }
            if (entry.contains(QLatin1String("_webSocketMessages")))
                webSocketMessages = entry["_webSocketMessages"].toArray();
        }
        logged.sort();
        served.sort();
        QCOMPARE(logged, served);
        QVERIFY2(textBodies >= 5, qPrintable(logged.join(u'\n')));
        QCOMPARE(webSocketMessages.size(), 2);
        for (const QJsonValue &m : webSocketMessages)
            QCOMPARE(m.toObject()["data"].toString(), QStringLiteral("好"));
        QCOMPARE(web->requestsFor(TestWeb::Main, "/ws")[0].webSocketMessages,
                 std::vector<std::string>{"\xe5\xa5\xbd"});
    }

    void offOnlyTheConnectIsLoggedAndAnotherAuthorityIsRefused()
    {
        std::unique_ptr<QMenu> menu(f->makePacketMenu());
        menuAction(menu.get(), "actDecryptHttps")->trigger();
        // The menu made anew shows the log's state, not the old action's.
        menu.reset(f->makePacketMenu());
        QVERIFY(!menuAction(menu.get(), "actDecryptHttps")->isChecked());
        f->findChild<PacketLogView *>()->clear();
        ui.EmbeddedWB1->Navigate(url("/refused.html"));
        const QString connect = QStringLiteral("CONNECT %1:%2 HTTP/1.1")
                                    .arg(QString::fromStdString(web->host(TestWeb::Main)))
                                    .arg(web->port());
        QTRY_VERIFY2_WITH_TIMEOUT(ui.MemoPacket->toPlainText().contains(connect),
                                  qPrintable(ui.MemoPacket->toPlainText().left(800)), 10000);

        // A sentinel page, decrypted again, comes after whatever the refused one did.
        menu.reset(f->makePacketMenu());
        menuAction(menu.get(), "actDecryptHttps")->trigger();
        QVERIFY(navigate(url("/sentinel.html")));
        QTRY_VERIFY_WITH_TIMEOUT(
            ui.MemoPacket->toPlainText().contains(QStringLiteral("解密 /sentinel.html")), 10000);
        // The engine refused the test web's own certificate: the page never got there.
        QVERIFY(web->requestsFor(TestWeb::Main, "/refused.html").empty());
        QVERIFY(!ui.MemoPacket->toPlainText().contains(
            QStringLiteral("GET %1").arg(url("/refused.html"))));
    }
};

QUORVEL_TEST_MAIN(TestFrmTrafficHttps)
#include "tst_frm_traffic_https.moc"
