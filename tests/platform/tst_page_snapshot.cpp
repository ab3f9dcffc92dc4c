// The document snapshot through the real engine, offscreen, over the analyzer's fixture site on
// loopback: what the snapshot script reads of live documents, frames of both origins, members
// read by name, the selection, a large page, the report with its form previews, and a refused
// read that leaves the report browser alone.
#include "../analyzer/AnalyzerSite.h"
#include "testsupport.h"

#include "analyzer/Analyzer.h"
#include "analyzer/Categories.h"
#include "app/PageAnalyzer.h"
#include "common/UnitFunctions.h"
#include "platform/BrowserControl.h"
#include "platform/docmodel/PageSnapshot.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace quorvel;

namespace {

const QString &T = kReportTable;

bool load(BrowserControl &control, const QString &address)
{
    return loadAndSettle(control, address);
}

bool loadText(BrowserControl &control, const QString &text)
{
    QSignalSpy complete(&control, &BrowserControl::documentComplete);
    control.LoadHtmlText(text);
    return complete.wait(20000);
}

QString report(BrowserControl &control, const QString &word, bool frameIntercept = false)
{
    AnalyzeContext context;
    context.frameIntercept = frameIntercept;
    context.locationUrl = control.LocationURL();
    QString text;
    buildReportText(word, takePageSnapshot(control, word, !frameIntercept).document(), context,
                    text);
    return text;
}

QString row(const QString &label, const QString &value)
{
    return QStringLiteral("<tr><td>") + label + QStringLiteral(": </td><td>") + value +
           QStringLiteral("</td></tr>");
}

} // namespace

class TestPageSnapshot : public QObject
{
    Q_OBJECT
private slots:
    void propertiesOfAFramesetWithBothOrigins();
    void aPluginObjectBeforeAFrameDoesNotShiftIt();
    void membersReadByNameReachAttributesAndParams();
    void anObjectOrEmbedShowingAPageIsNoFrame();
    void flashMovieIsWhatThePlayerWouldPlay_data();
    void flashMovieIsWhatThePlayerWouldPlay();
    void namesOfThePageShadowNothing();
    void sourceCodeShowsTheSelection();
    void imagesScriptsStyleSheetsAndLinks();
    void linksOfTenThousand();
    void formPreviewsShowTheForms();
    void aRefusedReadLeavesTheReportBrowserAlone();
    void noHtmlDocumentIsAFailure();
    void loadedTextIsReportedAsWritten();
};

void TestPageSnapshot::propertiesOfAFramesetWithBothOrigins()
{
    AnalyzerSite site;
    BrowserControl page;
    QVERIFY(load(page, site.page(u"frameset.html"_qs)));

    const QString text = report(page, u"Properties"_qs);
    QCOMPARE(text.count(u"<table"_qs), 3);
    QVERIFY(text.startsWith(T + row(u"载入状态"_qs, u"complete"_qs) +
                            row(u"网页来源"_qs, QString()) + row(u"所属域名"_qs, u"127.0.0.1"_qs) +
                            row(u"网页地址"_qs, site.page(u"frameset.html"_qs)) +
                            row(u"网页标题"_qs, u"Frame set"_qs) + row(u"默认语言"_qs, u"GBK"_qs)));
    // The file rows: the decoded size of the page and the dates in the engine's forms.
    static const QRegularExpression fileRows(
        u"<tr><td>网页尺寸: </td><td>(\\d+)</td></tr><tr><td>建立日期: "
        u"</td><td>\\d\\d/\\d\\d/\\d{4}</td></tr>"
        "<tr><td>修改日期: </td><td>\\d\\d/\\d\\d/\\d{4}</td></tr>"
        "<tr><td>更新时间: </td><td>\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d</td></tr>"_qs);
    const auto match = fileRows.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text.left(1200)));
    QVERIFY(match.captured(1).toInt() > 100);

    // The same-origin frame is read in full; the other origin's gives its address, then the
    // frame error line.
    const QString sameFrame =
        T + row(u"框架页"_qs, site.page(u"same.html"_qs)) + row(u"载入状态"_qs, u"complete"_qs);
    QVERIFY2(text.contains(sameFrame + row(u"网页来源"_qs, site.page(u"frameset.html"_qs))),
             qPrintable(text));
    QVERIFY(text.contains(row(u"网页标题"_qs, u"Same origin"_qs)));
    QVERIFY2(text.endsWith(T + row(u"框架页"_qs, site.otherPage(u"other.html"_qs)) +
                           u"框架(1)读取错误。<br /><br />"_qs),
             qPrintable(text.right(300)));

    // With frame interception on, only the page's table.
    const QString intercepted = report(page, u"Properties"_qs, true);
    QCOMPARE(intercepted.count(u"<table"_qs), 1);
    QVERIFY(intercepted.endsWith(u"</table><br />"_qs));

    QCOMPARE(report(page, u"Frames"_qs), site.page(u"same.html"_qs) + u"<br /><br />"_qs +
                                             site.otherPage(u"other.html"_qs) + u"<br /><br />"_qs);
}

