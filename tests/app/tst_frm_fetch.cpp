// The view button, its options and the two request dialogs, in the real window against a
// loopback server: source mode through the HTTP client, browser mode through the engine.
#include "FormAccess.h"
#include "ModalBox.h"
#include "testsupport.h"

#include "../platform/LoopbackHttpServer.h"
#include "app/CurlClipboard.h"
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "app/SourceFetcher.h"
#include "common/UnitFunctions.h"
#include "platform/HttpClient.h"
#include "platform/ProcessUserAgent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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
void whenShown(QDialog *dialog, const std::function<void()> &action)
{
    QTimer::singleShot(0, dialog, [dialog, action] {
        if (dialog->isVisible())
            action();
        else
            whenShown(dialog, action);
    });
}

const QString kErrorLine = QStringLiteral("^.+ .+\n");

// Runs a command line with bash from a script file (a command with a 1 MB body is longer than
// one argument may be) and waits, turning the event loop so that the loopback server answers.
QString runShell(const QString &command)
{
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("command.sh")));
    if (!script.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the script");
    script.write(command.toUtf8());
    script.close();
    QProcess shell;
    shell.start(QStringLiteral("bash"), {script.fileName()});
    if (!quorvel::test::waitFor([&] { return shell.state() == QProcess::NotRunning; }, 30000))
        return QStringLiteral("bash did not end");
    if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return QString::fromLocal8Bit(shell.readAllStandardError());
    return QString();
}

// The header lines of a request without the fields named (any letter case).
QList<QByteArray> linesWithout(const RecordedRequest &request, const QList<QByteArray> &names)
{
    QList<QByteArray> out;
    for (const QByteArray &line : request.headerLines) {
        const QByteArray name = line.left(line.indexOf(':')).trimmed();
        if (std::none_of(names.begin(), names.end(), [&](const QByteArray &n) {
                return n.compare(name, Qt::CaseInsensitive) == 0;
            }))
            out << line;
    }
    return out;
}

} // namespace

class TestFrmFetch : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    quorvel::test::FormControls ui;
    TFormPost *post = nullptr;
    TFormHeaders *headers = nullptr;
    LoopbackHttpServer *server = nullptr;

    // Presses the view button in source mode and waits for the click's end.
    void viewSource()
    {
        ui.PageControl1->setCurrentIndex(0);
        ui.BtnAction->click();
        QVERIFY(quorvel::test::waitFor([this] { return !f->isFetchRunning(); }, 15000));
        QVERIFY(ui.BtnAction->isEnabled());
    }
    QString memo1() const { return ui.Memo1->toPlainText(); }
    // The blank page of start-up has loaded, as before a user's first click.
    void waitForBlankBrowser()
    {
        QVERIFY(quorvel::test::waitFor(
            [this] {
                return ui.EmbeddedWB1->LocationURL() == u"about:blank" &&
                       !ui.EmbeddedWB1->isLoading();
            },
            20000));
    }

