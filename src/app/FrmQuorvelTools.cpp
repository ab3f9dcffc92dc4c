#include "app/FrmQuorvel.h"

#include "app/DialogFrame.h"
#include "app/ErrorBox.h"
#include "app/GroupBar.h"
#include "common/CodePages.h"
#include "tools/ScriptEncoder.h"
#include "tools/ScriptFunctions.h"

#include <QMessageBox>
#include <QPlainTextEdit>

#include <functional>

namespace quorvel {

namespace {

const QString kScriptFileExtension = QStringLiteral(".js");
constexpr int kEncoderFlags = 0;

// Runs one tool over the input memo: its result replaces the output memo's text; a failure of the
// script engine or the encoder is shown with its own text and leaves the output memo as it was.
void runTool(QWidget *window, const QPlainTextEdit *input, QPlainTextEdit *output,
             const std::function<QString(const QString &)> &tool)
{
    QString result;
    try {
        result = tool(memoTextCrLf(input));
    } catch (const ScriptError &e) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf16(kApplicationTitle), e.message(),
                        QMessageBox::Ok, window);
        box.exec();
        return;
    }
    output->setPlainText(MemoText(result));
}

} // namespace

// "Escape": ECMAScript escape() of the input, the text bound as a value so that quotes, backslashes
// and line breaks are escaped as themselves.
void TFormQuorvel::RzGroup2Items0Click()
{
    runTool(this, MemoEncodeStr, MemoDecodeStr,
            [](const QString &text) { return ScriptEscape(text); });
}

// "UnEscape": ECMAScript unescape() of the input.
void TFormQuorvel::RzGroup2Items1Click()
{
    runTool(this, MemoEncodeStr, MemoDecodeStr,
            [](const QString &text) { return ScriptUnescape(text); });
}

// "Encode": the whole input as one encoded script block.
void TFormQuorvel::RzGroup2Items2Click()
{
    runTool(this, MemoEncodeStr, MemoDecodeStr, [](const QString &text) {
        return ScriptEncoder().EncodeScriptFile(kScriptFileExtension, text, kEncoderFlags,
                                                QString());
    });
}

// "Decode": every encoded block of the input replaced by its plain script.
void TFormQuorvel::RzGroup2Items3Click()
{
    runTool(this, MemoEncodeStr, MemoDecodeStr, [](const QString &text) {
        return ScriptEncoder().DecodeScriptFile(kScriptFileExtension, text, kEncoderFlags,
                                                QString());
    });
}

// A group cannot be collapsed: closing it opens it again at once.
void TFormQuorvel::RzGroup2Close()
{
    RzGroup2->open();
}

} // namespace quorvel
