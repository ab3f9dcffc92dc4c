#include "tools/SourceDocument.h"

#include "common/TextRoutines.h"
#include "platform/BrowserControl.h"
#include "platform/InjectedScripts.h"
#include "tools/SourceFileOpener.h"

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

const char kNoAnswerMessage[] = "The document did not answer";

} // namespace

void writeBackCodeView(BrowserControl &control, const QString &markup)
{
    // The markup goes in as a JSON string literal: whatever it holds, it stays data.
    const QByteArray argument = QJsonDocument(QJsonArray{markup}).toJson(QJsonDocument::Compact);
    const QString call = injectedScript(QStringLiteral("codemode-writeback.js")).trimmed() + u'(' +
                         QString::fromUtf8(argument) + QStringLiteral("[0])");
    const QVariant answer = control.evaluateIsolated(call);
    if (!answer.isValid())
        throw DocumentError(kNoAnswerMessage);
    const QString message = answer.toString();
    if (!message.isEmpty())
        throw DocumentError(message.toStdString());
}

} // namespace quorvel
