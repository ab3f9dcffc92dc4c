// HTTPS in the real window with the real engine and the test web, whose authority the engine
// trusts as it trusts a public one (an NSS database in its home folder) and the proxy trusts
// through QUORVEL_CA_FILE. With decryption on, a page over HTTPS is logged like a plain one,
// with its https address; off, only its CONNECT is. The engine accepts Quorvel's authority for
// nothing but the certificates the proxy made in this run: a chain that merely carries the
// authority's certificate is refused in every state of the window.
//
// Built twice: a fresh machine (no data folder, not even its parents) started with
// QUORVEL_DECRYPT_HTTPS=1, and (QUORVEL_DECRYPTED_BEFORE) a user who decrypted in an
// earlier run, with the authority in the data folder before the engine starts and decryption
// switched on from the menu.
#include "FormAccess.h"
#include "testsupport.h"

#include "PacketMenu.h"
#include "TestWeb.h"
#include "app/FrmQuorvel.h"
#include "app/HarSaver.h"
#include "app/PacketLogView.h"
#include "common/UnitFunctions.h"
#include "proxy/CertificateAuthority.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <optional>

using namespace quorvel;
using namespace quorvel::testing;
using namespace quorvel::test;

namespace {

QTemporaryDir &dataRoot()
{
    static QTemporaryDir dir;
    return dir;
}

#ifdef QUORVEL_DECRYPTED_BEFORE
constexpr bool kDecryptedBefore = true;
#else
constexpr bool kDecryptedBefore = false;
#endif

// Folders under the data root that the first run has to make.
const char *const kFreshFolders[] = {"home", "home/.local", "home/.local/share",
                                     "home/.local/share/quorvel"};

QString dataDir()
{
    return dataRoot().filePath(kDecryptedBefore ? QStringLiteral("quorvel")
                                                : QStringLiteral("home/.local/share/quorvel"));
}

// Sites of this test beside the test web's standard ones: one whose chain is a leaf of an
// authority nobody trusts followed by Quorvel's authority, and two that send their leaf alone,
// naming where their issuer is (one of them an address that answers 404).
constexpr char kForeign[] = "foreign.site";
constexpr char kLeafOnly[] = "leafonly.site";
constexpr char kLostIssuer[] = "lostissuer.site";

const bool kPrepared = [] {
    const bool ready = prepareEngineForTestWeb();
    qputenv("QUORVEL_DATA_DIR", dataDir().toLocal8Bit());
    if (kDecryptedBefore) {
        qunsetenv("QUORVEL_DECRYPT_HTTPS");
        proxy::CertificateAuthority::loadOrCreate(dataDir().toStdString());
    } else {
        qputenv("QUORVEL_DECRYPT_HTTPS", "1");
    }
    return ready;
}();

} // namespace

