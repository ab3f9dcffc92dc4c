// How the browser control reports navigations the web starts: redirects, jumps, addresses as
// they go on the wire, links out of report pages, loaded text's relative addresses, and a
// Referer it cannot send. One browser and one report control serve every case.
#include "LoopbackServer.h"
#include "TestWeb.h"
#include "testsupport.h"

#include "platform/BrowserControl.h"
#include "platform/BrowserWindow.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace quorvel;
using quorvel::testing::TestWeb;

namespace {

// Before the engine starts: it trusts the test web's authority.
const bool testWebReady = quorvel::testing::prepareEngineForTestWeb();

Answer redirect(const QByteArray &status, const QByteArray &location)
{
    Answer a;
    a.status = status;
    a.extraHeaders = "Location: " + location + "\r\nCache-Control: no-store\r\n";
    return a;
}

QList<BrowserWindow *> browserWindows()
{
    QList<BrowserWindow *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<BrowserWindow *>(w))
            out.append(window);
    }
    return out;
}

} // namespace

class TestBrowserNavigation : public QObject
{
    Q_OBJECT
    LoopbackServer server;
    BrowserControl *browser = nullptr;
    BrowserControl *report = nullptr;
    QList<BeforeNavigateEvent> before;
    QList<DocumentCompleteEvent> complete;
    QList<NewWindowEvent> newWindows;
    std::function<void(BeforeNavigateEvent &)> onBefore;

    bool completed(const QString &url)
    {
        return quorvel::test::waitFor(
            [&] {
                return std::any_of(complete.begin(), complete.end(),
                                   [&](const DocumentCompleteEvent &e) { return e.url == url; });
            },
            20000);
    }
    // Lets the current page ask for /sentinel, and waits for it: whatever the page had started
    // before has reached the server by then.
    bool sentinel()
    {
        browser->runIsolated(QStringLiteral("fetch('/sentinel')"), nullptr);
        return quorvel::test::waitFor([&] { return !server.requestsFor("/sentinel").isEmpty(); });
    }
    QString address(const char *path) const { return server.address(QString::fromUtf8(path)); }

private slots:
    void initTestCase()
    {
        browser = new BrowserControl(BrowserControl::Role::Browser);
        report = new BrowserControl(BrowserControl::Role::Report);
        report->setTextEncoding(65001);
        connect(browser, &BrowserControl::beforeNavigate2, this, [this](BeforeNavigateEvent &e) {
            if (onBefore)
                onBefore(e);
            before.append(e);
        });
        connect(browser, &BrowserControl::documentComplete, this,
                [this](const DocumentCompleteEvent &e) { complete.append(e); });
        connect(browser, &BrowserControl::newWindow3, this,
                [this](NewWindowEvent &e) { newWindows.append(e); });
        server.serve("/target", "<html><body>target</body></html>");
        server.serve("/sentinel", "", "text/plain");
    }
    void init()
    {
        before.clear();
        complete.clear();
        newWindows.clear();
        onBefore = nullptr;
        server.clear();
    }
    void cleanupTestCase()
    {
        delete browser;
        delete report;
        qDeleteAll(browserWindows());
    }

    void redirectsAreNoJumps_data();
    void redirectsAreNoJumps();
    void redirectsOfTheTestWebAreNoJumps_data();
    void redirectsOfTheTestWebAreNoJumps();
    void cancelledJumpsKeepThePreviousDocument_data();
    void cancelledJumpsKeepThePreviousDocument();
    void addressesAreWrittenAsOnTheWire();
    void reportLinksOpenInANewWindow();
    void loadedTextAddressesReadAsInABlankDocument();
    void refererThatIsNoWebAddressIsLeftOut();
};

void TestBrowserNavigation::redirectsAreNoJumps_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("post");
    QTest::addColumn<QString>("headers");
    QTest::newRow("301") << QByteArray("301 Moved Permanently") << QByteArray() << QString();
    QTest::newRow("302") << QByteArray("302 Found") << QByteArray() << QString();
    QTest::newRow("307 post") << QByteArray("307 Temporary Redirect") << QByteArray("a=1")
                              << QString();
    QTest::newRow("308") << QByteArray("308 Permanent Redirect") << QByteArray() << QString();
    QTest::newRow("302 with a Referer") << QByteArray("302 Found") << QByteArray()
                                        << QStringLiteral("Referer: http://referer.test/\r\n");
}

