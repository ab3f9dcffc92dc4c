// The window on the test web (tests/web/TestWeb.h), offscreen with the real engine: pages over
// HTTPS whose sheets, fonts, scripts and pictures come from other hosts without CORS headers,
// a third party's frame, redirects, a GBK page and a hostile one. Every analyzer and resource
// item works on each page without an error box; "CSS" lists another origin's sheet with the
// text its server sent; the form previews keep the page's styles; the report views run no
// script of the page's; a source fetch that inflates past the limit stops with a line in Memo1.
#include "FormAccess.h"
#include "TestWeb.h"
#include "testsupport.h"

#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "common/UnitFunctions.h"
#include "platform/HttpClient.h"
#include "platform/ProcessUserAgent.h"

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
using quorvel::testing::TestWeb;
using quorvel::testing::WebRequest;
using quorvel::testing::WebResponse;

namespace {

// The engine trusts the test authority through HOME, set before it starts.
const bool kTestWeb = quorvel::testing::prepareEngineForTestWeb();

constexpr int kLong = 30000;
const QString kPageReady = QStringLiteral("浏览器中的网页已经加载完毕,可以进行全面分析了.");

QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

class TestFrmWeb : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    quorvel::test::FormControls ui;
    TestWeb *web = nullptr;
    QStringList errorBoxes;
    QTimer modalWatch;
    QString inputAnswer = u"html"_qs;

    QString url(const char *site, const char *path) const { return qs(web->url(site, path)); }

    // Loads the address in the browser and waits until the page and its frames are complete.
    bool load(const QString &address)
    {
        QSignalSpy complete(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.EmbeddedWB1->Navigate(address);
        if (!complete.wait(kLong))
            return false;
        // The analyzer page shows the load's status lines until the last of them says the page
        // is ready; a report asked for before would be replaced by them.
        return quorvel::test::waitFor(
            [&] {
                return ui.EmbeddedWB1
                           ->evaluateIsolated(QStringLiteral(
                               "(function(){for(var i=0;i<frames.length;i++){try{if(frames[i]."
                               "document.readyState!=='complete')return false;}catch(e){}}"
                               "return document.readyState==='complete';})()"))
                           .toBool() &&
                       !ui.Browser2->isLoading() &&
                       ui.Browser2->DocumentText().contains(kPageReady);
            },
            kLong);
    }
    // The items are clicked with their page showing, as a user does: a hidden view's engine
    // takes its time (a report in a hidden page completed 2.4 s later).
    void showPage(const QString &caption)
    {
        for (int i = 0; i < ui.PageControl1->count(); ++i)
            if (ui.PageControl1->tabText(i) == caption)
                ui.PageControl1->setCurrentIndex(i);
    }
    bool analyze(int item)
    {
        showPage(u"分析器"_qs);
        QSignalSpy complete(ui.Browser2, &BrowserControl::documentComplete);
        ui.RzGroup1->clickItem(item);
        return quorvel::test::waitFor([&] { return complete.count() > 0 || !errorBoxes.isEmpty(); },
                                      kLong) &&
               errorBoxes.isEmpty();
    }
    bool reportResources(int item)
    {
        showPage(u"资源页"_qs);
        QSignalSpy complete(ui.Browser3, &BrowserControl::documentComplete);
        ui.RzGroup3->clickItem(item);
        return quorvel::test::waitFor([&] { return complete.count() > 0 || !errorBoxes.isEmpty(); },
                                      kLong) &&
               errorBoxes.isEmpty();
    }
    QVariant inPreview(const QString &expression) const
    {
        return ui.Browser2->evaluateIsolated(
            u"(function(){var i=document.getElementById('iframe0');var d=null;"
            "try{d=i&&i.contentDocument;}catch(e){}if(!d)return null;return ("_qs +
            expression + u");})()"_qs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(kTestWeb, quorvel::testing::TestAuthority::instance().error().c_str());
        setSystemAnsiCodePage(936);
        web = new TestWeb;
        QVERIFY(web->ok());
        // Error boxes are counted and closed; the "???" item's question is answered.
        connect(&modalWatch, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                errorBoxes << box->windowTitle() + u": " + box->text();
                box->accept();
            } else if (auto *input = qobject_cast<QInputDialog *>(modal)) {
                input->setTextValue(inputAnswer);
                input->accept();
            }
        });
        modalWatch.start(20);
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
    }
    void cleanupTestCase()
    {
        delete f;
        delete web;
    }
    void init() { errorBoxes.clear(); }

