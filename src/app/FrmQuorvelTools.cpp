#include "app/FrmQuorvel.h"

#include "app/ErrorBox.h"
#include "app/GroupBar.h"
#include "app/MemoText.h"
#include "tools/ScriptEncoder.h"
#include "tools/ScriptFunctions.h"

#include <QPlainTextEdit>

#include <functional>

namespace quorvel {

namespace {

const QString kScriptFileExtension = QStringLiteral(".js");
constexpr int kEncoderFlags = 0;

// Runs one tool over the input memo: its result replaces the output memo's text; a failure of the
// script engine or the encoder goes to the standard error box with its own text and leaves the
// output memo as it was.
void runTool(const QPlainTextEdit *input, QPlainTextEdit *output,
             const std::function<QString(const QString &)> &tool)
{
    QString result;
    try {
        result = tool(memoText(input));
    } catch (const ScriptError &e) {
        showStandardError(e.message());
        return;
    }
    setMemoText(output, result);
}

} // namespace

// "Escape": ECMAScript escape() of the input, the text bound as a value so that quotes, backslashes
// and line breaks are escaped as themselves.
void TFormQuorvel::RzGroup2Items0Click()
{
    runTool(MemoEncodeStr, MemoDecodeStr, [](const QString &text) { return escapeInScript(text); });
}

// "UnEscape": ECMAScript unescape() of the input.
void TFormQuorvel::RzGroup2Items1Click()
{
    runTool(MemoEncodeStr, MemoDecodeStr,
            [](const QString &text) { return unescapeInScript(text); });
}

// "Encode": the whole input as one encoded script block.
void TFormQuorvel::RzGroup2Items2Click()
{
    runTool(MemoEncodeStr, MemoDecodeStr, [](const QString &text) {
        return ScriptEncoder().EncodeScriptFile(kScriptFileExtension, text, kEncoderFlags,
                                                QString());
    });
}

// "Decode": every encoded block of the input replaced by its plain script.
void TFormQuorvel::RzGroup2Items3Click()
{
    runTool(MemoEncodeStr, MemoDecodeStr, [](const QString &text) {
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
