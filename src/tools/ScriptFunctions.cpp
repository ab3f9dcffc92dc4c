#include "tools/ScriptFunctions.h"

#include "common/OffThread.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

#include <chrono>
#include <stop_token>

namespace quorvel {

namespace {

const QString kLanguageJavaScript = QStringLiteral("javascript");
const QString kLanguageJScript = QStringLiteral("jscript");
const QString kUnsupportedLanguage = QStringLiteral("Unsupported script language: \"%1\"");
const QString kScriptTimedOut =
    QStringLiteral("The script ran longer than %1 seconds and was stopped");
const QString kNoApplication =
    QStringLiteral("The script engine needs the application object, and there is none");
const QString kEscapeExpression = QStringLiteral("escape(input)");
const QString kUnescapeExpression = QStringLiteral("unescape(input)");
const QString kInputName = QStringLiteral("input");

// Nothing the tools evaluate takes more than a moment; a script that loops is stopped after this
// so the window comes back.
constexpr std::chrono::seconds kScriptTimeLimit{10};

// Runs one piece of source; an uncaught exception of any kind (an Error object or a thrown
// plain value) becomes a ScriptError with the engine's text of it.
QJSValue run(QJSEngine &engine, const QString &source, const std::stop_token &timedOut)
{
    QStringList exceptionTrace;
    QJSValue value = engine.evaluate(source, QString(), 1, &exceptionTrace);
    if (timedOut.stop_requested())
        throw ScriptError(kScriptTimedOut.arg(kScriptTimeLimit.count()));
    // toString() of an Error object gives "Name: message", the form the engine reports.
    if (value.isError() || !exceptionTrace.isEmpty())
        throw ScriptError(value.toString());
    return value;
}

} // namespace

ScriptError::ScriptError(const QString &message) : std::runtime_error(message.toStdString()) {}

QString ScriptError::message() const
{
    return QString::fromStdString(what());
}

QString EvalScript(const QString &expression, const QString &language, const QString &code,
                   const QVariantMap &bindings)
{
    // The engine aborts the program when created without an application object.
    if (!QCoreApplication::instance())
        throw ScriptError(kNoApplication);
    // The script runs off the calling thread, in an engine of its own; the caller waits for
    // its value, as it needs it to go on. Past the time limit the stop token interrupts the
    // engine (QJSEngine allows setInterrupted() from any thread).
    return runOffThreadAndWait(
        kScriptTimeLimit,
        [](const std::stop_token &timedOut, const QString &toRun, const QString &scriptLanguage,
           const QString &firstCode, const QVariantMap &values) {
            QJSEngine engine;
            const QString lang = scriptLanguage.trimmed().toLower();
            if (lang != kLanguageJavaScript && lang != kLanguageJScript)
                throw ScriptError(kUnsupportedLanguage.arg(scriptLanguage));

            QJSValue global = engine.globalObject();
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                global.setProperty(it.key(), engine.toScriptValue(it.value()));

            const std::stop_callback interrupt(timedOut,
                                               [&engine] { engine.setInterrupted(true); });
            if (!firstCode.isEmpty())
                run(engine, firstCode, timedOut);
            const QJSValue result = run(engine, toRun, timedOut);
            if (result.isUndefined() || result.isNull())
                return QString();
            return result.toString();
        },
        expression, language, code, bindings);
}

QString escapeInScript(const QString &text)
{
    return EvalScript(kEscapeExpression, kLanguageJavaScript, QString(), {{kInputName, text}});
}

QString unescapeInScript(const QString &text)
{
    return EvalScript(kUnescapeExpression, kLanguageJavaScript, QString(), {{kInputName, text}});
}

} // namespace quorvel
