// The traffic log in the real window with the real engine: switched on, the browser's
// exchanges go through the local proxy into MemoPacket; switched off, the engine connects
// directly again. The engine never sends loopback addresses through a proxy, so the origin
// is reached by a name that the engine and the proxy both map to 127.0.0.1.
#include "FormAccess.h"
#include "LogSentinel.h"
#include "ModalBox.h"
#include "PacketMenu.h"
#include "testsupport.h"

#include "app/FrmQuorvel.h"
#include "app/HarSaver.h"
#include "app/PacketLogView.h"
#include "common/UnitFunctions.h"
#include "platform/LoopbackOrigin.h"
#include "proxy/CertificateAuthority.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

using namespace quorvel;
using namespace quorvel::testing;
using namespace quorvel::test;

namespace {

constexpr char kOriginHost[] = "quorvel-origin.test";

// Before the engine starts: the origin's name resolves to loopback, every other name fails
// at once (nothing may reach the network); the proxy itself is reached by its address.
const bool kResolverRules = [] {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP quorvel-origin.test 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE "
             "127.0.0.1\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    return true;
}();

std::string pathOf(const LoopbackOrigin::Request &r)
{
    const std::size_t start = r.head.find(' ') + 1;
    return r.head.substr(start, r.head.find(' ', start) - start);
}

std::string versionOf(const LoopbackOrigin::Request &r)
{
    const std::size_t lineEnd = r.head.find("\r\n");
    return r.head.substr(lineEnd - 8, 8);
}

} // namespace

