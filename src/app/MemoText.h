// Reading and writing the window's plain-text memos. Every memo is read by this one routine, so
// each handler sees exactly the text the memo shows: the plain-text form of a text document
// turns no-break spaces into blanks, the raw form keeps them.
#pragma once

#include <QString>

class QPlainTextEdit;

namespace quorvel {

// The memo's text exactly as shown, lines separated by "\n", no line break added at the end.
QString memoRawText(const QPlainTextEdit *memo);

// The same with CR LF line breaks, as the handlers pass memo text on.
QString memoText(const QPlainTextEdit *memo);

// Replaces the memo's text; every CR LF, lone CR and lone LF becomes one line break.
void setMemoText(QPlainTextEdit *memo, const QString &text);

} // namespace quorvel