void TestPageSnapshot::aPluginObjectBeforeAFrameDoesNotShiftIt()
{
    AnalyzerSite site;
    BrowserControl page;
    QVERIFY(load(page, site.page(u"plugin-first.html"_qs)));
    QCOMPARE(report(page, u"Frames"_qs), site.page(u"same.html"_qs) + u"<br /><br />"_qs);
    const QString source = report(page, u"SourceCode"_qs);
    QVERIFY2(source.contains(u"<br />框架页: "_qs + site.page(u"same.html"_qs) +
                             u"<textarea style=\"height:250px;width:100%;\">&lt;html>&lt;head>"_qs),
             qPrintable(source));
    QVERIFY(!source.contains(u"读取错误"_qs));
}

void TestPageSnapshot::membersReadByNameReachAttributesAndParams()
{
    AnalyzerSite site;
    BrowserControl page;
    QVERIFY(load(page, site.page(u"players.html"_qs)));

    // The codebase names the Flash vendor: Movie comes from the param child. The object
    // without a class id reads it as empty rather than failing.
    const QString flash = report(page, u"Flash"_qs);
    QVERIFY2(flash.startsWith(T + u"<tr><td>地址: </td><td>intro.swf<br /><object id=\"fl\""_qs),
             qPrintable(flash));
    QVERIFY(flash.contains(u"<tr><td>地址: </td><td>"_qs + site.page(u"anim.swf"_qs) +
                           u"<br /><embed src=\"anim.swf\""_qs));
    QCOMPARE(flash.count(u"<tr>"_qs), 2);

    const QString media = report(page, u"Media"_qs);
    QVERIFY2(
        media.startsWith(
            T +
            u"<tr><td>地址:</td><td><a href=song.wma target=_blank>song.wma</a><br /><object id=\"wmp\""_qs),
        qPrintable(media));
    QVERIFY(media.contains(u"<a href="_qs + site.page(u"film.rmvb"_qs) + u" target=_blank>"_qs));
    QVERIFY(!media.contains(u"page.asp"_qs));
    // The background sound's address is its attribute as written.
    QVERIFY(media.endsWith(
        u"<tr><td>地址:</td><td><a href=bg.mid target=_blank>bg.mid</a></td></tr></table>"_qs));
}

// The engine counts the page an object or embed element shows among window.frames; the frame
// walk lists only frame and iframe elements.
void TestPageSnapshot::anObjectOrEmbedShowingAPageIsNoFrame()
{
    AnalyzerSite site;
    BrowserControl page;
    QVERIFY(load(page, site.page(u"object-frame.html"_qs)));
    QVERIFY(page.evaluateIsolated(u"window.frames.length"_qs).toInt() >= 2);
    QCOMPARE(report(page, u"Frames"_qs), site.page(u"other.html"_qs) + u"<br /><br />"_qs);
    const QString source = report(page, u"SourceCode"_qs);
    QCOMPARE(source.count(u"<br />框架页: "_qs), 1);
    QVERIFY(source.contains(u"<br />框架页: "_qs + site.page(u"other.html"_qs)));
    const QString properties = report(page, u"Properties"_qs);
    QCOMPARE(properties.count(u"<table"_qs), 2); // the page's and the one frame's
}

