// The main window's controls as the tests reach them: by object name, the names the window's
// description and its user know them by, not through the window class's fields.
#pragma once

#include "app/GroupBar.h"
#include "app/StringGrid.h"
#include "platform/BrowserControl.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QWidget>

namespace quorvel::test {

// The child of `form` named `name`. A control that is missing or of another type than the test
// expects ends the test program at once, naming it, instead of failing later on a null pointer.
template <class T> T *control(QWidget &form, const char *name)
{
    QObject *found = form.findChild<QObject *>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no control named %s", name);
    T *typed = dynamic_cast<T *>(found);
    if (!typed)
        qFatal("the window's control %s is a %s, not the type the test expects", name,
               found->metaObject()->className());
    return typed;
}

// Every control of the main window, looked up once: a test writes `ui.TxtUrl`.
struct FormControls
{
    FormControls() = default;
    explicit FormControls(QWidget &form)
        : GroupBox1(control<QGroupBox>(form, "GroupBox1")),
          TxtUrl(control<QLineEdit>(form, "TxtUrl")),
          TxtReferer(control<QLineEdit>(form, "TxtReferer")),
          TxtUserAgent(control<QLineEdit>(form, "TxtUserAgent")),
          TxtCookie(control<QLineEdit>(form, "TxtCookie")),
          cbEditCookie(control<QCheckBox>(form, "cbEditCookie")),
          cbHeaders(control<QCheckBox>(form, "cbHeaders")),
          cbPost(control<QCheckBox>(form, "cbPost")),
          cbUserAgent(control<QCheckBox>(form, "cbUserAgent")),
          cbDesignMode(control<QCheckBox>(form, "cbDesignMode")),
          cbCodeMode(control<QCheckBox>(form, "cbCodeMode")),
          cbJump(control<QCheckBox>(form, "cbJump")), cbFrame(control<QCheckBox>(form, "cbFrame")),
          cbAutoWrap(control<QCheckBox>(form, "cbAutoWrap")),
          NoScript(control<QCheckBox>(form, "NoScript")),
          cbIgnoreCache(control<QCheckBox>(form, "cbIgnoreCache")),
          cbAllData(control<QCheckBox>(form, "cbAllData")),
          cbRecreate(control<QCheckBox>(form, "cbRecreate")),
          BtnAction(control<QPushButton>(form, "BtnAction")),
          BtnCancel(control<QPushButton>(form, "BtnCancel")),
          BtnRestore(control<QPushButton>(form, "BtnRestore")),
          RzBitBtn1(control<QPushButton>(form, "RzBitBtn1")),
          RzBitBtn2(control<QPushButton>(form, "RzBitBtn2")),
          RzBitBtn3(control<QPushButton>(form, "RzBitBtn3")),
          RzBitBtn4(control<QPushButton>(form, "RzBitBtn4")),
          RzBitBtn5(control<QPushButton>(form, "RzBitBtn5")),
          PageControl1(control<QTabWidget>(form, "PageControl1")),
          ComboBoxLang(control<QComboBox>(form, "ComboBoxLang")),
          Memo1(control<QPlainTextEdit>(form, "Memo1")),
          Memo2(control<QPlainTextEdit>(form, "Memo2")),
          MemoEncodeStr(control<QPlainTextEdit>(form, "MemoEncodeStr")),
          MemoDecodeStr(control<QPlainTextEdit>(form, "MemoDecodeStr")),
          MemoPacket(control<QPlainTextEdit>(form, "MemoPacket")),
          EmbeddedWB1(control<BrowserControl>(form, "EmbeddedWB1")),
          EmbeddedWB2(control<BrowserControl>(form, "EmbeddedWB2")),
          Browser2(control<BrowserControl>(form, "Browser2")),
          Browser3(control<BrowserControl>(form, "Browser3")),
          RzGroup1(control<GroupBarGroup>(form, "RzGroup1")),
          RzGroup2(control<GroupBarGroup>(form, "RzGroup2")),
          RzGroup3(control<GroupBarGroup>(form, "RzGroup3")),
          RzStringGrid1(control<StringGrid>(form, "RzStringGrid1")),
          Action1(control<QAction>(form, "Action1"))
    {
    }

    QGroupBox *GroupBox1 = nullptr;
    QLineEdit *TxtUrl = nullptr, *TxtReferer = nullptr, *TxtUserAgent = nullptr,
              *TxtCookie = nullptr;
    QCheckBox *cbEditCookie = nullptr, *cbHeaders = nullptr, *cbPost = nullptr,
              *cbUserAgent = nullptr, *cbDesignMode = nullptr, *cbCodeMode = nullptr,
              *cbJump = nullptr, *cbFrame = nullptr, *cbAutoWrap = nullptr, *NoScript = nullptr,
              *cbIgnoreCache = nullptr, *cbAllData = nullptr, *cbRecreate = nullptr;
    QPushButton *BtnAction = nullptr, *BtnCancel = nullptr, *BtnRestore = nullptr;
    QPushButton *RzBitBtn1 = nullptr, *RzBitBtn2 = nullptr, *RzBitBtn3 = nullptr,
                *RzBitBtn4 = nullptr, *RzBitBtn5 = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QComboBox *ComboBoxLang = nullptr;
    QPlainTextEdit *Memo1 = nullptr, *Memo2 = nullptr, *MemoEncodeStr = nullptr,
                   *MemoDecodeStr = nullptr, *MemoPacket = nullptr;
    BrowserControl *EmbeddedWB1 = nullptr, *EmbeddedWB2 = nullptr, *Browser2 = nullptr,
                   *Browser3 = nullptr;
    GroupBarGroup *RzGroup1 = nullptr, *RzGroup2 = nullptr, *RzGroup3 = nullptr;
    StringGrid *RzStringGrid1 = nullptr;
    QAction *Action1 = nullptr;
};

} // namespace quorvel::test