void TestBrowserNavigation::redirectsAreNoJumps()
{
    // The handler cancels every top-level address but the one asked for, as the jump check
    // does: the redirect of that very address still reaches its target.
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, post);
    QFETCH(QString, headers);
    server.serve("/moved", redirect(status, "/target"));
    const QString asked = address("/moved");
    onBefore = [&](BeforeNavigateEvent &e) {
        if (e.isTopLevel && e.url != asked)
            e.cancel = true;
    };
    browser->Navigate2(asked, 0, QString(), post, headers);
    QVERIFY(completed(address("/target")));
    QCOMPARE(server.requestsFor("/target").size(), 1);
    QCOMPARE(server.requestsFor("/target")[0].method,
             post.isEmpty() ? QByteArray("GET") : QByteArray("POST"));
    QCOMPARE(before.size(), 1);
    QCOMPARE(before[0].url, asked);
    QCOMPARE(browser->LocationURL(), address("/target"));
    QCOMPARE(browser->DocumentText().trimmed(), QStringLiteral("target"));
}

void TestBrowserNavigation::redirectsOfTheTestWebAreNoJumps_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("post");
    QTest::addColumn<QString>("finalSite");
    QTest::addColumn<QString>("finalPath");
    QTest::newRow("http to https, then a missing /")
        << QString::fromLatin1(TestWeb::HttpOnly) << QStringLiteral("/section") << QByteArray()
        << QString::fromLatin1(TestWeb::Main) << QStringLiteral("/section/");
    QTest::newRow("302 to another host")
        << QString::fromLatin1(TestWeb::Main) << QStringLiteral("/go/302") << QByteArray()
        << QString::fromLatin1(TestWeb::Widgets) << QStringLiteral("/landing.html");
    QTest::newRow("307 keeps the post on another host")
        << QString::fromLatin1(TestWeb::Main) << QStringLiteral("/go/307") << QByteArray("q=1")
        << QString::fromLatin1(TestWeb::Widgets) << QStringLiteral("/submit");
}

void TestBrowserNavigation::redirectsOfTheTestWebAreNoJumps()
{
    // The addresses that redirect on the real web, over HTTPS, with the jump check's rule.
    QFETCH(QString, site);
    QFETCH(QString, path);
    QFETCH(QByteArray, post);
    QFETCH(QString, finalSite);
    QFETCH(QString, finalPath);
    QVERIFY2(testWebReady, quorvel::testing::TestAuthority::instance().error().c_str());
    TestWeb web;
    QVERIFY(web.ok());
    const QString asked = QString::fromStdString(web.url(site.toStdString(), path.toStdString()));
    const QString target =
        QString::fromStdString(web.url(finalSite.toStdString(), finalPath.toStdString()));
    onBefore = [&](BeforeNavigateEvent &e) {
        if (e.isTopLevel && e.url != asked)
            e.cancel = true;
    };
    browser->Navigate2(asked, 0, QString(), post,
                       post.isEmpty() ? QString()
                                      : QStringLiteral("Content-Type: "
                                                       "application/x-www-form-urlencoded\r\n"));
    QVERIFY(completed(target));
    QCOMPARE(before.size(), 1);
    QCOMPARE(browser->LocationURL(), target);
    const auto arrived = web.requestsFor(finalSite.toStdString(), finalPath.toStdString());
    QCOMPARE(arrived.size(), size_t(1));
    QVERIFY(arrived[0].tls);
    QCOMPARE(QString::fromStdString(arrived[0].method),
             post.isEmpty() ? QStringLiteral("GET") : QStringLiteral("POST"));
    QCOMPARE(QByteArray::fromStdString(arrived[0].body), post);
}

void TestBrowserNavigation::cancelledJumpsKeepThePreviousDocument_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("trigger");
    QTest::newRow("link") << QByteArray("<a id=go href=/jumped>go</a>")
                          << QStringLiteral("document.getElementById('go').click()");
    QTest::newRow("script") << QByteArray("<button id=go onclick=\"location.href='/jumped'\">go"
                                          "</button>")
                            << QStringLiteral("document.getElementById('go').click()");
    QTest::newRow("refresh") << QByteArray("<meta http-equiv=refresh content='0; url=/jumped'>")
                             << QString();
}

