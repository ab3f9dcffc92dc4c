// One page's whole road through the real window and the real engine, offscreen, against the
// road site on loopback: an address typed without scheme, a source-mode fetch with a header
// block, a code-page switch, a browser-mode POST, the ten analyzer items and the nine resource
// items, the document back into the source view with a base element and thrown into the browser
// again, design and code mode, and the traffic log on and off. Each step checks what the user
// sees: memo text, grid rows, the reports shown, control states. Built twice: on plain loopback
// (tst_road_of_one_page) and over HTTPS on the test web (tst_road_of_one_page_https), where the
// pages come compressed and in chunks and the traffic log sees the tunnel.
#ifdef QUORVEL_ROAD_OVER_HTTPS
#include "RoadWebSite.h"
#else
#include "RoadSite.h"
#endif
#include "FormAccess.h"
#include "LogSentinel.h"
#include "testsupport.h"

#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "app/StringGrid.h"
#include "common/UnitFunctions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

using namespace quorvel;

namespace {

// The engine never sends loopback addresses through a proxy: for the traffic log the site is
// reached by a name that the proxy maps to the site's address. Every other name fails
// at once, loopback addresses excepted, so nothing reaches the network. Set before the engine
// starts.
#ifdef QUORVEL_ROAD_OVER_HTTPS
// Over HTTPS on the test web: the engine trusts its authority through HOME, the source client
// through QUORVEL_CA_FILE, and ".test" names map to loopback.
using Site = RoadWebSite;
const bool kResolverRules = quorvel::testing::prepareEngineForTestWeb();
#else
using Site = RoadSite;
const bool kResolverRules = [] {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --host-resolver-rules=\"MAP quorvel-road.test 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE "
             "127.*\"";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    return true;
}();
#endif

constexpr int kLong = 30000; // a first page load takes ~8 s on a loaded machine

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

// Answers the next input box with `answer` and keeps what it showed.
struct InputAnswer
{
    QString caption, preset;
    int seen = 0;
    QString answer;
    void arm(const QString &reply)
    {
        answer = reply;
        QTimer::singleShot(0, [this] { poll(); });
    }
    void poll()
    {
        if (auto *box = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            preset = box->textValue();
            ++seen;
            box->setTextValue(answer);
            box->accept();
            return;
        }
        QTimer::singleShot(10, [this] { poll(); });
    }
};

} // namespace

