// The browser control against a real HTTP server on loopback, with the real engine offscreen.
#include "LoopbackServer.h"
#include "testsupport.h"

#include "platform/BrowserControl.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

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
    return quorvel::test::waitFor([&] { return log.complete.size() >= count; }, timeoutMs);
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
    void loadedTextsAreOriginsOfTheirOwn();
    void theLastOfTextsLoadedInQuickSuccessionStays();
    void requestObserverSeesPageFrameAndSubresources();
    void frameNavigationsAreNotTopLevelAndCanBeCancelled();
    void cancelledTopLevelNavigationLeavesThePreviousDocument();
    void newWindowIsRefused();
    void windowCloseIsAskedAndRefused();
    void documentAccessRunsIsolatedFromPageScripts();
    void writtenCookieGoesWithTheNextRequest();
    void cookieWrittenBeforeNavigatingGoesWithThatNavigation();
    void documentReadsWithoutAnHtmlDocument();
    void designModeSwitchesTheDocument();
    void downloadOptionsRuleTheNextDocument();
    void ignoreCacheMarksTheDocumentsOnly();
    void reportControlReadsNoLocalFile();
    void navigate2RefusesBadArguments();
    void stopEndsALoad();
    void formPostsCarryTheirBody_data();
    void formPostsCarryTheirBody();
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
    // The engine may ask for the site's icon once the page is there, as for any page; no other
    // request goes out.
    QList<QUrl> requested;
    for (const RequestSeenEvent &e : observed.seen) {
        if (e.url.path() != QLatin1String("/favicon.ico"))
            requested << e.url;
    }
    QCOMPARE(requested, QList<QUrl>({QUrl(target)}));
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
    // The launcher posts by script even where the target's scripts are off.
    LoopbackServer server;
    server.serve("/post", "<html><body>posted<script>document.title='ran'</script></body></html>");
    BrowserControl control;
    control.setDownloadOptions(control.DownloadOptions() | DontExecuteScripts);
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
    QCOMPARE(control.evaluateIsolated(QStringLiteral("document.title")).toString(), QString());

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
    ObservedRequests observed;

    const QString row =
        QStringLiteral("<tr><td>%1</td><td>资源地址 http://example.invalid/%1</td></tr>\n");
    QString text = QStringLiteral("<html><head><meta charset=utf-8></head><body><img src=\"") +
                   server.address(QStringLiteral("/pic.png")) + QStringLiteral("\"><table>");
    // 3 MB: beyond the engine's 2 MB limit for texts handed over in a data address, and many
    // socket writes long, so a text cut short or refused for its size still fails here; the
    // 13 MB case is a benchmark (bench/browser).
    int rows = 0;
    while (text.size() < 3 * 1000 * 1000)
        text += row.arg(rows++);
    text += QStringLiteral("</table><p id=last>end</p></body></html>");
    control.setTextEncoding(65001);
    control.LoadHtmlText(text);
    QVERIFY(waitForComplete(log, 1, 60000));
    QCOMPARE(log.before.size(), 1);
    QCOMPARE(log.before[0].url, QStringLiteral("about:blank"));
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
    // The text's own transport is no request of the page.
    QCOMPARE(observed.seen.size(), 1);
    QCOMPARE(observed.seen[0].url, server.url(QStringLiteral("/pic.png")));
    // The page's own scripts run in loaded text.
    control.LoadHtmlText(
        QStringLiteral("<html><body><script>document.write('by script')</script></body></html>"));
    QVERIFY(waitForComplete(log, 2));
    QCOMPARE(control.DocumentText().trimmed(), QStringLiteral("by script"));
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