private slots:
    void initTestCase() { setSystemAnsiCodePage(936); }

    void init()
    {
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        post = new TFormPost(f);
        headers = new TFormHeaders(f);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        server = new LoopbackHttpServer;
        ui.TxtUrl->setText(server->url("/page.html"));
    }
    void cleanup()
    {
        delete f; // the dialogs are its children
        delete server;
    }

    // ---- the dialogs ----

    void postDialogSplitQuestion()
    {
        ui.PageControl1->setCurrentIndex(0);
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
        ui.cbPost->click();
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.caption, QStringLiteral("询问"));
        QCOMPARE(answer.icon, QMessageBox::Question);
        QCOMPARE(answer.text,
                 QStringLiteral("软件检测到你的参数中带有\"&\"符号, 需要进行参数分隔吗?"));
        QVERIFY(!post->isVisible());
        QVERIFY(ui.cbPost->isChecked());
        QCOMPARE(post->windowTitle(), QStringLiteral("POST参数设置"));
    }

    void postDialogQuestionCancelAndDialogCancel()
    {
        ui.PageControl1->setCurrentIndex(1); // browser mode: no encoding list
        ModalAnswer answer;
        post->MemoPost->setPlainText(QStringLiteral("q=a&b"));
        whenShown(post, [&] {
            QVERIFY(!post->ComboBoxEncode->isVisible());
            answer.arm(QMessageBox::Cancel);
            post->Button1->click();
        });
        ui.cbPost->click();
        QCOMPARE(answer.seen, 1);
        QVERIFY(!post->isVisible());
        QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("q=a&b"));
        QVERIFY(ui.cbPost->isChecked());

        // "取消": the box is unchecked, the text kept for the next time.
        ui.cbPost->setChecked(false);
        whenShown(post, [&] { post->Button2->click(); });
        ui.cbPost->click();
        QVERIFY(!ui.cbPost->isChecked());
        QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("q=a&b"));

        // The sample has no "&": OK closes at once. The title bar's close keeps the box.
        whenShown(post, [&] {
            post->Button3->click();
            post->Button1->click();
        });
        ui.cbPost->click();
        QCOMPARE(answer.seen, 1);
        QCOMPARE(post->postText(), QStringLiteral("Param1=JustForTest\r\nSubmit=提交\r\n"));
        ui.cbPost->setChecked(false);
        whenShown(post, [&] { post->close(); });
        ui.cbPost->click();
        QVERIFY(ui.cbPost->isChecked());
    }

    void headerDialog()
    {
        QCOMPARE(headers->windowTitle(), QStringLiteral("自定义Header设置"));
        QCOMPARE(headers->size(), QSize(332, 205));
        whenShown(headers, [&] {
            headers->Button3->click();
            headers->Button2->click();
        });
        ui.cbHeaders->click();
        QVERIFY(!ui.cbHeaders->isChecked());
        QCOMPARE(headers->headerText(),
                 QStringLiteral("X-FORWARDED-FOR: 10.20.32.76\r\nUser-Agent: Nothing\r\n"));
        whenShown(headers, [&] { headers->Button1->click(); });
        ui.cbHeaders->click();
        QVERIFY(ui.cbHeaders->isChecked());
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
            while (ui.ComboBoxLang->count() > 1)
                ui.ComboBoxLang->removeItem(1);
        };
        reset();
        f->ProgramDir = dir.path() + u'/';
        f->FillListLang();
        QCOMPARE(ui.ComboBoxLang->count(), 3);
        QCOMPARE(ui.ComboBoxLang->itemText(1), QStringLiteral("简体中文"));
        QCOMPARE(ui.ComboBoxLang->itemData(1).toString(), QStringLiteral("936"));
        QCOMPARE(ui.ComboBoxLang->itemData(2).toString(), QStringLiteral("65001"));
        QCOMPARE(ui.ComboBoxLang->currentIndex(), 0);
        // A list beside the program that cannot be read (here a folder of that name) still
        // wins: the automatic item stays alone.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("unreadable/CodePages.lst")));
        reset();
        f->ProgramDir = dir.path() + QStringLiteral("/unreadable/");
        f->FillListLang();
        QCOMPARE(ui.ComboBoxLang->count(), 1);
        QCOMPARE(ui.ComboBoxLang->itemText(0), QStringLiteral("自动选择编码"));
        // No list beside the program (an installed program): the list it was built with.
        reset();
        f->ProgramDir = dir.path() + QStringLiteral("/missing/");
        f->FillListLang();
        QVERIFY(ui.ComboBoxLang->count() > 20);
        QCOMPARE(ui.ComboBoxLang->itemText(1), QStringLiteral("简体中文(GBK)"));
        QCOMPARE(ui.ComboBoxLang->itemData(1).toString(), QStringLiteral("936"));
        QCOMPARE(ui.ComboBoxLang->currentIndex(), 0);
    }

    // ---- source mode ----

    void sourceGetSendsTheFieldsAndDecodes()
    {
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok("<p>\xCC\xE1\xBD\xBB</p>\r\nline2\nline3\0end");
        });
        ui.TxtReferer->setText(QStringLiteral("http://forged.test/"));
        ui.TxtCookie->clear();
        viewSource();
        QCOMPARE(server->requests.size(), 1);
        const RecordedRequest &req = server->requests[0];
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.target, QByteArray("/page.html"));
        QCOMPARE(req.values("Host"), QList<QByteArray>{server->base().mid(7)});
        QCOMPARE(req.values("Referer"), QList<QByteArray>{"http://forged.test/"});
        QCOMPARE(req.value("User-Agent"), ui.TxtUserAgent->text().toLatin1());
        QCOMPARE(req.values("Cookie"), QList<QByteArray>{""}); // the line is there, empty
        QCOMPARE(req.values("Cache-Control"), QList<QByteArray>{"no-cache"});
        QCOMPARE(req.values("Content-Type"), QList<QByteArray>{"text/html"});
        QCOMPARE(memo1(), QStringLiteral("<p>提交</p>\nline2\nline3"));
        QCOMPARE(f->SourceAddress, server->url("/page.html"));

        // 65001 chosen: the same GBK bytes decode otherwise; the NUL is kept as a symbol.
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok(QByteArray("\xE6\x8F\x90\0x", 5));
        });
        ui.ComboBoxLang->addItem(QStringLiteral("UTF-8"), QStringLiteral("65001"));
        ui.ComboBoxLang->setCurrentIndex(ui.ComboBoxLang->count() - 1);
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
        ui.ComboBoxLang->addItem(QStringLiteral("UTF-8"), QStringLiteral("65001"));
        ui.ComboBoxLang->setCurrentIndex(ui.ComboBoxLang->count() - 1);
        viewSource();
        QCOMPARE(memo1(), QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        // The next fetch replaces it.
        server->setHandler([](const RecordedRequest &) { return ServerReply::ok("short"); });
        viewSource();
        QCOMPARE(memo1(), QStringLiteral("short"));
    }

    void deletingTheTextWhileItArrivesEndsTheClick()
    {
        // Long enough to take many slices, so that the user's Delete lands in the middle.
        const QByteArray big = QByteArray("line of the page\r\n").repeated(400000);
        server->setHandler([&](const RecordedRequest &) { return ServerReply::ok(big); });
        ui.PageControl1->setCurrentIndex(0);
        ui.BtnAction->click();
        QVERIFY(quorvel::test::waitFor(
            [this] { return f->isFetchRunning() && !ui.Memo1->document()->isEmpty(); }, 15000));
        QVERIFY(ui.Memo1->toPlainText().size() < big.size() - 2 * 400000); // still arriving
        ui.Memo1->setFocus();
        ui.Memo1->selectAll();
        QTest::keyClick(ui.Memo1, Qt::Key_Delete);
        QVERIFY(quorvel::test::waitFor([this] { return !f->isFetchRunning(); }, 15000));
        QVERIFY(ui.BtnAction->isEnabled());
        QVERIFY(ui.Memo1->toPlainText().isEmpty()); // the fill stopped where the user was

        // Both modes answer the button again.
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
        ui.ComboBoxLang->addItem(QStringLiteral("x"), value);
        ui.ComboBoxLang->setCurrentIndex(ui.ComboBoxLang->count() - 1);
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
        ui.cbHeaders->setChecked(true);
        viewSource();
        QVERIFY(ui.cbEditCookie->isChecked());
        QCOMPARE(ui.TxtCookie->text(), QStringLiteral("a=1; b=2"));
        QCOMPARE(ui.TxtReferer->text(), QStringLiteral("http://typed.test/"));
        QCOMPARE(ui.TxtUserAgent->text(), QStringLiteral("Nothing"));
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
        ui.cbPost->setChecked(true);
        ui.cbRecreate->setChecked(recreate);
        ui.TxtReferer->setText(QStringLiteral("http://forged.test/"));
        ui.TxtUserAgent->setText(QStringLiteral("Poster/1.0"));
        ui.TxtCookie->setText(QStringLiteral("c=3"));
        ui.cbEditCookie->setChecked(true);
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
        QVERIFY(!f->findChild<SourceFetcher *>()->client()->settings.forceEncodeParams);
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
        ui.cbRecreate->setChecked(true); // no redirects followed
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
        ui.TxtCookie->setText(QStringLiteral("mine=1"));
        ui.cbEditCookie->setChecked(false); // the client's own cookie handling on
        ui.TxtUrl->setText(server->url("/set"));
        viewSource();
        ui.TxtUrl->setText(server->url("/next"));
        viewSource();
        QCOMPARE(server->requests.last().values("Cookie"), QList<QByteArray>{"sid=7"});
        // "自定义" checked later: the same client's store still serves.
        ui.cbEditCookie->setChecked(true);
        viewSource();
        QCOMPARE(server->requests.last().values("Cookie"), QList<QByteArray>{"sid=7"});
        // A client per fetch starts empty.
        ui.cbRecreate->setChecked(true);
        viewSource();
        QCOMPARE(server->requests.last().values("Cookie"), QList<QByteArray>{"mine=1"});
    }

    void ignoreCacheOption()
    {
        ui.cbIgnoreCache->click(); // unchecked
        QVERIFY(!(ui.EmbeddedWB1->DownloadOptions() & DownloadAndIgnoreCache));
        QVERIFY(ui.EmbeddedWB1->DownloadOptions() & DownloadImages);
        viewSource();
        QVERIFY(!server->requests.last().has("Cache-Control"));
        ui.cbIgnoreCache->click(); // checked again
        QVERIFY(ui.EmbeddedWB1->DownloadOptions() & DownloadAndIgnoreCache);
        viewSource();
        QCOMPARE(server->requests.last().values("Cache-Control"), QList<QByteArray>{"no-cache"});
    }

    void giveUpEndsAHangingRequest()
    {
        server->setHandler([](const RecordedRequest &) { return ServerReply::never(); });
        ui.PageControl1->setCurrentIndex(0);
        ui.BtnAction->click();
        QTRY_COMPARE(server->hangingConnections(), 1);
        QVERIFY(!ui.BtnAction->isEnabled());
        ui.BtnCancel->click();
        QVERIFY(ui.BtnAction->isEnabled()); // at once
        ui.BtnAction->click();              // before the unwinding: ignored
        QTRY_VERIFY_WITH_TIMEOUT(!f->isFetchRunning(), 3000);
        QVERIFY(memo1().endsWith(u'\n' + HttpClient::cancelledMessage()));
        QCOMPARE(server->requests.size(), 1);
        QTRY_COMPARE(server->hangingConnections(), 0);
    }

    void addressWithoutHostKeepsTheButtonAlive()
    {
        ModalAnswer box;
        box.arm(QMessageBox::Ok);
        ui.TxtUrl->setText(QStringLiteral("127.0.0.1:%1/page").arg(server->serverPort()));
        ui.PageControl1->setCurrentIndex(0);
        ui.BtnAction->click();
        QTRY_COMPARE(box.seen, 1);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QVERIFY2(box.text.contains(u"has no host part"), qPrintable(box.text));
        QVERIFY(ui.BtnAction->isEnabled());
        QVERIFY(server->requests.isEmpty());
        QCOMPARE(ui.TxtUrl->text(), QStringLiteral("127.0.0.1:%1/page").arg(server->serverPort()));
    }

    void addressNormalisationAndReferer()
    {
        ui.TxtUrl->setText(QStringLiteral("http://h.test/a/b.html"));
        QCOMPARE(ui.TxtReferer->text(), QStringLiteral("http://h.test/"));
        ui.TxtUrl->setText(QStringLiteral("h.test"));
        QCOMPARE(ui.TxtReferer->text(), QString());
        // Source mode: the prefix is added and the Referer follows it; nothing listens on
        // port 1 of loopback, so the fetch ends in the error line.
        ui.TxtUrl->setText(QStringLiteral("localhost:1/x"));
        ui.TxtUrl->setText(QStringLiteral("127.0.0.1/x/y"));
        viewSource();
        QCOMPARE(ui.TxtUrl->text(), QStringLiteral("http://127.0.0.1/x/y"));
        QCOMPARE(ui.TxtReferer->text(), QStringLiteral("http://127.0.0.1/"));
        QVERIFY(QRegularExpression(kErrorLine).match(memo1()).hasMatch());
    }

    // ---- browser mode ----

    void browserModeSendsTheSameRequest()
    {
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok("<html><body>posted</body></html>", {"Content-Type: text/html"});
        });
        ui.Memo2->setPlainText(QStringLiteral("old resource"));
        headers->MemoHeaders->setPlainText(QStringLiteral("X-Forwarded-For: 10.20.32.76\n"));
        ui.cbHeaders->setChecked(true);
        post->MemoPost->setPlainText(QStringLiteral("a=1\nb=2\n"));
        ui.cbPost->setChecked(true);
        ui.TxtUrl->setText(server->url("/form.asp"));
        ui.TxtReferer->setText(server->url("/from.html"));
        ui.TxtUserAgent->setText(QStringLiteral("Forged/1.0"));
        ui.PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        ui.BtnAction->click();
        QVERIFY(ui.BtnAction->isEnabled());
        QVERIFY(!ui.cbUserAgent->isEnabled());
        QVERIFY(ui.Memo2->toPlainText().isEmpty() ||
                !ui.Memo2->toPlainText().contains(u"old resource"));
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
        ui.cbPost->setChecked(true);
        ui.TxtUrl->setText(server->url("/plain.asp"));
        ui.TxtReferer->clear();
        ui.PageControl1->setCurrentIndex(4);
        waitForBlankBrowser();
        ui.BtnAction->click();
        QVERIFY(quorvel::test::waitFor([&] { return !server->requests.isEmpty(); }, 20000));
        const RecordedRequest &req = server->requests.first();
        QCOMPARE(req.target, QByteArray("/plain.asp"));
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.body, QByteArray("a=1&b=\xCC\xE1\xBD\xBB&")); // ANSI bytes, final "&"
        QVERIFY(!req.has("Referer"));
        QCOMPARE(ui.PageControl1->currentIndex(), 4); // the click changes no page
    }

    void browserModeEmptyPostIsAPost_data()
    {
        QTest::addColumn<bool>("withReferer");
        QTest::newRow("loaded directly") << false;
        QTest::newRow("through the Referer's launcher") << true;
    }
    void browserModeEmptyPostIsAPost()
    {
        QFETCH(bool, withReferer);
        post->MemoPost->clear();
        ui.cbPost->setChecked(true);
        ui.TxtUrl->setText(server->url("/empty.asp"));
        if (withReferer)
            ui.TxtReferer->setText(server->url("/from.html"));
        else
            ui.TxtReferer->clear();
        ui.PageControl1->setCurrentIndex(4);
        waitForBlankBrowser();
        ui.BtnAction->click();
        QVERIFY(quorvel::test::waitFor(
            [&] {
                for (const RecordedRequest &r : server->requests)
                    if (r.target == "/empty.asp")
                        return true;
                return false;
            },
            20000));
        const auto req =
            std::find_if(server->requests.begin(), server->requests.end(),
                         [](const RecordedRequest &r) { return r.target == "/empty.asp"; });
        QCOMPARE(req->method, QByteArray("POST"));
        QCOMPARE(req->body, QByteArray());
        QCOMPARE(req->value("Content-Length"), QByteArray("0"));
        QCOMPARE(req->value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(req->has("Referer"), withReferer);
    }

    void giveUpOnTheBrowserPageStopsTheLoad()
    {
        server->setHandler([](const RecordedRequest &) { return ServerReply::never(); });
        ui.TxtReferer->clear();
        ui.cbPost->setChecked(false);
        ui.PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        ui.BtnAction->click();
        QTRY_COMPARE_WITH_TIMEOUT(server->hangingConnections(), 1, 20000);
        QVERIFY(ui.EmbeddedWB1->isLoading());
        ui.BtnCancel->click();
        QTRY_VERIFY(!ui.EmbeddedWB1->isLoading());
        QVERIFY(ui.BtnAction->isEnabled());
    }

    void browserModeLeavesOutWhatCannotGoOut()
    {
        // A typed file address fills the Referer box with "file:///"; a header line without a
        // name: both stay out of the request, the rest goes, and no box stops it.
        ModalAnswer answer;
        answer.arm();
        headers->MemoHeaders->setPlainText(QStringLiteral(": nameless\nX-Kept: 1\n"));
        ui.cbHeaders->setChecked(true);
        ui.cbPost->setChecked(false);
        ui.TxtUrl->setText(server->url("/page.html"));
        ui.TxtReferer->setText(QStringLiteral("file:///"));
        ui.PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        ui.BtnAction->click();
        QVERIFY(quorvel::test::waitFor([&] { return !server->requests.isEmpty(); }, 20000));
        const RecordedRequest &req = server->requests.first();
        QVERIFY(!req.has("Referer"));
        QCOMPARE(req.value("X-Kept"), QByteArray("1"));
        QCOMPARE(answer.seen, 0);

        // An address the browser refuses shows its error and clears nothing of the last page.
        ui.Memo2->setPlainText(QStringLiteral("old resource"));
        ui.TxtUrl->setText(QStringLiteral("http://[bad"));
        ui.BtnAction->click();
        QTRY_COMPARE(answer.seen, 1);
        QCOMPARE(ui.Memo2->toPlainText(), QStringLiteral("old resource"));
        QVERIFY(ui.BtnAction->isEnabled());
    }

    // Last: the process keeps the fixed User-Agent.
    void fixedUserAgentOncePerProcess()
    {
        ModalAnswer answer;
        answer.arm(QMessageBox::Cancel);
        ui.TxtUserAgent->setText(QStringLiteral("Fixed/2.0"));
        ui.cbUserAgent->click();
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.caption, QStringLiteral("询问"));
        QCOMPARE(answer.text,
                 QStringLiteral("您确定要把\"Fixed/2.0\"设置成当前进程的固定UserAgent吗？\r\n"
                                "注意：固定UA在同一个进程里只能设置一次。"));
        QVERIFY(!ui.cbUserAgent->isChecked());
        QVERIFY(ui.cbUserAgent->isEnabled() && ui.TxtUserAgent->isEnabled());

        answer.arm(QMessageBox::Ok);
        ui.cbUserAgent->click();
        QCOMPARE(answer.seen, 2);
        QVERIFY(!ui.cbUserAgent->isEnabled());
        QVERIFY(!ui.TxtUserAgent->isEnabled());
        QCOMPARE(processUserAgent(), QStringLiteral("Fixed/2.0"));

        // Browser mode adds no User-Agent line now; the engine sends the fixed one.
        ui.TxtReferer->clear();
        ui.TxtUrl->setText(server->url("/ua"));
        ui.PageControl1->setCurrentIndex(1);
        waitForBlankBrowser();
        ui.BtnAction->click();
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
        ui.PageControl1->setCurrentIndex(0);
        ui.TxtUrl->setText(server->url("/p?q=%E4%B8%AD&x='y'"));
        if (!encoding.isEmpty()) {
            post->MemoPost->setPlainText(QStringLiteral("Submit=提交\nx=a b~&'\n"));
            post->ComboBoxEncode->setCurrentIndex(post->ComboBoxEncode->findData(encoding));
            ui.cbPost->setChecked(true);
        }
        if (!headerBlock.isEmpty()) {
            headers->MemoHeaders->setPlainText(headerBlock);
            ui.cbHeaders->setChecked(true);
        }
        ui.TxtCookie->setText(cookie);
        ui.cbRecreate->setChecked(recreate);
        if (QTest::currentDataTag() == QByteArray("cookie, no user agent"))
            ui.TxtUserAgent->clear();
        auto *curl = f->findChild<CurlClipboard *>();
        QVERIFY(curl);
        const QString command = curl->currentCommand();
        viewSource();
        QCOMPARE(server->requests.size(), 1);

        const QString curlError = runShell(command + QStringLiteral(" -sS -o /dev/null"));
        QVERIFY2(curlError.isEmpty(), qPrintable(curlError));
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

        // Pasted back, the copy sends the same bytes again and copies as the same command.
        QVERIFY(curl->pasteCommand(command));
        viewSource();
        QCOMPARE(server->requests.size(), 3);
        QCOMPARE(server->requests.at(2).raw, server->requests.at(0).raw);
        QCOMPARE(curl->currentCommand(), command);
    }

    // A pasted command, sent by "查看", against what curl sends for it to the same recorder:
    // the same method, target and body, and every field the command states, once, with its
    // value and in curl's order. Fields the command does not state come from the window (its
    // User-Agent, Accept, Accept-Encoding, Cache-Control, the POST's content type and length);
    // `stated` names those of them the command does state, which are compared too.
    void pastedCommandSendsWhatCurlSends_data()
    {
        QTest::addColumn<QString>("command"); // {base}: http://127.0.0.1:port, {hostport}
        QTest::addColumn<QByteArrayList>("stated");
        QTest::newRow("chromium GET")
            << "curl '{base}/a?x=1&y=%E4%B8%AD' \\\n  -H 'accept: text/html,application/xhtml+xml' "
               "\\\n  -H 'accept-language: zh-CN,zh;q=0.9' \\\n  -H 'cache-control: no-cache' \\\n"
               "  -b 'sid=42; theme=dark' \\\n  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64)' "
               "\\\n  --compressed"
            << QByteArrayList{"Accept", "Accept-Encoding", "Cache-Control", "User-Agent"};
        QTest::newRow("chromium multipart POST, CR LF in $'...'")
            << "curl '{base}/upload' \\\n  -H 'content-type: multipart/form-data; "
               "boundary=----WebKitFormBoundaryX' \\\n  -H 'origin: http://127.0.0.1' \\\n"
               "  -H 'referer: {base}/form' \\\n  --data-raw $'------WebKitFormBoundaryX\\r\\n"
               "Content-Disposition: form-data; name=\"a\"\\r\\n\\r\\n  1 & 2\\r\\n"
               "------WebKitFormBoundaryX\\r\\nContent-Disposition: form-data; name=\"t\"\\r\\n"
               "\\r\\nline1\\nline2\\r\\n------WebKitFormBoundaryX--\\r\\n' \\\n  --compressed"
            << QByteArrayList{"Content-Type", "Accept-Encoding"};
        QTest::newRow("firefox POST")
            << "curl '{base}/f' -X POST -H 'User-Agent: Mozilla/5.0 Firefox/115.0' -H 'Accept: "
               "*/*' -H 'Accept-Language: en-US' -H 'Accept-Encoding: gzip, deflate, br' -H "
               "'Content-Type: application/x-www-form-urlencoded' -H 'Origin: http://x' -H "
               "'Connection: keep-alive' -H 'Referer: {base}/' -H 'Cookie: a=1' --data-raw "
               "'q=%E4%B8%AD&b=2'"
            << QByteArrayList{"User-Agent", "Accept", "Accept-Encoding", "Content-Type"};
        QTest::newRow("JSON API, leading blanks and line breaks kept")
            << "curl -X POST {base}/api/v1/items -H 'Content-Type: application/json' -H "
               "'Authorization: Bearer abc.def' -d $'  {\"name\": \"a&b\",\\n \"n\": [1, 2]}\\n'"
            << QByteArrayList{"Content-Type"};
        QTest::newRow("hand-typed: -A -e -b, data pieces, --data-urlencode, ignored options")
            << "curl -A 'Agent \"X\"' -e {base}/from -b 'k=v' -b 'k2=v2' -d a=1 -d $'b=2\\nc=3' "
               "--data-urlencode 'q=中 文+&' --data-urlencode '=x y' -L -i --max-time 10 "
               "--connect-timeout 5 --max-redirs 3 -w '' --http1.1 {base}/p"
            << QByteArrayList{"User-Agent"};
        QTest::newRow("address without scheme")
            << "curl {hostport}/noscheme?a=1 -H 'X-A: 1'" << QByteArrayList{};
        QTest::newRow("empty -A, fields left out, an empty field")
            << "curl {base}/s -A '' -H 'Accept:' -H 'X-Empty;' -H 'Cache-Control:'"
            << QByteArrayList{"User-Agent", "Accept", "Cache-Control"};
        QTest::newRow("look-alike name and -A")
            << "curl {base}/ua -H 'X-Original-User-Agent: orig' -A 'real/1.0'"
            << QByteArrayList{"User-Agent"};
        QTest::newRow("-H Accept-Encoding beats --compressed")
            << "curl -X GET --compressed -H 'Accept-Encoding: identity' {base}/e"
            << QByteArrayList{"Accept-Encoding"};
        QTest::newRow("Host stated") << "curl {base}/h -H 'Host: virtual.test'" << QByteArrayList{};
        QTest::newRow("credentials in the address, no Referer from it")
            << "curl http://user:pw@{hostport}/auth/x" << QByteArrayList{};
        QTest::newRow("POST without data")
            << "curl -X POST {base}/empty -H 'X-A: 1'" << QByteArrayList{};
        QTest::newRow("data that starts with @")
            << "curl {base}/at --data-raw '@notafile'" << QByteArrayList{};
        // Nine pieces: one argument of a program may not be longer than 128 KiB.
        QString big = QStringLiteral("curl {base}/big -H 'Content-Type: text/plain'");
        for (int piece = 0; piece < 9; ++piece) {
            QString data;
            for (int i = 0; data.size() < 120000; ++i)
                data += QStringLiteral("%1 line of piece %2\\r\\n").arg(i).arg(piece);
            big += QStringLiteral(" --data-raw $'") + data + u'\'';
        }
        QTest::newRow("1 MB body") << big << QByteArrayList{"Content-Type"};
    }
    void pastedCommandSendsWhatCurlSends()
    {
        QFETCH(QString, command);
        QFETCH(QByteArrayList, stated);
        auto *curl = f->findChild<CurlClipboard *>();
        QVERIFY(curl);
        const QString hostPort = QString::fromLatin1(server->base().mid(7));
        command.replace(QStringLiteral("{base}"), QString::fromLatin1(server->base()));
        command.replace(QStringLiteral("{hostport}"), hostPort);
        // An earlier paste states all the command may leave out: none of it may stay.
        QVERIFY(curl->pasteCommand(QStringLiteral(
            "curl -A old-agent -e http://old.test/ -b old=1 -H 'X-Old: 1' -H 'Accept: old' "
            "--compressed -d old=1 http://old.test/")));
        QVERIFY(curl->pasteCommand(command));
        viewSource();
        QCOMPARE(server->requests.size(), 1);
        const QString curlError = runShell(command + QStringLiteral(" -sS -o /dev/null"));
        QVERIFY2(curlError.isEmpty(), qPrintable(curlError));
        QCOMPARE(server->requests.size(), 2);
        const RecordedRequest &quorvel = server->requests[0];
        const RecordedRequest &curlSent = server->requests[1];
        QCOMPARE(quorvel.method, curlSent.method);
        QCOMPARE(quorvel.target, curlSent.target);
        QCOMPARE(quorvel.body, curlSent.body);
        QCOMPARE(quorvel.value("Content-Length").toLongLong(), qsizetype(quorvel.body.size()));
        QByteArrayList fromWindow = {"User-Agent",   "Accept",        "Accept-Encoding",
                                     "Content-Type", "Cache-Control", "Content-Length",
                                     "Expect"};
        for (const QByteArray &name : stated)
            fromWindow.removeAll(name);
        QCOMPARE(linesWithout(quorvel, fromWindow), linesWithout(curlSent, fromWindow));
        // The fields the window fills are its own, not the earlier paste's.
        QVERIFY(!quorvel.raw.contains("old"));
        if (!stated.contains("User-Agent"))
            QCOMPARE(quorvel.value("User-Agent"), TFormQuorvel::defaultUserAgent().toLatin1());
    }

    void pastingWhatCannotBeTakenSaysWhatAndChangesNothing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        const QString start = QStringLiteral("无法粘贴 curl 命令：");
        QTest::newRow("-F") << "curl -F 'file=@a.png' http://site.test/"
                            << start + QStringLiteral("不支持选项 -F");
        QTest::newRow("-T") << "curl -T a.bin http://site.test/"
                            << start + QStringLiteral("不支持选项 -T");
        QTest::newRow("file data") << "curl -d @body.txt http://site.test/"
                                   << start + QStringLiteral("不能读取文件：@body.txt");
        QTest::newRow("PUT") << "curl -X PUT http://site.test/"
                             << start + QStringLiteral("不支持请求方法 PUT");
        QTest::newRow("ftp") << "curl ftp://site.test/f"
                             << start + QStringLiteral("不支持 ftp 地址");
        QTest::newRow("CR LF in -H") << "curl http://site.test/ -H $'X-A: 1\\r\\nX-Injected: 2'"
                                     << start + QStringLiteral("选项 -H 的值里有换行");
        QTest::newRow("LF in -b") << "curl http://site.test/ -b $'a=1\\nX-Injected: 2'"
                                  << start + QStringLiteral("选项 -b 的值里有换行");
        QTest::newRow("CR in --user-agent")
            << "curl http://site.test/ --user-agent $'UA\\rX-Injected: 2'"
            << start + QStringLiteral("选项 --user-agent 的值里有换行");
        QTest::newRow("LF in -e") << "curl http://site.test/ -e $'http://r/\\nX-Injected: 2'"
                                  << start + QStringLiteral("选项 -e 的值里有换行");
        QTest::newRow("wrong Content-Length")
            << "curl http://site.test/ -H 'Content-Length: 9' -d a=1"
            << start + QStringLiteral("Content-Length 与数据长度不符：Content-Length: 9");
    }
    void pastingWhatCannotBeTakenSaysWhatAndChangesNothing()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        auto *curl = f->findChild<CurlClipboard *>();
        headers->MemoHeaders->setPlainText(QStringLiteral("X-Kept: 1"));
        post->MemoPost->setPlainText(QStringLiteral("kept=1"));
        ui.TxtCookie->setText(QStringLiteral("kept=1"));
        const QString url = ui.TxtUrl->text();
        const QString referer = ui.TxtReferer->text();
        ModalAnswer answer;
        answer.arm();
        QVERIFY(!curl->pasteCommand(command));
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.caption, QStringLiteral("粘贴 curl 命令"));
        QCOMPARE(answer.icon, QMessageBox::Warning);
        QCOMPARE(answer.text, message);
        QCOMPARE(ui.TxtUrl->text(), url);
        QCOMPARE(ui.TxtReferer->text(), referer);
        QCOMPARE(ui.TxtCookie->text(), QStringLiteral("kept=1"));
        QCOMPARE(headers->MemoHeaders->toPlainText(), QStringLiteral("X-Kept: 1"));
        QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("kept=1"));
        QVERIFY(!ui.cbHeaders->isChecked() && !ui.cbPost->isChecked());
    }

    void pastedCommandFillsTheBoxes()
    {
        auto *curl = f->findChild<CurlClipboard *>();
        QVERIFY(
            curl->pasteCommand(QStringLiteral("curl 'http://site.test/login?next=%2F' \\\n"
                                              "  -H 'accept: text/html' \\\n"
                                              "  -b 'sid=42; lang=zh' \\\n"
                                              "  -H 'referer: http://site.test/form' \\\n"
                                              "  -H 'user-agent: Mozilla/5.0 Test' \\\n"
                                              "  --data-raw $'{\"a\": 1,\\r\\n \"b\": \"x&y\"}'")));
        QCOMPARE(ui.TxtUrl->text(), QStringLiteral("http://site.test/login?next=%2F"));
        QCOMPARE(ui.TxtReferer->text(), QStringLiteral("http://site.test/form"));
        QCOMPARE(ui.TxtUserAgent->text(), QStringLiteral("Mozilla/5.0 Test"));
        QCOMPARE(ui.TxtCookie->text(), QStringLiteral("sid=42; lang=zh"));
        QVERIFY(ui.cbEditCookie->isChecked() && ui.cbHeaders->isChecked() &&
                ui.cbPost->isChecked());
        QCOMPARE(headers->MemoHeaders->toPlainText(),
                 QStringLiteral("Cookie: sid=42; lang=zh\naccept: text/html\n"
                                "referer: http://site.test/form\nuser-agent: Mozilla/5.0 Test"));
        // The body shows as text and stays the command's bytes.
        QCOMPARE(post->MemoPost->toPlainText(), QStringLiteral("{\"a\": 1,\n \"b\": \"x&y\"}"));
        QCOMPARE(post->encodeValue(), QStringLiteral("Raw"));
        QCOMPARE(post->rawBody(), QByteArray("{\"a\": 1,\r\n \"b\": \"x&y\"}"));
        // An edit sends the memo's text, with the line breaks the body had.
        post->MemoPost->appendPlainText(QStringLiteral("中"));
        QCOMPARE(post->rawBody(), QByteArray("{\"a\": 1,\r\n \"b\": \"x&y\"}\r\n\xE4\xB8\xAD"));

        // A GET that states nothing: no Referer derived from its address (nor its password),
        // the window's User-Agent, no cookie, and -k said to change nothing.
        ModalAnswer notice;
        notice.arm();
        QVERIFY(curl->pasteCommand(QStringLiteral("curl -k http://u:secret@site.test/a/b")));
        QCOMPARE(notice.seen, 1);
        QCOMPARE(notice.icon, QMessageBox::Information);
        QCOMPARE(notice.text, QStringLiteral("已忽略 -k：查看时仍然检查服务器的证书。"));
        QCOMPARE(ui.TxtReferer->text(), QString());
        QCOMPARE(ui.TxtUserAgent->text(), TFormQuorvel::defaultUserAgent());
        QCOMPARE(ui.TxtCookie->text(), QString());
        QVERIFY(!ui.cbPost->isChecked());
        QVERIFY(ui.cbHeaders->isChecked());
        QCOMPARE(headers->MemoHeaders->toPlainText(), QString());
        // Typed by hand, such an address gives a Referer without the credentials.
        ui.TxtUrl->setText(QStringLiteral("http://u:secret@site.test/a/c"));
        QCOMPARE(ui.TxtReferer->text(), QStringLiteral("http://site.test/"));
    }
};

QUORVEL_TEST_MAIN(TestFrmFetch)
#include "tst_frm_fetch.moc"