class TestFrmTraffic : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    quorvel::test::FormControls ui;
    std::unique_ptr<LoopbackOrigin> origin;

    QString pageUrl(const char *path) const
    {
        return QStringLiteral("http://%1:%2%3")
            .arg(QLatin1String(kOriginHost))
            .arg(origin->port())
            .arg(QLatin1String(path));
    }

    // Navigates the browser page and waits for its top-level document.
    bool navigate(const QString &url)
    {
        QSignalSpy complete(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.EmbeddedWB1->Navigate(url);
        for (int i = 0; i < 200; ++i) {
            for (const auto &args : complete) {
                const auto event = args.at(0).value<DocumentCompleteEvent>();
                if (event.isTopLevel && event.url == url)
                    return true;
            }
            complete.wait(100);
        }
        return false;
    }

    QString originSaw() const
    {
        QString all;
        for (const auto &r : origin->requests())
            all +=
                QString::fromStdString(r.head.substr(0, r.head.find("\r\n"))) + QLatin1Char('\n');
        return all;
    }

    QLabel *addressBar() const { return quorvel::test::control<QLabel>(*f, "LblProxyAddress"); }

    // The requests the origin saw for this path.
    std::vector<LoopbackOrigin::Request> requestsFor(const std::string &path)
    {
        std::vector<LoopbackOrigin::Request> found;
        for (const auto &r : origin->requests()) {
            if (pathOf(r) == path)
                found.push_back(r);
        }
        return found;
    }

    bool logBeforeSentinel(const QString &sentinel, QString &before)
    {
        return quorvel::test::logBeforeSentinel(*f, *ui.MemoPacket, sentinel, before);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(kResolverRules);
        setSystemAnsiCodePage(936);
        origin = std::make_unique<LoopbackOrigin>([](const LoopbackOrigin::Request &r) {
            const std::string path = pathOf(r);
            if (path == "/pic.gif")
                return httpResponse("200 OK", "Content-Type: image/gif\r\n", "GIF89a");
            if (path.rfind("/page", 0) == 0)
                return httpResponse("200 OK", "Content-Type: text/html; charset=utf-8\r\n",
                                    "<html><body><p>\xe7\xbb\x8f\xe8\xbf\x87 " + path +
                                        "</p><img src=\"/pic.gif\"></body></html>");
            return httpResponse("404 Not Found", "", "");
        });
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        // The start-up navigation to about:blank ends first: a navigation issued while it is
        // still under way is not always reported as complete.
        QSignalSpy started(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        f->show();
        QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 1, 20000);
        f->HTTPProxyServer->setDefaultPort(0);
        f->HTTPProxyServer->setHostOverride(kOriginHost, "127.0.0.1");
    }

    // Each case starts with the log switched off, whatever the previous one left.
    void init()
    {
        if (ui.cbAllData->isChecked())
            ui.cbAllData->click();
        f->HTTPProxyServer->setDefaultPort(0);
    }

    void cleanupTestCase()
    {
        delete f;
        origin.reset();
    }

    void logsThePageOnlyWhileSwitchedOn()
    {
        ui.cbAllData->click();
        QVERIFY(ui.cbAllData->isChecked());
        QVERIFY(f->HTTPProxyServer->Active());
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(QNetworkProxy::applicationProxy().port(), f->HTTPProxyServer->boundPort());
        // Asked for any free port: the page says which one it got.
        QVERIFY(f->HTTPProxyServer->boundPort() != 0);
        QCOMPARE(addressBar()->text(),
                 QStringLiteral("代理: 127.0.0.1:%1").arg(f->HTTPProxyServer->boundPort()));

        QVERIFY2(navigate(pageUrl("/page1.html")),
                 qPrintable(QLatin1String("-- origin saw:\n") + originSaw() +
                            QLatin1String("\n-- log:\n") +
                            ui.MemoPacket->toPlainText().right(300)));
        const QString requestLine = QStringLiteral("GET %1 HTTP/1.1").arg(pageUrl("/page1.html"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            ui.MemoPacket->toPlainText().contains(QStringLiteral("经过 /page1.html")),
            qPrintable(ui.MemoPacket->toPlainText() + QLatin1String("\n-- origin saw:\n") +
                       originSaw()),
            10000);
        const QString log = ui.MemoPacket->toPlainText();
        QVERIFY2(log.startsWith(requestLine + QLatin1Char('\n')), qPrintable(log.left(300)));
        QVERIFY(log.contains(
            QStringLiteral("\nHTTP/1.1 200 OK\nContent-Type: text/html; charset=utf-8\n")));
        QTRY_VERIFY_WITH_TIMEOUT(ui.MemoPacket->toPlainText().contains(
                                     QStringLiteral("GET %1 HTTP/1.1").arg(pageUrl("/pic.gif"))),
                                 10000);
        // The very first request after switching on already came through the proxy, which
        // speaks HTTP/1.0 to the origin.
        const auto page1 = requestsFor("/page1.html");
        QCOMPARE(page1.size(), std::size_t(1));
        QCOMPARE(versionOf(page1[0]), std::string("HTTP/1.0"));

        ui.cbAllData->click();
        QVERIFY(!ui.cbAllData->isChecked());
        QVERIFY(!f->HTTPProxyServer->Active());
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        // Blocks handed over before the proxy stopped (a late favicon...) still arrive: they
        // are shown before the sentinel.
        QString before;
        QVERIFY(logBeforeSentinel(QStringLiteral("SENTINEL stopped"), before));
        const QString logBefore = ui.MemoPacket->toPlainText();
        QVERIFY(navigate(pageUrl("/page2.html")));
        const auto page2 = requestsFor("/page2.html");
        QCOMPARE(page2.size(), std::size_t(1));
        QCOMPARE(versionOf(page2[0]), std::string("HTTP/1.1")); // the engine itself, directly
        // Whatever a proxy still running would have logged of page2 came before its load ended.
        QString after;
        QVERIFY(logBeforeSentinel(QStringLiteral("SENTINEL page2 loaded"), after));
        QVERIFY2(!after.contains(QLatin1String("page2")), qPrintable(after.right(300)));
        QCOMPARE(after, logBefore);
    }

    void aPortInUseShowsTheErrorUnchecksAndKeepsTheConnection()
    {
        std::uint16_t taken = 0;
        const int holder = listenLoopback(taken);
        f->HTTPProxyServer->setDefaultPort(taken);
        const QNetworkProxy before = QNetworkProxy::applicationProxy();
        ModalAnswer box;
        box.arm();
        ui.cbAllData->click();
        QCOMPARE(box.seen, 1);
        QCOMPARE(box.caption, QStringLiteral("错误"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(QStringLiteral("Address already in use")), qPrintable(box.text));
        // Nothing is logged, and the box says so.
        QVERIFY(!ui.cbAllData->isChecked());
        QVERIFY(!f->HTTPProxyServer->Active());
        QCOMPARE(QNetworkProxy::applicationProxy(), before);
        QCOMPARE(addressBar()->text(), QStringLiteral("代理: 未启动 (端口 %1)").arg(taken));
        ::close(holder);
        f->HTTPProxyServer->setDefaultPort(0);
    }

    void hiddenPartsShowOnlyWhenAsked()
    {
        QVERIFY(!ui.cbAllData->isVisible());
        QVERIFY(!ui.PageControl1->isTabVisible(3));
        QVERIFY(!ui.PageControl1->isTabVisible(6));
        qputenv("QUORVEL_SHOW_HIDDEN", "1");
        f->applyShowHidden();
        qunsetenv("QUORVEL_SHOW_HIDDEN");
        QVERIFY(ui.cbAllData->isVisible());
        QVERIFY(ui.PageControl1->isTabVisible(3));
        QVERIFY(ui.PageControl1->isTabVisible(6));
    }

    // Switching decryption on for the first time makes Quorvel's authority off the UI thread:
    // the switch returns before the authority is there, and the proxy decrypts once it is.
    void theFirstDecryptionMakesItsAuthorityWithoutHoldingTheWindow()
    {
        QTemporaryDir data;
        const QByteArray before = qgetenv("QUORVEL_DATA_DIR");
        qputenv("QUORVEL_DATA_DIR", data.path().toLocal8Bit());
        QVERIFY(!showsAuthority(*f));
        setDecryptHttps(*f, true);
        qputenv("QUORVEL_DATA_DIR", before);
        QVERIFY(decryptsHttps(*f));
        // Nothing was made on this thread: the answer waits for the event loop.
        QVERIFY(!showsAuthority(*f));
        QVERIFY(!f->HTTPProxyServer->decryptsHttps());
        QTRY_VERIFY_WITH_TIMEOUT(showsAuthority(*f), 10000);
        QVERIFY(f->HTTPProxyServer->decryptsHttps());
        QVERIFY(QFile::exists(data.filePath(QLatin1String(proxy::CertificateAuthority::KeyFile))));

        // Off, and on again: the authority made is used at once.
        setDecryptHttps(*f, false);
        QVERIFY(!f->HTTPProxyServer->decryptsHttps());
        setDecryptHttps(*f, true);
        QVERIFY(f->HTTPProxyServer->decryptsHttps());
        setDecryptHttps(*f, false);
    }

    // A log far longer than the memo may hold: the memo keeps a bounded window that follows the
    // end, and scrolling up through it reaches the first line of the record.
    void theMemoHoldsABoundedWindowAndScrollsThroughTheWholeLog()
    {
        auto *view = f->findChild<PacketLogView *>();
        QVERIFY(view);
        view->clear();
        constexpr int Exchanges = 3000; // 4 lines each: three windows' worth
        for (int i = 0; i < Exchanges; ++i) {
            TrafficEvent e;
            e.kind = TrafficEventKind::Response;
            e.exchange = std::uint64_t(i) + 1;
            e.line = "HTTP/1.1 200 OK";
            e.headers.lines = {{"Content-Type", "text/plain; charset=utf-8"}};
            e.body = "exchange " + std::to_string(i) + "\nend " + std::to_string(i);
            e.bodySize = e.body.size();
            view->record().add(e);
            if (i % 500 == 0)
                view->changed();
        }
        view->changed();
        const std::uint64_t total = view->record().lineCount();
        QCOMPARE(total, std::uint64_t(Exchanges * 4));
        QTRY_VERIFY(ui.MemoPacket->toPlainText().endsWith(QStringLiteral("end 2999")));
        QVERIFY(ui.MemoPacket->blockCount() <= PacketLogView::kWindowLines);
        QCOMPARE(view->windowStart() + std::uint64_t(ui.MemoPacket->blockCount()), total);
        // The page says that the memo is only a part, and how many lines come before it.
        auto *before = f->findChild<QLabel *>(QStringLiteral("LblPacketBefore"));
        QVERIFY(before);
        QVERIFY(!before->isHidden());
        QVERIFY2(before->text().contains(QString::number(view->windowStart())),
                 qPrintable(before->text()));

        // "保存为文本..." writes the whole log, not the window, off the UI thread.
        {
            const auto menu = packetMenu(*f);
            QVERIFY(menuAction(menu.get(), "actSaveLogText"));
            auto *saver = f->findChild<HarSaver *>();
            QSignalSpy saved(saver, &HarSaver::savedText);
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("log.txt"));
            saver->saveRecordText(file);
            QTRY_COMPARE(saved.count(), 1);
            QCOMPARE(saved.at(0).at(1).toLongLong(), static_cast<long long>(total));
            QFile text(file);
            QVERIFY(text.open(QIODevice::ReadOnly));
            const QString whole = QString::fromUtf8(text.readAll());
            QCOMPARE(whole, view->record().lines(0, total));
            QVERIFY(whole.startsWith(QStringLiteral("HTTP/1.1 200 OK\n")));
            QVERIFY(whole.endsWith(QStringLiteral("\nend 2999")));
        }

        // Up to the top, window by window.
        QScrollBar *bar = ui.MemoPacket->verticalScrollBar();
        // The user's scrolling moves the window, on the event loop's next turn; the memo's own
        // moves of its bar (as after a new text) do not.
        for (int step = 0; step < 20 && view->windowStart() > 0; ++step) {
            const std::uint64_t startBefore = view->windowStart();
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            QTRY_VERIFY(view->windowStart() < startBefore);
            QVERIFY(ui.MemoPacket->blockCount() <= PacketLogView::kWindowLines);
        }
        QCOMPARE(view->windowStart(), std::uint64_t(0));
        QVERIFY(before->isHidden());
        QVERIFY(ui.MemoPacket->toPlainText().startsWith(QStringLiteral(
            "HTTP/1.1 200 OK\nContent-Type: text/plain; charset=utf-8\nexchange 0\n")));
        QVERIFY(!view->following());
        // Scrolled up, new exchanges do not move the window.
        const QString shown = ui.MemoPacket->toPlainText();
        TrafficEvent more;
        more.line = "GET http://h/late HTTP/1.1";
        view->record().add(more);
        // The refresh this asks for has run once its timer, started by a call changed() posts,
        // has fired: a marker posted after that call sees the timer started.
        auto *refresh = view->findChild<QTimer *>();
        QVERIFY(refresh);
        view->changed();
        bool posted = false;
        QMetaObject::invokeMethod(
            view, [&posted] { posted = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(posted && !refresh->isActive());
        QCOMPARE(ui.MemoPacket->toPlainText(), shown);
        // The wheel is the user's too: turned down to the window's end, it brings the next
        // lines of the record.
        // (A turn scrolls a page at most.)
        for (int turn = 0; turn < 5000 && view->windowStart() == 0; ++turn) {
            const QPointF at(ui.MemoPacket->viewport()->rect().center());
            QWheelEvent wheel(at, ui.MemoPacket->viewport()->mapToGlobal(at), QPoint(),
                              QPoint(0, -1200), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(ui.MemoPacket->viewport(), &wheel);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(view->windowStart() > 0);
        // A found line far away is brought into the window.
        view->showLine(total - 1, 0, 3);
        QCOMPARE(ui.MemoPacket->textCursor().selectedText(), QStringLiteral("end"));
        view->clear();
        QCOMPARE(ui.MemoPacket->toPlainText(), QString());
    }

    // "保存为 HAR..." of the log page and of the POST grid write files a HAR reader accepts.
    // A window closed while its log is being saved: the save stops and leaves no file cut
    // short, and the record it reads stays alive until it has stopped (the view that owns the
    // record goes before the saver).
    void closingTheWindowDuringASaveStopsItAndRemovesTheFile()
    {
        auto *form = new TFormQuorvel;
        auto *view = form->findChild<PacketLogView *>();
        TrafficEvent event;
        event.kind = TrafficEventKind::Response;
        event.line = "HTTP/1.1 200 OK";
        event.headers.lines = {{"Content-Type", "text/plain; charset=utf-8"}};
        event.body = std::string(2000, 'x');
        event.bodySize = event.body.size();
        for (std::uint64_t i = 0; i < 20000; ++i) {
            event.exchange = i;
            view->record().add(event);
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("cut.har"));
        QSignalSpy saved(form->findChild<HarSaver *>(), &HarSaver::saved);
        form->findChild<HarSaver *>()->saveRecord(file);
        const std::weak_ptr<TrafficRecord> record = view->sharedRecord();
        delete form;
        // Nothing waits for the save: it lets go of the record once its file is removed.
        QTRY_VERIFY(record.expired());
        QVERIFY(!QFileInfo::exists(file));
        QCoreApplication::processEvents();
        QCOMPARE(saved.count(), 0); // the answer of a saver that is gone is dropped
    }

    void savesTheLogAndThePostGridAsHar()
    {
        auto *saver = f->findChild<HarSaver *>();
        QVERIFY(saver);
        auto *view = f->findChild<PacketLogView *>();
        view->clear();
        TrafficEvent line;
        line.exchange = 7;
        line.line = "GET http://h.test/a?x=1 HTTP/1.1";
        view->record().add(line);
        TrafficEvent response;
        response.kind = TrafficEventKind::Response;
        response.exchange = 7;
        response.line = "HTTP/1.1 200 OK";
        response.headers.lines = {{"Content-Type", "text/plain; charset=gb2312"}};
        response.body = "\xc4\xe3\xba\xc3";
        response.bodySize = response.body.size();
        view->record().add(response);
        f->ResetStringGrid();
        f->Add2StringGrid(QStringLiteral("http://h.test/form"), QStringLiteral("a=1&b=%D6%D0"));

        QTemporaryDir dir;
        QSignalSpy saved(saver, &HarSaver::saved);
        const QString logFile = dir.filePath(QStringLiteral("log.har"));
        saver->saveRecord(logFile);
        QTRY_COMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(1).toLongLong(), 1LL);
        const QString postFile = dir.filePath(QStringLiteral("posts.har"));
        saver->savePosts(postFile);
        QTRY_COMPARE(saved.count(), 2);
        QCOMPARE(saved.at(1).at(1).toLongLong(), 1LL);
        for (const QString &file : {logFile, postFile}) {
            QProcess node;
            node.setWorkingDirectory(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/npm"));
            node.start(QStringLiteral("node"), {QStringLiteral("check-har.mjs"), file});
            QVERIFY(node.waitForFinished(30000));
            QVERIFY2(node.exitCode() == 0, node.readAllStandardError().constData());
        }
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("\"text\":\"你好\"")));
        view->clear();
        f->ResetStringGrid();
    }
};

QUORVEL_TEST_MAIN(TestFrmTraffic)
#include "tst_frm_traffic.moc"