void TestBrowserControl::loadedTextsAreOriginsOfTheirOwn()
{
    // A loaded text reaches its own frames, as report previews write into them, and shares no
    // storage with the text loaded after it.
    BrowserControl control(BrowserControl::Role::Report);
    EventLog log(control);
    control.LoadHtmlText(QStringLiteral(
        "<html><body><iframe id=f src=about:blank></iframe><script>"
        "localStorage.setItem('k','1');var d=f.contentDocument;d.open();"
        "d.write('<p id=inner>in frame</p>');d.close();"
        "document.title=d.getElementById('inner').textContent;</script></body></html>"));
    QVERIFY(waitForComplete(log));
    QCOMPARE(control.evaluateIsolated(QStringLiteral("document.title")).toString(),
             QStringLiteral("in frame"));
    // The program's own reads see the "about:blank" the text stands for.
    QCOMPARE(control
                 .evaluateIsolated(QStringLiteral("[document.URL, document.domain, "
                                                  "performance.getEntriesByType('navigation')"
                                                  ".length].join('|')"))
                 .toString(),
             QStringLiteral("about:blank||0"));
    control.LoadHtmlText(QStringLiteral(
        "<html><body><script>document.title=String(localStorage.getItem('k'))</script>"
        "</body></html>"));
    QVERIFY(waitForComplete(log, 2));
    QCOMPARE(control.evaluateIsolated(QStringLiteral("document.title")).toString(),
             QStringLiteral("null"));
}

void TestBrowserControl::theLastOfTextsLoadedInQuickSuccessionStays()
{
    // A status page is loaded again while the previous one may be anywhere in its load: not yet
    // asked for, fetched and about to commit, or shown. Whatever the timing, the last text
    // stays, and each text loaded raises one event of its own at most.
    BrowserControl control(BrowserControl::Role::Report);
    EventLog log(control);
    for (int round = 0; round < 8; ++round) { // each of the eight timings once
        const QString first = QStringLiteral("first %1").arg(round);
        const QString last = QStringLiteral("last %1").arg(round);
        log.before.clear();
        control.LoadHtmlText("<html><body>" + first + "</body></html>");
        QTest::qWait(round % 8 * 4); // the second load 0 to 28 ms after the first: the case
        control.LoadHtmlText("<html><body>" + last + "</body></html>");
        QTRY_COMPARE_WITH_TIMEOUT(control.DocumentText().trimmed(), last, 10000);
        // Once nothing is under way any more, no earlier text can still take its place.
        QTRY_VERIFY_WITH_TIMEOUT(!control.navigationPending(), 10000);
        QCOMPARE(control.DocumentText().trimmed(), last);
        QVERIFY2(log.before.size() <= 2, qPrintable(QString::number(log.before.size())));
    }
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
    // The page's load waits for every frame that was not cancelled, so a request for frame2
    // would have arrived before the complete event.
    QCOMPARE(server.requestsFor("/frame2").size(), 0);
    QCOMPARE(log.complete.size(), 1);
}

void TestBrowserControl::cancelledTopLevelNavigationLeavesThePreviousDocument()
{
    LoopbackServer server;
    server.serve("/first", "<html><body>first <a id=go href=/second>next</a></body></html>");
    server.serve("/second", "<html><body>second</body></html>");
    server.serve("/sentinel", "<html><body>sentinel</body></html>");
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
    QCOMPARE(control.LocationURL(), server.address(QStringLiteral("/first")));
    QCOMPARE(control.DocumentText().trimmed(), QStringLiteral("first next"));
    // A sentinel page asked for after the cancels: had either navigation gone ahead, its
    // request would have reached the server before the sentinel is complete.
    log.onBefore = nullptr;
    control.Navigate(server.address(QStringLiteral("/sentinel")));
    QVERIFY(waitForComplete(log, 2));
    QCOMPARE(log.complete[1].url, server.address(QStringLiteral("/sentinel")));
    QCOMPARE(server.requestsFor("/second").size(), 0);
}

void TestBrowserControl::newWindowIsRefused()
{
    LoopbackServer server;
    server.serve("/page", "<html><body><a id=pop target=_blank href=/popup>pop</a>"
                          "<script>window.open('/scripted')</script></body></html>");
    server.serve("/popup", "<html><body>popup</body></html>");
    server.serve("/sentinel", "<html><body>sentinel</body></html>");
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/page")));
    QVERIFY(waitForComplete(log));
    QTRY_COMPARE(log.newWindows.size(), 1);
    QCOMPARE(log.newWindows[0].url, server.address(QStringLiteral("/scripted")));
    control.runIsolated(QStringLiteral("document.getElementById('pop').click()"), nullptr);
    QTRY_COMPARE(log.newWindows.size(), 2);
    QCOMPARE(log.newWindows[1].url, server.address(QStringLiteral("/popup")));
    QCOMPARE(control.LocationURL(), server.address(QStringLiteral("/page")));
    // A sentinel page asked for after both refusals: a window opened anyway would have asked
    // for its page before the sentinel is complete.
    control.Navigate(server.address(QStringLiteral("/sentinel")));
    QVERIFY(waitForComplete(log, 2));
    QCOMPARE(server.requestsFor("/popup").size(), 0);
    QCOMPARE(server.requestsFor("/scripted").size(), 0);
}

