/*
 * Loads the page scripts from the program's resource folder ":/quorvel/scripts/" and caches each
 * one's text by file name, behind a mutex so that any thread may ask.
 */
#include "platform/InjectedScripts.h"

#include "platform/BrowserControl.h"

#include <QFile>
#include <QHash>
#include <QMutex>

namespace quorvel {

namespace {

const char kScriptFolder[] = ":/quorvel/scripts/";
const char kMissingScriptMessage[] = "The program was built without its page script ";

} // namespace

QString injectedScript(const QString &fileName)
{
    // Snapshots and form captures ask from the window thread, benchmarks from others.
    static QMutex mutex;
    static QHash<QString, QString> loaded;
    const QMutexLocker lock(&mutex);
    if (const auto found = loaded.constFind(fileName); found != loaded.constEnd())
        return found.value();
    QFile file(QLatin1String(kScriptFolder) + fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw BrowserError(kMissingScriptMessage + fileName.toStdString());
    // Only found scripts are cached, so each later call for a missing script throws again.
    return *loaded.insert(fileName, QString::fromUtf8(file.readAll()));
}

} // namespace quorvel