void TestBrowserNavigation::cancelledJumpsKeepThePreviousDocument()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, trigger);
    server.serve("/from", "<html><head>" + page + "</head><body><p>from</p></body></html>");
    server.serve("/jumped", "<html><body>jumped</body></html>");
    const QString from = address("/from");
    onBefore = [&](BeforeNavigateEvent &e) {
        if (e.isTopLevel && e.url != from)
            e.cancel = true;
    };
    browser->Navigate(from);
    QVERIFY(completed(from));
    if (!trigger.isEmpty())
        browser->runIsolated(trigger, nullptr);
    QTRY_COMPARE(before.size(), 2);
    QVERIFY(before[1].isTopLevel);
    QCOMPARE(before[1].url, address("/jumped"));
    QVERIFY(sentinel());
    QCOMPARE(server.requestsFor("/jumped").size(), 0);
    QCOMPARE(browser->LocationURL(), from);
    QVERIFY(browser->DocumentText().contains(QLatin1String("from")));
}

void TestBrowserNavigation::addressesAreWrittenAsOnTheWire()
{
    // A link, a form post, a new window and the control's own navigation all name the address
    // the server receives, percent-encoded.
    server.serve("/p q", "<html><body>pq</body></html>");
    server.serve("/wire",
                 QStringLiteral("<html><head><meta charset=utf-8></head><body>"
                                "<a id=link href='/p q?k=中'>l</a>"
                                "<a id=pop target=_blank href='/p q?k=弹'>p</a>"
                                "<form method=post action='/p q?k=表'><input name=n value=v>"
                                "<button id=post>s</button></form></body></html>")
                     .toUtf8());
    browser->Navigate(address("/wire"));
    QVERIFY(completed(address("/wire")));
    const QString wire = address("/") + QStringLiteral("p%20q?k=");

    browser->runIsolated(QStringLiteral("document.getElementById('pop').click()"), nullptr);
    QTRY_COMPARE(newWindows.size(), 1);
    QCOMPARE(newWindows[0].url, wire + QStringLiteral("%E5%BC%B9"));

    onBefore = [](BeforeNavigateEvent &e) { e.cancel = e.isPost; };
    browser->runIsolated(QStringLiteral("document.getElementById('post').click()"), nullptr);
    QTRY_COMPARE(before.size(), 2);
    QCOMPARE(before[1].url, wire + QStringLiteral("%E8%A1%A8"));
    QVERIFY(before[1].isPost);

    browser->runIsolated(QStringLiteral("document.getElementById('link').click()"), nullptr);
    QVERIFY(completed(wire + QStringLiteral("%E4%B8%AD")));
    QCOMPARE(before.size(), 3);
    QCOMPARE(before[2].url, wire + QStringLiteral("%E4%B8%AD"));
    QCOMPARE(server.requestsFor("/p%20q").value(0).target, QByteArray("/p%20q?k=%E4%B8%AD"));

    browser->Navigate(address("/p q?k=中文"));
    QVERIFY(completed(wire + QStringLiteral("%E4%B8%AD%E6%96%87")));
    QCOMPARE(before.size(), 4);
    QCOMPARE(before[3].url, wire + QStringLiteral("%E4%B8%AD%E6%96%87"));
}

void TestBrowserNavigation::reportLinksOpenInANewWindow()
{
    // Every link of a report has the target "_blank" through the report's base element.
    server.serve("/linked", "<html><body>linked page</body></html>");
    report->LoadHtmlText(QStringLiteral("<html><head><base href=\"") + address("/") +
                         QStringLiteral("\" target=\"_blank\" /></head><body>"
                                        "<a id=a href=\"linked\">linked</a>"
                                        "<a id=js href=\"javascript:document.title='ran'\">js</a>"
                                        "</body></html>"));
    QTRY_VERIFY(report->hasHtmlDocument());
    QTRY_COMPARE(
        report->evaluateIsolated(QStringLiteral("!!document.getElementById('a')")).toBool(), true);
    report->runIsolated(QStringLiteral("document.getElementById('js').click();"
                                       "document.getElementById('a').click()"),
                        nullptr);
    QTRY_COMPARE(browserWindows().size(), 1);
    BrowserWindow *window = browserWindows().constFirst();
    QVERIFY(window->isVisible());
    QTRY_COMPARE(window->control()->LocationURL(), address("/linked"));
    QTRY_COMPARE(window->control()->DocumentText().trimmed(), QStringLiteral("linked page"));
    QCOMPARE(server.requestsFor("/linked").size(), 1);
    // The report stays as it was, and the script address opened nothing.
    QCOMPARE(report->LocationURL(), QStringLiteral("about:blank"));
    QCOMPARE(browserWindows().size(), 1);
    window->close();
    QTRY_VERIFY(browserWindows().isEmpty());
}