void TestPageSnapshot::flashMovieIsWhatThePlayerWouldPlay_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("fragments"); // in this order in the report
    // The movie param wins over the src param, which wins over the data attribute.
    QTest::newRow("movie param, src param, data attribute")
        << u"flash-movies.html"_qs
        << QStringList{u"<tr><td>地址: </td><td>by-movie.swf<br /><object id=\"m1\""_qs,
                       u"<tr><td>地址: </td><td>by-src.swf<br /><object id=\"m2\""_qs,
                       u"<tr><td>地址: </td><td>by-data.swf<br /><object id=\"m3\""_qs};
    QTest::newRow("none of them") << u"flash-nomovie.html"_qs
                                  << QStringList{u"The element OBJECT has no member \"Movie\""_qs};
}

void TestPageSnapshot::flashMovieIsWhatThePlayerWouldPlay()
{
    QFETCH(QString, page);
    QFETCH(QStringList, fragments);
    AnalyzerSite site;
    BrowserControl control;
    QVERIFY(load(control, site.page(page)));
    QString text;
    try {
        text = report(control, u"Flash"_qs);
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    }
    qsizetype at = 0;
    for (const QString &fragment : fragments) {
        const qsizetype found = text.indexOf(fragment, at);
        QVERIFY2(found >= 0, qPrintable(fragment + u" in "_qs + text));
        at = found + fragment.size();
    }
}

// A page's names stand in for the properties of its document and forms ("<input name=id>" is
// form.id, "<img name=cookie>" is document.cookie); the reports read the engine's own members
// all the same. Elements that are not what a category expects read as absent or are left out,
// never failing the whole report.
void TestPageSnapshot::namesOfThePageShadowNothing()
{
    AnalyzerSite site;
    BrowserControl page;
    QVERIFY(load(page, site.page(u"shadowing.html"_qs)));

    const QString forms = report(page, u"Forms"_qs);
    QVERIFY2(
        forms.contains(u"<tr><td>ID:</td><td>real</td></tr><tr><td>Name:</td><td>given</td></tr>"
                       "<tr><td>Method:</td><td>post</td></tr><tr><td>Action:</td><td>"_qs +
                       site.page(u"go.asp"_qs) + u"</td></tr>"_qs),
        qPrintable(forms));
    QVERIFY(forms.contains(
        u"<tr><td valign=top>PostStr:</td><td>id=ad&name=n&method=m&action=a&elements=e&"
        "outerHTML=o&getAttribute=g&tagName=t&</td></tr>"_qs));
    QVERIFY(
        forms.contains(u"<textarea style=\"height:100px;width:100%;\">&lt;form id=\"real\""_qs));
    // The form without attributes of those names: its own (empty) id and name, the default
    // method.
    QVERIFY(forms.contains(u"<tr><td>ID:</td><td></td></tr><tr><td>Name:</td><td></td></tr>"
                           "<tr><td>Method:</td><td>get</td></tr>"_qs));

    const QString properties = report(page, u"Properties"_qs);
    QVERIFY2(properties.contains(u"Names that shadow"_qs), qPrintable(properties));
    QVERIFY(!properties.contains(u"HTMLImageElement"_qs));

    // A background sound without src reads as an empty address; video and audio list their
    // own address, sources and tracks, a picture's source is no media.
    const QString media = report(page, u"Media"_qs);
    QVERIFY2(media.contains(u"<tr><td>地址:</td><td><a href= target=_blank></a></td></tr>"_qs),
             qPrintable(media));
    for (const QString &name : {u"film.mp4"_qs, u"film.vtt"_qs, u"tune.ogg"_qs, u"tune.mp3"_qs})
        QVERIFY2(media.contains(u"<tr><td>地址:</td><td><a href="_qs + site.page(name) +
                                u" target=_blank>"_qs + site.page(name) + u"</a><br /><"_qs),
                 qPrintable(name));
    QVERIFY(!media.contains(u"pic.webp"_qs));

    // Objects inside svg and math are not plug-ins; objects without a class id count as Flash
    // by their type or their movie's address.
    const QString flash = report(page, u"Flash"_qs);
    QVERIFY2(flash.contains(u"<tr><td>地址: </td><td>typed-movie<br /><object id=\"typed\""_qs),
             qPrintable(flash));
    QVERIFY(flash.contains(u"<tr><td>地址: </td><td>by-name.swf<br /><object id=\"byname\""_qs));
    QVERIFY(!flash.contains(u"vector.swf"_qs));
    QVERIFY(!flash.contains(u"formula.swf"_qs));
}

