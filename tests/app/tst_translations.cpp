// The toolkit's and the engine's own texts in a Chinese locale, from Qt's installed
// translations, and the browser pages' context menus without items that would do nothing.
#include "FormAccess.h"
#include "testsupport.h"

#include "app/FrmQuorvel.h"
#include "app/Translations.h"
#include "platform/BrowserWindow.h"
#include "platform/LoopbackServer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

using namespace quorvel;

namespace {

// Collects each action's text in menu order, skipping separators; submenu items are not included.
QStringList captionsOf(const QMenu &menu)
{
    QStringList captions;
    for (const QAction *action : menu.actions()) {
        if (!action->isSeparator())
            captions << action->text();
    }
    return captions;
}

// Matches substrings, so a caption still counts when it carries extra text around the word, such
// as an ellipsis.
bool anyContains(const QStringList &captions, const QString &word)
{
    return std::any_of(captions.begin(), captions.end(),
                       [&](const QString &caption) { return caption.contains(word); });
}

// The link's address is compared exactly after it is copied to the clipboard, so it must match the
// href written into the page byte for byte.
const QString kLinkTarget = QStringLiteral("http://127.0.0.1:9/target.html");

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The default locale is set before the catalogues are installed and before the form
        // exists, so every widget is built with the Chinese texts.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        // The toolkit's catalogue and the engine's (qt6-translations-l10n).
        QCOMPARE(installQtTranslations(*qApp), 2);
        // One form serves every test function; it is created once here and destroyed in
        // cleanupTestCase.
        m_form = std::make_unique<TFormQuorvel>();
        ui = test::FormControls(*m_form);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanupTestCase() { m_form.reset(); }

    void editMenusAndBoxButtonsAreChinese()
    {
        // createStandardContextMenu hands ownership of the new menu to the caller, so unique_ptr
        // deletes both menus when the function returns.
        std::unique_ptr<QMenu> memoMenu(ui.Memo1->createStandardContextMenu());
        std::unique_ptr<QMenu> editMenu(ui.TxtUrl->createStandardContextMenu());
        for (const QMenu *menu : {memoMenu.get(), editMenu.get()}) {
            const QStringList captions = captionsOf(*menu);
            // The toolkit's catalogue spells "Undo" 撤消, the engine's 撤销.
            for (const QString &word : {u"撤消"_qs, u"剪切"_qs, u"复制"_qs, u"全选"_qs})
                QVERIFY2(anyContains(captions, word), qPrintable(captions.join(u'|')));
            // Besides the Chinese words being present, no English Undo may be left in either menu.
            QVERIFY2(!anyContains(captions, u"Undo"_qs), qPrintable(captions.join(u'|')));
        }
        // The box's standard buttons take their texts from the toolkit catalogue, so they must
        // read 确定 and 取消.
        QMessageBox box(QMessageBox::Question, u"询问"_qs, u"?"_qs,
                        QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), u"确定"_qs);
        QCOMPARE(box.button(QMessageBox::Cancel)->text(), u"取消"_qs);
    }

    // The engine's items in Chinese, none that would do nothing: on the page's surface and on
    // a link. A link opens in a new window only from a report page, where that window is the
    // program's own browser window. A loaded text (every report) is served once, so it cannot
    // be reloaded; a page from a server can.
    void browserMenusHoldOnlyWorkingItems_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("pageIndex");
        QTest::addColumn<bool>("served");
        QTest::addColumn<bool>("opensNewWindow");
        QTest::newRow("browser page, served") << u"EmbeddedWB1"_qs << 1 << true << false;
        QTest::newRow("browser page, loaded text") << u"EmbeddedWB1"_qs << 1 << false << false;
        // Only the report page on Browser2 offers the new-window and new-tab items. All rows load
        // a page without a server behind it except the first.
        QTest::newRow("analyzer report") << u"Browser2"_qs << 2 << false << true;
    }
    void browserMenusHoldOnlyWorkingItems()
    {
        QFETCH(QString, control);
        QFETCH(int, pageIndex);
        QFETCH(bool, served);
        QFETCH(bool, opensNewWindow);
        // The control is found by its object name from the data row.
        auto *browser = m_form->findChild<BrowserControl *>(control);
        QVERIFY(browser);
        // Switching to the control's page makes it visible, so it can take focus and receive the
        // right-clicks below.
        ui.PageControl1->setCurrentIndex(pageIndex);
        // With zero margin and a 60-pixel block link at the top, (20, 20) lands on the link and
        // (20, 150) on bare page surface.
        const QByteArray page = "<html><body style=\"margin:0\"><a href=\"" + kLinkTarget.toUtf8() +
                                "\" style=\"display:block;height:60px\">link</a></body></html>";
        // The spy is connected before loading starts, so a fast documentComplete is not missed.
        QSignalSpy complete(browser, &BrowserControl::documentComplete);
        LoopbackServer server;
        server.serve("/page.html", page);
        if (served)
            browser->Navigate(server.url(u"/page.html"_qs).toString());
        else
            browser->LoadHtmlText(QString::fromUtf8(page));
        QVERIFY(complete.wait(20000));

        QMenu *surfaceMenu = menuAt(browser, QPoint(20, 150));
        QVERIFY(surfaceMenu);
        QStringList captions = captionsOf(*surfaceMenu);
        QString all = captions.join(u'|');
        QVERIFY2(captions.contains(u"打印..."_qs), qPrintable(all));
        for (const QString &absent : {u"保存页面"_qs, u"查看页面源代码"_qs})
            QVERIFY2(!captions.contains(absent), qPrintable(absent + u" shown: "_qs + all));
        QVERIFY2(!anyContains(captions, u"Back"_qs) && !anyContains(captions, u"Reload"_qs),
                 qPrintable(all));
        // Reload appears exactly when the page came from the server; the loaded-text rows must not
        // offer it.
        QCOMPARE(captions.contains(u"重新加载"_qs), served);
        if (served) {
            trigger(*surfaceMenu, u"重新加载"_qs);
            // Triggering reload makes the server see a second request for the page, and the
            // reloaded document still reads "link".
            QTRY_COMPARE(server.requestsFor("/page.html").size(), 2);
            QTRY_COMPARE(browser->DocumentText().trimmed(), u"link"_qs);
        } else {
            // The menu deletes itself when closed, so closing it here also frees it.
            surfaceMenu->close();
        }

        QMenu *linkMenu = menuAt(browser, QPoint(20, 20));
        QVERIFY(linkMenu);
        captions = captionsOf(*linkMenu);
        all = captions.join(u'|');
        QVERIFY2(captions.contains(u"复制链接地址"_qs), qPrintable(all));
        QVERIFY2(!captions.contains(u"保存链接"_qs), qPrintable(all));
        QCOMPARE(captions.contains(u"在新窗口中打开链接"_qs), opensNewWindow);
        QCOMPARE(captions.contains(u"在新页签中打开链接"_qs), opensNewWindow);

        // The kept items do what they say.
        QGuiApplication::clipboard()->clear();
        trigger(*linkMenu, u"复制链接地址"_qs);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), kLinkTarget);
        if (opensNewWindow) {
            // The earlier link menu was closed by trigger, so a fresh right-click opens another
            // one to reach the new-window item.
            QMenu *again = menuAt(browser, QPoint(20, 20));
            QVERIFY(again);
            trigger(*again, u"在新窗口中打开链接"_qs);
            QTRY_VERIFY(openWindow());
            // The opened window is deleted, so it cannot be mistaken for a new one by a later row.
            delete openWindow();
        }
    }