void TestBrowserControl::windowCloseIsAskedAndRefused()
{
    LoopbackServer server;
    server.serve("/closer",
                 "<html><body><button id=b onclick='window.close()'>close</button></body></html>");
    BrowserControl control;
    EventLog log(control);
    control.show();
    control.Navigate(server.address(QStringLiteral("/closer")));
    QVERIFY(waitForComplete(log));
    control.runIsolated(QStringLiteral("document.getElementById('b').click()"), nullptr);
    QTRY_COMPARE(log.closing, 1);
    QVERIFY(control.isVisible());
    QVERIFY(control.hasHtmlDocument());
}

void TestBrowserControl::documentAccessRunsIsolatedFromPageScripts()
{
    // The page replaces what a script in its own world would use; the control's reads do not
    // see the replacements, and the page does not see the control's variables.
    LoopbackServer server;
    server.serve(
        "/doc",
        "<html><head><script>document.cookie='page=1';"
        "Object.defineProperty(Document.prototype,'cookie',{get:function(){return 'fake'}});"
        "Object.defineProperty(Element.prototype,'outerHTML',{get:function(){return 'fake'}});"
        "</script></head><body><p id=p>text</p>"
        "<button id=b onclick=\"document.getElementById('p').textContent=typeof "
        "window.isolatedMark\">"
        "b</button></body></html>");
    BrowserControl control;
    EventLog log(control);
    QString cookieAtComplete;
    connect(&control, &BrowserControl::documentComplete, this,
            [&](const DocumentCompleteEvent &) { cookieAtComplete = control.documentCookie(); });
    control.Navigate(server.address(QStringLiteral("/doc")));
    QVERIFY(waitForComplete(log));
    // Read inside the event too: document access works from the control's own events.
    QVERIFY(cookieAtComplete.split(QStringLiteral("; ")).contains(QStringLiteral("page=1")));
    QVERIFY(
        control.documentCookie().split(QStringLiteral("; ")).contains(QStringLiteral("page=1")));
    const QString html = control.rootOuterHtml();
    QVERIFY2(html.startsWith(QLatin1String("<html><head><script>")), qPrintable(html.left(40)));
    QVERIFY(html.endsWith(QLatin1String("</body></html>")));
    QVERIFY(control.hasHtmlDocument());
    QCOMPARE(control.evaluateIsolated(QStringLiteral("window.isolatedMark = 7")).toInt(), 7);
    control.runIsolated(QStringLiteral("document.getElementById('b').click()"), nullptr);
    QTRY_COMPARE(control.DocumentText().left(9), QStringLiteral("undefined"));
}

void TestBrowserControl::writtenCookieGoesWithTheNextRequest()
{
    LoopbackServer server;
    server.serve("/dir/first", "<html><body>first</body></html>");
    server.serve("/dir/next", "<html><body>next</body></html>");
    BrowserControl control;
    EventLog log(control);
    // Loaded text is at "about:blank": a cookie written there goes nowhere, not to the
    // loopback address its transport uses.
    control.LoadHtmlText(QStringLiteral("<html><body>text</body></html>"));
    QVERIFY(waitForComplete(log));
    control.writeDocumentCookie(QStringLiteral("fromtext=1; path=/"));
    control.Navigate(server.address(QStringLiteral("/dir/first")));
    QVERIFY(waitForComplete(log, 2));
    control.writeDocumentCookie(QStringLiteral("mine=2"));
    control.writeDocumentCookie(QStringLiteral("rooted=3; path=/"));
    control.writeDocumentCookie(QStringLiteral("hidden=4; HttpOnly")); // a document cannot write it
    control.writeDocumentCookie(QString());                            // nothing to write
    QTRY_VERIFY(control.documentCookie().contains(QLatin1String("mine=2")));
    QVERIFY(control.documentCookie().contains(QLatin1String("rooted=3")));
    QVERIFY(!control.documentCookie().contains(QLatin1String("hidden")));
    control.Navigate(server.address(QStringLiteral("/dir/next")));
    QVERIFY(waitForComplete(log, 3));
    const QList<RecordedRequest> got = server.requestsFor("/dir/next");
    QCOMPARE(got.size(), 1);
    const QByteArray cookie = got[0].header("Cookie");
    QVERIFY2(cookie.contains("mine=2") && cookie.contains("rooted=3") &&
                 !cookie.contains("hidden") && !cookie.contains("fromtext"),
             cookie.constData());
}

