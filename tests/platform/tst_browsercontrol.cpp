// The browser control against a real HTTP server on loopback, with the real engine offscreen.
#include "LoopbackServer.h"
#include "testsupport.h"

#include "platform/BrowserControl.h"

#include <QSignalSpy>

using namespace quorvel;

namespace {

// Records the control's events in arrival order; a handler may be given to decide cancels.
struct EventLog : QObject
{
    QList<BeforeNavigateEvent> before;
    QList<DocumentCompleteEvent> complete;
    QList<NewWindowEvent> newWindows;
    int closing = 0;
    std::function<void(BeforeNavigateEvent &)> onBefore;

    explicit EventLog(BrowserControl &c)
    {
        connect(&c, &BrowserControl::beforeNavigate2, this, [this](BeforeNavigateEvent &e) {
            if (onBefore)
                onBefore(e);
            before.append(e);
        });
        connect(&c, &BrowserControl::documentComplete, this,
                [this](const DocumentCompleteEvent &e) { complete.append(e); });
        connect(&c, &BrowserControl::newWindow3, this,
                [this](NewWindowEvent &e) { newWindows.append(e); });
        connect(&c, &BrowserControl::windowClosing, this,
                [this](WindowClosingEvent &) { ++closing; });
    }
};

struct ObservedRequests : QObject
{
    QList<RequestSeenEvent> seen;
    ObservedRequests()
    {
        connect(RequestObserver::instance(), &RequestObserver::requestSeen, this,
                [this](const RequestSeenEvent &e) { seen.append(e); });
    }
    const RequestSeenEvent *find(const QUrl &url) const
    {
        for (const RequestSeenEvent &e : seen) {
            if (e.url == url)
                return &e;
        }
        return nullptr;
    }
};

bool waitForComplete(EventLog &log, qsizetype count = 1, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return log.complete.size() >= count; }, timeoutMs);
}

} // namespace

class TestBrowserControl : public QObject
{
    Q_OBJECT
private slots:
    void navigateRaisesEventsAndLoads();
    void navigate2GetSendsEveryHeaderLineAndTheReferer();
    void navigate2PostSendsTheBodyBytes();
    void navigate2PostWithRefererSendsTheFormFields();
    void loadHtmlTextOfALargeText();
    void loadHtmlTextEncodesInTheTextEncoding();
    void requestObserverSeesPageFrameAndSubresources();
    void frameNavigationsAreNotTopLevelAndCanBeCancelled();
    void cancelledTopLevelNavigationLeavesThePreviousDocument();
    void newWindowIsRefused();
};

void TestBrowserControl::navigateRaisesEventsAndLoads()
{
    LoopbackServer server;
    server.serve("/page", "<html><body><p id=p>hello</p></body></html>");
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/page")));
    QVERIFY(waitForComplete(log));
    QCOMPARE(log.before.size(), 1);
    QCOMPARE(log.before[0].url, server.address(QStringLiteral("/page")));
    QVERIFY(log.before[0].isTopLevel);
    QVERIFY(!log.before[0].isPost);
    QCOMPARE(log.complete[0].url, server.address(QStringLiteral("/page")));
    QCOMPARE(control.LocationURL(), server.address(QStringLiteral("/page")));
    QCOMPARE(control.DocumentText().trimmed(), QStringLiteral("hello"));
}

void TestBrowserControl::navigate2GetSendsEveryHeaderLineAndTheReferer()
{
    LoopbackServer server;
    server.serve("/target", "<html><body>target</body></html>");
    BrowserControl control;
    EventLog log(control);
    ObservedRequests observed;
    const QString referer = server.address(QStringLiteral("/from/here?x=1&y=%E4"));
    const QString target = server.address(QStringLiteral("/target?q=1"));
    const QString headers =
        QStringLiteral("X-Quorvel-Test: one two\r\nUser-Agent: QuorvelTest/1.0\r\n"
                       "Cookie: a=b; c=d\r\nReferer: ") +
        referer + QStringLiteral("\r\nAccept-Language: zh-CN\r\n");
    control.Navigate2(target, 0, QString(), QByteArray(), headers);
    QVERIFY(waitForComplete(log));

    const QList<RecordedRequest> got = server.requestsFor("/target");
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].method, QByteArray("GET"));
    QCOMPARE(got[0].target, QByteArray("/target?q=1"));
    for (const char *line : {"X-Quorvel-Test: one two", "User-Agent: QuorvelTest/1.0",
                             "Cookie: a=b; c=d", "Accept-Language: zh-CN"})
        QVERIFY2(got[0].hasHeaderLine(line), line);
    QCOMPARE(got[0].header("Referer"), referer.toUtf8());

    // The launcher stays out of sight: one navigation, one document, both the target.
    QCOMPARE(log.before.size(), 1);
    QCOMPARE(log.before[0].url, target);
    QCOMPARE(log.complete.size(), 1);
    QCOMPARE(log.complete[0].url, target);
    QCOMPARE(control.LocationURL(), target);
    QCOMPARE(observed.seen.size(), 1);
    QCOMPARE(observed.seen[0].url, QUrl(target));
}