void TestPageSnapshot::sourceCodeShowsTheSelection()
{
    AnalyzerSite site;
    BrowserControl page;
    QVERIFY(load(page, site.page(u"selection.html"_qs)));

    QVERIFY(report(page, u"SourceCode"_qs).startsWith(u"当前页源代码:<br /><textarea"_qs));

    page.evaluateIsolated(u"(function(){var r=document.createRange();"
                          "r.selectNode(document.getElementById('b'));"
                          "getSelection().removeAllRanges();getSelection().addRange(r);})()"_qs);
    const QString selected = report(page, u"SourceCode"_qs);
    QVERIFY2(
        selected.startsWith(u"选择部分的源代码:<br /><textarea style=\"height:250px;width:100%;\">"
                            "&lt;b id=\"b\">picked&lt;/b></textarea><br /><br /><br />"
                            "当前页源代码:<br />"_qs),
        qPrintable(selected.left(300)));

    // A selected image is a control, not text.
    page.evaluateIsolated(u"(function(){var r=document.createRange();"
                          "r.selectNode(document.getElementById('img'));"
                          "getSelection().removeAllRanges();getSelection().addRange(r);})()"_qs);
    QVERIFY(
        report(page, u"SourceCode"_qs)
            .startsWith(
                u"选择部分的源代码无法被读取, 可能和当前页不属于同一个域.<br /><br />当前页源代码:<br />"_qs));

    // Text selected inside a text box is text.
    page.evaluateIsolated(u"(function(){var b=document.getElementById('box');b.focus();"
                          "b.setSelectionRange(4,9);})()"_qs);
    const QString inBox = report(page, u"SourceCode"_qs);
    QVERIFY2(
        inBox.startsWith(u"选择部分的源代码:<br /><textarea style=\"height:250px;width:100%;\">"
                         "&lt;two></textarea><br /><br /><br />当前页源代码:<br />"_qs),
        qPrintable(inBox.left(300)));
}