void TestBrowserControl::cookieWrittenBeforeNavigatingGoesWithThatNavigation()
{
    // A handler writes the user's cookies into the document being left; the navigation it was
    // called for already carries them, with and without a launcher for the Referer.
    LoopbackServer server;
    server.serve("/left", "<html><body>left</body></html>");
    server.serve("/plain", "<html><body>plain</body></html>");
    server.serve("/launched", "<html><body>launched</body></html>");
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/left")));
    QVERIFY(waitForComplete(log));
    QStringList locations;
    int written = 0;
    log.onBefore = [&](BeforeNavigateEvent &) {
        locations << control.LocationURL();
        control.writeDocumentCookie(QStringLiteral("handler%1=yes; path=/").arg(++written));
    };
    control.Navigate(server.address(QStringLiteral("/plain")));
    QVERIFY(waitForComplete(log, 2));
    control.Navigate2(server.address(QStringLiteral("/launched")), 0, QString(), QByteArray(),
                      QStringLiteral("Referer: ") + server.address(QStringLiteral("/from")) +
                          QStringLiteral("\r\n"));
    QVERIFY(waitForComplete(log, 3));
    QCOMPARE(server.requestsFor("/plain").value(0).header("Cookie").contains("handler1=yes"), true);
    QCOMPARE(server.requestsFor("/launched").value(0).header("Cookie").contains("handler2=yes"),
             true);
    // While the event runs, the control is still at the document being left.
    QCOMPARE(locations, QStringList({server.address(QStringLiteral("/left")),
                                     server.address(QStringLiteral("/plain"))}));
}

void TestBrowserControl::documentReadsWithoutAnHtmlDocument()
{
    LoopbackServer server;
    server.serve("/pic.png",
                 QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nG"
                                        "NgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg=="),
                 "image/png");
    BrowserControl control;
    EventLog log(control);
    QVERIFY(!control.hasHtmlDocument());
    QCOMPARE(control.DocumentText(), QString());
    control.Navigate(server.address(QStringLiteral("/pic.png")));
    QVERIFY(waitForComplete(log));
    QVERIFY(!control.hasHtmlDocument());
    QCOMPARE(control.DocumentText(), QString());
    QCOMPARE(control.rootOuterHtml(), QString());
    QCOMPARE(control.documentCookie(), QString());
    control.writeDocumentCookie(QStringLiteral("x=1"));
    QCOMPARE(server.requestsFor("/pic.png").size(), 1);
}

void TestBrowserControl::designModeSwitchesTheDocument()
{
    // Set while the first document loads, design mode reaches it, and stays on for loaded
    // texts; a document the control navigates to starts outside it.
    LoopbackServer server;
    server.serve("/page", "<html><body>page</body></html>");
    BrowserControl control;
    EventLog log(control);
    const QString designMode = QStringLiteral("document.designMode");
    control.Navigate(QStringLiteral("about:blank"));
    control.SetDesignMode(true);
    QVERIFY(waitForComplete(log));
    QTRY_COMPARE(control.evaluateIsolated(designMode).toString(), QStringLiteral("on"));
    control.LoadHtmlText(QStringLiteral("<html><body>edit me</body></html>"));
    QVERIFY(waitForComplete(log, 2));
    QTRY_COMPARE(control.evaluateIsolated(designMode).toString(), QStringLiteral("on"));
    control.SetDesignMode(false);
    QCOMPARE(control.evaluateIsolated(designMode).toString(), QStringLiteral("off"));
    control.SetDesignMode(true);
    QCOMPARE(control.evaluateIsolated(designMode).toString(), QStringLiteral("on"));
    control.Navigate(server.address(QStringLiteral("/page")));
    QVERIFY(waitForComplete(log, 3));
    QCOMPARE(control.evaluateIsolated(designMode).toString(), QStringLiteral("off"));
    control.LoadHtmlText(QStringLiteral("<html><body>text</body></html>"));
    QVERIFY(waitForComplete(log, 4));
    QCOMPARE(control.evaluateIsolated(designMode).toString(), QStringLiteral("off"));
}