class TestRoadOfOnePage : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    quorvel::test::FormControls ui;
    TFormPost *post = nullptr;
    TFormHeaders *headers = nullptr;
    Site *site = nullptr;
    // Every error box that showed: the road has none, and a box must not hang the run.
    QStringList errorBoxes;
    QTimer errorWatch;

    QString memo1() const { return ui.Memo1->toPlainText(); }
    QString html(BrowserControl *control) const { return control->rootOuterHtml(); }

    void showPage(const QString &caption)
    {
        for (int i = 0; i < ui.PageControl1->count(); ++i) {
            if (ui.PageControl1->tabText(i) == caption) {
                ui.PageControl1->setCurrentIndex(i);
                return;
            }
        }
        QFAIL(qPrintable(u"no page " + caption));
    }
    void selectCodePage(const QString &value)
    {
        const int index = ui.ComboBoxLang->findData(value);
        QVERIFY2(index >= 0, qPrintable(value));
        ui.ComboBoxLang->setCurrentIndex(index);
    }
    // Presses "查看" on the source page and waits until the button is back and the memo has
    // changed from what it held.
    void viewSource()
    {
        showPage(QStringLiteral("源文件"));
        const QString before = u"\u2063pending"_qs;
        ui.Memo1->setPlainText(before);
        ui.BtnAction->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui.BtnAction->isEnabled() && memo1() != before, kLong);
        QVERIFY2(errorBoxes.isEmpty(), qPrintable(errorBoxes.join(u'\n')));
    }
    QStringList memo2Lines() const { return ui.Memo2->toPlainText().split(u'\n'); }
    // Clicks an analyzer item and waits for its report in Browser2.
    void analyze(int item)
    {
        QSignalSpy complete(ui.Browser2, &BrowserControl::documentComplete);
        ui.RzGroup1->clickItem(item);
        QTRY_VERIFY2_WITH_TIMEOUT(complete.count() > 0, qPrintable(QString::number(item)), kLong);
    }
    // Clicks a resource item and waits for its report in Browser3.
    void reportResources(int item)
    {
        QSignalSpy complete(ui.Browser3, &BrowserControl::documentComplete);
        ui.RzGroup3->clickItem(item);
        QTRY_VERIFY2_WITH_TIMEOUT(complete.count() > 0, qPrintable(QString::number(item)), kLong);
        QVERIFY(!ui.Browser3->isHidden());
    }
    bool everyFrameComplete(BrowserControl *control)
    {
        return control
            ->evaluateIsolated(QStringLiteral(
                "(function(){for(var i=0;i<frames.length;i++){try{if(frames[i].document."
                "readyState!=='complete')return false;}catch(e){}}return document."
                "readyState==='complete';})()"))
            .toBool();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(kResolverRules);
        setSystemAnsiCodePage(936);
        connect(&errorWatch, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && box->icon() == QMessageBox::Critical) {
                errorBoxes << box->windowTitle() + u": " + box->text();
                box->accept();
            }
        });
        errorWatch.start(50);
        site = new Site;
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        post = new TFormPost(f);
        headers = new TFormHeaders(f);
        // The program's own code-page list, as it lies beside the installed program.
        f->ProgramDir = QStringLiteral(QUORVEL_APP_RESOURCES "/");
        while (ui.ComboBoxLang->count() > 1)
            ui.ComboBoxLang->removeItem(1);
        f->FillListLang();
        f->HTTPProxyServer->setDefaultPort(0); // tests run side by side: any free port
        f->HTTPProxyServer->setHostOverride(site->proxiedHost().toStdString(),
                                            site->host().toStdString());
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        // The blank pages of start-up have loaded, as before a user's first click.
        QTRY_VERIFY_WITH_TIMEOUT(
            ui.EmbeddedWB1->LocationURL() == u"about:blank" && !ui.EmbeddedWB1->isLoading() &&
                ui.Browser2->LocationURL() == u"about:blank" && !ui.Browser2->isLoading(),
            kLong);
    }
    void cleanupTestCase()
    {
        delete f; // the dialogs are its children
        delete site;
    }

    void theRoadOfOnePage();
};