void TestBrowserNavigation::loadedTextAddressesReadAsInABlankDocument()
{
    // Relative addresses of loaded text never name the text's transport: they read as written,
    // or against the text's own base element, and a relative link goes nowhere.
    const QString read = QStringLiteral(
        "JSON.stringify({img: document.images[0].src, a: document.links[0].href,"
        "frag: document.links[1].href, form: document.forms[0].action,"
        "sheet: document.querySelector('link').href, frame: document.querySelector('iframe').src,"
        "base: document.baseURI})");
    const QString body = QStringLiteral(
        "<img src=pic.png><a id=rel href=x.html>x</a><a href=#part>f</a>"
        "<form action=post.cgi></form><link rel=stylesheet href=s.css><iframe src=f.html>"
        "</iframe>");
    browser->setTextEncoding(65001);
    browser->LoadHtmlText(QStringLiteral("<html><head></head><body>") + body +
                          QStringLiteral("</body></html>"));
    QVERIFY(completed(QStringLiteral("about:blank")));
    const QJsonObject plain =
        QJsonDocument::fromJson(browser->evaluateIsolated(read).toString().toUtf8()).object();
    QCOMPARE(plain.value(QLatin1String("img")).toString(), QStringLiteral("pic.png"));
    QCOMPARE(plain.value(QLatin1String("a")).toString(), QStringLiteral("x.html"));
    QCOMPARE(plain.value(QLatin1String("frag")).toString(), QStringLiteral("about:blank#part"));
    QCOMPARE(plain.value(QLatin1String("form")).toString(), QStringLiteral("post.cgi"));
    QCOMPARE(plain.value(QLatin1String("sheet")).toString(), QStringLiteral("s.css"));
    QCOMPARE(plain.value(QLatin1String("frame")).toString(), QStringLiteral("f.html"));
    QCOMPARE(plain.value(QLatin1String("base")).toString(), QStringLiteral("about:blank"));

    // A relative link raises no event with the transport's address: a link to the sentinel
    // clicked after it is the next event.
    server.serve("/after", "<html><body>after</body></html>");
    before.clear();
    browser->runIsolated(QStringLiteral("document.getElementById('rel').click();"
                                        "var a=document.createElement('a');a.href='") +
                             address("/after") +
                             QStringLiteral("';document.body.appendChild(a);a.click()"),
                         nullptr);
    QVERIFY(completed(address("/after")));
    for (const BeforeNavigateEvent &e : std::as_const(before))
        QVERIFY2(e.url.startsWith(address("/")), qPrintable(e.url));

    complete.clear();
    browser->LoadHtmlText(QStringLiteral("<html><head><base href=\"") + address("/d/") +
                          QStringLiteral("\"></head><body>") + body +
                          QStringLiteral("</body></html>"));
    QVERIFY(completed(QStringLiteral("about:blank")));
    const QJsonObject based =
        QJsonDocument::fromJson(browser->evaluateIsolated(read).toString().toUtf8()).object();
    QCOMPARE(based.value(QLatin1String("img")).toString(), address("/d/pic.png"));
    QCOMPARE(based.value(QLatin1String("form")).toString(), address("/d/post.cgi"));
    QCOMPARE(based.value(QLatin1String("base")).toString(), address("/d/"));
    QTRY_COMPARE(server.requestsFor("/d/pic.png").size(), 1);
}

void TestBrowserNavigation::refererThatIsNoWebAddressIsLeftOut()
{
    // As typing a file address fills the Referer box: the request goes out without a Referer
    // and without the nameless line, with everything else.
    browser->Navigate2(address("/target"), 0, QString(), QByteArray(),
                       QStringLiteral("Referer: file:///\r\n: no name\r\nno colon\r\n"
                                      "X-Quorvel-Test: kept\r\n"));
    QVERIFY(completed(address("/target")));
    const QList<RecordedRequest> got = server.requestsFor("/target");
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].header("Referer").isEmpty());
    QVERIFY(got[0].hasHeaderLine("X-Quorvel-Test: kept"));
    QCOMPARE(before.size(), 1);
    QCOMPARE(before[0].url, address("/target"));
}

QUORVEL_TEST_MAIN(TestBrowserNavigation)
#include "tst_browser_navigation.moc"