void TestBrowserControl::navigate2PostSendsTheBodyBytes()
{
    LoopbackServer server;
    server.serve("/post", "<html><body>posted</body></html>");
    BrowserControl control;
    EventLog log(control);
    QByteArray body("a=1&b=%D6%D0%CE%C4&raw=");
    body += QByteArray("\x00\xff\xe4\r\n&=%+", 10);
    const QString headers = QStringLiteral(
        "Content-Type: application/x-www-form-urlencoded\r\nX-Quorvel-Test: post\r\n");
    control.Navigate2(server.address(QStringLiteral("/post")), 0, QString(), body, headers);
    QVERIFY(waitForComplete(log));

    const QList<RecordedRequest> got = server.requestsFor("/post");
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].method, QByteArray("POST"));
    QCOMPARE(got[0].body, body);
    QVERIFY(got[0].hasHeaderLine("Content-Type: application/x-www-form-urlencoded"));
    QVERIFY(got[0].hasHeaderLine("X-Quorvel-Test: post"));
    QCOMPARE(log.before.size(), 1);
    QVERIFY(log.before[0].isPost);
    QCOMPARE(log.before[0].postData, body);
}

void TestBrowserControl::navigate2PostWithRefererSendsTheFormFields()
{
    // With a Referer the body goes out as the fields of a launcher form: a body in the form
    // serialiser's own spelling arrives unchanged; the event carries the bytes that went out.
    LoopbackServer server;
    server.serve("/post", "<html><body>posted</body></html>");
    BrowserControl control;
    EventLog log(control);
    const QString referer = server.address(QStringLiteral("/origin.html"));
    const QByteArray body("name=%D6%D0%CE%C4&x=a+b%26c%3D&empty=&ctl=%00%81%FF%0D%0A");
    const QString headers =
        QStringLiteral("Content-Type: application/x-www-form-urlencoded\r\nReferer: ") + referer +
        QStringLiteral("\r\nX-Quorvel-Test: post\r\n");
    control.Navigate2(server.address(QStringLiteral("/post")), 0, QString(), body, headers);
    QVERIFY(waitForComplete(log));

    const QList<RecordedRequest> got = server.requestsFor("/post");
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].method, QByteArray("POST"));
    QCOMPARE(got[0].header("Referer"), referer.toUtf8());
    QVERIFY(got[0].hasHeaderLine("X-Quorvel-Test: post"));
    QVERIFY(got[0].hasHeaderLine("Content-Type: application/x-www-form-urlencoded"));
    QCOMPARE(got[0].body, body);
    QCOMPARE(log.before.size(), 1);
    QCOMPARE(log.before[0].url, server.address(QStringLiteral("/post")));
    QVERIFY(log.before[0].isPost);
    QCOMPARE(log.before[0].postData, body);
    QCOMPARE(log.complete.size(), 1);
    QCOMPARE(log.complete[0].url, server.address(QStringLiteral("/post")));

    // A body in another spelling arrives re-encoded, and the event says so.
    log.before.clear();
    log.complete.clear();
    const QByteArray loose("a=%7e%20b&lone&trailing=1&");
    control.Navigate2(server.address(QStringLiteral("/post")), 0, QString(), loose, headers);
    QVERIFY(waitForComplete(log));
    const QList<RecordedRequest> again = server.requestsFor("/post");
    QCOMPARE(again.size(), 2);
    QCOMPARE(again[1].body, QByteArray("a=%7E+b&lone=&trailing=1"));
    QCOMPARE(log.before[0].postData, again[1].body);
}