void TestRoadOfOnePage::theRoadOfOnePage()
{
    QElapsedTimer clock;
    clock.start();
    auto step = [&clock](const char *name) { qInfo("%6lld ms: %s", clock.elapsed(), name); };
    const QString page = site->address(u"/index.html"_qs);
    const QString frame = site->address(u"/frame.html"_qs);

    // ---- 1. The address without scheme, a header block, source mode ----
#ifndef QUORVEL_ROAD_OVER_HTTPS
    if (!site->typedWithoutScheme())
        qWarning("port 80 of no loopback address was free: the addresses are typed with a scheme");
#endif
    ui.TxtUrl->setText(site->typed(u"/index.html"_qs));
    whenShown(headers, [this] {
        headers->MemoHeaders->setPlainText(
            u"X-Road: header-block\nReferer: http://referer.test/start.html\n"_qs);
        headers->Button1->click(); // "确定"
    });
    ui.cbHeaders->click();
    QVERIFY(ui.cbHeaders->isChecked());
    viewSource();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ui.TxtUrl->text(), page);
    QCOMPARE(ui.TxtReferer->text(), u"http://referer.test/start.html"_qs);
    // The automatic choice falls back to the ANSI code page: the GBK page reads right.
    QCOMPARE(ui.ComboBoxLang->currentIndex(), 0);
    QVERIFY2(memo1().contains(u"<h1>一页之路：中文网页</h1>"_qs), qPrintable(memo1().left(300)));
    {
        const QList<RecordedRequest> seen = site->requestsFor("/index.html");
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].method, QByteArray("GET"));
        QCOMPARE(seen[0].header("X-Road"), QByteArray("header-block"));
        QCOMPARE(seen[0].header("Referer"), QByteArray("http://referer.test/start.html"));
    }

    step("before UTF-8 page");
    // ---- 2. The UTF-8 page: unreadable in the ANSI code page, readable once switched ----
    ui.TxtUrl->setText(site->typed(u"/frame.html"_qs));
    viewSource();
    if (QTest::currentTestFailed())
        return;
    const QString framed = u"这是 UTF-8 的框架页"_qs;
    QVERIFY2(!memo1().contains(framed) && memo1().contains(u"<p id=\"framed\">"_qs),
             qPrintable(memo1()));
    selectCodePage(u"65001"_qs);
    QCOMPARE(ui.ComboBoxLang->currentText(), u"Unicode(UTF-8)"_qs);
    viewSource();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(memo1().contains(framed), qPrintable(memo1()));

    step("before browser POST");
    // ---- 3. Browser mode: the GBK page by POST through the dialog ----
    selectCodePage(u"0"_qs);
    ui.TxtUrl->setText(site->typed(u"/index.html"_qs));
    showPage(u"浏览器"_qs);
    whenShown(post, [this] {
        post->MemoPost->setPlainText(u"user=游客\nSubmit=提交"_qs);
        post->Button1->click(); // "确定": no "&", so no question
    });
    ui.cbPost->click();
    QVERIFY(ui.cbPost->isChecked());
    site->clearRequests();
    ui.Memo2->setPlainText(u"left from before"_qs);
    QSignalSpy pageDone(ui.EmbeddedWB1, &BrowserControl::documentComplete);
    ui.BtnAction->click();
    QVERIFY(ui.BtnAction->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto &args : pageDone) {
                const auto event = args.at(0).value<DocumentCompleteEvent>();
                if (event.isTopLevel && event.url == page)
                    return true;
            }
            return false;
        }(),
        kLong);
    QTRY_VERIFY_WITH_TIMEOUT(everyFrameComplete(ui.EmbeddedWB1), kLong);
    {
        const QList<RecordedRequest> seen = site->requestsFor("/index.html");
        QVERIFY2(!seen.isEmpty(), qPrintable(ui.EmbeddedWB1->DocumentText().left(300)));
        QCOMPARE(seen[0].method, QByteArray("POST"));
        // The POST text goes out in ANSI bytes, GBK for 游客 and 提交: the server reads these
        // parameters whether the bytes came raw or percent-encoded (a chosen Referer makes the
        // engine post through a form, which encodes them).
        QList<QByteArray> fields;
        for (const QByteArray &field : seen[0].body.split('&')) {
            if (!field.isEmpty())
                fields << QByteArray::fromPercentEncoding(QByteArray(field).replace('+', ' '));
        }
        QCOMPARE(fields, (QList<QByteArray>{"user=\xD3\xCE\xBF\xCD", "Submit=\xCC\xE1\xBD\xBB"}));
        QCOMPARE(seen[0].header("X-Road"), QByteArray("header-block"));
    }
    // What the user sees of the page: the GBK text rendered right, the frame, the pictures.
    QCOMPARE(ui.EmbeddedWB1->evaluateIsolated(u"document.title"_qs).toString(), u"一页之路"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(
        ui.EmbeddedWB1
                ->evaluateIsolated(u"document.querySelector('img[alt=\"照片\"]').naturalWidth"_qs)
                .toInt() == 96,
        kLong);
    // The page's cookie came into the Cookie box at document-complete.
    QTRY_VERIFY2_WITH_TIMEOUT(ui.TxtCookie->text().contains(QLatin1String(Site::kCookie)),
                              qPrintable(ui.TxtCookie->text()), kLong);
    // The POST grid holds the page's post.
    {
        bool found = false;
        for (int row = 1; row < ui.RzStringGrid1->rowCount(); ++row) {
            found = found || (ui.RzStringGrid1->cellText(1, row) == page &&
                              ui.RzStringGrid1->cellText(2, row).startsWith(u"user="_qs));
        }
        QVERIFY2(found, qPrintable(ui.RzStringGrid1->cellText(1, 1) + u" | " +
                                   ui.RzStringGrid1->cellText(2, 1)));
    }
    // The resource list was emptied and then filled with what the engine asked for.
    QTRY_VERIFY_WITH_TIMEOUT(memo2Lines().contains(site->address(u"/pic/photo.png"_qs)) &&
                                 memo2Lines().contains(site->address(u"/style.css"_qs)) &&
                                 memo2Lines().contains(site->address(u"/app.js"_qs)) &&
                                 memo2Lines().contains(frame),
                             kLong);
    QVERIFY(!ui.Memo2->toPlainText().contains(u"left from before"_qs));
    // The analyzer page shows the load's status lines until the user picks an item; the last
    // one says the page is ready (a report picked before it would be replaced by it).
    QTRY_VERIFY_WITH_TIMEOUT(ui.Browser2->DocumentText().contains(
                                 u"浏览器中的网页已经加载完毕,可以进行全面分析了."_qs) &&
                                 !ui.Browser2->isLoading() && !ui.EmbeddedWB1->isLoading(),
                             kLong);
    ui.cbPost->setChecked(false);

    step("before analyzer");
    // ---- 4. The ten analyzer items ----
    showPage(u"分析器"_qs);
    struct AnalyzerCase
    {
        int item;
        QString shows; // in the report's markup
    };
    const QList<AnalyzerCase> analyzerCases = {
        {0, u"<td>一页之路</td>"_qs},
        {0, QLatin1String(Site::kCookie)},
        {1, frame},
        {2, u"pic/photo.png"_qs},
        {3, u"&lt;h1&gt;一页之路：中文网页&lt;/h1&gt;"_qs},
        {4, site->address(u"/movie.swf"_qs)},
        {5, site->address(u"/media/song.mp3"_qs)},
        {6, site->address(u"/style.css"_qs)},
        {6, u"font-family: sans-serif"_qs},
        {7, u"内联脚本"_qs},
        {8, site->address(u"/media/song.mp3"_qs)},
        {9, u"submit.cgi"_qs},
    };
    for (const AnalyzerCase &c : analyzerCases) {
        analyze(c.item);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(
            html(ui.Browser2).contains(c.shows),
            qPrintable(QString::number(c.item) + u": " + html(ui.Browser2).left(1500)), kLong);
    }

    // The forms report previews the page's form as the page shows it.
    const QString preview = u"(function(){var i=document.getElementById('iframe0');"
                            "var d=null;try{d=i&&i.contentDocument;}catch(e){}"
                            "var q=d&&d.querySelector('input[name=q]');"
                            "return q?q.value:'no preview';})()"_qs;
    QTRY_COMPARE_WITH_TIMEOUT(ui.Browser2->evaluateIsolated(preview).toString(), u"查询"_qs, kLong);

    step("before resources");
    // ---- 5. The nine resource items ----
    showPage(u"资源页"_qs);
    struct ResourceCase
    {
        int item;
        QStringList shows, hides; // addresses in the report's text
    };
    const QString photo = site->address(u"/pic/photo.png"_qs);
    const QString css = site->address(u"/style.css"_qs);
    const QString script = site->address(u"/app.js"_qs);
    const QString video = site->address(u"/video/clip.flv?id=7&key=road"_qs);
    const QString song = site->address(u"/media/song.mp3"_qs);
    const QList<ResourceCase> resourceCases = {
        {1, {photo}, {css}},                    // "图像"
        {2, {video}, {photo}},                  // "Flash"
        {3, {css}, {script}},                   // "CSS"
        {4, {script}, {css}},                   // "脚本"
        {5, {song}, {photo}},                   // "媒体"
        {6, {page, frame}, {photo, css}},       // "其它"
        {8, {u"土豆"_qs, video}, {photo, css}}, // "微视频"
    };
    for (const ResourceCase &c : resourceCases) {
        reportResources(c.item);
        if (QTest::currentTestFailed())
            return;
        const QString text = ui.Browser3->DocumentText();
        for (const QString &s : c.shows)
            QVERIFY2(text.contains(s), qPrintable(QString::number(c.item) + u": " + text));
        for (const QString &s : c.hides)
            QVERIFY2(!text.contains(s), qPrintable(QString::number(c.item) + u": " + text));
    }
    InputAnswer answer;
    answer.arm(u"html"_qs);
    reportResources(7); // "???"
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(answer.seen, 1);
    QCOMPARE(answer.preset, u"mp3"_qs);
    QVERIFY(ui.Browser3->DocumentText().contains(page));
    QVERIFY(!ui.Browser3->DocumentText().contains(css));
    ui.RzGroup3->clickItem(0); // "全部": the list itself again
    QVERIFY(ui.Browser3->isHidden());
    QVERIFY(ui.Memo2->isVisible());

    step("before source transfers");
    // ---- 6. The document into the source view, the base element, and back ----
    showPage(u"源文件"_qs);
    ui.RzBitBtn3->click(); // "来自浏览器"
    QCOMPARE(f->SourceAddress, page);
    QVERIFY2(memo1().startsWith(u"<html><head>"_qs), qPrintable(memo1().left(200)));
    // The document as the scripts left it: the inline script's title is in it.
    QVERIFY(memo1().contains(u"title=\"内联脚本\""_qs));
    QCOMPARE(ui.ComboBoxLang->currentIndex(), 0);
    ui.RzBitBtn5->click(); // "BaseHref"
    const QString base = u"<base href=\""_qs + page + u"\" />"_qs;
    QVERIFY2(memo1().startsWith(u"<html>"_qs + base + u"\n<head>"_qs),
             qPrintable(memo1().left(200)));
    // Marked, so that the browser surely shows the thrown text and not the page it had.
    ui.Memo1->setPlainText(memo1().replace(u"欢迎光临"_qs, u"从源文件来"_qs));
    QSignalSpy thrown(ui.EmbeddedWB1, &BrowserControl::documentComplete);
    ui.RzBitBtn4->click(); // "扔进浏览器"
    QCOMPARE(ui.PageControl1->tabText(ui.PageControl1->currentIndex()), u"浏览器"_qs);
    QTRY_VERIFY_WITH_TIMEOUT(thrown.count() > 0, kLong);
    QCOMPARE(ui.EmbeddedWB1->LocationURL(), u"about:blank"_qs);
    QTRY_COMPARE_WITH_TIMEOUT(
        ui.EmbeddedWB1->evaluateIsolated(u"document.getElementById('greeting').textContent"_qs)
            .toString(),
        u"从源文件来"_qs, kLong);
    // The base element makes the page's own relative addresses work from the loaded text.
    QCOMPARE(ui.EmbeddedWB1->evaluateIsolated(u"document.querySelector('base').href"_qs).toString(),
             page);
    QTRY_VERIFY_WITH_TIMEOUT(
        ui.EmbeddedWB1
                ->evaluateIsolated(u"document.querySelector('img[alt=\"照片\"]').naturalWidth"_qs)
                .toInt() == 96,
        kLong);

    step("before design and code mode");
    // ---- 7. Design mode and code mode ----
    ui.cbDesignMode->click();
    QVERIFY(ui.cbDesignMode->isChecked());
    QVERIFY(ui.cbCodeMode->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(
        ui.EmbeddedWB1->evaluateIsolated(u"document.designMode"_qs).toString(), u"on"_qs, kLong);
    ui.cbCodeMode->click();
    QVERIFY(ui.cbCodeMode->isChecked());
    QVERIFY(!ui.cbDesignMode->isEnabled());
    QVERIFY(ui.EmbeddedWB1->isHidden());
    QVERIFY(ui.EmbeddedWB2->isVisible());
    // The code view shows the markup as text; the user edits it there.
    QTRY_VERIFY_WITH_TIMEOUT(ui.EmbeddedWB2->DocumentText().contains(
                                 u"<p id=\"greeting\" title=\"内联脚本\">从源文件来</p>"_qs),
                             kLong);
    QCOMPARE(ui.EmbeddedWB2
                 ->evaluateIsolated(u"document.body.innerHTML=document.body.innerHTML.replace("
                                    "'从源文件来','在代码模式改过');'ok'"_qs)
                 .toString(),
             u"ok"_qs);
    ui.cbCodeMode->click();
    QVERIFY(!ui.cbCodeMode->isChecked());
    QVERIFY(ui.cbDesignMode->isEnabled());
    QVERIFY(ui.EmbeddedWB1->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(
        ui.EmbeddedWB1->evaluateIsolated(u"document.getElementById('greeting').textContent"_qs)
            .toString(),
        u"在代码模式改过"_qs, kLong);
    ui.cbDesignMode->click();
    QVERIFY(!ui.cbDesignMode->isChecked());
    QVERIFY(!ui.cbCodeMode->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(
        ui.EmbeddedWB1->evaluateIsolated(u"document.designMode"_qs).toString(), u"off"_qs, kLong);

    step("before traffic log");
    // ---- 8. The traffic log on and off ----
    const QString via = site->proxiedAddress(u"/frame.html"_qs);
    ui.cbAllData->click();
    QVERIFY(ui.cbAllData->isChecked());
    ui.TxtUrl->setText(site->typedWithoutScheme() ? via.mid(7) : via);
    showPage(u"浏览器"_qs);
    ui.BtnAction->click();
#ifdef QUORVEL_ROAD_OVER_HTTPS
    // The proxy tunnels HTTPS: the log shows the tunnel's request, never the page's text.
    const QString logged = u"CONNECT "_qs + site->proxiedHost() + u':' +
                           QString::number(site->port()) + u" HTTP/1.1"_qs;
    QTRY_VERIFY2_WITH_TIMEOUT(ui.MemoPacket->toPlainText().contains(logged),
                              qPrintable(ui.MemoPacket->toPlainText().left(600)), kLong);
#else
    const QString logged = u"GET "_qs + via + u" HTTP/1.1"_qs;
    QTRY_VERIFY2_WITH_TIMEOUT(ui.MemoPacket->toPlainText().contains(logged) &&
                                  ui.MemoPacket->toPlainText().contains(framed),
                              qPrintable(ui.MemoPacket->toPlainText().left(600)), kLong);
#endif
    QTRY_COMPARE_WITH_TIMEOUT(
        ui.EmbeddedWB1->evaluateIsolated(u"document.getElementById('framed').textContent"_qs)
            .toString(),
        framed, kLong);
    ui.cbAllData->click();
    QVERIFY(!ui.cbAllData->isChecked());
    // Off: the next view goes directly and the log, emptied by the view button, stays empty.
    // Blocks handed over before the proxy stopped may still arrive: they are shown before this
    // sentinel, and the view button empties the log of them.
    QString before;
    QVERIFY(quorvel::test::logBeforeSentinel(*f, *ui.MemoPacket, u"SENTINEL off"_qs, before));
    ui.TxtUrl->setText(site->typed(u"/frame.html"_qs));
    QSignalSpy direct(ui.EmbeddedWB1, &BrowserControl::documentComplete);
    ui.BtnAction->click();
    QTRY_VERIFY_WITH_TIMEOUT(direct.count() > 0 && everyFrameComplete(ui.EmbeddedWB1), kLong);
    QCOMPARE(ui.EmbeddedWB1->LocationURL(), frame);
    // Whatever a proxy still in the way would have logged came before the frames completed.
    QString after;
    QVERIFY(quorvel::test::logBeforeSentinel(*f, *ui.MemoPacket, u"SENTINEL loaded"_qs, after));
    QCOMPARE(after, QString());
    QVERIFY2(errorBoxes.isEmpty(), qPrintable(errorBoxes.join(u'\n')));
    step("end");
}

QUORVEL_TEST_MAIN(TestRoadOfOnePage)
#include "tst_road_of_one_page.moc"
