// The main window after start-up and its own handlers, offscreen with the real engine.
#include "FormAccess.h"
#include "ModalBox.h"
#include "platform/LoopbackServer.h"
#include "testsupport.h"

#include "app/ErrorBox.h"
#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "app/StringGrid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <functional>

using namespace quorvel;

namespace {

} // namespace

// Each test gets a window of its own. init builds a fresh TFormQuorvel and cleanup deletes it, so
// a layout change, a toggled box or a resized grid in one test never reaches the next.
class TestFrmWindow : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The controls are bound before show(), so ui points into this very form. Waiting for
        // exposure matters because the geometry, visibility and focus checks only mean something
        // on a window that has been laid out and shown.
        m_form = new TFormQuorvel;
        ui = quorvel::test::FormControls(*m_form);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
    }
    void cleanup()
    {
        // The pointer is reset so that nothing is left pointing at a deleted form between one
        // test's cleanup and the next test's init.
        delete m_form;
        m_form = nullptr;
    }

    // Checks the whole start-up state in one place: the tab captions and which tabs are visible,
    // the page shown first, the groups, the check boxes, the default texts, the geometry, the
    // group items and the four browsers.
    void startUpState()
    {
        TFormQuorvel &f = *m_form;
        QCOMPARE(f.windowTitle(), QStringLiteral("Quorvel"));
        QCOMPARE(f.size(), QSize(675, 521));
        const QStringList captions = {QStringLiteral("源文件"), QStringLiteral("浏览器"),
                                      QStringLiteral("分析器"), QStringLiteral("加解密"),
                                      QStringLiteral("资源页"), QStringLiteral(" POST "),
                                      QStringLiteral("数据包")};
        QCOMPARE(ui.PageControl1->count(), captions.size());
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(ui.PageControl1->tabText(i), captions[i]);
            // At start only the "加解密" tab (index 3) and the "数据包" tab (index 6) are hidden. Every
            // other tab is visible.
            QCOMPARE(ui.PageControl1->isTabVisible(i), i != 3 && i != 6);
        }
        // First paint: the resource page with both groups open.
        QTRY_COMPARE(ui.PageControl1->currentIndex(), 4);
        QVERIFY(ui.RzGroup1->isOpen());
        QVERIFY(ui.RzGroup3->isOpen());
        QVERIFY(ui.RzGroup2->isOpen());
        QVERIFY(!ui.Browser3->isVisible());
        QVERIFY(ui.Memo2->isVisible());
        QVERIFY(ui.Memo2->toPlainText().isEmpty());

        // One row per check box: its caption and the checked, enabled and visible state it must
        // have at start. "代码模式" is the only one disabled. The last two are invisible because they
        // sit on pages that are not showing.
        struct Box
        {
            QCheckBox *box;
            const char *caption;
            bool checked, enabled, visible;
        } boxes[] = {
            {ui.cbEditCookie, "自定义", false, true, true},
            {ui.cbHeaders, "Headers", false, true, true},
            {ui.cbPost, "POST", false, true, true},
            {ui.cbUserAgent, "固定UA", false, true, true},
            {ui.cbDesignMode, "设计模式", false, true, true},
            {ui.cbCodeMode, "代码模式", false, false, true},
            {ui.cbJump, "拦截跳转", false, true, true},
            {ui.cbFrame, "拦截框架", false, true, true},
            {ui.cbAutoWrap, "自动换行", true, true, true},
            {ui.NoScript, "禁用脚本", false, true, true},
            {ui.cbIgnoreCache, "禁止缓存", true, true, true},
            {ui.cbAllData, "记录数据包", false, true, false},
            {ui.cbRecreate, "每次重建", false, true, false /* not on the active page */},
        };
        for (const Box &b : boxes) {
            QCOMPARE(b.box->text(), QString::fromUtf8(b.caption));
            QCOMPARE(b.box->isChecked(), b.checked);
            QCOMPARE(b.box->isEnabled(), b.enabled);
            QCOMPARE(b.box->isVisible(), b.visible);
        }
        // The address and referer defaults are checked only by their scheme and ending, so the
        // host between them can change without breaking this test.
        QVERIFY(ui.TxtUrl->text().startsWith(QStringLiteral("http://")));
        QVERIFY(ui.TxtUrl->text().endsWith(QStringLiteral("/ip.asp")));
        QVERIFY(ui.TxtReferer->text().startsWith(QStringLiteral("http://")));
        QVERIFY(ui.TxtReferer->text().endsWith(QStringLiteral("/")));
        QCOMPARE(ui.TxtUserAgent->text(),
                 QStringLiteral("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.2; SV1; Maxthon; "
                                ".NET CLR 1.1.4322)"));
        QVERIFY(ui.TxtCookie->text().isEmpty());
        QCOMPARE(ui.GroupBox1->title(), QStringLiteral(" 操作 "));
        QCOMPARE(ui.GroupBox1->geometry(), QRect(8, 8, 574, 169));
        QCOMPARE(ui.PageControl1->geometry(), QRect(8, 184, 660, 333));
        QCOMPARE(ui.BtnAction->text(), QStringLiteral("查看"));
        QCOMPARE(ui.BtnCancel->text(), QStringLiteral("放弃"));
        QVERIFY(ui.BtnAction->isVisible() && ui.BtnCancel->isVisible() &&
                !ui.BtnRestore->isVisible());

        // Without a code-page list beside the program only the automatic item is there.
        QCOMPARE(ui.ComboBoxLang->itemText(0), QStringLiteral("自动选择编码"));
        QCOMPARE(ui.ComboBoxLang->itemData(0).toString(), QStringLiteral("0"));
        QCOMPARE(ui.ComboBoxLang->currentIndex(), 0);
        // ProgramDir ends with a slash, so a file name can be appended to it directly.
        QVERIFY(f.ProgramDir.endsWith(u'/'));

        const char *group1[] = {"属性", "框架", "图像", "Html", "Flash",
                                "链接", "CSS",  "脚本", "媒体", "表单"};
        const char *group2[] = {"Escape", "UnEscape", "Encode", "Decode"};
        const char *group3[] = {"全部", "图像", "Flash", "CSS",   "脚本",
                                "媒体", "其它", "???",   "微视频"};
        // Compares the item count first and then each caption in order, so an extra, missing or
        // reordered item is caught.
        auto checkItems = [](GroupBarGroup *group, const char *const *items, int count) {
            QCOMPARE(group->itemCount(), count);
            for (int i = 0; i < count; ++i)
                QCOMPARE(group->itemCaption(i), QString::fromUtf8(items[i]));
        };
        checkItems(ui.RzGroup1, group1, 10);
        checkItems(ui.RzGroup2, group2, 4);
        checkItems(ui.RzGroup3, group3, 9);
        QCOMPARE(ui.RzGroup1->openedHeight(), 228);
        QCOMPARE(ui.RzGroup3->openedHeight(), 208);
        QCOMPARE(ui.RzGroup2->openedHeight(), 108);

        // QTRY is used because each engine reaches about:blank asynchronously after the window is
        // shown.
        for (BrowserControl *control : {ui.EmbeddedWB1, ui.EmbeddedWB2, ui.Browser2, ui.Browser3})
            QTRY_COMPARE(control->LocationURL(), QStringLiteral("about:blank"));
        QCOMPARE(ui.Browser2->TextEncoding(), 65001);
        QCOMPARE(ui.Browser3->TextEncoding(), 65001);
        QVERIFY(ui.MemoEncodeStr->toPlainText().isEmpty() &&
                ui.MemoDecodeStr->toPlainText().isEmpty());
    }

    void groupsReopenWhenClosed()
    {
        // Waits for start-up to open the groups first. Otherwise the reopen check could pass or
        // fail because of start-up rather than because of the close.
        QTRY_VERIFY(ui.RzGroup1->isOpen());
        for (GroupBarGroup *group : {ui.RzGroup1, ui.RzGroup2, ui.RzGroup3}) {
            group->close();
            // Checked right after close() with no waiting, so the group must be reopened
            // synchronously inside close() itself.
            QVERIFY(group->isOpen());
        }
    }

    void compactLayoutRoundTrip()
    {
        TFormQuorvel &f = *m_form;
        // With GroupBox1 at x 8 to 582 (8 + 574) and PageControl1 starting at y 184, the point
        // (600, 120) lies on the form's own surface. This double-click switches to the compact
        // layout.
        QTest::mouseDClick(&f, Qt::LeftButton, {}, QPoint(600, 120));
        QVERIFY(!ui.GroupBox1->isVisible() && !ui.BtnAction->isVisible() &&
                !ui.BtnCancel->isVisible());
        QVERIFY(ui.BtnRestore->isVisible());
        // In the compact layout the page control fills the whole client rectangle.
        QCOMPARE(ui.PageControl1->geometry(), f.rect());
        // A second double-click changes nothing.
        QTest::mouseDClick(&f, Qt::LeftButton, {}, QPoint(600, 120));
        QVERIFY(ui.BtnRestore->isVisible());

        f.resize(800, 600);
        QCOMPARE(ui.PageControl1->geometry(), f.rect());
        // The restore button follows the window's outer width when the window is resized: it sits
        // flush with the top, 13 pixels in from the frame's right edge, less its own width.
        QCOMPARE(ui.BtnRestore->pos(),
                 QPoint(f.frameGeometry().width() - ui.BtnRestore->width() - 13, 0));

        ui.BtnRestore->click();
        QVERIFY(ui.GroupBox1->isVisible() && ui.BtnAction->isVisible() &&
                ui.BtnCancel->isVisible());
        QVERIFY(!ui.BtnRestore->isVisible());
        const QRect outer = f.frameGeometry();
        // After restoring, the page control goes back to (8, 184), and its size is worked out from
        // the outer frame size, not the client size. The window is now 800×600 from the resize
        // above, so this checks the restored layout at a size other than the start-up one.
        QCOMPARE(ui.PageControl1->geometry(),
                 QRect(8, 184, outer.width() - 23, outer.height() - ui.GroupBox1->height() - 46));
        // Anchored on all sides again.
        const QRect before = ui.PageControl1->geometry();
        f.resize(f.width() + 40, f.height() + 30);
        // A 40×30 resize must grow the control by exactly 40×30. That shows it is anchored to all
        // four sides again.
        QCOMPARE(ui.PageControl1->geometry().size(), before.size() + QSize(40, 30));
    }

    void altDFocusesTheAddress()
    {
        TFormQuorvel &f = *m_form;
        f.activateWindow();
        // Page 0 is chosen and focus is put in Memo1 first, so focus really has to move to the
        // address box.
        ui.PageControl1->setCurrentIndex(0);
        ui.Memo1->setFocus();
        ui.Action1->trigger();
        QVERIFY(ui.TxtUrl->hasFocus());
        // The action both focuses the address and selects its whole text, so typing replaces the
        // old address.
        QCOMPARE(ui.TxtUrl->selectedText(), ui.TxtUrl->text());
    }

    void altDInCompactLayoutShowsTheFocusError()
    {
        TFormQuorvel &f = *m_form;
        // In the compact layout the address box's group is hidden, so the action cannot focus it.
        QTest::mouseDClick(&f, Qt::LeftButton, {}, QPoint(600, 120));
        QVERIFY(!ui.GroupBox1->isVisible());
        const QString text = ui.TxtUrl->text();
        ModalBoxCatcher catcher;
        // The catcher is armed before the trigger because the error box is modal, and it must be
        // handled while it is open.
        catcher.arm();
        ui.Action1->trigger();
        QTRY_VERIFY(catcher.seen);
        QCOMPARE(catcher.caption, QStringLiteral("Quorvel"));
        QCOMPARE(catcher.text, QStringLiteral("Cannot focus a disabled or invisible window."));
        QCOMPARE(catcher.icon, QMessageBox::Critical);
        QVERIFY(!ui.GroupBox1->isVisible());
        // The failed focus leaves the layout and the address text as they were.
        QCOMPARE(ui.TxtUrl->text(), text);
        // The program goes on: the restore button still works.
        ui.BtnRestore->click();
        QVERIFY(ui.GroupBox1->isVisible());
    }

    void wordWrapOnAllThreeMemos()
    {
        QList<QPlainTextEdit *> memos = {ui.Memo1, ui.MemoEncodeStr, ui.MemoDecodeStr};
        for (QPlainTextEdit *m : memos) {
            // At start, with "自动换行" checked, the three memos wrap at the widget's width and hide
            // the horizontal scroll bar.
            QCOMPARE(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            QCOMPARE(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            QCOMPARE(m->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        }
        // Unchecking the box turns wrapping off on all three memos together and shows their
        // horizontal scroll bars. The second click switches wrapping back on.
        ui.cbAutoWrap->click();
        for (QPlainTextEdit *m : memos) {
            QCOMPARE(m->lineWrapMode(), QPlainTextEdit::NoWrap);
            QCOMPARE(m->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        }
        ui.cbAutoWrap->click();
        for (QPlainTextEdit *m : memos)
            QCOMPARE(m->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    }

    void resetStringGrid()
    {
        TFormQuorvel &f = *m_form;
        StringGrid *grid = ui.RzStringGrid1;
        // Before the first reset: no header texts, no number in row 1.
        QCOMPARE(grid->rowCount(), 2);
        // Cell coordinates go column first: cellText(0, 1) is column 0 of row 1. Before any reset
        // the header texts and the row number are empty.
        QVERIFY(grid->cellText(1, 0).isEmpty() && grid->cellText(0, 1).isEmpty());
        // The grid is grown to five rows and two cells are filled, so the reset has something to
        // shrink and clear.
        grid->resizeRows(5);
        grid->setCellText(1, 1, QStringLiteral("http://a/"));
        grid->setCellText(2, 1, QStringLiteral("x=1"));
        f.ResetStringGrid();
        QCOMPARE(grid->rowCount(), 2);
        // After the reset the grid has two rows, yet column 2 of row 0 holds "POST DATA". That
        // confirms the first coordinate is the column.
        QCOMPARE(grid->cellText(1, 0), QStringLiteral("POST地址"));
        QCOMPARE(grid->cellText(2, 0), QStringLiteral("POST DATA"));
        QCOMPARE(grid->cellText(0, 1), QStringLiteral("1"));
        QVERIFY(grid->cellText(1, 1).isEmpty() && grid->cellText(2, 1).isEmpty());
        QCOMPARE(grid->columnWidth(0), 60);
        QCOMPARE(grid->columnWidth(1), 292);
        QCOMPARE(grid->columnWidth(2), 284);
    }

    // The code view keeps a page's dialogs quiet; the other three browsers show them.
    void onlyTheCodeViewIsSilent_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("silent");
        QTest::newRow("browser page") << QStringLiteral("EmbeddedWB1") << false;
        QTest::newRow("code view") << QStringLiteral("EmbeddedWB2") << true;
        QTest::newRow("analyzer") << QStringLiteral("Browser2") << false;
        QTest::newRow("resources") << QStringLiteral("Browser3") << false;
    }
    void onlyTheCodeViewIsSilent()
    {
        QFETCH(QString, control);
        QFETCH(bool, silent);
        // Controls are found by object name, so each row's string must match the objectName of a
        // BrowserControl on the form.
        auto *browser = m_form->findChild<BrowserControl *>(control);
        QVERIFY(browser);
        QCOMPARE(browser->Silent(), silent);
        ModalAnswer box;
        // Armed before the load, so an alert that shows up gets answered and counted instead of
        // blocking the test.
        box.arm();
        browser->LoadHtmlText(QStringLiteral(
            "<html><body><script>alert('hello');document.title='after';</script></body></html>"));
        // The title is set after alert() returns. Reaching "after" therefore proves the script
        // went on past the alert, whether or not a box was shown.
        QTRY_COMPARE_WITH_TIMEOUT(
            browser->evaluateIsolated(QStringLiteral("document.title")).toString(),
            QStringLiteral("after"), 20000);
        QCOMPARE(box.seen, silent ? 0 : 1);
        if (!silent)
            QCOMPARE(box.text, QStringLiteral("hello"));
    }

    // Ctrl+P in a browser page opens the print dialog for that page.
    void ctrlPPrintsTheBrowserPage_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("pageIndex");
        QTest::newRow("browser page") << QStringLiteral("EmbeddedWB1") << 1;
        QTest::newRow("analyzer") << QStringLiteral("Browser2") << 2;
        QTest::newRow("resources") << QStringLiteral("Browser3") << 4;
    }
    void ctrlPPrintsTheBrowserPage()
    {
        QFETCH(QString, control);
        QFETCH(int, pageIndex);
        TFormQuorvel &f = *m_form;
        // Waits for the start-up switch to page 4 to happen first, so the page chosen below stays
        // the current one.
        QTRY_COMPARE(ui.PageControl1->currentIndex(), 4);
        auto *browser = f.findChild<BrowserControl *>(control);
        QVERIFY(browser);
        ui.PageControl1->setCurrentIndex(pageIndex);
        // Browser3 is hidden at start-up, so it is made visible before it can take focus.
        browser->Visible(true);
        browser->setFocus();
        // Focus lands on a widget inside the engine, not on the control itself, hence the ancestor
        // check.
        QTRY_VERIFY(browser->isAncestorOf(QApplication::focusWidget()));
        QString seen;
        // The poll re-arms itself every 10 ms until a print dialog is the active modal widget.
        // Then it records the dialog's object name and rejects it. It is held in a std::function
        // so that the lambda can schedule itself again.
        std::function<void()> poll = [&] {
            if (auto *dialog = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget())) {
                seen = dialog->objectName();
                dialog->reject();
                return;
            }
            QTimer::singleShot(10, poll);
        };
        // The poll is started before the key click because the dialog runs modally inside the key
        // handling. Only a timer can close it from there.
        QTimer::singleShot(0, poll);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
        QTRY_COMPARE(seen, QStringLiteral("PrintDialog"));
    }

    // The context menu of a browser page holds the engine's items and the two print items.
    void contextMenuOffersPrinting()
    {
        QTRY_COMPARE(ui.PageControl1->currentIndex(), 4);
        ui.PageControl1->setCurrentIndex(1);
        QSignalSpy complete(ui.EmbeddedWB1, &BrowserControl::documentComplete);
        // The page is loaded first and its completion awaited, so the right-click lands on
        // rendered content.
        ui.EmbeddedWB1->LoadHtmlText(QStringLiteral("<html><body><p>text</p></body></html>"));
        QVERIFY(complete.wait(20000));
        QMenu *shown = nullptr;
        connect(ui.EmbeddedWB1, &BrowserControl::contextMenuAboutToShow, this,
                [&](QMenu *menu) { shown = menu; });
        ui.EmbeddedWB1->setFocus();
        QTRY_VERIFY(ui.EmbeddedWB1->isAncestorOf(QApplication::focusWidget()));
        QWidget *surface = QApplication::focusWidget();
        // The lambda is called anew on each QTRY retry. It right-clicks only until the menu signal
        // has arrived, since an early click may come before the engine answers it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                if (!shown)
                    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(20, 20));
                return shown != nullptr;
            }(),
            20000);
        QTRY_VERIFY(shown->isVisible());
        QStringList captions;
        for (QAction *action : shown->actions())
            captions << action->text();
        QVERIFY2(captions.contains(QStringLiteral("打印...")), qPrintable(captions.join(u'|')));
        QVERIFY2(captions.contains(QStringLiteral("另存为 PDF...")),
                 qPrintable(captions.join(u'|')));
        // More than three items means the engine's own entries are there, not just the two print
        // items added to them.
        QVERIFY(captions.size() > 3); // the engine's own items are there too
        shown->close();
    }

    void resourceListScrollsSidewaysInsteadOfWrapping()
    {
        auto *memo2 = m_form->findChild<QPlainTextEdit *>(QStringLiteral("Memo2"));
        QVERIFY(memo2);
        // Unlike the three memos checked above, the resource list never wraps, and it keeps both
        // scroll bars on.
        QCOMPARE(memo2->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // A long address stays one line on the screen and can be scrolled to.
        memo2->setPlainText(QStringLiteral("http://127.0.0.1/") + QString(400, u'a'));
        QTRY_VERIFY(memo2->horizontalScrollBar()->maximum() > 0);
        QCOMPARE(memo2->document()->firstBlock().layout()->lineCount(), 1);
    }

    // Dragging a grid line of the fixed row sizes a column, of the fixed column a row; a drag
    // among the ordinary cells sizes nothing.
    void postGridIsSizedByDraggingItsFixedLines_data()
    {
        // column and row name the cell whose grid line is dragged. Row 0 and column 0 are the
        // fixed header row and column.
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<int>("widthChange");  // of the column
        QTest::addColumn<int>("heightChange"); // of the row
        QTest::newRow("column 1 wider") << 1 << 0 << QPoint(40, 0) << 40 << 0;
        QTest::newRow("column 2 narrower") << 2 << 0 << QPoint(-30, 0) << -30 << 0;
        QTest::newRow("row 1 higher") << 0 << 1 << QPoint(0, 25) << 0 << 25;
        // Dragging the bottom right corner of the ordinary cell (1, 1) must leave both its width
        // and its height unchanged.
        QTest::newRow("line between ordinary cells") << 1 << 1 << QPoint(40, 25) << 0 << 0;
    }
    void postGridIsSizedByDraggingItsFixedLines()
    {
        QFETCH(int, column);
        QFETCH(int, row);
        QFETCH(QPoint, drag);
        QFETCH(int, widthChange);
        QFETCH(int, heightChange);
        auto *grid = m_form->findChild<StringGrid *>(QStringLiteral("RzStringGrid1"));
        QVERIFY(grid);
        ui.PageControl1->setCurrentIndex(5);
        // The reset gives known column widths (60, 292, 284) before the measurement.
        m_form->ResetStringGrid();
        QTRY_VERIFY(grid->isVisible());
        const int width = grid->columnWidth(column), height = grid->rowHeight(row);
        // The grid line at the cell's right edge (fixed row) or bottom edge (fixed column);
        // for an ordinary cell its bottom right corner.
        const QPoint line(column == 0 ? grid->columnWidth(0) / 2
                                      : grid->columnViewportPosition(column) + width - 1,
                          row == 0 ? grid->rowHeight(0) / 2
                                   : grid->rowViewportPosition(row) + height - 1);
        QWidget *viewport = grid->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, line);
        // A move halfway, then the full move, delivers motion between the press and the release,
        // so the press is treated as a drag.
        QTest::mouseMove(viewport, line + drag / 2);
        QTest::mouseMove(viewport, line + drag);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, line + drag);
        QCOMPARE(grid->columnWidth(column), width + widthChange);
        QCOMPARE(grid->rowHeight(row), height + heightChange);
    }

    // The view button is the window's default button; Enter in a memo is a line break.
    void enterPressesTheViewButtonFromControlsWithoutTextUse_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("presses");
        QTest::newRow("address box") << QStringLiteral("TxtUrl") << true;
        QTest::newRow("check box") << QStringLiteral("cbJump") << true;
        QTest::newRow("code-page list") << QStringLiteral("ComboBoxLang") << true;
        QTest::newRow("page control") << QStringLiteral("PageControl1") << true;
        QTest::newRow("source view") << QStringLiteral("Memo1") << false;
        QTest::newRow("resource list") << QStringLiteral("Memo2") << false;
    }
    void enterPressesTheViewButtonFromControlsWithoutTextUse()
    {
        QFETCH(QString, control);
        QFETCH(bool, presses);
        TFormQuorvel &f = *m_form;
        QTRY_COMPARE(ui.PageControl1->currentIndex(), 4);
        // A page on loopback, fetched or shown: the click is all this test looks at.
        LoopbackServer site;
        site.serve("/", "<html><body>ok</body></html>");
        ui.TxtUrl->setText(site.address(QStringLiteral("/")));
        auto *widget = f.findChild<QWidget *>(control);
        QVERIFY(widget);
        // For the tab widget, the tab bar is what actually takes focus and keys.
        if (auto *pages = qobject_cast<QTabWidget *>(widget)) {
            widget = pages->tabBar();
        } else {
            // The memos live on pages of their own.
            for (QWidget *w = widget; w; w = w->parentWidget()) {
                const int index = ui.PageControl1->indexOf(w);
                if (index >= 0)
                    ui.PageControl1->setCurrentIndex(index);
            }
        }
        widget->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), widget);
        QSignalSpy clicked(ui.BtnAction, &QPushButton::clicked);
        QTest::keyClick(widget, Qt::Key_Return);
        // From a memo, Enter is a line break and the default button is not clicked. From the other
        // controls it clicks the view button once.
        QCOMPARE(clicked.count(), presses ? 1 : 0);
        // A source-mode click ends when the page has come.
        QTRY_VERIFY(ui.BtnAction->isEnabled());
        // Keypad Enter must act just like Return: a second click from the same controls, and none
        // from the memos.
        QTest::keyClick(widget, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(clicked.count(), presses ? 2 : 0);
        QTRY_VERIFY(ui.BtnAction->isEnabled());
    }

private:
    TFormQuorvel *m_form = nullptr;
    quorvel::test::FormControls ui;
};

QUORVEL_TEST_MAIN(TestFrmWindow)
#include "tst_frm_window.moc"
