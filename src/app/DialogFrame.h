// What the two request dialogs share: their fixed frame, font and memo, and the question box.
#pragma once

#include <QString>

class QDialog;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace quorvel {

// A fixed 332 x 205 client area centred on the desktop, font "宋体" 12 px, a close button only.
void setUpRequestDialog(QDialog *dialog, const QString &caption);
// The memo at (0, 0), 332 x 169, anchored on all sides, both scroll bars, no wrapping.
QPlainTextEdit *requestDialogMemo(QDialog *dialog, const char *name);
QPushButton *requestDialogButton(QDialog *dialog, const char *name, const QString &caption, int x);

// Modal question: caption "询问", question icon, OK and Cancel. True for OK.
bool askQuestion(QWidget *parent, const QString &text);

} // namespace quorvel