void TestBrowserControl::downloadOptionsRuleTheNextDocument()
{
    LoopbackServer server;
    server.serve("/page",
                 "<html><body><img src=/opt.png><video src=/clip.webm preload=auto></video>"
                 "<script>document.title='ran'</script></body></html>");
    server.serve("/page2",
                 "<html><body><img src=/opt2.png><video src=/clip2.webm preload=auto></video>"
                 "<script>document.title='ran'</script></body></html>");
    server.serve("/clip.webm", "", "video/webm");
    server.serve("/clip2.webm", "", "video/webm");
    server.serve("/opt.png", "", "image/png");
    server.serve("/opt2.png", "", "image/png");
    BrowserControl control;
    EventLog log(control);
    QCOMPARE(control.DownloadOptions(),
             unsigned(DownloadImages | DownloadVideos | DownloadBGSounds));
    control.setDownloadOptions(DontExecuteScripts);
    control.Navigate(server.address(QStringLiteral("/page")));
    QVERIFY(waitForComplete(log));
    QCOMPARE(control.evaluateIsolated(QStringLiteral("document.title")).toString(), QString());
    // Pictures hold the page's load back: one asked for would be here already.
    QCOMPARE(server.requestsFor("/opt.png").size(), 0);

    // A handler may change the options in the event, for the document about to load.
    log.onBefore = [&control](BeforeNavigateEvent &) {
        control.setDownloadOptions(DownloadImages | DownloadVideos);
    };
    control.Navigate(server.address(QStringLiteral("/page2")));
    QVERIFY(waitForComplete(log, 2));
    QCOMPARE(control.evaluateIsolated(QStringLiteral("document.title")).toString(),
             QStringLiteral("ran"));
    QTRY_COMPARE(server.requestsFor("/opt2.png").size(), 1);
    QTRY_VERIFY(server.requestsFor("/clip2.webm").size() >= 1);
    // A video does not hold the load back; the second page, asked for after it and loaded
    // with its own video, is the sentinel that the first one was never asked for. (Pictures
    // are not compared here: turning pictures on makes the engine fetch those the page being
    // left had held back.)
    QCOMPARE(server.requestsFor("/clip.webm").size(), 0);
}

// Loading past every cache: the documents go out as a reload past the cache sends them, and the
// pictures with nothing added. (The engine's own cache is switched off for that too, but it takes
// the switch only before it first goes to the network, which earlier tests of this program did;
// the window's test shows a picture fetched again.)
void TestBrowserControl::ignoreCacheMarksTheDocumentsOnly()
{
    LoopbackServer server;
    server.serve("/a", "<html><body><img src=/cached.png></body></html>");
    server.serve("/c", "<html><body><img src=/cached.png?c></body></html>");
    Answer cached;
    cached.contentType = "image/png";
    cached.extraHeaders = "Cache-Control: max-age=3600\r\n";
    server.serve("/cached.png", cached);
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/a")));
    QVERIFY(waitForComplete(log));
    control.setDownloadOptions(control.DownloadOptions() | DownloadAndIgnoreCache);
    control.Navigate(server.address(QStringLiteral("/c")));
    QVERIFY(waitForComplete(log, 2));
    QTRY_COMPARE(server.requestsFor("/cached.png").size(), 2);
    const struct
    {
        const char *path;
        QByteArray cacheControl;
        QByteArray pragma;
    } expected[] = {{"/a", {}, {}}, {"/c", "no-cache", "no-cache"}, {"/cached.png", {}, {}}};
    for (const auto &e : expected) {
        for (const RecordedRequest &r : server.requestsFor(e.path)) {
            QCOMPARE(r.header("Cache-Control"), e.cacheControl);
            QCOMPARE(r.header("Pragma"), e.pragma);
        }
    }
}

