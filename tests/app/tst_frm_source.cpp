// The source page's transfers and the design and code modes, in the real window with the real
// engine, offscreen; pages come from a loopback server or from loaded text.
#include "ByteFixtures.h"
#include "FormAccess.h"
#include "ModalBox.h"
#include "testsupport.h"

#include "../platform/LoopbackHttpServer.h"
#include "app/FrmQuorvel.h"
#include "common/CodePages.h"
#include "common/UnitFunctions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

using namespace quorvel;
using quorvel::test::bytes;
using quorvel::test::LoopbackHttpServer;
using quorvel::test::RecordedRequest;
using quorvel::test::ServerReply;
using quorvel::test::utf16;

namespace {

// The caption that every file-open error box must carry, checked both in openFile's failing rows
// and in openMissingFile.
const QString kOpenFileErrorCaption = QStringLiteral("打开外部文件时出错!");
const QString kChinese = QStringLiteral("中文测试");
// The "gbk, 936 chosen" row expects code page 936 to read these bytes back as kChinese, and the
// big-file test builds its lines from them.
const QByteArray kGbkChinese = bytes({0xD6, 0xD0, 0xCE, 0xC4, 0xB2, 0xE2, 0xCA, 0xD4});

// The page the code-mode tests edit.
const QString kEditedPage = QStringLiteral(
    "<html><head><title>T</title></head><body>\r\n<p id=\"p\">a <b>bold</b> &amp; c</p>\r\n"
    "<div id=\"d\">second line</div>\r\n</body></html>");

} // namespace

// Each test slot gets a new window, loopback server and temporary directory from init, and cleanup
// frees them; the helpers drive the form through ui and wait on documentComplete from the browser
// controls.
class TestFrmSource : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    // Handles to the window's controls, rebuilt from f in init so that each test addresses the
    // window made for it.
    quorvel::test::FormControls ui;
    // Created in init and deleted in cleanup; tests install a handler and navigate to its url() to
    // serve pages with a chosen Content-Type.
    LoopbackHttpServer *server = nullptr;
    // Holds the files that writeFile makes; a new directory for each test keeps names like
    // "page.htm" from carrying over between rows.
    QTemporaryDir *dir = nullptr;

    // setPlainText and file loads both end lines with a bare \n, so the expected strings in the
    // tests use \n, not CR LF.
    QString memo1() const { return ui.Memo1->toPlainText(); }

    // Selects the item with that value, adding it first when the list lacks it.
    void selectCodePage(const QString &value)
    {
        // findData matches the item's data, not its shown text, so "0", "936" and "65001" pick
        // items by code-page value. A value the list lacks, such as "gbk" or "12345", is added as
        // "cp gbk" so the form can be fed selections it must reject.
        int index = ui.ComboBoxLang->findData(value);
        if (index < 0) {
            ui.ComboBoxLang->addItem(QStringLiteral("cp ") + value, value);
            // addItem appends, so the new item is the last one.
            index = ui.ComboBoxLang->count() - 1;
        }
        ui.ComboBoxLang->setCurrentIndex(index);
    }

    // The path is returned even when the write fails, so a failed write shows up as a warning and
    // then as the form's own result for that path.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        QString path = dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }

    // The open goes on while the event loop turns, as the big-file test shows, so this polls
    // isOpeningSourceFile until it clears; the two-minute limit covers the 5 MB file.
    bool waitOpened() const
    {
        return quorvel::test::waitFor([this] { return !f->isOpeningSourceFile(); }, 120000);
    }

    // The spy exists before LoadHtmlText starts, so a documentComplete sent during the call is
    // still counted. wait() returns false on a timeout even when the signal came before the wait
    // began, so the count covers that case.
    static bool loadText(BrowserControl *control, const QString &text)
    {
        QSignalSpy done(control, &BrowserControl::documentComplete);
        control->LoadHtmlText(text);
        return done.wait(20000) || done.count() > 0;
    }
    // Works like loadText, but for a real navigation to an address.
    static bool navigate(BrowserControl *control, const QString &url)
    {
        QSignalSpy done(control, &BrowserControl::documentComplete);
        control->Navigate(url);
        return done.wait(20000) || done.count() > 0;
    }
    // Scripts that yield numbers add +'' or use String(), so every result compares as text.
    static QString eval(BrowserControl *control, const QString &script)
    {
        return control->evaluateIsolated(script).toString();
    }
    static QString designModeOf(BrowserControl *control)
    {
        // Yields "on" or "off", which the design-mode tests poll.
        return eval(control, QStringLiteral("document.designMode"));
    }

    // Browse -> Design -> Code with kEditedPage in the browser, waiting for the code view.
    void enterCodeMode()
    {
        // PageControl1 index 1 is the tab that shows EmbeddedWB1; throwIntoBrowser sees the form
        // switch to it.
        QVERIFY(loadText(ui.EmbeddedWB1, kEditedPage));
        ui.PageControl1->setCurrentIndex(1);
        ui.cbDesignMode->click();
        // Design mode reaches the page later, so it is polled before code mode is asked for; code
        // mode needs design mode on, as enabledStatesThroughTransitions shows.
        QTRY_COMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("on"));
        // The spy is made before the click because the code view can load during it.
        QSignalSpy codeView(ui.EmbeddedWB2, &BrowserControl::documentComplete);
        ui.cbCodeMode->click();
        QVERIFY(codeView.wait(20000) || codeView.count() > 0);
        // documentComplete can come before the view holds the page's text, so the text is polled.
        QTRY_VERIFY(ui.EmbeddedWB2->DocumentText().contains(QStringLiteral("second line")));
    }

