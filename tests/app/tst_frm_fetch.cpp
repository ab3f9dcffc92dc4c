// The view button, its options and the two request dialogs, in the real window against a
// loopback server: source mode through the HTTP client, browser mode through the engine.
#include "ModalBox.h"
#include "testsupport.h"

#include "../platform/LoopbackHttpServer.h"
#include "app/CurlClipboard.h"
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "common/UnitFunctions.h"
#include "platform/HttpClient.h"
#include "platform/ProcessUserAgent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

using namespace quorvel;
using quorvel::test::LoopbackHttpServer;
using quorvel::test::RecordedRequest;
using quorvel::test::ServerReply;

namespace {

// Runs the action once the dialog shows modally.
void whenShown(QDialog *dialog, std::function<void()> action)
{
    QTimer::singleShot(0, dialog, [dialog, action] {
        if (dialog->isVisible())
            action();
        else
            whenShown(dialog, action);
    });
}

const QString kErrorLine = QStringLiteral("^.+ .+\n");

} // namespace

class TestFrmFetch : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    TFormPost *post = nullptr;
    TFormHeaders *headers = nullptr;
    LoopbackHttpServer *server = nullptr;

    // Presses the view button in source mode and waits for the click's end.
    void viewSource()
    {
        f->PageControl1->setCurrentIndex(0);
        f->BtnAction->click();
        QVERIFY(quorvel::test::waitFor([this] { return !f->m_fetchRunning; }, 15000));
        QVERIFY(f->BtnAction->isEnabled());
    }
    QString memo1() const { return f->Memo1->toPlainText(); }
    // The blank page of start-up has loaded, as before a user's first click.
    void waitForBlankBrowser()
    {
        QVERIFY(quorvel::test::waitFor(
            [this] {
                return f->EmbeddedWB1->LocationURL() == u"about:blank" &&
                       !f->EmbeddedWB1->isLoading();
            },
            20000));
    }