void TestBrowserControl::loadHtmlTextOfALargeText()
{
    LoopbackServer server;
    server.serve("/pic.png",
                 QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nG"
                                        "NgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg=="),
                 "image/png");
    BrowserControl control;
    EventLog log(control);
    control.Navigate(QStringLiteral("about:blank"));
    QVERIFY(waitForComplete(log));
    log.complete.clear();
    log.before.clear();

    const QString row =
        QStringLiteral("<tr><td>%1</td><td>资源地址 http://example.invalid/%1</td></tr>\n");
    QString text = QStringLiteral("<html><head><meta charset=utf-8></head><body><img src=\"") +
                   server.address(QStringLiteral("/pic.png")) + QStringLiteral("\"><table>");
    int rows = 0;
    while (text.size() < 20 * 1000 * 1000)
        text += row.arg(rows++);
    text += QStringLiteral("</table><p id=last>end</p></body></html>");
    control.setTextEncoding(65001);
    control.LoadHtmlText(text);
    QVERIFY(waitForComplete(log, 1, 120000));
    QVERIFY(log.complete[0].ok);
    QCOMPARE(log.complete[0].url, QStringLiteral("about:blank"));
    QCOMPARE(control.LocationURL(), QStringLiteral("about:blank"));
    QCOMPARE(
        control.evaluateIsolated(QStringLiteral("document.querySelectorAll('tr').length")).toInt(),
        rows);
    QCOMPARE(control.evaluateIsolated(QStringLiteral("document.getElementById('last').textContent"))
                 .toString(),
             QStringLiteral("end"));
    QTRY_COMPARE(server.requestsFor("/pic.png").size(), 1);
}

void TestBrowserControl::loadHtmlTextEncodesInTheTextEncoding()
{
    // Without a charset of its own the text is read in the control's code page; with one, the
    // page's own declaration decides, as the bytes were written in the control's code page.
    BrowserControl control;
    EventLog log(control);
    QCOMPARE(control.TextEncoding(), 936);
    control.LoadHtmlText(QStringLiteral("<html><body>中文 text</body></html>"));
    QVERIFY(waitForComplete(log));
    QCOMPARE(control.DocumentText().trimmed(), QStringLiteral("中文 text"));
    QCOMPARE(control.evaluateIsolated(QStringLiteral("document.characterSet")).toString(),
             QStringLiteral("GBK"));

    control.setTextEncoding(1252);
    control.LoadHtmlText(
        QStringLiteral("<html><head><meta charset=windows-1252></head><body>café €</body></html>"));
    QVERIFY(waitForComplete(log, 2));
    QCOMPARE(control.DocumentText().trimmed(), QStringLiteral("café €"));

    QVERIFY_THROWS_EXCEPTION(BrowserError, control.setTextEncoding(4242));
    QCOMPARE(control.TextEncoding(), 1252);
}

void TestBrowserControl::requestObserverSeesPageFrameAndSubresources()
{
    LoopbackServer server;
    server.serve(
        "/page",
        "<html><head><link rel=stylesheet href=/style.css><script src=/code.js></script></head>"
        "<body><img src=/pic.png><iframe src=/frame></iframe></body></html>");
    server.serve("/style.css", "body{}", "text/css");
    server.serve("/code.js", "var x=1;", "text/javascript");
    server.serve("/pic.png", "", "image/png");
    server.serve("/frame", "<html><body>frame</body></html>");
    ObservedRequests observed;
    BrowserControl control;
    BrowserControl report(BrowserControl::Role::Report);
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/page")));
    QVERIFY(waitForComplete(log));
    QTRY_VERIFY(observed.find(server.url(QStringLiteral("/frame"))));
    const RequestSeenEvent *page = observed.find(server.url(QStringLiteral("/page")));
    QVERIFY(page);
    QVERIFY(page->isNavigation);
    QVERIFY(page->isTopLevel);
    QCOMPARE(page->method, QByteArray("GET"));
    const RequestSeenEvent *frame = observed.find(server.url(QStringLiteral("/frame")));
    QVERIFY(frame->isNavigation);
    QVERIFY(!frame->isTopLevel);
    for (const char *path : {"/style.css", "/code.js", "/pic.png"}) {
        const RequestSeenEvent *sub = observed.find(server.url(QString::fromLatin1(path)));
        QVERIFY2(sub, path);
        QVERIFY(!sub->isNavigation);
    }
    // A report page's requests are seen too.
    server.serve("/report-pic.png", "", "image/png");
    report.setTextEncoding(65001);
    report.LoadHtmlText(QStringLiteral("<html><body><img src=\"") +
                        server.address(QStringLiteral("/report-pic.png")) +
                        QStringLiteral("\"></body></html>"));
    QTRY_VERIFY(observed.find(server.url(QStringLiteral("/report-pic.png"))));
    // Nothing but http and https.
    for (const RequestSeenEvent &e : observed.seen)
        QVERIFY(e.url.scheme() == QLatin1String("http") ||
                e.url.scheme() == QLatin1String("https"));
}

