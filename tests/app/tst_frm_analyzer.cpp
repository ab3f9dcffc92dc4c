// The analyzer's group items in the main window, offscreen with the real engine, over the
// analyzer's fixture site on loopback.
#include "../analyzer/AnalyzerSite.h"
#include "FormAccess.h"
#include "ModalBox.h"
#include "testsupport.h"

#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "common/UnitFunctions.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

using namespace quorvel;

namespace {

const QString &T = kReportTable;

bool load(BrowserControl &control, const QString &address)
{
    return loadAndSettle(control, address);
}

} // namespace

class TestFrmAnalyzer : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_form = new TFormQuorvel;
        ui = quorvel::test::FormControls(*m_form);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
        // The blank pages of start-up complete first, so that a wait for a report is not
        // answered by them.
        QVERIFY(quorvel::test::waitFor(
            [this] {
                const QString settled =
                    u"location.href==='about:blank'&&document.readyState==='complete'"_qs;
                return ui.EmbeddedWB1->evaluateIsolated(settled).toBool() &&
                       ui.Browser2->evaluateIsolated(settled).toBool();
            },
            20000));
    }
    void cleanup()
    {
        delete m_form;
        m_form = nullptr;
    }

    void eachItemShowsItsCategory();
    void frameInterceptionIsReadAtTheClick();
    void aPageLoadedFromTextTakesTheSourceAddressAsBase();
    void aRefusedReadShowsTheErrorBoxAndKeepsTheReport();
    void closingTheGroupOpensItAgain();

private:
    // Clicks item index of the analyzer group and waits for the report in Browser2.
    bool clickAndWait(int index)
    {
        QSignalSpy complete(ui.Browser2, &BrowserControl::documentComplete);
        ui.RzGroup1->clickItem(index);
        return complete.wait(20000);
    }

    TFormQuorvel *m_form = nullptr;
    quorvel::test::FormControls ui;
};

void TestFrmAnalyzer::eachItemShowsItsCategory()
{
    AnalyzerSite site;
    QVERIFY(load(*ui.EmbeddedWB1, site.page(u"same.html"_qs)));
    const int activePage = ui.PageControl1->currentIndex();
    // A page with nothing but a paragraph: each item's found-nothing message or its start.
    const QStringList expected = {
        T + u"<tr><td>载入状态: </td><td>complete</td></tr>"_qs,
        u"当前页中不包含框架页..."_qs,
        u"当前页中没有图片..."_qs,
        u"当前页源代码:<br /><textarea style=\"height:250px;width:100%;\">&lt;html>"_qs,
        u"当前页中没有Flash..."_qs,
        u"当前页中没有链接..."_qs,
        u"当前页中没有样式表..."_qs,
        u"当前页中没有脚本段..."_qs,
        u"当前页中没有媒体文件..."_qs,
        u"当前页中没有表单..."_qs};
    for (int i = 0; i < expected.size(); ++i) {
        programReportText() = u"status"_qs;
        QVERIFY2(clickAndWait(i), qPrintable(QString::number(i)));
        QVERIFY2(programReportText().startsWith(expected[i]),
                 qPrintable(programReportText().left(200)));
        QCOMPARE(ui.PageControl1->currentIndex(), activePage);
    }
    // The report page's base line is the analysed page's address.
    QTRY_COMPARE_WITH_TIMEOUT(ui.Browser2->evaluateIsolated(u"document.baseURI"_qs).toString(),
                              site.page(u"same.html"_qs), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ui.Browser2->DocumentText().trimmed(), u"当前页中没有表单..."_qs,
                              10000);
}

void TestFrmAnalyzer::frameInterceptionIsReadAtTheClick()
{
    AnalyzerSite site;
    QVERIFY(load(*ui.EmbeddedWB1, site.page(u"frameset.html"_qs)));
    ui.cbFrame->setChecked(true);
    QVERIFY(clickAndWait(1));
    QCOMPARE(programReportText(), u"当前页中不包含框架页..."_qs);
    ui.cbFrame->setChecked(false);
    QVERIFY(clickAndWait(1));
    QCOMPARE(programReportText(), site.page(u"same.html"_qs) + u"<br /><br />"_qs +
                                      site.otherPage(u"other.html"_qs) + u"<br /><br />"_qs);
}