private slots:
    void initTestCase() { setSystemAnsiCodePage(936); }

    void init()
    {
        f = new TFormQuorvel;
        post = new TFormPost(f);
        headers = new TFormHeaders(f);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        server = new LoopbackHttpServer;
        f->TxtUrl->setText(server->url("/page.html"));
    }
    void cleanup()
    {
        delete f; // the dialogs are its children
        delete server;
    }

    // ---- the dialogs ----

    void postDialogSplitQuestion()
    {
        f->PageControl1->setCurrentIndex(0);
        ModalAnswer answer;
        post->MemoPost->setPlainText(QStringLiteral("a=1&b=2&c=3"));
        whenShown(post, [&] {
            QVERIFY(post->ComboBoxEncode->isVisible());
            answer.arm(QMessageBox::Ok);
            post->Button1->click();
            // Split into lines, still open; a second OK closes without a question.
            QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("a=1\nb=2\nc=3"));
            QVERIFY(post->isVisible());
            post->Button1->click();
        });
        f->cbPost->click();
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.caption, QStringLiteral("询问"));
        QCOMPARE(answer.icon, QMessageBox::Question);
        QCOMPARE(answer.text,
                 QStringLiteral("软件检测到你的参数中带有\"&\"符号, 需要进行参数分隔吗?"));
        QVERIFY(!post->isVisible());
        QVERIFY(f->cbPost->isChecked());
        QCOMPARE(post->windowTitle(), QStringLiteral("POST参数设置"));
    }

    void postDialogQuestionCancelAndDialogCancel()
    {
        f->PageControl1->setCurrentIndex(1); // browser mode: no encoding list
        ModalAnswer answer;
        post->MemoPost->setPlainText(QStringLiteral("q=a&b"));
        whenShown(post, [&] {
            QVERIFY(!post->ComboBoxEncode->isVisible());
            answer.arm(QMessageBox::Cancel);
            post->Button1->click();
        });
        f->cbPost->click();
        QCOMPARE(answer.seen, 1);
        QVERIFY(!post->isVisible());
        QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("q=a&b"));
        QVERIFY(f->cbPost->isChecked());

        // "取消": the box is unchecked, the text kept for the next time.
        f->cbPost->setChecked(false);
        whenShown(post, [&] { post->Button2->click(); });
        f->cbPost->click();
        QVERIFY(!f->cbPost->isChecked());
        QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("q=a&b"));

        // The sample has no "&": OK closes at once. The title bar's close keeps the box.
        whenShown(post, [&] {
            post->Button3->click();
            post->Button1->click();
        });
        f->cbPost->click();
        QCOMPARE(answer.seen, 1);
        QCOMPARE(post->postText(), QStringLiteral("Param1=JustForTest\r\nSubmit=提交\r\n"));
        f->cbPost->setChecked(false);
        whenShown(post, [&] { post->close(); });
        f->cbPost->click();
        QVERIFY(f->cbPost->isChecked());
    }

    void headerDialog()
    {
        QCOMPARE(headers->windowTitle(), QStringLiteral("自定义Header设置"));
        QCOMPARE(headers->size(), QSize(332, 205));
        whenShown(headers, [&] {
            headers->Button3->click();
            headers->Button2->click();
        });
        f->cbHeaders->click();
        QVERIFY(!f->cbHeaders->isChecked());
        QCOMPARE(headers->headerText(),
                 QStringLiteral("X-FORWARDED-FOR: 10.20.32.76\r\nUser-Agent: Nothing\r\n"));
        whenShown(headers, [&] { headers->Button1->click(); });
        f->cbHeaders->click();
        QVERIFY(f->cbHeaders->isChecked());
    }

    // ---- the code-page list ----

    void fillListLang()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("CodePages.lst"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF"
                   "936\t\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87\r\n"
                   "bad line\r\n65001\tUTF-8\n");
        file.close();
        auto reset = [this] {
            while (f->ComboBoxLang->count() > 1)
                f->ComboBoxLang->removeItem(1);
        };
        reset();
        f->ProgramDir = dir.path() + u'/';
        f->FillListLang();
        QCOMPARE(f->ComboBoxLang->count(), 3);
        QCOMPARE(f->ComboBoxLang->itemText(1), QStringLiteral("简体中文"));
        QCOMPARE(f->ComboBoxLang->itemData(1).toString(), QStringLiteral("936"));
        QCOMPARE(f->ComboBoxLang->itemData(2).toString(), QStringLiteral("65001"));
        QCOMPARE(f->ComboBoxLang->currentIndex(), 0);
        reset();
        f->ProgramDir = dir.path() + QStringLiteral("/missing/");
        f->FillListLang();
        QCOMPARE(f->ComboBoxLang->count(), 1);
        QCOMPARE(f->ComboBoxLang->itemText(0), QStringLiteral("自动选择编码"));
    }

    // ---- source mode ----

    void sourceGetSendsTheFieldsAndDecodes()
    {
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok("<p>\xCC\xE1\xBD\xBB</p>\r\nline2\nline3\0end");
        });
        f->TxtReferer->setText(QStringLiteral("http://forged.test/"));
        f->TxtCookie->clear();
        viewSource();
        QCOMPARE(server->requests.size(), 1);
        const RecordedRequest &req = server->requests[0];
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.target, QByteArray("/page.html"));
        QCOMPARE(req.values("Host"), QList<QByteArray>{server->base().mid(7)});
        QCOMPARE(req.values("Referer"), QList<QByteArray>{"http://forged.test/"});
        QCOMPARE(req.value("User-Agent"), f->TxtUserAgent->text().toLatin1());
        QCOMPARE(req.values("Cookie"), QList<QByteArray>{""}); // the line is there, empty
        QCOMPARE(req.values("Cache-Control"), QList<QByteArray>{"no-cache"});
        QCOMPARE(req.values("Content-Type"), QList<QByteArray>{"text/html"});
        QCOMPARE(memo1(), QStringLiteral("<p>提交</p>\nline2\nline3"));
        QCOMPARE(f->SourceAddress, server->url("/page.html"));

        // 65001 chosen: the same GBK bytes decode otherwise; the NUL is kept as a symbol.
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok(QByteArray("\xE6\x8F\x90\0x", 5));
        });
        f->ComboBoxLang->addItem(QStringLiteral("UTF-8"), QStringLiteral("65001"));
        f->ComboBoxLang->setCurrentIndex(f->ComboBoxLang->count() - 1);
        viewSource();
        QCOMPARE(memo1(), QStringLiteral("提\u2400x"));
    }

    void largePageArrivesWhole()
    {
        // Shown in slices: a surrogate pair straddles the first slice's end.
        QString text = QStringLiteral("x");
        for (int i = 0; i < 100000; ++i)
            text += QStringLiteral("😀");
        text += QStringLiteral("\r\nend");
        server->setHandler([&](const RecordedRequest &) { return ServerReply::ok(text.toUtf8()); });
        f->ComboBoxLang->addItem(QStringLiteral("UTF-8"), QStringLiteral("65001"));
        f->ComboBoxLang->setCurrentIndex(f->ComboBoxLang->count() - 1);
        viewSource();
        QCOMPARE(memo1(), QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // The next fetch replaces it.
        server->setHandler([](const RecordedRequest &) { return ServerReply::ok("short"); });
        viewSource();
        QCOMPARE(memo1(), QStringLiteral("short"));
    }

    void decodingErrorsBecomeTheErrorLine_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown") << "12345"
                                 << "Invalid code page";
        QTest::newRow("not a number") << "abc"
                                      << "'abc' is not a valid integer value";
    }
    void decodingErrorsBecomeTheErrorLine()
    {
        QFETCH(QString, value);
        QFETCH(QString, message);
        f->ComboBoxLang->addItem(QStringLiteral("x"), value);
        f->ComboBoxLang->setCurrentIndex(f->ComboBoxLang->count() - 1);
        viewSource();
        const QStringList lines = memo1().split(u'\n');
        QCOMPARE(lines.size(), 2);
        // The time line: the system's short date, a blank, its long time, of this moment.
        const QLocale locale = QLocale::system();
        const QString date = locale.toString(QDate::currentDate(), QLocale::ShortFormat);
        QVERIFY2(lines[0].startsWith(date + u' '), qPrintable(lines[0]));
        const QString clock = lines[0].mid(date.size() + 1);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}$")).match(clock).hasMatch(),
            qPrintable(lines[0]));
        const QTime time = QTime::fromString(clock.rightJustified(8, u'0'), u"HH:mm:ss");
        QVERIFY(qAbs(time.secsTo(QTime::currentTime())) < 60);
        QCOMPARE(lines[1], message);
    }

    void headerBlockFillsTheBoxesAndGoesOut()
    {
        headers->MemoHeaders->setPlainText(
            QStringLiteral("Cookie: a=1; b=2 \nreferer: http://typed.test/\nUser-Agent: "
                           "Nothing\nX-Forwarded-For: 10.20.32.76\n"));
        f->cbHeaders->setChecked(true);
        viewSource();
        QVERIFY(f->cbEditCookie->isChecked());
        QCOMPARE(f->TxtCookie->text(), QStringLiteral("a=1; b=2"));
        QCOMPARE(f->TxtReferer->text(), QStringLiteral("http://typed.test/"));
        QCOMPARE(f->TxtUserAgent->text(), QStringLiteral("Nothing"));
        const RecordedRequest &req = server->requests.at(0);
        QCOMPARE(req.values("Cookie"), QList<QByteArray>{"a=1; b=2"});
        QCOMPARE(req.values("Referer"), QList<QByteArray>{"http://typed.test/"});
        QCOMPARE(req.values("User-Agent"), QList<QByteArray>{"Nothing"});
        QCOMPARE(req.values("X-Forwarded-For"), QList<QByteArray>{"10.20.32.76"});
    }

    void sourcePostEncodings_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("recreate");
        QTest::addColumn<QByteArray>("body");
        const QByteArray ansi = "Submit=\xCC\xE1\xBD\xBB&x=a b~";
        const QByteArray byDefault = "Submit=%CC%E1%BD%BB&x=a+b%7E";
        const QByteArray utf8 = "Submit=%E6%8F%90%E4%BA%A4&x=a%20b~";
        for (bool recreate : {false, true}) {
            const char *tag = recreate ? " recreated" : "";
            QTest::addRow("No%s", tag) << "No" << recreate << ansi;
            QTest::addRow("Default%s", tag) << "Default" << recreate << byDefault;
            QTest::addRow("UTF8%s", tag) << "UTF8" << recreate << utf8;
        }
    }
    void sourcePostEncodings()
    {
        QFETCH(QString, encoding);
        QFETCH(bool, recreate);
        QFETCH(QByteArray, body);
        post->MemoPost->setPlainText(QStringLiteral("Submit=提交\nx=a b~\n"));
        post->ComboBoxEncode->setCurrentIndex(post->ComboBoxEncode->findData(encoding));
        f->cbPost->setChecked(true);
        f->cbRecreate->setChecked(recreate);
        f->TxtReferer->setText(QStringLiteral("http://forged.test/"));
        f->TxtUserAgent->setText(QStringLiteral("Poster/1.0"));
        f->TxtCookie->setText(QStringLiteral("c=3"));
        f->cbEditCookie->setChecked(true);
        viewSource();
        QVERIFY2(!memo1().contains(u'\n'), qPrintable(memo1()));
        const RecordedRequest &req = server->requests.at(0);
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.body, body);
        QCOMPARE(req.values("Host"), QList<QByteArray>{server->base().mid(7)});
        QCOMPARE(req.values("Referer"), QList<QByteArray>{"http://forged.test/"});
        QCOMPARE(req.values("User-Agent"), QList<QByteArray>{"Poster/1.0"});
        QCOMPARE(req.values("Cookie"), QList<QByteArray>{"c=3"});
        QCOMPARE(req.values("Content-Type"),
                 QList<QByteArray>{"application/x-www-form-urlencoded"});
        // A recreated client has no cache-control value, whatever "禁止缓存" shows.
        QCOMPARE(req.has("Cache-Control"), !recreate);
        // The forced encoding covered that one post only.
        QVERIFY(!f->IdHTTP1->settings.forceEncodeParams);
    }

    void redirectsByClient()
    {
        server->setHandler([](const RecordedRequest &req) {
            if (req.target == "/final")
                return ServerReply::ok("final");
            return ServerReply::make(302, "Found", "", {"Location: /final"});
        });
        viewSource();
        QCOMPARE(memo1(), QStringLiteral("final"));
        f->cbRecreate->setChecked(true); // no redirects followed
        viewSource();
        QVERIFY2(memo1().endsWith(u"\nHTTP/1.1 302 Found"), qPrintable(memo1()));
    }

    void cookieStoreAndRecreate()
    {
        server->setHandler([](const RecordedRequest &req) {
            if (req.target.endsWith("/set"))
                return ServerReply::ok("set", {"Set-Cookie: sid=7; Path=/"});
            return ServerReply::ok("page");
        });
        f->TxtCookie->setText(QStringLiteral("mine=1"));
        f->cbEditCookie->setChecked(false); // the client's own cookie handling on
        f->TxtUrl->setText(server->url("/set"));
        viewSource();
        f->TxtUrl->setText(server->url("/next"));
        viewSource();
        QCOMPARE(server->requests.last().values("Cookie"), QList<QByteArray>{"sid=7"});
        // "自定义" checked later: the same client's store still serves.
        f->cbEditCookie->setChecked(true);
        viewSource();
        QCOMPARE(server->requests.last().values("Cookie"), QList<QByteArray>{"sid=7"});
        // A client per fetch starts empty.
        f->cbRecreate->setChecked(true);
        viewSource();
        QCOMPARE(server->requests.last().values("Cookie"), QList<QByteArray>{"mine=1"});
    }

    void ignoreCacheOption()
    {
        f->cbIgnoreCache->click(); // unchecked
        QVERIFY(!(f->EmbeddedWB1->DownloadOptions() & DownloadAndIgnoreCache));
        QVERIFY(f->EmbeddedWB1->DownloadOptions() & DownloadImages);
        viewSource();
        QVERIFY(!server->requests.last().has("Cache-Control"));
        f->cbIgnoreCache->click(); // checked again
        QVERIFY(f->EmbeddedWB1->DownloadOptions() & DownloadAndIgnoreCache);
        viewSource();
        QCOMPARE(server->requests.last().values("Cache-Control"), QList<QByteArray>{"no-cache"});
    }

    void giveUpEndsAHangingRequest()
    {
        server->setHandler([](const RecordedRequest &) { return ServerReply::never(); });
        f->PageControl1->setCurrentIndex(0);
        f->BtnAction->click();
        QTRY_COMPARE(server->hangingConnections(), 1);
        QVERIFY(!f->BtnAction->isEnabled());
        f->BtnCancel->click();
        QVERIFY(f->BtnAction->isEnabled()); // at once
        f->BtnAction->click();              // before the unwinding: ignored
        QTRY_VERIFY_WITH_TIMEOUT(!f->m_fetchRunning, 3000);
        QVERIFY(memo1().endsWith(u'\n' + HttpClient::cancelledMessage()));
        QCOMPARE(server->requests.size(), 1);
        QTRY_COMPARE(server->hangingConnections(), 0);
    }

    void addressWithoutHostKeepsTheButtonAlive()
    {
        ModalAnswer box;
        box.arm(QMessageBox::Ok);
        f->TxtUrl->setText(QStringLiteral("127.0.0.1:%1/page").arg(server->serverPort()));
        f->PageControl1->setCurrentIndex(0);
        f->BtnAction->click();
        QTRY_COMPARE(box.seen, 1);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(u"has no host part"), qPrintable(box.text));
        QVERIFY(f->BtnAction->isEnabled());
        QVERIFY(server->requests.isEmpty());
        QCOMPARE(f->TxtUrl->text(), QStringLiteral("127.0.0.1:%1/page").arg(server->serverPort()));
    }

    void addressNormalisationAndReferer()
    {
        f->TxtUrl->setText(QStringLiteral("http://h.test/a/b.html"));
        QCOMPARE(f->TxtReferer->text(), QStringLiteral("http://h.test/"));
        f->TxtUrl->setText(QStringLiteral("h.test"));
        QCOMPARE(f->TxtReferer->text(), QString());
        // Source mode: the prefix is added and the Referer follows it; nothing listens on
        // port 1 of loopback, so the fetch ends in the error line.
        f->TxtUrl->setText(QStringLiteral("localhost:1/x"));
        f->TxtUrl->setText(QStringLiteral("127.0.0.1/x/y"));
        viewSource();
        QCOMPARE(f->TxtUrl->text(), QStringLiteral("http://127.0.0.1/x/y"));
        QCOMPARE(f->TxtReferer->text(), QStringLiteral("http://127.0.0.1/"));
        QVERIFY(QRegularExpression(kErrorLine).match(memo1()).hasMatch());
    }

    // ---- browser mode ----

    void browserModeSendsTheSameRequest()
    {
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok("<html><body>posted</body></html>", {"Content-Type: text/html"});
        });
        f->Memo2->setPlainText(QStringLiteral("old resource"));
        headers->MemoHeaders->setPlainText(QStringLiteral("X-Forwarded-For: 10.20.32.76\n"));
        f->cbHeaders->setChecked(true);
        post->MemoPost->setPlainText(QStringLiteral("a=1\nb=2\n"));
        f->cbPost->setChecked(true);
        f->TxtUrl->setText(server->url("/form.asp"));
        f->TxtReferer->setText(server->url("/from.html"));
        f->TxtUserAgent->setText(QStringLiteral("Forged/1.0"));
        f->PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        f->BtnAction->click();
        QVERIFY(f->BtnAction->isEnabled());
        QVERIFY(!f->cbUserAgent->isEnabled());
        QVERIFY(f->Memo2->toPlainText().isEmpty() ||
                !f->Memo2->toPlainText().contains(u"old resource"));
        QCOMPARE(f->NavHeaders.toString(),
                 QStringLiteral("X-Forwarded-For: 10.20.32.76\r\nReferer: ") +
                     server->url("/from.html") +
                     QStringLiteral("\r\nUser-Agent: Forged/1.0\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\n"));
        const RecordedRequest *seen = nullptr;
        QVERIFY(quorvel::test::waitFor(
            [&] {
                for (const RecordedRequest &r : server->requests)
                    if (r.target == "/form.asp")
                        seen = &r;
                return seen != nullptr;
            },
            20000));
        QVERIFY(seen);
        QCOMPARE(seen->method, QByteArray("POST"));
        QCOMPARE(seen->values("Referer"), QList<QByteArray>{server->base() + "/from.html"});
        QCOMPARE(seen->values("X-Forwarded-For"), QList<QByteArray>{"10.20.32.76"});
        QCOMPARE(seen->value("User-Agent"), QByteArray("Forged/1.0"));
        QVERIFY(seen->body.startsWith("a=1&b=2"));
    }

    void browserModePostBodyWithoutReferer()
    {
        post->MemoPost->setPlainText(QStringLiteral("a=1\nb=提交\n"));
        f->cbPost->setChecked(true);
        f->TxtUrl->setText(server->url("/plain.asp"));
        f->TxtReferer->clear();
        f->PageControl1->setCurrentIndex(4);
        waitForBlankBrowser();
        f->BtnAction->click();
        QVERIFY(quorvel::test::waitFor([&] { return !server->requests.isEmpty(); }, 20000));
        const RecordedRequest &req = server->requests.first();
        QCOMPARE(req.target, QByteArray("/plain.asp"));
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.body, QByteArray("a=1&b=\xCC\xE1\xBD\xBB&")); // ANSI bytes, final "&"
        QVERIFY(!req.has("Referer"));
        QCOMPARE(f->PageControl1->currentIndex(), 4); // the click changes no page
    }

    void giveUpOnTheBrowserPageStopsTheLoad()
    {
        server->setHandler([](const RecordedRequest &) { return ServerReply::never(); });
        f->TxtReferer->clear();
        f->cbPost->setChecked(false);
        f->PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        f->BtnAction->click();
        QTRY_COMPARE_WITH_TIMEOUT(server->hangingConnections(), 1, 20000);
        QVERIFY(f->EmbeddedWB1->isLoading());
        f->BtnCancel->click();
        QTRY_VERIFY(!f->EmbeddedWB1->isLoading());
        QVERIFY(f->BtnAction->isEnabled());
    }

    void browserModeLeavesOutWhatCannotGoOut()
    {
        // A typed file address fills the Referer box with "file:///"; a header line without a
        // name: both stay out of the request, the rest goes, and no box stops it.
        ModalAnswer answer;
        answer.arm();
        headers->MemoHeaders->setPlainText(QStringLiteral(": nameless\nX-Kept: 1\n"));
        f->cbHeaders->setChecked(true);
        f->cbPost->setChecked(false);
        f->TxtUrl->setText(server->url("/page.html"));
        f->TxtReferer->setText(QStringLiteral("file:///"));
        f->PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        f->BtnAction->click();
        QVERIFY(quorvel::test::waitFor([&] { return !server->requests.isEmpty(); }, 20000));
        const RecordedRequest &req = server->requests.first();
        QVERIFY(!req.has("Referer"));
        QCOMPARE(req.value("X-Kept"), QByteArray("1"));
        QCOMPARE(answer.seen, 0);

        // An address the browser refuses shows its error and clears nothing of the last page.
        f->Memo2->setPlainText(QStringLiteral("old resource"));
        f->TxtUrl->setText(QStringLiteral("http://[bad"));
        f->BtnAction->click();
        QTRY_COMPARE(answer.seen, 1);
        QCOMPARE(f->Memo2->toPlainText(), QStringLiteral("old resource"));
        QVERIFY(f->BtnAction->isEnabled());
    }

    // Last: the process keeps the fixed User-Agent.
    void fixedUserAgentOncePerProcess()
    {
        ModalAnswer answer;
        answer.arm(QMessageBox::Cancel);
        f->TxtUserAgent->setText(QStringLiteral("Fixed/2.0"));
        f->cbUserAgent->click();
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.caption, QStringLiteral("询问"));
        QCOMPARE(answer.text,
                 QStringLiteral("您确定要把\"Fixed/2.0\"设置成当前进程的固定UserAgent吗？\r\n"
                                "注意：固定UA在同一个进程里只能设置一次。"));
        QVERIFY(!f->cbUserAgent->isChecked());
        QVERIFY(f->cbUserAgent->isEnabled() && f->TxtUserAgent->isEnabled());

        answer.arm(QMessageBox::Ok);
        f->cbUserAgent->click();
        QCOMPARE(answer.seen, 2);
        QVERIFY(!f->cbUserAgent->isEnabled());
        QVERIFY(!f->TxtUserAgent->isEnabled());
        QCOMPARE(processUserAgent(), QStringLiteral("Fixed/2.0"));

        // Browser mode adds no User-Agent line now; the engine sends the fixed one.
        f->TxtReferer->clear();
        f->TxtUrl->setText(server->url("/ua"));
        f->PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        f->BtnAction->click();
        QVERIFY(!f->NavHeaders.toString().contains(u"User-Agent"));
        QVERIFY(quorvel::test::waitFor([&] { return !server->requests.isEmpty(); }, 20000));
        QCOMPARE(server->requests.first().value("User-Agent"), QByteArray("Fixed/2.0"));
    }

    // ---- curl commands ----

    void copiedCurlCommandSendsTheSameBytes_data()
    {
        QTest::addColumn<QString>("encoding"); // empty: a GET
        QTest::addColumn<QString>("headerBlock");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<bool>("recreate");
        for (const char *encoding : {"No", "Default", "UTF8"})
            QTest::addRow("POST %s", encoding) << encoding << QString() << "c=3" << false;
        QTest::addRow("POST recreated") << "No" << QString() << "c=3" << true;
        QTest::addRow("header block")
            << QString() << "X-Forwarded-For: 10.0.0.1\r\nCookie: k=v; k2=中\r\nAccept: */*\r\n"
            << QString() << false;
        QTest::addRow("cookie, no user agent") << QString() << QString() << "a=1; b=\"q\"" << false;
        QTest::addRow("empty cookie") << QString() << QString() << QString() << true;
    }
    void copiedCurlCommandSendsTheSameBytes()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, headerBlock);
        QFETCH(QString, cookie);
        QFETCH(bool, recreate);
        f->PageControl1->setCurrentIndex(0);
        f->TxtUrl->setText(server->url("/p?q=%E4%B8%AD&x='y'"));
        if (!encoding.isEmpty()) {
            post->MemoPost->setPlainText(QStringLiteral("Submit=提交\nx=a b~&'\n"));
            post->ComboBoxEncode->setCurrentIndex(post->ComboBoxEncode->findData(encoding));
            f->cbPost->setChecked(true);
        }
        if (!headerBlock.isEmpty()) {
            headers->MemoHeaders->setPlainText(headerBlock);
            f->cbHeaders->setChecked(true);
        }
        f->TxtCookie->setText(cookie);
        f->cbRecreate->setChecked(recreate);
        if (QTest::currentDataTag() == QByteArray("cookie, no user agent"))
            f->TxtUserAgent->clear();
        auto *curl = f->findChild<CurlClipboard *>();
        QVERIFY(curl);
        const QString command = curl->currentCommand();
        viewSource();
        QCOMPARE(server->requests.size(), 1);

        QProcess shell;
        shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), command + " -sS -o /dev/null"});
        // The origin answers from this thread's event loop, so the wait must keep it turning.
        QVERIFY(
            quorvel::test::waitFor([&] { return shell.state() == QProcess::NotRunning; }, 15000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        QCOMPARE(server->requests.size(), 2);
        QCOMPARE(server->requests.at(1).raw, server->requests.at(0).raw);
        QCOMPARE(server->requests.at(0).values("Accept-Encoding").size(), 1);

        // An independent reader of curl commands sees the same request in it.
        const RecordedRequest &sent = server->requests.at(0);
        QJsonArray headerPairs;
        for (const QByteArray &line : sent.headerLines) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon);
            if (name.compare("Host", Qt::CaseInsensitive) != 0)
                headerPairs.append(
                    QJsonArray{QString::fromLatin1(name),
                               QString::fromLatin1(line.mid(colon + 1).trimmed().toBase64())});
        }
        QJsonObject expected{{"method", QString::fromLatin1(sent.method)},
                             {"url", QString::fromLatin1(server->base() + sent.target)},
                             {"headers", headerPairs},
                             {"body", sent.method == "POST"
                                          ? QJsonValue(QString::fromLatin1(sent.body.toBase64()))
                                          : QJsonValue()}};
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("expected.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(expected).toJson());
        file.close();
        QProcess node;
        node.setWorkingDirectory(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/npm"));
        node.start(QStringLiteral("node"),
                   {QStringLiteral("check-curl.mjs"), command, file.fileName()});
        QVERIFY(node.waitForFinished(30000));
        QVERIFY2(node.exitCode() == 0, node.readAllStandardError().constData());
    }

    void browserCopiesPasteIntoTheFields()
    {
        auto *curl = f->findChild<CurlClipboard *>();
        QVERIFY(curl);
        // As a Chromium browser writes it.
        QVERIFY(curl->pasteCommand(
            QStringLiteral("curl 'http://site.test/login?next=%2F' \\\n"
                           "  -H 'accept: text/html' \\\n"
                           "  -H 'content-type: application/x-www-form-urlencoded' \\\n"
                           "  -b 'sid=42; lang=zh' \\\n"
                           "  -H 'referer: http://site.test/form' \\\n"
                           "  -H 'user-agent: Mozilla/5.0 Test' \\\n"
                           "  --data-raw 'user=a&pass=b%26c' \\\n"
                           "  --compressed")));
        QCOMPARE(f->TxtUrl->text(), QStringLiteral("http://site.test/login?next=%2F"));
        QCOMPARE(f->TxtReferer->text(), QStringLiteral("http://site.test/form"));
        QCOMPARE(f->TxtUserAgent->text(), QStringLiteral("Mozilla/5.0 Test"));
        QCOMPARE(f->TxtCookie->text(), QStringLiteral("sid=42; lang=zh"));
        QVERIFY(f->cbEditCookie->isChecked());
        QVERIFY(f->cbHeaders->isChecked());
        QCOMPARE(headers->MemoHeaders->toPlainText(),
                 QStringLiteral("accept: text/html\ncontent-type: "
                                "application/x-www-form-urlencoded\nCookie: sid=42; lang=zh"));
        QVERIFY(f->cbPost->isChecked());
        QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("user=a\npass=b%26c"));
        QCOMPARE(post->encodeValue(), QStringLiteral("No"));

        // As a Firefox browser writes it: a GET with no data leaves POST unchecked and the
        // header block off when every header has a box.
        QVERIFY(curl->pasteCommand(
            QStringLiteral("curl 'http://site.test/' -H 'User-Agent: Firefox/115.0' -H 'Referer: "
                           "http://r.test/'")));
        QVERIFY(!f->cbPost->isChecked());
        QVERIFY(!f->cbHeaders->isChecked());
        QVERIFY(!f->cbEditCookie->isChecked());
        QCOMPARE(f->TxtCookie->text(), QString());
        QCOMPARE(f->TxtUserAgent->text(), QStringLiteral("Firefox/115.0"));
        QCOMPARE(f->TxtReferer->text(), QStringLiteral("http://r.test/"));
    }

    void pastingWhatCannotBeTakenSaysWhatAndChangesNothing()
    {
        auto *curl = f->findChild<CurlClipboard *>();
        const QString url = f->TxtUrl->text();
        ModalAnswer answer;
        answer.arm();
        QVERIFY(!curl->pasteCommand(QStringLiteral("curl -F 'file=@a.png' http://site.test/")));
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.caption, QStringLiteral("粘贴 curl 命令"));
        QCOMPARE(answer.icon, QMessageBox::Warning);
        QCOMPARE(answer.text, QStringLiteral("无法粘贴 curl 命令：不支持选项 -F"));
        QCOMPARE(f->TxtUrl->text(), url);
    }
};

QUORVEL_TEST_MAIN(TestFrmFetch)
#include "tst_frm_fetch.moc"
