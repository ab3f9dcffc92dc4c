#include "tools/ScriptFunctions.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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

// Interrupts the engine from a second thread when the time limit passes; QJSEngine allows
// setInterrupted() from any thread.
class Watchdog
{
public:
    explicit Watchdog(QJSEngine &engine)
        : m_thread([this, &engine] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, kScriptTimeLimit, [this] { return m_finished; })) {
                  m_fired = true;
                  engine.setInterrupted(true);
              }
          })
    {
    }
    ~Watchdog() { stop(); }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};

// Runs one piece of source; an uncaught exception of any kind (an Error object or a thrown
// plain value) becomes a ScriptError with the engine's text of it.
QJSValue run(QJSEngine &engine, const QString &source, const Watchdog &watchdog)
{
    QStringList exceptionTrace;
    QJSValue value = engine.evaluate(source, QString(), 1, &exceptionTrace);
    if (watchdog.fired())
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
    QJSEngine engine;
    const QString lang = language.trimmed().toLower();
    if (lang != kLanguageJavaScript && lang != kLanguageJScript)
        throw ScriptError(kUnsupportedLanguage.arg(language));

    QJSValue global = engine.globalObject();
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it)
        global.setProperty(it.key(), engine.toScriptValue(it.value()));

    Watchdog watchdog(engine);
    if (!code.isEmpty())
        run(engine, code, watchdog);
    const QJSValue result = run(engine, expression, watchdog);
    watchdog.stop();
    if (result.isUndefined() || result.isNull())
        return {};
    return result.toString();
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
