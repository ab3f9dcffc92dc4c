// Source mode without the window: the fetcher sends a plan over the loopback, decodes the
// answer by the selection asked when it arrives, and "放弃" ends a request that hangs.
#include "testsupport.h"

#include "../platform/LoopbackHttpServer.h"
#include "app/SourceFetcher.h"
#include "platform/HttpClient.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvel;
using quorvel::test::LoopbackHttpServer;
using quorvel::test::RecordedRequest;
using quorvel::test::ServerReply;

class TestSourceFetcher : public QObject
{
    Q_OBJECT

    LoopbackHttpServer server;

    // Builds the plan the way a click does: the form goes through resolveClick, then
    // planSourceRequest. The Referer and User-Agent set here are checked on the server side in the
    // first test. The cookie is set but not checked by any test.
    static SourceRequestPlan planFor(const QString &address)
    {
        RequestForm form;
        form.address = address;
        form.referer = QStringLiteral("http://forged.test/");
        form.userAgent = QStringLiteral("Fetcher/1");
        form.cookie = QStringLiteral("c=1");
        return planSourceRequest(resolveClick(form));
    }

private slots:
    void answerIsDecodedBySelectionAskedOnArrival()
    {
        // "中文" in GBK.
        server.setHandler([](const RecordedRequest &) {
            return ServerReply::ok(QByteArray("\xd6\xd0\xce\xc4"));
        });
        // The memo starts with old text, so the emptiness check after fetch shows that a fetch
        // clears the memo as it starts.
        QPlainTextEdit memo;
        memo.setPlainText(QStringLiteral("previous page"));
        SourceFetcher fetcher(&memo);
        QString selection = QStringLiteral("65001");
        // The lambda holds `selection` by reference, so the fetcher reads the variable's value
        // when the answer arrives. It does not keep a copy taken at fetch time.
        fetcher.codePageSelection = [&selection] { return selection; };
        QSignalSpy finished(&fetcher, &SourceFetcher::finished);

        // With false as the second argument the sent request carries Cache-Control: no-cache, as
        // checked below. The next test passes true and finds no such header.
        fetcher.fetch(planFor(server.url("/page")), false);
        QVERIFY(fetcher.isRunning());
        QVERIFY(memo.toPlainText().isEmpty());
        // Changed while the request is out: the answer is read by the new choice.
        selection = QStringLiteral("936");
        QVERIFY(finished.wait(10000));
        QVERIFY(!fetcher.isRunning());
        QCOMPARE(memo.toPlainText(), QStringLiteral("中文"));
        // The loopback server keeps every request it received across test functions, so only the
        // last one belongs to this test.
        const RecordedRequest &sent = server.requests.last();
        QCOMPARE(sent.value("Referer"), QByteArray("http://forged.test/"));
        QCOMPARE(sent.value("User-Agent"), QByteArray("Fetcher/1"));
        QCOMPARE(sent.value("Cache-Control"), QByteArray("no-cache"));
    }

    void recreatedClientSendsTheClientDefaults()
    {
        server.setHandler([](const RecordedRequest &) { return ServerReply::ok("x"); });
        QPlainTextEdit memo;
        SourceFetcher fetcher(&memo);
        QSignalSpy finished(&fetcher, &SourceFetcher::finished);
        // requestSettings(true) turns redirect following off and requestSettings(false) turns it
        // on; these are the settings a fetch with that flag would use.
        QVERIFY(!fetcher.requestSettings(true).followRedirects);
        QVERIFY(fetcher.requestSettings(false).followRedirects);
        fetcher.fetch(planFor(server.url("/fresh")), true);
        QVERIFY(finished.wait(10000));
        // A fetch with true sends no Cache-Control header at all, not even an empty one.
        QVERIFY(!server.requests.last().has("Cache-Control"));
    }

    void cancelEndsAHangingRequestWithItsErrorLine()
    {
        // ServerReply::never() keeps the connection open without answering, so only cancel can end
        // the request.
        server.setHandler([](const RecordedRequest &) { return ServerReply::never(); });
        QPlainTextEdit memo;
        SourceFetcher fetcher(&memo);
        QSignalSpy finished(&fetcher, &SourceFetcher::finished);
        fetcher.fetch(planFor(server.url("/hang")), false);
        // The test waits until the server holds the connection, so cancel hits a request that is
        // actually in flight rather than one not yet sent.
        QTRY_COMPARE_WITH_TIMEOUT(server.hangingConnections(), 1, 10000);
        fetcher.cancel();
        QVERIFY(finished.wait(10000));
        // Cancelling still emits finished, and the memo's last text is HttpClient's cancelled
        // message; the memo is printed if the check fails.
        QVERIFY2(memo.toPlainText().endsWith(HttpClient::cancelledMessage()),
                 qPrintable(memo.toPlainText()));
    }

    void addressWithoutHostFailsBeforeAnythingIsSent()
    {
        QPlainTextEdit memo;
        memo.setPlainText(QStringLiteral("kept?"));
        SourceFetcher fetcher(&memo);
        // The server is shared by all test functions, so the count is taken here and compared
        // after the failed fetch.
        const qsizetype before = server.requests.size();
        // A host-less address throws AddressError from inside fetch itself, before any request is
        // made, so the server's count stays the same and the fetcher never reports running.
        QVERIFY_THROWS_EXCEPTION(AddressError,
                                 fetcher.fetch(planFor(QStringLiteral("http:")), false));
        QVERIFY(!fetcher.isRunning());
        QCOMPARE(server.requests.size(), before);
    }
};

QTEST_MAIN(TestSourceFetcher)
#include "tst_source_fetcher.moc"