void TestPageSnapshot::imagesScriptsStyleSheetsAndLinks()
{
    AnalyzerSite site;
    site.site.serve("/site.css", "p { margin: 0px; }", "text/css");
    BrowserControl page;
    QVERIFY(load(page, site.page(u"lists.html"_qs)));

    QCOMPARE(
        report(page, u"Images"_qs),
        T + u"<tr><td valign=top>Title only</td><td>"_qs + site.page(u"a.png"_qs) +
            u"<br /><img src=\"a.png\" title=\"Title only\"></td></tr>"_qs +
            u"<tr><td valign=top>Alt text</td><td>"_qs + site.page(u"b.png"_qs) +
            u"<br /><img src=\"b.png\" alt=\"Alt text\" title=\"unused\"></td></tr></table>"_qs);

    // An anchor without an address is not a link; an area with one is.
    const QString links = report(page, u"Links"_qs);
    QCOMPARE(links.count(u"<tr>"_qs), 2);
    QVERIFY(links.endsWith(
        u"<tr><td><area href=\"area.html\" shape=\"rect\" coords=\"0,0,1,1\"></td><td>"_qs +
        site.page(u"area.html"_qs) + u"</td></tr></table>"_qs));

    const QString scripts = report(page, u"Scripts"_qs);
    QVERIFY2(scripts.startsWith(
                 T +
                 u"<tr><td>路径: </td><td></td></tr><tr><td valign=top>源代码: </td><td>"
                 "<textarea style=\"height:250px;width:100%;\">&lt;script>\n  if (1 &lt; 2)"_qs),
             qPrintable(scripts));
    QVERIFY(scripts.contains(u"<tr><td>路径: </td><td>"_qs + site.page(u"none.js"_qs) +
                             u"</td></tr>"_qs));

    const QString sheets = report(page, u"CSS"_qs);
    QCOMPARE(
        sheets,
        T +
            u"<tr><td>id:</td><td>inline</td></tr><tr><td>href:</td><td></td></tr>"
            "<tr><td>media:</td><td></td></tr><tr><td valign=top>cssText:</td><td>"
            "<textarea style=\"height:250px;width:100%;\">b { color: red; }</textarea><br /><br /></td></tr></table><br />"_qs +
            T + u"<tr><td>id:</td><td></td></tr><tr><td>href:</td><td>"_qs +
            site.page(u"site.css"_qs) +
            u"</td></tr><tr><td>media:</td><td>print</td></tr><tr><td valign=top>cssText:</td><td>"
            "<textarea style=\"height:250px;width:100%;\">p { margin: 0px; }</textarea><br /><br /></td></tr></table><br />"_qs);
}

void TestPageSnapshot::linksOfTenThousand()
{
    AnalyzerSite site;
    QByteArray html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int i = 0; i < 10000; ++i)
        html += "<a href=\"l" + QByteArray::number(i) + ".html\">link " + QByteArray::number(i) +
                "</a>\n";
    html += "</body></html>";
    site.site.serve("/links.html", html);
    BrowserControl page;
    QVERIFY(load(page, site.page(u"links.html"_qs)));

    const QString text = report(page, u"Links"_qs);
    QCOMPARE(text.count(u"<tr>"_qs), 10000);
    QVERIFY(text.startsWith(T + u"<tr><td><a href=\"l0.html\">link 0</a></td><td>"_qs +
                            site.page(u"l0.html"_qs) + u"</td></tr>"_qs));
    QVERIFY(text.endsWith(u"<tr><td><a href=\"l9999.html\">link 9999</a></td><td>"_qs +
                          site.page(u"l9999.html"_qs) + u"</td></tr></table>"_qs));
}

void TestPageSnapshot::formPreviewsShowTheForms()
{
    AnalyzerSite site;
    BrowserControl page;
    BrowserControl reportBrowser(BrowserControl::Role::Report);
    reportBrowser.setTextEncoding(65001);
    QVERIFY(load(page, site.page(u"forms.html"_qs)));

    QSignalSpy complete(&reportBrowser, &BrowserControl::documentComplete);
    AnalyzePage(reportBrowser, u"Forms"_qs, page, false, QString());
    QVERIFY(complete.wait(20000));

    // Each preview frame holds its form, with the page's style sheet and base address.
    const QString probe = u"(function(){var d=document.getElementById('iframe%1').contentDocument;"
                          "var f=d&&d.forms[0];if(!f)return 'no form';"
                          "var q=f.querySelector('%2');var b=d.querySelector('base');"
                          "return [f.id,q?q.value:'none',b?b.href:'no base',"
                          "q?getComputedStyle(q).width:''].join('|');})()"_qs;
    QTRY_COMPARE_WITH_TIMEOUT(
        reportBrowser.evaluateIsolated(probe.arg(0).arg(u"input[name=q]"_qs)).toString(),
        u"f1|中文 text|"_qs + site.page(u"forms.html"_qs) + u"|321px"_qs, 10000);
    QCOMPARE(reportBrowser.evaluateIsolated(probe.arg(1).arg(u"select"_qs)).toString(),
             u"f2|two|"_qs + site.page(u"forms.html"_qs) + u"|"_qs +
                 reportBrowser
                     .evaluateIsolated(
                         u"getComputedStyle(document.getElementById('iframe1').contentDocument."
                         "querySelector('select')).width"_qs)
                     .toString());
    // The query string and the label rule, as shown.
    const QString shown = reportBrowser.DocumentText();
    QVERIFY2(shown.contains(u"q=中文 text&keep=on&go=Go&"_qs), qPrintable(shown));
    QCOMPARE(reportBrowser
                 .evaluateIsolated(
                     u"document.querySelectorAll('td > label > input[name=keep]').length"_qs)
                 .toInt(),
             1);
}