private:
    // Right-clicks the control's page at `at` until the engine answers with its menu; the menu
    // is shown and deletes itself when closed.
    QMenu *menuAt(BrowserControl *browser, QPoint at)
    {
        QMenu *shown = nullptr;
        auto connection = connect(browser, &BrowserControl::contextMenuAboutToShow, this,
                                  [&](QMenu *menu) { shown = menu; });
        browser->setFocus();
        QWidget *surface = nullptr;
        // Focus reaches the engine's inner widget asynchronously, so this polls up to 200 times,
        // 50 ms apart, about 10 seconds. It stops at the first focus widget inside the control.
        for (int i = 0; i < 200 && !surface; ++i) {
            if (browser->isAncestorOf(QApplication::focusWidget()))
                surface = QApplication::focusWidget();
            else
                QTest::qWait(50);
        }
        // Early clicks may not be answered while the engine is still settling. Right-clicks repeat
        // up to 100 times, 100 ms apart, until the signal sets `shown`. If no surface was found,
        // no click is made and nullptr is returned.
        for (int i = 0; surface && i < 100 && !shown; ++i) {
            QTest::mouseClick(surface, Qt::RightButton, {}, at);
            QTest::qWait(100);
        }
        disconnect(connection);
        return shown;
    }
    // Triggers only the first action whose text equals the caption exactly. If none matches,
    // nothing is triggered, and the menu is still closed.
    static void trigger(QMenu &menu, const QString &caption)
    {
        for (QAction *action : menu.actions()) {
            if (action->text() == caption) {
                action->trigger();
                break;
            }
        }
        menu.close();
    }
    // Returns the first top-level widget that is a BrowserWindow, or nullptr when none exists.
    static BrowserWindow *openWindow()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *window = qobject_cast<BrowserWindow *>(widget))
                return window;
        }
        return nullptr;
    }

    std::unique_ptr<TFormQuorvel> m_form;
    // Holds the form's controls; it is filled from m_form in initTestCase and used only while
    // m_form lives.
    test::FormControls ui;
};

QUORVEL_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