    void theEngineTrustsTheTestAuthorityAndLoadsEveryHost()
    {
        QVERIFY(load(url(TestWeb::Main, "/")));
        BrowserControl *b = ui.EmbeddedWB1;
        QCOMPARE(b->evaluateIsolated(u"document.title"_qs).toString(), u"测试新闻网"_qs);
        // The CDN's sheet, script and picture and the third party's script and frame.
        QCOMPARE(b->evaluateIsolated(u"getComputedStyle(document.getElementById('headline'))"
                                     ".color"_qs)
                     .toString(),
                 u"rgb(26, 77, 128)"_qs);
        QCOMPARE(b->evaluateIsolated(u"document.documentElement.dataset.lib + ' ' + "
                                     "document.documentElement.dataset.widget"_qs)
                     .toString(),
                 u"cdn loaded"_qs);
        QTRY_COMPARE_WITH_TIMEOUT(
            b->evaluateIsolated(u"document.querySelector('img').naturalWidth"_qs).toInt(), 16,
            kLong);
        QVERIFY(!web->requestsFor(TestWeb::Widgets, "/frame.html").empty());
        // The old address goes to the new one over HTTPS.
        QVERIFY(load(url(TestWeb::HttpOnly, "/section")));
        QTRY_COMPARE_WITH_TIMEOUT(b->LocationURL(), url(TestWeb::Main, "/section/"), kLong);
        QCOMPARE(
            b->evaluateIsolated(u"document.getElementById('section').textContent"_qs).toString(),
            u"栏目首页"_qs);
    }

    void everyItemWorksOnEveryPage()
    {
        const char *const pages[] = {"/", "/gbk/news-gbk.html", "/hostile.html"};
        QElapsedTimer clock;
        clock.start();
        for (const char *page : pages) {
            QVERIFY2(load(url(TestWeb::Main, page)), page);
            qInfo("%lld ms: %s loaded", clock.elapsed(), page);
            for (int item = 0; item < 10; ++item)
                QVERIFY2(analyze(item),
                         qPrintable(QString::fromLatin1(page) + u" analyzer " +
                                    QString::number(item) + u": " + errorBoxes.join(u'\n')));
            qInfo("%lld ms: analyzer items done", clock.elapsed());
            for (int item = 1; item < 9; ++item)
                QVERIFY2(reportResources(item),
                         qPrintable(QString::fromLatin1(page) + u" resources " +
                                    QString::number(item) + u": " + errorBoxes.join(u'\n')));
            ui.RzGroup3->clickItem(0);
        }
    }

    // "CSS" lists the CDN's sheet, which the engine keeps from scripts, with the text its
    // server sent, fetched by Quorvel's own client with the engine's cookies for the CDN.
    void anotherOriginsSheetIsListedWithItsText()
    {
        QVERIFY(load(url(TestWeb::Main, "/")));
        web->clearRequests();
        QVERIFY2(analyze(6), qPrintable(errorBoxes.join(u'\n')));
        // The sheets' texts are in boxes: the markup has them, the text view does not.
        const QString shown = ui.Browser2->rootOuterHtml();
        QVERIFY2(shown.contains(url(TestWeb::Cdn, "/css/site.css")), qPrintable(shown));
        QVERIFY2(shown.contains(u"input[name=q] { background-color: rgb(255, 240, 200); }"_qs),
                 qPrintable(shown));
        QVERIFY(shown.contains(u"/* The news site's sheet, served by the CDN"_qs));
        QVERIFY(shown.contains(u"#lead { color: rgb(139, 0, 0); }"_qs)); // the inline sheet
        const auto fetched = web->requestsFor(TestWeb::Cdn, "/css/site.css");
        QCOMPARE(fetched.size(), std::size_t(1));
        QCOMPARE(qs(fetched[0].header("Cookie")), u"cdn_edge=static-2"_qs);
        QCOMPARE(qs(fetched[0].header("User-Agent")), processUserAgent());
        QCOMPARE(qs(fetched[0].header("Referer")), url(TestWeb::Main, "/"));

        // The GBK page's copy of the sheet, and one that cannot be had: its reason, no box.
        web->route(TestWeb::Cdn, "/css/gone.css", [](const WebRequest &) {
            WebResponse r = WebResponse::text("text/plain", "gone");
            r.status = 410;
            r.reason = "Gone";
            return r;
        });
        web->route(TestWeb::Main, "/two-sheets.html", [this](const WebRequest &) {
            return WebResponse::text(
                "text/html; charset=utf-8",
                web->fill("<html><head><link rel=stylesheet href=\"{{cdn}}/css/gone.css\">"
                          "<link rel=stylesheet href=\"{{cdn}}/css/site.css\"></head>"
                          "<body><form><input name=q></form></body></html>"));
        });
        QVERIFY(load(url(TestWeb::Main, "/two-sheets.html")));
        QVERIFY2(analyze(6), qPrintable(errorBoxes.join(u'\n')));
        const QString two = ui.Browser2->rootOuterHtml();
        QVERIFY2(two.contains(u"/* 无法读取此样式表: HTTP/1.1 410 Gone */"_qs), qPrintable(two));
        QVERIFY(two.contains(u"#headline { color: #1a4d80;"_qs));
    }