void TestBrowserControl::reportControlReadsNoLocalFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("local.html")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html><body>local secret</body></html>");
    file.close();
    const QString fileUrl = QUrl::fromLocalFile(file.fileName()).toString();

    BrowserControl browser;
    EventLog browserLog(browser);
    browser.Navigate(file.fileName()); // a path names the file as its address does
    QVERIFY(waitForComplete(browserLog));
    QCOMPARE(browser.DocumentText().trimmed(), QStringLiteral("local secret"));

    BrowserControl report(BrowserControl::Role::Report);
    EventLog reportLog(report);
    report.setTextEncoding(65001);
    report.LoadHtmlText(QStringLiteral("<html><body><a id=a href=\"") + fileUrl +
                        QStringLiteral("\">go</a><script>document.title='own script'</script>"
                                       "</body></html>"));
    QVERIFY(waitForComplete(reportLog));
    // The page's own scripts run.
    QCOMPARE(report.evaluateIsolated(QStringLiteral("document.title")).toString(),
             QStringLiteral("own script"));
    report.runIsolated(QStringLiteral("document.getElementById('a').click()"), nullptr);
    report.Navigate(fileUrl);
    // Refused, the navigation ends without a load; let go, it is under way until the file shows.
    QTRY_VERIFY_WITH_TIMEOUT(!report.navigationPending(), 10000);
    QCOMPARE(report.LocationURL(), QStringLiteral("about:blank"));
    QVERIFY(!report.DocumentText().contains(QLatin1String("secret")));
    // No bridge to the program in the page's world.
    QCOMPARE(report.evaluateIsolated(QStringLiteral("typeof qt")).toString(),
             QStringLiteral("undefined"));
}

void TestBrowserControl::navigate2RefusesBadArguments()
{
    BrowserControl control;
    QVERIFY_THROWS_EXCEPTION(BrowserError,
                             control.Navigate2(QStringLiteral("no address"), 0, QString(), {}, {}));
    QVERIFY_THROWS_EXCEPTION(BrowserError, control.Navigate2(QStringLiteral("http://127.0.0.1/"), 0,
                                                             QStringLiteral("frameX"), {}, {}));
}

void TestBrowserControl::stopEndsALoad()
{
    LoopbackServer server;
    Answer hang;
    hang.hang = true;
    server.serve("/slow", hang);
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/slow")));
    QTRY_VERIFY(control.isLoading());
    control.Stop();
    QTRY_VERIFY(!control.isLoading());
    QCOMPARE(log.complete.size(), 0);
}

