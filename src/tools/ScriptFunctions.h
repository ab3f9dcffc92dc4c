// Script routines of the escape tools: one expression evaluated in a fresh script engine.
// They live here rather than in common/UnitFunctions.h because they need Qt Qml, which the
// common library does not link.
#pragma once

#include <QString>
#include <QVariantMap>

#include <stdexcept>

namespace quorvel {

// A failure of the script engine: an unsupported language, a syntax error, an exception thrown
// by the script or a script that ran too long. what() holds the engine's own text in UTF-8.
class ScriptError : public std::runtime_error
{
public:
    explicit ScriptError(const QString &message);
    QString message() const;
};

// Evaluates `expression` in a fresh engine, in this order: the engine is created, `language` is
// checked ("javascript", any case, or "jscript"), `code` is run, then `expression` is evaluated.
// Each entry of `bindings` becomes a global variable of that name before anything runs, so text
// from outside reaches the script as a value and is never part of its source. An undefined or null
// result gives empty text; any other result is converted to text. Throws ScriptError.
QString EvalScript(const QString &expression, const QString &language, const QString &code,
                   const QVariantMap &bindings = {});

// ECMAScript escape() and unescape() of `text`, through EvalScript with the text bound as a value.
QString escapeInScript(const QString &text);
QString unescapeInScript(const QString &text);

} // namespace quorvel
