// A navigation the user starts while the control's start-up blank page is still loading: the
// window fetches the moment the user presses the view button, whatever the blank page is doing.
#include "LoopbackServer.h"
#include "testsupport.h"

#include "platform/BrowserControl.h"

#include <QSignalSpy>

using namespace quorvel;

class TestBrowserEarlyNavigation : public QObject
{
    Q_OBJECT
private slots:
    void navigate2WithRefererRightAfterTheBlankPage_data()
    {
        QTest::addColumn<QByteArray>("post");
        QTest::newRow("get") << QByteArray();
        QTest::newRow("post") << QByteArray("a=1&b=2");
    }
    void navigate2WithRefererRightAfterTheBlankPage()
    {
        QFETCH(QByteArray, post);
        LoopbackServer server;
        server.serve("/target.html", "<html><body>target</body></html>");
        BrowserControl control;
        QList<DocumentCompleteEvent> complete;
        connect(&control, &BrowserControl::documentComplete, this,
                [&](const DocumentCompleteEvent &e) { complete.append(e); });
        control.Navigate(QStringLiteral("about:blank"));
        const QString target = server.address(QStringLiteral("/target.html"));
        control.Navigate2(target, 0, QString(), post,
                          QStringLiteral("Referer: http://referer.example/\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/target.html").isEmpty(), 30000);
        const RecordedRequest r = server.requestsFor("/target.html").constFirst();
        QCOMPARE(r.method, post.isEmpty() ? QByteArray("GET") : QByteArray("POST"));
        QCOMPARE(r.header("Referer"), QByteArray("http://referer.example/"));
        QTRY_VERIFY_WITH_TIMEOUT(!complete.isEmpty() && complete.constLast().url == target, 30000);
    }

    void navigateRightAfterTheBlankPageCompletes()
    {
        LoopbackServer server;
        server.serve("/page.html", "<html><body>page</body></html>");
        BrowserControl control;
        QList<DocumentCompleteEvent> complete;
        connect(&control, &BrowserControl::documentComplete, this,
                [&](const DocumentCompleteEvent &e) { complete.append(e); });
        control.Navigate(QStringLiteral("about:blank"));
        const QString page = server.address(QStringLiteral("/page.html"));
        control.Navigate(page);
        QTRY_VERIFY_WITH_TIMEOUT(!complete.isEmpty() && complete.constLast().url == page, 30000);
        QCOMPARE(control.LocationURL(), page);
    }
};

QUORVEL_TEST_MAIN(TestBrowserEarlyNavigation)
#include "tst_browser_early_navigation.moc"
