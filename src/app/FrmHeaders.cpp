/*
 * Builds the custom header dialog on the shared request-dialog frame: a memo, a sample button that
 * fills it, and OK and Cancel buttons. While the dialog exists, the FormHeaders global points to
 * it. The caller reads the typed headers through headerText once the dialog closes.
 */
#include "app/FrmHeaders.h"

#include "app/DialogFrame.h"
#include "app/ErrorBox.h"
#include "app/MemoText.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quorvel {

// The destructor clears this pointer only if it still points to that dialog, so a newer dialog
// keeps its entry.
TFormHeaders *FormHeaders = nullptr;

namespace {
const QString kCaption = QStringLiteral("自定义Header设置");
const QString kSampleText = QStringLiteral("X-FORWARDED-FOR: 10.20.32.76\nUser-Agent: Nothing\n");
} // namespace

TFormHeaders::TFormHeaders(QWidget *parent) : QDialog(parent)
{
    FormHeaders = this;
    setObjectName(QStringLiteral("FormHeaders"));
    // The caption is left empty here and set by FormCreate afterwards.
    setUpRequestDialog(this, QString());
    MemoHeaders = requestDialogMemo(this, "MemoHeaders");
    // At x 0, 176 and 256 with width 75, the sample button sits on the left and OK and Cancel on
    // the right, the last ending at 331.
    Button3 = requestDialogButton(this, "Button3", QStringLiteral("示例"), 0);
    Button1 = requestDialogButton(this, "Button1", QStringLiteral("确定"), 176);
    Button2 = requestDialogButton(this, "Button2", QStringLiteral("取消"), 256);
    setTabOrder(MemoHeaders, Button3);
    setTabOrder(Button3, Button1);
    setTabOrder(Button1, Button2);
    // connectHandler sends any exception from a click to the standard error box.
    connectHandler(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connectHandler(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connectHandler(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    FormCreate();
}

TFormHeaders::~TFormHeaders()
{
    if (FormHeaders == this)
        FormHeaders = nullptr;
}

void TFormHeaders::FormCreate()
{
    setWindowTitle(kCaption);
}

void TFormHeaders::Button3Click()
{
    // The sample replaces whatever the memo held.
    MemoHeaders->setPlainText(kSampleText);
}

void TFormHeaders::Button1Click()
{
    accept();
}

void TFormHeaders::Button2Click()
{
    // The main window unchecks the box that opened the dialog.
    emit cancelPressed();
    reject();
}

QString TFormHeaders::headerText() const
{
    return memoText(MemoHeaders);
}

} // namespace quorvel