void TestFrmAnalyzer::aPageLoadedFromTextTakesTheSourceAddressAsBase()
{
    QSignalSpy loaded(ui.EmbeddedWB1, &BrowserControl::documentComplete);
    ui.EmbeddedWB1->LoadHtmlText(
        u"<html><head><title>From text</title></head><body><a href=\"x.html\">x</a></body></html>"_qs);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(ui.EmbeddedWB1->LocationURL(), u"about:blank"_qs);
    // documentComplete of loaded text may come before the text is parsed.
    QTRY_COMPARE_WITH_TIMEOUT(ui.EmbeddedWB1->evaluateIsolated(u"document.title"_qs).toString(),
                              u"From text"_qs, 10000);
    m_form->SourceAddress = u"http://example.test/dir/saved.html"_qs;
    QVERIFY(clickAndWait(0));
    QVERIFY2(programReportText().contains(u"<tr><td>网页标题: </td><td>From text</td></tr>"_qs),
             qPrintable(programReportText()));
    // The engine keeps no size for loaded text: the file rows are left out as a group.
    QVERIFY2(programReportText().contains(
                 u"<tr><td>默认语言: </td><td>GBK</td></tr><tr><td>Cookies: </td><td>"_qs),
             qPrintable(programReportText()));
    QTRY_COMPARE_WITH_TIMEOUT(ui.Browser2->evaluateIsolated(u"document.baseURI"_qs).toString(),
                              u"http://example.test/dir/saved.html"_qs, 10000);
}

void TestFrmAnalyzer::aRefusedReadShowsTheErrorBoxAndKeepsTheReport()
{
    // A document that is no HTML document: every item refuses to read it. (A sheet of another
    // origin is no refusal: its text is fetched again.)
    AnalyzerSite site;
    site.site.serve("/data.xml", "<?xml version=\"1.0\"?><root><a/></root>", "application/xml");
    QVERIFY(load(*ui.EmbeddedWB1, site.page(u"data.xml"_qs)));
    // The load's status lines reach the analyzer page first (each written to programReportText(),
    // then shown); the refusal leaves the last of them there.
    const auto plain = [](QString text) {
        static const QRegularExpression tags(u"<[^>]*>|\\s"_qs);
        return text.remove(tags);
    };
    QTRY_VERIFY_WITH_TIMEOUT(!ui.Browser2->isLoading() && !ui.EmbeddedWB1->isLoading() &&
                                 plain(ui.Browser2->DocumentText()) == plain(programReportText()),
                             20000);
    const QString shown = ui.Browser2->DocumentText();

    QSignalSpy complete(ui.Browser2, &BrowserControl::documentComplete);
    ModalBoxCatcher catcher;
    catcher.arm();
    ui.RzGroup1->clickItem(6);
    QTRY_VERIFY_WITH_TIMEOUT(catcher.seen, 20000);
    QCOMPARE(catcher.caption, u"Quorvel"_qs);
    QVERIFY(catcher.text.endsWith(u'.'));
    QVERIFY(catcher.text.size() > 1);
    // A report handed over, at once or through the event loop, would be under way now, or shown
    // and announced once its load ended (the read of the text lets a waiting event through
    // first).
    QVERIFY(quorvel::test::queuedWorkRun());
    QVERIFY(!ui.Browser2->navigationPending());
    QCOMPARE(ui.Browser2->DocumentText(), shown);
    QCOMPARE(complete.size(), 0);
}

void TestFrmAnalyzer::closingTheGroupOpensItAgain()
{
    ui.RzGroup1->open();
    ui.RzGroup1->close();
    QVERIFY(ui.RzGroup1->isOpen());
}

QUORVEL_TEST_MAIN(TestFrmAnalyzer)
#include "tst_frm_analyzer.moc"
