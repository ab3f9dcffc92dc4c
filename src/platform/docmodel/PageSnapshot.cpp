#include "platform/docmodel/PageSnapshot.h"

#include "common/CodePageTable.h"
#include "platform/BrowserControl.h"
#include "platform/InjectedScripts.h"
#include "platform/RefusedSheets.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

// A snapshot of a page of 100,000 elements takes a few seconds; a hung page must not hang the
// window for ever.
constexpr int kSnapshotTimeoutMs = 120000;

} // namespace

QString pageSnapshotScript(const QString &category, bool withFrames, const QString &defaultCharset)
{
    const QJsonObject options{{QStringLiteral("category"), category},
                              {QStringLiteral("frames"), withFrames},
                              {QStringLiteral("defaultCharset"), defaultCharset}};
    return injectedScript(QStringLiteral("snapshot.js")) % u'(' %
           QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact)) % u')';
}

DocumentSnapshot takePageSnapshot(BrowserControl &browser, const QString &category, bool withFrames)
{
    // The engine's default text encoding stands for the document's default charset.
    const QString charset = engineEncodingName(browser.TextEncoding());
    const QVariant result = browser.evaluateIsolated(
        pageSnapshotScript(category, withFrames, charset), kSnapshotTimeoutMs);
    if (!result.isValid() || result.typeId() != QMetaType::QString)
        throw DocReadError(
            QStringLiteral(
                "The browser's document could not be read: there is none, or it gave no answer in "
                "%1 seconds")
                .arg(kSnapshotTimeoutMs / 1000));
    // Sheets of other origins are read again by Quorvel's own client (see RefusedSheets.h).
    const QString json = result.toString();
    if (!json.contains(u"\"cssText\":{\"$e\""))
        return DocumentSnapshot::fromJsonText(json);
    QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    fillRefusedStyleSheets(root, QUrl(browser.LocationURL()),
                           root.value(u"sheetCharset").toString());
    return DocumentSnapshot::fromJson(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace quorvel