class TestFrmTrafficHttps : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    quorvel::test::FormControls ui;
    std::unique_ptr<TestWeb> web;
    TestCertificate intermediate;

    QString url(const std::string &path, const std::string &site = TestWeb::Main) const
    {
        return QString::fromStdString(web->url(site, path));
    }

    // Navigates the browser page and waits for the top-level document `completed` (another
    // address when the engine goes elsewhere first, as an HSTS upgrade does); nothing when it
    // did not come.
    std::optional<DocumentCompleteEvent> navigate(const QString &address,
                                                  const QString &completed = QString())
    {
        const QString wanted = completed.isEmpty() ? address : completed;
        QSignalSpy complete(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.EmbeddedWB1->Navigate(address);
        for (int i = 0; i < 200; ++i) {
            for (const auto &args : complete) {
                const auto event = args.at(0).value<DocumentCompleteEvent>();
                if (event.isTopLevel && event.url == wanted)
                    return event;
            }
            complete.wait(100);
        }
        return std::nullopt;
    }

    QString pageText()
    {
        return ui.EmbeddedWB1->evaluateIsolated("document.body.innerText").toString();
    }

    void setLog(bool on)
    {
        if (ui.cbAllData->isChecked() != on)
            ui.cbAllData->click();
    }

    void clearLog() { f->findChild<PacketLogView *>()->clear(); }

    QString log() const { return ui.MemoPacket->toPlainText(); }

    bool logged(const QString &text)
    {
        for (int i = 0; i < 100 && !log().contains(text); ++i)
            QTest::qWait(100);
        return log().contains(text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(kPrepared, TestAuthority::instance().error().c_str());
        setSystemAnsiCodePage(936);
        web = std::make_unique<TestWeb>(".test");
        QVERIFY(web->ok());
        for (const char *path : {"/decrypted.html", "/direct.html"}) {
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
        for (const char *site : {kForeign, kLeafOnly, kLostIssuer}) {
            web->route(site, "/page.html", [site](const WebRequest &) {
                return WebResponse::text("text/html", std::string("<p>page of ") + site + "</p>");
            });
        }

        // A site that sends its leaf alone: its issuer, an intermediate of the trusted test
        // authority, is at an http address of the test web, as authorities publish them.
        const TestCertificate root = TestCertificate::testAuthority();
        intermediate = TestCertificate::make("Quorvel Test Intermediate", {}, &root);
        QVERIFY(intermediate.ok());
        web->route(TestWeb::HttpOnly, "/issuer.der", [this](const WebRequest &) {
            return WebResponse::text("application/pkix-cert", intermediate.der());
        });
        web->route(TestWeb::HttpOnly, "/no-such-issuer.der", [](const WebRequest &) {
            WebResponse missing = WebResponse::text("text/plain", "not found");
            missing.status = 404;
            missing.reason = "Not Found";
            return missing;
        });
        for (const char *site : {kLeafOnly, kLostIssuer}) {
            const std::string issuerAt =
                web->origin("http", TestWeb::HttpOnly) +
                (site == kLeafOnly ? "/issuer.der" : "/no-such-issuer.der");
            const TestCertificate leaf =
                TestCertificate::make(web->host(site), {web->host(site)}, &intermediate, issuerAt);
            QVERIFY(leaf.ok());
            QVERIFY(web->serveChain(site, leaf.certificatePem, leaf.keyPem));
        }

        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        QSignalSpy started(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        f->show();
        QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 20000);
        f->HTTPProxyServer->setDefaultPort(0);
        for (const char *site : {TestWeb::Main, TestWeb::Cdn, TestWeb::Widgets, TestWeb::HttpOnly,
                                 kForeign, kLeafOnly, kLostIssuer})
            f->HTTPProxyServer->setHostOverride(web->host(site), "127.0.0.1");
        QTRY_VERIFY_WITH_TIMEOUT(showsAuthority(*f) || kDecryptedBefore, 10000);
        if (kDecryptedBefore) {
            QVERIFY(!decryptsHttps(*f));
            setDecryptHttps(*f, true);
            QTRY_VERIFY_WITH_TIMEOUT(showsAuthority(*f), 10000);
        }
        // The foreign chain: Quorvel's authority's certificate is public (the proxy hands it to
        // its clients), so anyone can put it after a leaf of their own.
        const auto authority = proxy::CertificateAuthority::loadOrCreate(dataDir().toStdString());
        const TestCertificate stranger = TestCertificate::make("Nobody's Authority", {}, nullptr);
        const TestCertificate leaf =
            TestCertificate::make(web->host(kForeign), {web->host(kForeign)}, &stranger);
        QVERIFY(leaf.ok());
        QVERIFY(web->serveChain(kForeign, leaf.certificatePem + authority->certificatePem(),
                                leaf.keyPem));
    }

    void cleanupTestCase()
    {
        delete f;
        web.reset();
    }

    void theFirstRunMadeTheDataFolderAndTheAuthority()
    {
        // Made once, at start or when the menu first asked for it, in the data folder with the
        // folders above it that were missing, each for its owner only; the key too.
        const QString key =
            QDir(dataDir()).filePath(QLatin1String(proxy::CertificateAuthority::KeyFile));
        QVERIFY(QFile::exists(key));
        QCOMPARE(QFile::permissions(key) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        if (!kDecryptedBefore) {
            for (const char *folder : kFreshFolders) {
                const QFileInfo made(dataRoot().filePath(QLatin1String(folder)));
                QVERIFY2(made.isDir(), folder);
                QCOMPARE(made.permissions() &
                             ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
                         QFile::Permissions());
            }
        }
        const auto authority = proxy::CertificateAuthority::loadOrCreate(dataDir().toStdString());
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

    // A leaf of an authority nobody trusts, followed by Quorvel's authority's certificate:
    // the engine refuses it as it would without that certificate, whatever the log does. With
    // decryption on, the proxy itself refuses the site and says why.
    void aForeignChainIsRefusedInEveryState()
    {
        const struct
        {
            const char *state;
            bool log;
            bool decrypt;
        } states[] = {
            {"log off", false, true},        {"log on without decryption", true, false},
            {"decryption on", true, true},   {"decryption off again", true, false},
            {"log off again", false, false},
        };
        const QString address = url("/page.html", kForeign);
        for (const auto &s : states) {
            setDecryptHttps(*f, s.decrypt);
            setLog(s.log);
            clearLog();
            web->clearRequests();
            const auto done = navigate(address);
            QVERIFY2(done, s.state);
            QVERIFY2(web->requestsFor(kForeign, "/page.html").empty(), s.state);
            QVERIFY2(!pageText().contains(QStringLiteral("page of")), s.state);
            if (s.log && s.decrypt)
                QVERIFY2(logged(QStringLiteral("is not accepted")), qPrintable(log().left(800)));
        }
    }

    // A site the engine learned insists on HTTPS (from its own connection, with the log off)
    // still loads with decryption on, upgraded from http as before, and is logged decrypted.
    void aSiteWithHstsWorksThroughTheDecryptingProxy()
    {
        setLog(false);
        QVERIFY(navigate(url("/hsts.html")));
        QVERIFY(pageText().contains(QStringLiteral("hsts")));
        setLog(true);
        setDecryptHttps(*f, true);
        clearLog();
        web->clearRequests();
        const QString plain = QString::fromStdString(web->origin("http", TestWeb::Main)) +
                              QStringLiteral("/hsts-again.html");
        const QString upgraded = url("/hsts-again.html");
        QVERIFY2(navigate(plain, upgraded), qPrintable(log().right(1200)));
        QVERIFY2(logged(QStringLiteral("GET %1 HTTP/1.1").arg(upgraded)),
                 qPrintable(log().right(1200)));
        QVERIFY(pageText().contains(QStringLiteral("hsts again")));
        const auto seen = web->requestsFor(TestWeb::Main, "/hsts-again.html");
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY(seen[0].tls);
        QVERIFY(!log().contains(QStringLiteral("GET ") + plain));
    }

    void aDecryptedPageIsLoggedWithItsHttpsAddress()
    {
        setLog(true);
        setDecryptHttps(*f, true);
        clearLog();
        web->clearRequests();
        QVERIFY(navigate(url("/decrypted.html")));
        QVERIFY2(logged(QStringLiteral("解密 /decrypted.html")), qPrintable(log().left(600)));
        const QString line = QStringLiteral("GET %1 HTTP/1.1").arg(url("/decrypted.html"));
        QVERIFY2(log().contains(line + QLatin1Char('\n')), qPrintable(log().left(600)));
        QVERIFY(log().contains(QStringLiteral("\nHTTP/1.1 200 OK\n")));
        const auto seen = web->requestsFor(TestWeb::Main, "/decrypted.html");
        QCOMPARE(seen.size(), std::size_t(1));
        QVERIFY(seen[0].tls);
    }

    // A form posted over HTTPS: its body is in the log under the decrypted request.
    void aDecryptedPostShowsItsBody()
    {
        clearLog();
        web->clearRequests();
        // The page posts its form as it loads: the posted page is what completes.
        ui.EmbeddedWB1->Navigate(url("/form.html"));
        const QString post = QStringLiteral("POST %1 HTTP/1.1").arg(url("/posted"));
        QVERIFY2(logged(QStringLiteral("<p>posted</p>")), qPrintable(log().right(1200)));
        const qsizetype at = log().indexOf(post);
        QVERIFY2(at >= 0, qPrintable(log().right(1200)));
        QVERIFY2(log().indexOf(QStringLiteral("\nq=decrypted-post-body\n"), at) > at,
                 qPrintable(log().mid(at, 1200)));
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
        setLog(true);
        setDecryptHttps(*f, true);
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
        for (const auto &value : entries) {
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
        for (const auto &m : webSocketMessages)
            QCOMPARE(m.toObject()["data"].toString(), QStringLiteral("好"));
        QCOMPARE(web->requestsFor(TestWeb::Main, "/ws")[0].webSocketMessages,
                 std::vector<std::string>{"\xe5\xa5\xbd"});
    }

    // A site that sends its leaf without the intermediate loads with decryption on as it does
    // with the log off: the engine, and then the proxy, fetch the issuer from the address the
    // leaf names. Where that address has nothing, the proxy's error page says so.
    void aLeafOnlySiteLoadsWithDecryptionAsWithTheLogOff()
    {
        const QString address = url("/page.html", kLeafOnly);
        setLog(false);
        QVERIFY(navigate(address));
        QVERIFY2(pageText().contains(QStringLiteral("page of leafonly.site")),
                 qPrintable(pageText()));

        setLog(true);
        setDecryptHttps(*f, true);
        clearLog();
        web->clearRequests();
        QVERIFY(navigate(address));
        QVERIFY2(pageText().contains(QStringLiteral("page of leafonly.site")),
                 qPrintable(pageText()));
        QVERIFY2(logged(QStringLiteral("GET %1 HTTP/1.1").arg(address)),
                 qPrintable(log().left(1200)));
        QCOMPARE(web->requestsFor(TestWeb::HttpOnly, "/issuer.der").size(), std::size_t(1));

        // Kept per address: the next connection asks no more.
        clearLog();
        web->clearRequests();
        QVERIFY(navigate(url("/page.html?again", kLeafOnly)));
        QVERIFY(pageText().contains(QStringLiteral("page of leafonly.site")));
        QVERIFY(web->requestsFor(TestWeb::HttpOnly, "/issuer.der").empty());

        clearLog();
        QVERIFY(navigate(url("/page.html", kLostIssuer)));
        QVERIFY(web->requestsFor(kLostIssuer, "/page.html").empty());
        QVERIFY2(logged(QStringLiteral("unable to get local issuer certificate (its issuer "
                                       "could not be fetched from %1/no-such-issuer.der: HTTP "
                                       "status 404)")
                            .arg(QString::fromStdString(web->origin("http", TestWeb::HttpOnly)))),
                 qPrintable(log().right(600)));
        QVERIFY2(pageText().contains(QStringLiteral("could not be fetched")),
                 qPrintable(pageText()));
    }

    void offOnlyTheConnectIsLogged()
    {
        setLog(true);
        setDecryptHttps(*f, false);
        clearLog();
        web->clearRequests();
        QVERIFY(navigate(url("/direct.html")));
        const QString connect = QStringLiteral("CONNECT %1:%2 HTTP/1.1")
                                    .arg(QString::fromStdString(web->host(TestWeb::Main)))
                                    .arg(web->port());
        QVERIFY2(logged(connect), qPrintable(log().left(800)));
        QCOMPARE(web->requestsFor(TestWeb::Main, "/direct.html").size(), std::size_t(1));
        QVERIFY(!log().contains(QStringLiteral("GET %1").arg(url("/direct.html"))));
    }
};

QUORVEL_TEST_MAIN(TestFrmTrafficHttps)
#include "tst_frm_traffic_https.moc"
