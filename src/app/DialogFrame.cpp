/*
 * Gives the request dialogs their shared frame: setUpRequestDialog fixes the caption, font, window
 * flags and size, and centres the dialog. requestDialogMemo and requestDialogButton then place a
 * memo over the upper part of the dialog and a row of buttons below it. Their coordinates assume
 * the 332 x 205 client area set here. askQuestion is the OK/Cancel question box the dialogs share.
 */
#include "app/DialogFrame.h"

#include "app/Anchors.h"

#include <QDialog>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace quorvel {

namespace {
const QString kQuestionCaption = QStringLiteral("询问");
constexpr int kClientWidth = 332;
constexpr int kClientHeight = 205;
} // namespace

void setUpRequestDialog(QDialog *dialog, const QString &caption)
{
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    dialog->setFont(font);
    dialog->setWindowTitle(caption);
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    dialog->setFixedSize(kClientWidth, kClientHeight);
    dialog->setModal(true);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
}

QPlainTextEdit *requestDialogMemo(QDialog *dialog, const char *name)
{
    auto *memo = new QPlainTextEdit(dialog);
    memo->setObjectName(QString::fromLatin1(name));
    // A height of 169 leaves room below the memo for the buttons, which sit at y 176 with height
    // 25 and so end at 201 of the 205.
    memo->setGeometry(0, 0, 332, 169);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *anchors = new Anchors(dialog);
    // Anchored on all four sides, the memo follows the dialog's client size.
    anchors->anchor(memo, AnchorLeft | AnchorTop | AnchorRight | AnchorBottom);
    return memo;
}

QPushButton *requestDialogButton(QDialog *dialog, const char *name, const QString &caption, int x)
{
    auto *button = new QPushButton(caption, dialog);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, 176, 75, 25);
    // With autoDefault off, a button that takes focus does not become the dialog's default button.
    button->setAutoDefault(false);
    return button;
}

bool askQuestion(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, kQuestionCaption, text,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    // Escape and the close button give Cancel's code, so only OK returns true.
    return box.exec() == QMessageBox::Ok;
}

} // namespace quorvel