private slots:
    // The system ANSI code page is 936 for the whole run, so "automatic" (selection "0") reads and
    // writes GBK.
    void initTestCase() { setSystemAnsiCodePage(936); }

    // Each test gets a new window that is shown and exposed before its browser controls are
    // driven.
    void init()
    {
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        server = new LoopbackHttpServer;
        dir = new QTemporaryDir;
    }
    void cleanup()
    {
        delete f;
        delete server;
        delete dir;
    }

    // ---- "打开文件" ----

    void openFile_data()
    {
        // The file's bytes, written to disk just before the open.
        QTest::addColumn<QByteArray>("content");
        // Data for ComboBoxLang: "0" is automatic, and any other value is a code page, valid or
        // not.
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("expected"); // memo text; for a failure, the box's text
        QTest::addColumn<bool>("fails");

        // An empty file opens without error and leaves the memo empty; a null QString compares
        // equal to the empty memo text.
        QTest::newRow("empty") << QByteArray() << "0" << QString() << false;
        // The mark picks UTF-8 and is not shown. CR LF becomes \n, and a final \n is added after
        // the last line, so "中文测试\r\n<p>" shows as "中文测试\n<p>\n".
        QTest::newRow("utf-8 with mark, automatic")
            << bytes({0xEF, 0xBB, 0xBF}) + kChinese.toUtf8() + "\r\n<p>"
            << "0" << kChinese + QStringLiteral("\n<p>\n") << false;
        // Garbled, as GBK reads UTF-8 bytes.
        QTest::newRow("utf-8 without mark, automatic: the ANSI code page")
            << QByteArray("<p>") + kChinese.toUtf8() << "0"
            << QStringLiteral("<p>") + decodeCodePage(kChinese.toUtf8(), 936) + u'\n' << false;
        // The false and true passed to utf16 give little- and big-endian bytes to match each row's
        // mark.
        QTest::newRow("utf-16 le") << bytes({0xFF, 0xFE}) + utf16(kChinese + u"\r\nx", false) << "0"
                                   << kChinese + QStringLiteral("\nx\n") << false;
        QTest::newRow("utf-16 be") << bytes({0xFE, 0xFF}) + utf16(kChinese + u"\r\nx", true) << "0"
                                   << kChinese + QStringLiteral("\nx\n") << false;
        // The file already ends with a line break, so only one \n follows the text.
        QTest::newRow("gbk, 936 chosen") << kGbkChinese + "\r\n"
                                         << "936" << kChinese + u'\n' << false;
        // The mark is dropped with an explicit 65001 as well, not only under automatic.
        QTest::newRow("utf-8 mark dropped with 65001 chosen")
            << bytes({0xEF, 0xBB, 0xBF}) + QByteArray("x") << "65001" << QStringLiteral("x\n")
            << false;
        // An empty line is kept, and a final \n is added because "c" has none.
        QTest::newRow("lf only") << QByteArray("a\nb\n\nc") << "0" << QStringLiteral("a\nb\n\nc\n")
                                 << false;
        // The box shows this exact text; here it has no final period, unlike the same error in
        // throwIntoBrowserWithBadSelection.
        QTest::newRow("not a number")
            << QByteArray("x") << "gbk" << QStringLiteral("'gbk' is not a valid integer value")
            << true;
        QTest::newRow("unknown code page")
            << QByteArray("x") << "12345" << QStringLiteral("Invalid code page") << true;
    }

    // The memo and SourceAddress are set first so that failing rows can show both unchanged, and
    // succeeding rows can show both replaced.
    void openFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, selection);
        QFETCH(QString, expected);
        QFETCH(bool, fails);
        const QString path = writeFile(QStringLiteral("page.htm"), content);
        selectCodePage(selection);
        ui.Memo1->setPlainText(QStringLiteral("old text"));
        f->SourceAddress = QStringLiteral("http://before/");
        ModalBoxCatcher box;
        // Only failing rows arm the catcher; succeeding rows still read box.seen to show that no
        // box came.
        if (fails)
            box.arm();
        f->openSourceFile(path);
        QVERIFY(waitOpened());
        if (fails) {
            QTRY_VERIFY(box.seen);
            QCOMPARE(box.caption, kOpenFileErrorCaption);
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.text, expected);
            QCOMPARE(memo1(), QStringLiteral("old text"));
            QCOMPARE(f->SourceAddress, QStringLiteral("http://before/"));
        } else {
            QCOMPARE(memo1(), expected);
            // A successful open sets SourceAddress to the file's absolute path, not to the path as
            // passed.
            QCOMPARE(f->SourceAddress, QFileInfo(path).absoluteFilePath());
            QVERIFY(!box.seen);
        }
    }

    // The file is never written, so opening it fails; the box names the path. SourceAddress starts
    // empty in a new window and stays empty.
    void openMissingFile()
    {
        ui.Memo1->setPlainText(QStringLiteral("old text"));
        const QString path = dir->filePath(QStringLiteral("gone.html"));
        ModalBoxCatcher box;
        box.arm();
        f->openSourceFile(path);
        QVERIFY(waitOpened());
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.caption, kOpenFileErrorCaption);
        QVERIFY2(box.text.contains(path), qPrintable(box.text));
        QCOMPARE(memo1(), QStringLiteral("old text"));
        QVERIFY(f->SourceAddress.isEmpty());
    }

    // Each opened file brings its own document into the memo; the one it replaces is freed and
    // the memo keeps working as before (editing, word wrap, the fetch's writes).
    void openedDocumentsReplaceEachOther()
    {
        // Each open is waited for before the next, so the second does not start while the first is
        // still being read.
        f->openSourceFile(writeFile(QStringLiteral("a.htm"), "first"));
        QVERIFY(waitOpened());
        // The QPointer turns null once the first document is deleted; QTRY allows for deletion
        // that comes later through the event loop.
        QPointer<QTextDocument> first = ui.Memo1->document();
        QCOMPARE(memo1(), QStringLiteral("first\n"));
        f->openSourceFile(writeFile(QStringLiteral("b.htm"), "second"));
        QVERIFY(waitOpened());
        QCOMPARE(memo1(), QStringLiteral("second\n"));
        QTRY_VERIFY(first.isNull());
        // The new document's default font matches the memo's font, so text shows as it did in the
        // replaced document.
        QCOMPARE(ui.Memo1->font(), ui.Memo1->document()->defaultFont());
        ui.Memo1->moveCursor(QTextCursor::End);
        ui.Memo1->insertPlainText(QStringLiteral("typed"));
        QCOMPARE(memo1(), QStringLiteral("second\ntyped"));
        ui.Memo1->setPlainText(QStringLiteral("fetched"));
        QCOMPARE(memo1(), QStringLiteral("fetched"));
    }

    // A 5 MB file opens, and the window goes on handling events while it is read. 5 MB is ten
    // of the memo's largest slices, so the slices grow to their cap and the text still arrives
    // in many of them; bench/source_open measures the 50 MB case.
    void bigFileOpensWhileTheWindowAnswers()
    {
        // Each block grows line by line to at least 1 MiB (1 << 20 bytes). Five blocks give about
        // 5 MB, and a final "<end>" with no line break marks the last line.
        QByteArray line = "<tr><td>" + kGbkChinese + " &amp; text</td></tr>\r\n";
        QByteArray block;
        while (block.size() < (1 << 20))
            block += line;
        QByteArray all;
        for (int i = 0; i < 5; ++i)
            all += block;
        all += "<end>";
        const QString path = writeFile(QStringLiteral("big.htm"), all);
        // "<end>" has no line break, so there is one more line than '\n' characters: "a\nb" has
        // one '\n' and two lines.
        const int lines = int(all.count('\n')) + 1;
        // The 5 MB buffer is freed before the open, since only the file is needed from here on.
        all.clear();

        int ticksWhileOpening = 0;
        QTimer ticker;
        // The timer fires every millisecond and counts only the ticks that arrive while the open
        // is under way, so a positive count shows the window handled events during the read.
        connect(&ticker, &QTimer::timeout, [&] { ticksWhileOpening += f->isOpeningSourceFile(); });
        ticker.start(1);
        f->openSourceFile(path);
        // openSourceFile returns before the read ends, which is why the tests wait.
        QVERIFY(f->isOpeningSourceFile());
        QVERIFY(waitOpened());
        ticker.stop();
        QVERIFY(ticksWhileOpening > 0);
        const QTextDocument *doc = ui.Memo1->document();
        // The memo adds a line break after the last line, so "<end>" is the second-to-last block.
        QCOMPARE(doc->blockCount(), lines + 1); // the final line break opens an empty line
        QCOMPARE(doc->lastBlock().previous().text(), QStringLiteral("<end>"));
        // The first line is decoded to Chinese text, and its CR is dropped.
        QCOMPARE(doc->firstBlock().text(), QStringLiteral("<tr><td>中文测试 &amp; text</td></tr>"));
        QCOMPARE(f->SourceAddress, QFileInfo(path).absoluteFilePath());
    }

    // ---- "BaseHref" ----

    void baseHref_data()
    {
        // The value SourceAddress holds before the press; the inserted element's href comes from
        // it.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("before");
        // How many times RzBitBtn5 is clicked.
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("after");

        const QString a = QStringLiteral("http://h/d/p.htm");
        const QString element = QStringLiteral("<base href=\"http://h/d/p.htm\" />");
        // With an empty address the button leaves the memo as it was.
        QTest::newRow("empty address") << QString() << QStringLiteral("<html><head></head>") << 1
                                       << QStringLiteral("<html><head></head>");
        // The element goes directly in front of <head>, followed by a line break; the "<html>\n"
        // before it is kept.
        QTest::newRow("before the head")
            << a << QStringLiteral("<html>\n<head><title>") << 1
            << QStringLiteral("<html>\n") + element + QStringLiteral("\n<head><title>");
        // A second press adds no second element.
        QTest::newRow("pressed twice")
            << a << QStringLiteral("<html><head>") << 2
            << QStringLiteral("<html>") + element + QStringLiteral("\n<head>");
        // Without a head, the element goes at the very start with no line break after it.
        QTest::newRow("no head") << a << QStringLiteral("<p>text</p>") << 1
                                 << element + QStringLiteral("<p>text</p>");
        // The head tag is matched without regard to case.
        QTest::newRow("upper-case head")
            << a << QStringLiteral("<HTML><HEAD>") << 1
            << QStringLiteral("<HTML>") + element + QStringLiteral("\n<HEAD>");
        // The element lands in front of <header>, followed by a line break, not in front of the
        // later <head>.
        QTest::newRow("header before the head")
            << a << QStringLiteral("<header>x</header><head>") << 1
            << element + QStringLiteral("\n<header>x</header><head>");
    }

    void baseHref()
    {
        QFETCH(QString, address);
        QFETCH(QString, before);
        QFETCH(int, presses);
        QFETCH(QString, after);
        f->SourceAddress = address;
        ui.Memo1->setPlainText(before);
        for (int i = 0; i < presses; ++i)
            ui.RzBitBtn5->click();
        QCOMPARE(memo1(), after);
        // The press reads SourceAddress but leaves it unchanged.
        QCOMPARE(f->SourceAddress, address);
    }

    // The memo's text is taken as shown: a no-break space stays one (the plain-text form of a
    // document would make it a blank), and lines come out as CR LF for the browser.
    void memoTextKeepsNoBreakSpaces()
    {
        const QString text = QStringLiteral("<head>\n<p id=\"t\">a\u00A0b</p>");
        ui.Memo1->setPlainText(text);
        f->SourceAddress = QStringLiteral("http://h/");
        ui.RzBitBtn5->click();
        // toRawText keeps U+00A0, where toPlainText would turn it into a blank, so this counts the
        // one that must survive BaseHref's rewrite.
        QCOMPARE(ui.Memo1->document()->toRawText().count(QChar(0xA0)), 1);
        selectCodePage(QStringLiteral("65001")); // GBK has no no-break space
        QSignalSpy done(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.RzBitBtn4->click();
        QVERIFY(done.wait(20000) || done.count() > 0);
        QCOMPARE(eval(ui.EmbeddedWB1,
                      QStringLiteral("document.getElementById('t').textContent.charCodeAt(1)+''")),
                 QStringLiteral("160"));
        // The base element that BaseHref inserted reached the browser, with SourceAddress as its
        // href.
        QCOMPARE(eval(ui.EmbeddedWB1, QStringLiteral("document.querySelector('base').href")),
                 QStringLiteral("http://h/"));
    }

    // ---- "来自浏览器", "来自分析器" ----

    void fromBrowserGivesTheChangedDocument()
    {
        // The page changes itself by script after parsing, so the copy must reflect the live
        // document, not the bytes served.
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok("<!DOCTYPE html>\r\n<!-- before -->\r\n<html><head>"
                                   "<title>t</title></head><body>\r\n<p id=\"p\">original</p>\r\n"
                                   "<script>document.getElementById('p').textContent='changed';"
                                   "document.body.setAttribute('data-x','1');</script>\r\n"
                                   "</body></html>",
                                   {"Content-Type: text/html"});
        });
        const QString url = server->url("/page.html");
        QVERIFY(navigate(ui.EmbeddedWB1, url));
        selectCodePage(QStringLiteral("936"));
        ui.Memo1->setPlainText(QStringLiteral("old"));
        // Tab 0 is current, so the copy works while the browser tab is not shown.
        ui.PageControl1->setCurrentIndex(0);
        ui.RzBitBtn3->click();
        QCOMPARE(f->SourceAddress, url);
        const QString text = memo1();
        // The doctype and the comment before <html> are not copied; the text starts at <html>.
        QVERIFY2(text.startsWith(QStringLiteral("<html><head><title>t</title></head>")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<p id=\"p\">changed</p>")));
        QVERIFY(text.contains(QStringLiteral("data-x=\"1\"")));
        QVERIFY(!text.contains(QStringLiteral("original")));
        QVERIFY(!text.contains(QStringLiteral("DOCTYPE")) && !text.contains(u"before"));
        QVERIFY(text.endsWith(QStringLiteral("</body></html>")));
        // A successful copy sets ComboBoxLang back to its first item.
        QCOMPARE(ui.ComboBoxLang->currentIndex(), 0);
    }

    void fromBrowserWithoutHtmlDocumentCopiesNothing()
    {
        // An image, not HTML, so the browser holds no HTML document.
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok(
                QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4"
                                       "2mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="),
                {"Content-Type: image/png"});
        });
        const QString url = server->url("/dot.png");
        QVERIFY(navigate(ui.EmbeddedWB1, url));
        selectCodePage(QStringLiteral("936"));
        const int selected = ui.ComboBoxLang->currentIndex();
        ui.Memo1->setPlainText(QStringLiteral("old"));
        // SourceAddress still takes the address, but the memo and the code-page choice stay as
        // they were.
        ui.RzBitBtn3->click();
        QCOMPARE(f->SourceAddress, url);
        QCOMPARE(memo1(), QStringLiteral("old"));
        QCOMPARE(ui.ComboBoxLang->currentIndex(), selected);
    }

    void fromAnalyzerStartPage()
    {
        // The start page, once the window's first navigation of the analyzer has ended.
        QTRY_COMPARE(ui.Browser2->LocationURL(), QStringLiteral("about:blank"));
        // In a new window nothing has yet set SourceAddress.
        QVERIFY(f->SourceAddress.isEmpty());
        selectCodePage(QStringLiteral("936"));
        // RzBitBtn1 copies from Browser2, the analyzer, rather than from EmbeddedWB1.
        ui.RzBitBtn1->click();
        QCOMPARE(f->SourceAddress, QStringLiteral("about:blank"));
        QCOMPARE(memo1(), QStringLiteral("<html><head></head><body></body></html>"));
        // Here too the copy sets ComboBoxLang back to its first item.
        QCOMPARE(ui.ComboBoxLang->currentIndex(), 0);
    }

    // ---- "扔进浏览器" ----

    void throwIntoBrowser_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("codePage");  // the browser's text encoding afterwards
        QTest::addColumn<bool>("readable"); // the Chinese text renders as written

        // This page declares no charset, so the browser reads it in the encoding the form sets.
        const QString plain = QStringLiteral("<html><body>\n<p id=\"t\">") + kChinese +
                              QStringLiteral("</p>\n</body></html>");
        const QString saysUtf8 =
            QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><p id=\"t\">") +
            kChinese + QStringLiteral("</p></body></html>");
        QTest::newRow("936 chosen") << "936" << plain << 936 << true;
        QTest::newRow("automatic: the ANSI code page") << "0" << plain << 936 << true;
        // The bytes follow the choice and the page's own declaration decides how they are read.
        QTest::newRow("65001 chosen, page says utf-8") << "65001" << saysUtf8 << 65001 << true;
        // GBK bytes read under the page's utf-8 declaration give text that is not empty but is not
        // kChinese.
        QTest::newRow("936 chosen, page says utf-8") << "936" << saysUtf8 << 936 << false;
    }

    void throwIntoBrowser()
    {
        QFETCH(QString, selection);
        QFETCH(QString, text);
        QFETCH(int, codePage);
        QFETCH(bool, readable);
        selectCodePage(selection);
        ui.Memo1->setPlainText(text);
        ui.PageControl1->setCurrentIndex(0);
        QSignalSpy done(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.RzBitBtn4->click();
        // The switch to tab 1 and the encoding are already in place when the click returns, before
        // the load ends.
        QCOMPARE(ui.PageControl1->currentIndex(), 1);
        QCOMPARE(ui.EmbeddedWB1->TextEncoding(), codePage);
        QVERIFY(done.wait(20000) || done.count() > 0);
        // The text is loaded rather than navigated to, so the address stays about:blank.
        QCOMPARE(ui.EmbeddedWB1->LocationURL(), QStringLiteral("about:blank"));
        const QString shown =
            eval(ui.EmbeddedWB1, QStringLiteral("document.getElementById('t').textContent"));
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown == kChinese, readable);
    }

    void throwIntoBrowserWithBadSelection_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a number")
            << "gbk" << QStringLiteral("'gbk' is not a valid integer value.");
        QTest::newRow("unknown code page") << "12345" << QStringLiteral("Invalid code page.");
    }

    // A page is loaded and its encoding recorded first, so a rejected selection can be shown to
    // change neither.
    void throwIntoBrowserWithBadSelection()
    {
        QFETCH(QString, selection);
        QFETCH(QString, message);
        QVERIFY(loadText(ui.EmbeddedWB1, QStringLiteral("<p id=\"t\">before</p>")));
        const int encoding = ui.EmbeddedWB1->TextEncoding();
        selectCodePage(selection);
        ui.Memo1->setPlainText(QStringLiteral("<p id=\"t\">after</p>"));
        ui.PageControl1->setCurrentIndex(0);
        ModalBoxCatcher box;
        box.arm();
        ui.RzBitBtn4->click();
        QTRY_VERIFY(box.seen);
        QCOMPARE(box.text, message);
        // The tab switch happens even when the selection is rejected.
        QCOMPARE(ui.PageControl1->currentIndex(), 1);
        QCOMPARE(ui.EmbeddedWB1->TextEncoding(), encoding);
        // A text handed over, at once or through the event loop, would be under way now, or
        // shown once its load ended.
        QVERIFY(quorvel::test::queuedWorkRun());
        // No load was started for the memo's text, so the page still shows "before".
        QVERIFY(!ui.EmbeddedWB1->navigationPending());
        QCOMPARE(eval(ui.EmbeddedWB1, QStringLiteral("document.getElementById('t').textContent")),
                 QStringLiteral("before"));
    }

    // ---- design and code mode ----

    void enabledStatesThroughTransitions()
    {
        // One snapshot of the two check boxes and of whether EmbeddedWB1 is visible.
        struct State
        {
            bool design, designEnabled, code, codeEnabled, browserShown;
        };
        auto check = [this](const State &s, const char *where) {
            QVERIFY2(ui.cbDesignMode->isChecked() == s.design, where);
            QVERIFY2(ui.cbDesignMode->isEnabled() == s.designEnabled, where);
            QVERIFY2(ui.cbCodeMode->isChecked() == s.code, where);
            QVERIFY2(ui.cbCodeMode->isEnabled() == s.codeEnabled, where);
            QVERIFY2(!ui.EmbeddedWB1->isHidden() == s.browserShown, where);
        };
        // Browse: design is off and can be turned on, and code mode is disabled.
        const State browse{false, true, false, false, true};
        // Design: code mode becomes available.
        const State design{true, true, false, true, true};
        // Code: the design box stays checked but is disabled, and EmbeddedWB1 is hidden while the
        // code view is up.
        const State code{true, false, true, true, false};
        QVERIFY(loadText(ui.EmbeddedWB1, kEditedPage));
        check(browse, "start");
        ui.cbDesignMode->click();
        check(design, "design");
        // Design mode reaches the page later than the box changes, so it is polled.
        QTRY_COMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("on"));
        ui.cbCodeMode->click();
        check(code, "code");
        QTRY_VERIFY(ui.EmbeddedWB2->DocumentText().contains(QStringLiteral("second line")));
        // The disabled box does not take the click.
        ui.cbDesignMode->click();
        check(code, "design box clicked in code mode");
        ui.cbCodeMode->click();
        check(design, "back to design");
        ui.cbDesignMode->click();
        check(browse, "back to browse");
        // Leaving design mode turns the page's designMode off again, also later.
        QTRY_COMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("off"));
    }

    // The box stays true to the page: a new document in the browser is editable while design
    // mode is checked, and not after it is unchecked.
    void designModeFollowsNewDocuments()
    {
        // Design mode is turned on over one document, then a second is loaded to see whether it is
        // editable too.
        QVERIFY(loadText(ui.EmbeddedWB1, QStringLiteral("<p>one</p>")));
        ui.cbDesignMode->click();
        QTRY_COMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("on"));
        QVERIFY(loadText(ui.EmbeddedWB1, QStringLiteral("<p>two</p>")));
        QTRY_COMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("on"));
        ui.cbDesignMode->click();
        QTRY_COMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("off"));
        QVERIFY(loadText(ui.EmbeddedWB1, QStringLiteral("<p>three</p>")));
        // A new document is made editable by a script sent to it before its documentComplete;
        // scripts sent to one page run in order, so this read comes after that one would have.
        QCOMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("off"));
    }

    void codeModeRoundTrip()
    {
        // enterCodeMode leaves the code view complete and holding the page's text.
        enterCodeMode();
        // The code view shows the markup as text, one source line a line, in design mode.
        const QString view = ui.EmbeddedWB2->DocumentText();
        // &amp; shows as "&", and the tags show as text, with one source line per line.
        QVERIFY2(view.contains(QStringLiteral("<p id=\"p\">a <b>bold</b> & c</p>\n<div id=\"d\">")),
                 qPrintable(view));
        // The markup is text here, so the view holds no b elements.
        QCOMPARE(
            eval(ui.EmbeddedWB2, QStringLiteral("String(document.querySelectorAll('b').length)")),
            QStringLiteral("0"));
        // The code view is encoded as GBK.
        QCOMPARE(eval(ui.EmbeddedWB2, QStringLiteral("document.characterSet")),
                 QStringLiteral("GBK"));
        QTRY_COMPARE(designModeOf(ui.EmbeddedWB2), QStringLiteral("on"));

        // An edit in the code view, as the user would type it.
        QVERIFY(eval(ui.EmbeddedWB2,
                     QStringLiteral("document.body.innerHTML=document.body.innerHTML"
                                    ".replace('second line','edited &lt;i&gt;line&lt;/i&gt;');"
                                    "'ok'")) == QStringLiteral("ok"));
        // Leaving code mode puts the view's text back into EmbeddedWB1's body.
        ui.cbCodeMode->click();
        QVERIFY(!ui.EmbeddedWB1->isHidden());
        // The bold tag is a tag again, the reference came back as a bare ampersand, and the edit
        // is in the page, which was not reloaded (its address is still the loaded text's).
        QCOMPARE(eval(ui.EmbeddedWB1, QStringLiteral("document.querySelector('#p b').textContent")),
                 QStringLiteral("bold"));
        QCOMPARE(eval(ui.EmbeddedWB1, QStringLiteral("document.getElementById('p').textContent")),
                 QStringLiteral("a bold & c"));
        QCOMPARE(eval(ui.EmbeddedWB1, QStringLiteral("document.querySelector('#d i').textContent")),
                 QStringLiteral("line"));
        QCOMPARE(ui.EmbeddedWB1->LocationURL(), QStringLiteral("about:blank"));
        // The page is still in design mode after the round trip.
        QCOMPARE(designModeOf(ui.EmbeddedWB1), QStringLiteral("on"));
    }

    // On and straight off without edits: the body is rebuilt from the document's own source,
    // once, not added to what was there.
    void codeModeOnAndOffRebuildsTheBody()
    {
        enterCodeMode();
        ui.cbCodeMode->click();
        // kEditedPage has one p, one div and one b, so a body rebuilt twice over would count 6
        // instead of 3.
        QCOMPARE(eval(ui.EmbeddedWB1,
                      QStringLiteral("document.body.querySelectorAll('p,div,b').length+''")),
                 QStringLiteral("3"));
        // Only the body is rebuilt; the head and its title are kept.
        QCOMPARE(eval(ui.EmbeddedWB1, QStringLiteral("document.title")), QStringLiteral("T"));
    }

    // Off again before the code view has arrived: the page keeps its body.
    void codeModeOffAtOnceKeepsThePage()
    {
        QVERIFY(loadText(ui.EmbeddedWB1, kEditedPage));
        ui.cbDesignMode->click();
        // The two clicks come one after the other with no wait, so code mode ends before the code
        // view has loaded.
        ui.cbCodeMode->click();
        ui.cbCodeMode->click();
        QVERIFY(!ui.EmbeddedWB1->isHidden());
        QVERIFY(ui.cbDesignMode->isEnabled());
        QCOMPARE(eval(ui.EmbeddedWB1, QStringLiteral("document.getElementById('p').textContent")),
                 QStringLiteral("a bold & c"));
        QCOMPARE(eval(ui.EmbeddedWB1,
                      QStringLiteral("document.body.querySelectorAll('p,div,b').length+''")),
                 QStringLiteral("3"));
    }

    void codeModeWithoutHtmlDocumentChangesNoBrowser()
    {
        // The body is not an image, but the Content-Type keeps the browser from holding an HTML
        // document.
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok("plain", {"Content-Type: image/png"});
        });
        QVERIFY(navigate(ui.EmbeddedWB1, server->url("/x.png")));
        // The code view gets known content first, so any later change to it would show.
        QVERIFY(loadText(ui.EmbeddedWB2, QStringLiteral("<p>untouched</p>")));
        ui.cbDesignMode->click();
        QSignalSpy codeView(ui.EmbeddedWB2, &BrowserControl::documentComplete);
        ui.cbCodeMode->click();
        // With no HTML document the browser stays visible, though the design box is disabled as in
        // code mode.
        QVERIFY(!ui.EmbeddedWB1->isHidden());
        QVERIFY(!ui.cbDesignMode->isEnabled());
        ui.cbCodeMode->click();
        QVERIFY(ui.cbDesignMode->isEnabled());
        // A code view handed over, at once or through the event loop, would be under way now, or
        // shown and announced once its load ended (the read of the text lets a waiting event
        // through first).
        QVERIFY(quorvel::test::queuedWorkRun());
        QVERIFY(!ui.EmbeddedWB2->navigationPending());
        QCOMPARE(ui.EmbeddedWB2->DocumentText(), QStringLiteral("untouched"));
        // The code view sent no documentComplete.
        QCOMPARE(codeView.count(), 0);
    }

    void browserFetchLeavesCodeMode()
    {
        server->setHandler([](const RecordedRequest &) {
            return ServerReply::ok("<html><body><p id=\"n\">next page</p></body></html>",
                                   {"Content-Type: text/html"});
        });
        enterCodeMode();
        // The next address goes in TxtUrl, and BtnAction fetches it into EmbeddedWB1.
        ui.TxtUrl->setText(server->url("/next.html"));
        ui.PageControl1->setCurrentIndex(1);
        QSignalSpy done(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.BtnAction->click();
        // Code mode ends as soon as the fetch starts, before the new page loads; design mode stays
        // on, and the browser is shown again.
        QVERIFY(!ui.cbCodeMode->isChecked());
        QVERIFY(ui.cbCodeMode->isEnabled());
        QVERIFY(ui.cbDesignMode->isChecked());
        QVERIFY(ui.cbDesignMode->isEnabled());
        QVERIFY(!ui.EmbeddedWB1->isHidden());
        QVERIFY(done.wait(20000) || done.count() > 0);
        // The new page replaces the old one in EmbeddedWB1.
        QTRY_COMPARE(
            eval(ui.EmbeddedWB1, QStringLiteral("document.getElementById('n').textContent")),
            QStringLiteral("next page"));
    }
};

QUORVEL_TEST_MAIN(TestFrmSource)
#include "tst_frm_source.moc"