void TestBrowserControl::frameNavigationsAreNotTopLevelAndCanBeCancelled()
{
    LoopbackServer server;
    server.serve(
        "/page",
        "<html><body><iframe src=/frame1></iframe><iframe src=/frame2></iframe></body></html>");
    server.serve("/frame1", "<html><body>one</body></html>");
    server.serve("/frame2", "<html><body>two</body></html>");
    BrowserControl control;
    EventLog log(control);
    log.onBefore = [](BeforeNavigateEvent &e) {
        if (!e.isTopLevel && e.url.endsWith(QLatin1String("/frame2")))
            e.cancel = true;
    };
    control.Navigate(server.address(QStringLiteral("/page")));
    QVERIFY(waitForComplete(log));
    QTRY_COMPARE(log.before.size(), 3);
    QVERIFY(log.before[0].isTopLevel);
    QVERIFY(!log.before[1].isTopLevel);
    QVERIFY(!log.before[2].isTopLevel);
    QCOMPARE(server.requestsFor("/frame1").size(), 1);
    QTest::qWait(300);
    QCOMPARE(server.requestsFor("/frame2").size(), 0);
    QCOMPARE(log.complete.size(), 1);
}

void TestBrowserControl::cancelledTopLevelNavigationLeavesThePreviousDocument()
{
    LoopbackServer server;
    server.serve("/first", "<html><body>first <a id=go href=/second>next</a></body></html>");
    server.serve("/second", "<html><body>second</body></html>");
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/first")));
    QVERIFY(waitForComplete(log));
    log.onBefore = [](BeforeNavigateEvent &e) { e.cancel = true; };
    control.runIsolated(QStringLiteral("document.getElementById('go').click()"), nullptr);
    QTRY_COMPARE(log.before.size(), 2);
    QCOMPARE(log.before[1].url, server.address(QStringLiteral("/second")));
    QVERIFY(log.before[1].isTopLevel);
    control.Navigate(server.address(QStringLiteral("/second")));
    QTRY_COMPARE(log.before.size(), 3);
    QTest::qWait(300);
    QCOMPARE(server.requestsFor("/second").size(), 0);
    QCOMPARE(control.LocationURL(), server.address(QStringLiteral("/first")));
    QCOMPARE(control.DocumentText().trimmed(), QStringLiteral("first next"));
}

void TestBrowserControl::newWindowIsRefused()
{
    LoopbackServer server;
    server.serve("/page", "<html><body><a id=pop target=_blank href=/popup>pop</a>"
                          "<script>window.open('/scripted')</script></body></html>");
    server.serve("/popup", "<html><body>popup</body></html>");
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/page")));
    QVERIFY(waitForComplete(log));
    QTRY_COMPARE(log.newWindows.size(), 1);
    QCOMPARE(log.newWindows[0].url, server.address(QStringLiteral("/scripted")));
    control.runIsolated(QStringLiteral("document.getElementById('pop').click()"), nullptr);
    QTRY_COMPARE(log.newWindows.size(), 2);
    QCOMPARE(log.newWindows[1].url, server.address(QStringLiteral("/popup")));
    QTest::qWait(300);
    QCOMPARE(server.requestsFor("/popup").size(), 0);
    QCOMPARE(server.requestsFor("/scripted").size(), 0);
    QCOMPARE(control.LocationURL(), server.address(QStringLiteral("/page")));
}

QUORVEL_TEST_MAIN(TestBrowserControl)
#include "tst_browsercontrol.moc"
