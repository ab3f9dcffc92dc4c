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

QUORVEL_TEST_MAIN(TestBrowserControl)
#include "tst_browsercontrol.moc"
