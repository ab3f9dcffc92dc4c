#include "tools/SourceDocument.h"
#include "platform/BrowserControl.h"
#include "tools/SourceFileOpener.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace quorvel {

QString RootOuterHtml(BrowserControl &control)
{
    // The engine keeps only LF in parsed markup; the source view and the code view both work
    // in CR LF lines.
    return withCrLfLineBreaks(control.rootOuterHtml());
}

namespace {

const char kWriteBackScriptPath[] = ":/quorvel/tools/scripts/codemode-writeback.js";
const char kNoAnswerMessage[] = "The document did not answer";

QString writeBackScript()
{
    static const QString script = [] {
        QFile file(QString::fromLatin1(kWriteBackScriptPath));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    return script;
}

} // namespace

void writeBackCodeView(BrowserControl &control, const QString &markup)
{
    // The markup goes in as a JSON string literal: whatever it holds, it stays data.
    const QByteArray argument = QJsonDocument(QJsonArray{markup}).toJson(QJsonDocument::Compact);
    const QString call =
        writeBackScript().trimmed() + u'(' + QString::fromUtf8(argument) + QStringLiteral("[0])");
    const QVariant answer = control.evaluateIsolated(call);
    if (!answer.isValid())
        throw DocumentError(kNoAnswerMessage);
    const QString message = answer.toString();
    if (!message.isEmpty())
        throw DocumentError(message.toStdString());
}

} // namespace quorvel