    // The form previews keep the page's styles: the CDN's sheet and the page's own.
    void formPreviewsKeepThePagesStyles()
    {
        QVERIFY(load(url(TestWeb::Main, "/")));
        QVERIFY2(analyze(9), qPrintable(errorBoxes.join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(
            inPreview(u"getComputedStyle(d.querySelector('input[name=q]')).backgroundColor"_qs)
                .toString(),
            u"rgb(255, 240, 200)"_qs, kLong);
        QCOMPARE(
            inPreview(u"getComputedStyle(d.querySelector('input[name=go]')).color"_qs).toString(),
            u"rgb(0, 128, 0)"_qs);
    }

    // A page whose title and form carry scripts: the reports show them and run none of them,
    // while the report's own preview script still writes the form's preview.
    void reportViewsRunNoScriptOfThePage()
    {
        QVERIFY(load(url(TestWeb::Main, "/hostile.html")));
        web->clearRequests();
        QVERIFY2(analyze(0), qPrintable(errorBoxes.join(u'\n')));
        QVERIFY2(ui.Browser2->rootOuterHtml().contains(u"/js/evil.js"_qs),
                 qPrintable(ui.Browser2->rootOuterHtml().left(2000)));
        QVERIFY2(analyze(9), qPrintable(errorBoxes.join(u'\n')));
        QTRY_COMPARE_WITH_TIMEOUT(
            inPreview(u"d.querySelector('input[name=q]').value"_qs).toString(), u"查询"_qs, kLong);
        // The preview's broken picture has failed to load by now: its handler had its chance.
        QTRY_VERIFY_WITH_TIMEOUT(inPreview(u"d.querySelector('img').complete"_qs).toBool(), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(!web->requestsFor(TestWeb::Main, "/missing.png").empty(), kLong);
        QVERIFY(web->requestsFor(TestWeb::Widgets, "/js/evil.js").empty());
        QVERIFY(web->requestsFor(TestWeb::Widgets, "/beacon").empty());
    }

    // A small gzip answer that inflates past QUORVEL_MAX_BODY: an error line in Memo1, the
    // window live, the source page usable again.
    void sourceFetchStopsAtTheBodyLimit()
    {
        web->route(TestWeb::Main, "/bomb.html", [](const WebRequest &) {
            WebResponse r = WebResponse::text("text/html", std::string(8 << 20, ' '));
            r.encoding = "gzip";
            return r;
        });
        qputenv("QUORVEL_MAX_BODY", "1M");
        showPage(u"源文件"_qs);
        ui.Memo1->clear();
        ui.TxtUrl->setText(url(TestWeb::Main, "/bomb.html"));
        ui.BtnAction->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui.BtnAction->isEnabled() && !ui.Memo1->toPlainText().isEmpty(),
                                 kLong);
        qunsetenv("QUORVEL_MAX_BODY");
        QVERIFY2(ui.Memo1->toPlainText().endsWith(HttpClient::tooLargeMessage(1 << 20)),
                 qPrintable(ui.Memo1->toPlainText()));
        QVERIFY(errorBoxes.isEmpty());
        // The same address within the limit: the whole page, over HTTPS with the test authority.
        ui.TxtUrl->setText(url(TestWeb::Main, "/"));
        ui.Memo1->clear();
        ui.BtnAction->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            ui.BtnAction->isEnabled() && ui.Memo1->toPlainText().contains(u"</html>"_qs), kLong);
        QVERIFY(ui.Memo1->toPlainText().contains(url(TestWeb::Cdn, "/css/site.css")));
    }

    // "禁止缓存", checked at start, adds nothing to a page's own calls: a shop page's POST to
    // its API host, which allows Content-Type and no other header, is made as in a browser.
    void aCrossOriginCallIsMadeWithTheCacheBypassed()
    {
        QVERIFY(ui.cbIgnoreCache->isChecked());
        const std::string shop = web->origin(TestWeb::Main);
        web->route(TestWeb::Widgets, "/api/cart", [shop](const WebRequest &r) {
            WebResponse w = WebResponse::text("application/json", "{\"items\":1}");
            w.headers.emplace_back("Access-Control-Allow-Origin", shop);
            if (r.method == "OPTIONS") {
                w = WebResponse::text("text/plain", "");
                w.headers = {{"Access-Control-Allow-Origin", shop},
                             {"Access-Control-Allow-Methods", "POST"},
                             {"Access-Control-Allow-Headers", "Content-Type"}};
            } else {
                w.status = 201;
                w.reason = "Created";
            }
            return w;
        });
        const std::string api = web->url(TestWeb::Widgets, "/api/cart");
        web->route(TestWeb::Main, "/shop.html", [api](const WebRequest &) {
            return WebResponse::text(
                "text/html", "<script>fetch('" + api +
                                 "',{method:'POST',headers:{'Content-Type':'application/json'},"
                                 "body:'{\"item\":7}'}).then(function(r){document.title="
                                 "'cart '+r.status},function(){document.title='cart refused'})"
                                 "</script>");
        });
        web->clearRequests();
        ui.EmbeddedWB1->Navigate(url(TestWeb::Main, "/shop.html"));
        QTRY_VERIFY_WITH_TIMEOUT(ui.EmbeddedWB1->evaluateIsolated(u"document.title"_qs)
                                     .toString()
                                     .startsWith(u"cart"_qs),
                                 kLong);
        QCOMPARE(ui.EmbeddedWB1->evaluateIsolated(u"document.title"_qs).toString(), u"cart 201"_qs);
        const auto calls = web->requestsFor(TestWeb::Widgets, "/api/cart");
        QCOMPARE(calls.size(), std::size_t(2));
        QCOMPARE(calls[0].method, std::string("OPTIONS"));
        QCOMPARE(calls[0].header("Access-Control-Request-Headers"), std::string("content-type"));
        QCOMPARE(calls[1].method, std::string("POST"));
        QCOMPARE(calls[1].body, std::string("{\"item\":7}"));
        QCOMPARE(calls[1].header("Cache-Control"), std::string());
        QCOMPARE(calls[1].header("Pragma"), std::string());
        // The document itself still passes every cache.
        const auto page = web->requestsFor(TestWeb::Main, "/shop.html");
        QCOMPARE(page.size(), std::size_t(1));
        QCOMPARE(page[0].header("Cache-Control"), std::string("no-cache"));
    }

    // With "禁止缓存" checked, a page loaded again fetches its picture again although the
    // picture may be kept for an hour: the engine keeps no HTTP cache, and the request carries
    // nothing added. (The second load is in a page of its own: the first page's renderer keeps
    // the pictures it showed in memory whatever the caches say, with or without the box.)
    void aPictureLoadedAgainReachesTheServerWithTheCacheBypassed()
    {
        QVERIFY(ui.cbIgnoreCache->isChecked());
        const std::string picture = "/kept-an-hour.svg";
        web->route(TestWeb::Cdn, picture, [](const WebRequest &) {
            WebResponse w = WebResponse::text(
                "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='2'/>");
            w.headers.emplace_back("Cache-Control", "public, max-age=3600");
            return w;
        });
        const std::string src = web->url(TestWeb::Cdn, picture);
        web->route(TestWeb::Main, "/picture.html", [src](const WebRequest &) {
            return WebResponse::text("text/html",
                                     "<img src='" + src + "' onload=\"document.title='shown'\">");
        });
        web->clearRequests();
        BrowserControl second(BrowserControl::Role::Browser);
        const QString address = url(TestWeb::Main, "/picture.html");
        for (BrowserControl *browser : {ui.EmbeddedWB1, &second}) {
            QSignalSpy complete(browser, &BrowserControl::documentComplete);
            browser->Navigate(address);
            QTRY_VERIFY_WITH_TIMEOUT(
                std::any_of(complete.begin(), complete.end(),
                            [&](const QList<QVariant> &args) {
                                return args.at(0).value<DocumentCompleteEvent>().url == address;
                            }),
                kLong);
            QTRY_COMPARE_WITH_TIMEOUT(browser->evaluateIsolated(u"document.title"_qs).toString(),
                                      u"shown"_qs, kLong);
        }
        const auto fetches = web->requestsFor(TestWeb::Cdn, picture);
        QCOMPARE(fetches.size(), std::size_t(2));
        for (const WebRequest &fetch : fetches) {
            QCOMPARE(fetch.header("Cache-Control"), std::string());
            QCOMPARE(fetch.header("Pragma"), std::string());
        }
    }
};

QUORVEL_TEST_MAIN(TestFrmWeb)
#include "tst_frm_web.moc"
