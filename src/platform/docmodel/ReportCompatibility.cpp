#include "platform/docmodel/ReportCompatibility.h"

#include "platform/BrowserControl.h"

#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace quorvel {

namespace {
const QString kCompatibilityScriptPath = QStringLiteral(":/quorvel/scripts/reportcompat.js");
const QString kCompatibilityScriptName = QStringLiteral("quorvel-report-compatibility");
} // namespace

void ensureReportCompatibility(BrowserControl &report)
{
    auto *view = report.findChild<QWebEngineView *>();
    if (!view || !view->page())
        return;
    QWebEngineScriptCollection &scripts = view->page()->scripts();
    if (!scripts.find(kCompatibilityScriptName).isEmpty())
        return;
    QFile file(kCompatibilityScriptPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QWebEngineScript script;
    script.setName(kCompatibilityScriptName);
    script.setSourceCode(QString::fromUtf8(file.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
}

} // namespace quorvel
