#include "app/MemoText.h"

#include "common/CodePages.h"
#include "common/TextRoutines.h"
#include "tools/SourceFileOpener.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace quorvel {

QString memoRawText(const QPlainTextEdit *memo)
{
    QString raw = memo->document()->toRawText();
    raw.replace(QChar(QChar::ParagraphSeparator), QChar(u'\n'));
    raw.replace(QChar(QChar::LineSeparator), QChar(u'\n'));
    return raw;
}

QString memoText(const QPlainTextEdit *memo)
{
    return withCrLfLineBreaks(memoRawText(memo));
}

void setMemoText(QPlainTextEdit *memo, const QString &text)
{
    memo->setPlainText(textForMemo(text));
}

} // namespace quorvel
