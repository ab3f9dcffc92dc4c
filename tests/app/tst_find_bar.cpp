// Ctrl+F in the window: the find bar of the text views, of MemoPacket over the whole traffic
// record, and of the browser pages.
#include "FormAccess.h"
#include "testsupport.h"

#include "app/FindBar.h"
#include "app/FrmQuorvel.h"
#include "app/PacketLogView.h"
#include "common/UnitFunctions.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

using namespace quorvel;

class TestFindBar : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    quorvel::test::FormControls ui;

    static FindBar *barOf(QWidget *view) { return view->findChild<FindBar *>(); }

    // Opens the bar with Ctrl+F and searches for the text.
    FindBar *search(QWidget *view, const QString &text)
    {
        FindBar *bar = barOf(view);
        if (!bar)
            return nullptr;
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
        if (!bar->isVisible())
            return nullptr;
        bar->edit()->setText(text);
        return bar;
    }

private slots:
    void initTestCase()
    {
        setSystemAnsiCodePage(936);
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
    }
    void cleanupTestCase() { delete f; }

    void textViewFindsCountsAndSteps()
    {
        ui.PageControl1->setCurrentIndex(0);
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines << QStringLiteral("line %1 %2").arg(i).arg(i % 1000 == 7 ? "Needle" : "hay");
        lines << QStringLiteral("needle at the end: 中文needle");
        ui.Memo1->setPlainText(lines.join(u'\n'));
        FindBar *bar = search(ui.Memo1, QStringLiteral("needle"));
        QVERIFY(bar);
        QVERIFY(bar->edit()->hasFocus());
        QTRY_VERIFY(!bar->searching());
        QCOMPARE(bar->matchCount(), std::size_t(7));
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("1/7"));
        QCOMPARE(ui.Memo1->textCursor().selectedText(), QStringLiteral("Needle"));
        QCOMPARE(ui.Memo1->textCursor().blockNumber(), 7);
        // Every match on screen is highlighted, the current one too.
        QVERIFY(!ui.Memo1->extraSelections().isEmpty());
        for (const QTextEdit::ExtraSelection &s : ui.Memo1->extraSelections())
            QCOMPARE(s.cursor.selectedText().toLower(), QStringLiteral("needle"));
        bar->findNext();
        QCOMPARE(ui.Memo1->textCursor().blockNumber(), 1007);
        bar->findPrevious();
        bar->findPrevious(); // wraps to the last
        QCOMPARE(ui.Memo1->textCursor().blockNumber(), 5000);
        QCOMPARE(ui.Memo1->textCursor().selectedText(), QStringLiteral("needle"));
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("7/7"));
        // Match case.
        bar->caseBox()->setChecked(true);
        QTRY_VERIFY(!bar->searching());
        QCOMPARE(bar->matchCount(), std::size_t(2));
        bar->edit()->setText(QStringLiteral("absent"));
        QTRY_VERIFY(!bar->searching());
        QCOMPARE(bar->countLabel()->text(), FindBar::NoMatchText);
        QTest::keyClick(bar->edit(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(ui.Memo1->extraSelections().isEmpty());
    }

    // A long memo is searched in slices between the window's events: no match is lost or
    // counted twice where one slice ends and the next begins, the window answers while the
    // search runs, and a change of the text under a running search starts it again.
    void longMemoIsSearchedInSlicesBetweenEvents()
    {
        ui.PageControl1->setCurrentIndex(0);
        constexpr int Lines = 200000;
        QString text;
        text.reserve(Lines * 16);
        for (int i = 0; i < Lines; ++i)
            text += QStringLiteral("ab%1 ab\n").arg(i);
        text.chop(1);
        ui.Memo1->setPlainText(text);
        barOf(ui.Memo1)->caseBox()->setChecked(false);
        FindBar *bar = search(ui.Memo1, QStringLiteral("AB"));
        QVERIFY(bar);
        QVERIFY(bar->searching());
        // Typed under a running search, a line more to find.
        ui.Memo1->appendPlainText(QStringLiteral("last ab"));
        bool answeredWhileSearching = false;
        QTimer::singleShot(0, this, [&] { answeredWhileSearching = bar->searching(); });
        QTRY_VERIFY_WITH_TIMEOUT(!bar->searching(), 60000);
        QVERIFY(answeredWhileSearching);
        QCOMPARE(bar->matchCount(), std::size_t(2 * Lines + 1));
        bar->findPrevious(); // from the first match back to the last
        QCOMPARE(ui.Memo1->textCursor().blockNumber(), Lines);
        bar->closeBar();
        ui.Memo1->clear();
    }

    // More matches than the bar keeps for next and previous (four million): the count is still
    // of all of them.
    void countGoesOnBeyondTheKeptMatches()
    {
        QPlainTextEdit memo;
        auto *bar = new FindBar(&memo);
        constexpr int kLines = 4010;
        const QString line(1000, u'a');
        QStringList lines;
        for (int i = 0; i < kLines; ++i)
            lines << line;
        memo.setPlainText(lines.join(u'\n'));
        bar->edit()->setText(QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->searching(), 60000);
        QCOMPARE(bar->matchCount(), std::size_t(kLines) * 1000);
        QCOMPARE(bar->countLabel()->text(), QStringLiteral("1/4010000"));
    }

    void everyTextViewHasOne()
    {
        for (QPlainTextEdit *memo :
             {ui.Memo1, ui.Memo2, ui.MemoEncodeStr, ui.MemoDecodeStr, ui.MemoPacket})
            QVERIFY2(barOf(memo), qPrintable(memo->objectName()));
        for (BrowserControl *browser : {ui.EmbeddedWB1, ui.EmbeddedWB2, ui.Browser2, ui.Browser3})
            QVERIFY(barOf(browser));
    }

    // The match lies in lines the memo no longer holds: the search covers the record and
    // brings the line into the memo.
    void packetLogSearchesTheWholeRecord()
    {
        auto *view = f->findChild<PacketLogView *>();
        view->clear();
        for (int i = 0; i < 3000; ++i) {
            TrafficEvent e;
            e.kind = TrafficEventKind::RequestLine;
            e.line = "GET http://h/" + std::string(i == 10 ? "token-xyz" : "page") +
                     std::to_string(i) + " HTTP/1.1";
            view->record().add(e);
            TrafficEvent h;
            h.kind = TrafficEventKind::RequestHeaders;
            h.headers.lines = {{"Host", "h"}, {"Accept", "*/*"}};
            view->record().add(h);
        }
        view->changed();
        QTRY_VERIFY(ui.MemoPacket->toPlainText().contains(QStringLiteral("page2999")));
        QVERIFY(!ui.MemoPacket->toPlainText().contains(QStringLiteral("token-xyz")));
        ui.PageControl1->setTabVisible(6, true);
        ui.PageControl1->setCurrentIndex(6);
        FindBar *bar = search(ui.MemoPacket, QStringLiteral("TOKEN-xyz"));
        QVERIFY(bar);
        QTRY_VERIFY(!bar->searching());
        QCOMPARE(bar->matchCount(), std::size_t(1));
        QCOMPARE(ui.MemoPacket->textCursor().selectedText(), QStringLiteral("token-xyz"));
        QVERIFY(ui.MemoPacket->blockCount() <= PacketLogView::kWindowLines);
        bar->edit()->setText(QStringLiteral("Accept: */*"));
        QTRY_VERIFY(!bar->searching());
        QCOMPARE(bar->matchCount(), std::size_t(3000));
        bar->closeBar();
        view->clear();
    }

    void browserPageFindsWithTheEngine()
    {
        ui.PageControl1->setCurrentIndex(1);
        QSignalSpy done(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        ui.EmbeddedWB1->LoadHtmlText(
            QStringLiteral("<html><body><p>apple Apple</p><p>APPLE pear apple</p></body></html>"));
        QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1, 20000);
        FindBar *bar = search(ui.EmbeddedWB1, QStringLiteral("apple"));
        QVERIFY(bar);
        QTRY_COMPARE_WITH_TIMEOUT(bar->countLabel()->text(), QStringLiteral("1/4"), 10000);
        bar->findNext();
        QTRY_COMPARE_WITH_TIMEOUT(bar->countLabel()->text(), QStringLiteral("2/4"), 10000);
        bar->caseBox()->setChecked(true);
        // The engine goes on from where the last match was; the count is what changes.
        QTRY_VERIFY_WITH_TIMEOUT(bar->countLabel()->text().endsWith(QStringLiteral("/2")), 10000);
        bar->closeBar();
    }
};

QUORVEL_TEST_MAIN(TestFindBar)
#include "tst_find_bar.moc"