void TestPageSnapshot::aRefusedReadLeavesTheReportBrowserAlone()
{
    AnalyzerSite site;
    BrowserControl page;
    BrowserControl reportBrowser(BrowserControl::Role::Report);
    QVERIFY(loadText(reportBrowser, u"<html><body>shown before</body></html>"_qs));
    QTRY_COMPARE_WITH_TIMEOUT(reportBrowser.DocumentText().trimmed(), u"shown before"_qs, 10000);
    // A sheet of another origin, whose rules the engine keeps from scripts, is read by
    // Quorvel's own client: the report shows its text as the server sent it.
    QVERIFY(load(page, site.page(u"foreign-style.html"_qs)));
    QVERIFY2(report(page, u"CSS"_qs).contains(u"p { color: red; }"_qs),
             qPrintable(report(page, u"CSS"_qs)));
    site.site.serve("/data.xml", "<?xml version=\"1.0\"?><root><a/></root>", "application/xml");
    QVERIFY(load(page, site.page(u"data.xml"_qs)));

    programReportText() = u"old"_qs;
    QSignalSpy complete(&reportBrowser, &BrowserControl::documentComplete);
    bool failed = false;
    try {
        AnalyzePage(reportBrowser, u"CSS"_qs, page, false, QString());
    } catch (const DocReadError &error) {
        failed = true;
        QVERIFY2(!error.reason().isEmpty(), "a reason");
    }
    QVERIFY(failed);
    // Nothing was built: the report text is left as it was.
    QCOMPARE(programReportText(), u"old"_qs);
    // A report handed over, at once or through the event loop, would be under way now, or shown
    // and announced once its load ended (the read of the text lets a waiting event through
    // first).
    QVERIFY(quorvel::test::queuedWorkRun());
    QVERIFY(!reportBrowser.navigationPending());
    QCOMPARE(reportBrowser.DocumentText().trimmed(), u"shown before"_qs);
    QCOMPARE(complete.size(), 0);
}

void TestPageSnapshot::noHtmlDocumentIsAFailure()
{
    AnalyzerSite site;
    site.site.serve("/data.xml", "<?xml version=\"1.0\"?><root><a/></root>", "application/xml");
    BrowserControl page;
    BrowserControl reportBrowser(BrowserControl::Role::Report);
    QVERIFY(load(page, site.page(u"data.xml"_qs)));
    QVERIFY_THROWS_EXCEPTION(DocReadError,
                             AnalyzePage(reportBrowser, u"Nonsense"_qs, page, false, QString()));
}

void TestPageSnapshot::loadedTextIsReportedAsWritten()
{
    // Loaded text stands for a blank document: its relative addresses are reported as written,
    // never against the loopback transport that carries the text.
    BrowserControl page;
    page.setTextEncoding(65001);
    QVERIFY(loadText(page, u"<html><body><img src=\"pic.png\" title=\"t\">"
                           "<a href=\"x.html\">x</a></body></html>"_qs));
    QCOMPARE(report(page, u"Images"_qs),
             T + u"<tr><td valign=top>t</td><td>pic.png<br /><img src=\"pic.png\" "
                 "title=\"t\"></td></tr></table>"_qs);
    const QString links = report(page, u"Links"_qs);
    QVERIFY2(links.endsWith(u"<td>x.html</td></tr></table>"_qs), qPrintable(links));
    QVERIFY(!links.contains(u"quorvel-text"_qs));
}

QUORVEL_TEST_MAIN(TestPageSnapshot)
#include "tst_page_snapshot.moc"