void TestBrowserControl::formPostsCarryTheirBody_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("submit");
    QTest::addColumn<bool>("topLevel");

    const QString fields = QStringLiteral(
        "<input name=q value='中文 & a=b+c%'><textarea name=t>one\ntwo</textarea>"
        "<input type=hidden name='na\"me' value='€ 😀'><input type=checkbox name=c checked>");
    const QString clickGo = QStringLiteral("document.getElementById('go').click()");
    auto page = [&](const QString &formAttributes, const QString &charset) {
        return QStringLiteral(
                   "<html><head><meta charset=%1></head><body><form %2>%3"
                   "<button id=go name=btn value='提交'>go</button></form></body></html>")
            .arg(charset, formAttributes, fields);
    };
    auto gbk = [](const QString &text) { return encodeInCodePage(text, 936); };
    QTest::newRow("utf-8 urlencoded, clicked")
        << page(QStringLiteral("method=post action=/submit"), QStringLiteral("utf-8")).toUtf8()
        << QByteArray("text/html") << clickGo << true;
    QTest::newRow("gbk urlencoded, clicked")
        << gbk(page(QStringLiteral("method=post action=/submit"), QStringLiteral("gbk")))
        << QByteArray("text/html; charset=gbk") << clickGo << true;
    QTest::newRow("gbk page, utf-8 accept-charset")
        << gbk(page(QStringLiteral("method=post action=/submit accept-charset='bogus utf-8'"),
                    QStringLiteral("gbk")))
        << QByteArray("text/html; charset=gbk") << clickGo << true;
    QTest::newRow("gbk text/plain, by script")
        << gbk(page(QStringLiteral("method=post action=/submit enctype=text/plain"),
                    QStringLiteral("gbk")))
        << QByteArray("text/html; charset=gbk") << QStringLiteral("document.forms[0].submit()")
        << true;
    QTest::newRow("utf-8 multipart")
        << page(QStringLiteral("method=post action=/submit enctype=multipart/form-data"),
                QStringLiteral("utf-8"))
               .toUtf8()
        << QByteArray("text/html") << clickGo << true;
    QTest::newRow("button posts a get form: urlencoded whatever the type")
        << QStringLiteral(
               "<html><head><meta charset=utf-8></head><body><form method=get action=/elsewhere>"
               "<input name=a value='1 2'><button id=go formmethod=post formaction=/submit "
               "formenctype=text/plain>go</button></form></body></html>")
               .toUtf8()
        << QByteArray("text/html") << clickGo << true;
    QTest::newRow("button asks for text/plain")
        << QStringLiteral(
               "<html><head><meta charset=utf-8></head><body><form method=post action=/submit>"
               "<input name=a value='1 2'><button id=go "
               "formenctype=text/plain>go</button></form></body></html>")
               .toUtf8()
        << QByteArray("text/html") << clickGo << true;
    QTest::newRow("button asks for multipart")
        << QStringLiteral(
               "<html><head><meta charset=utf-8></head><body><form method=get action=/submit>"
               "<input name=a value='1 2'><button id=go formmethod=post "
               "formenctype=multipart/form-data>go</button></form></body></html>")
               .toUtf8()
        << QByteArray("text/html") << clickGo << true;
    QTest::newRow("form in a frame, by script")
        << QByteArray("<html><body><iframe src=/inner></iframe></body></html>")
        << QByteArray("text/html") << QStringLiteral("frames[0].document.forms[0].submit()")
        << false;
}

void TestBrowserControl::formPostsCarryTheirBody()
{
    // The body the event carries is the body the server receives; only a multipart boundary,
    // the engine's own random one, differs.
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, submit);
    QFETCH(bool, topLevel);
    LoopbackServer server;
    server.serve("/form", page, contentType);
    server.serve(
        "/inner",
        QStringLiteral(
            "<html><head><meta charset=utf-8></head><body><form method=post action=/submit>"
            "<input name=f value='框架 &'></form></body></html>")
            .toUtf8());
    server.serve("/submit", "<html><body>done</body></html>");
    BrowserControl control;
    EventLog log(control);
    control.Navigate(server.address(QStringLiteral("/form")));
    QVERIFY(waitForComplete(log));
    QTRY_VERIFY(control
                    .evaluateIsolated(
                        QStringLiteral("frames.length ? !!frames[0].document.forms[0] : true"))
                    .toBool());
    control.runIsolated(submit, nullptr);
    QTRY_COMPARE(server.requestsFor("/submit").size(), 1);
    const RecordedRequest got = server.requestsFor("/submit")[0];
    QCOMPARE(got.method, QByteArray("POST"));
    const auto post =
        std::find_if(log.before.begin(), log.before.end(), [&](const BeforeNavigateEvent &e) {
            return e.url == server.address(QStringLiteral("/submit"));
        });
    QVERIFY(post != log.before.end());
    QCOMPARE(post->isTopLevel, topLevel);
    QVERIFY(post->isPost);
    QByteArray expected = got.body;
    QVERIFY(expected.size() > 4);
    const QByteArray type = got.header("Content-Type");
    if (type.startsWith("multipart/form-data")) {
        const QByteArray engineBoundary = type.mid(type.indexOf("boundary=") + 9);
        const QByteArray ourBoundary = post->postData.mid(2, post->postData.indexOf("\r\n") - 2);
        QVERIFY(ourBoundary.startsWith("----QuorvelFormBoundary"));
        expected.replace(engineBoundary, ourBoundary);
    }
    QCOMPARE(post->postData, expected);
}

QUORVEL_TEST_MAIN(TestBrowserControl)
#include "tst_browsercontrol.moc"
