// Style sheets the engine keeps from the page's scripts: a sheet from another origin served
// without CORS headers has rules no script may read, which is most sheets of the real web.
// Quorvel reads their text as the server sent it with its own HTTP client, sending the cookies
// the engine holds for the sheet's address, the engine's User-Agent and the page's origin as
// Referer, as the engine did when it loaded the sheet.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace quorvel {

// A sheet's bytes to text, as a browser decodes a sheet: a byte-order mark, else the charset of
// the Content-Type, else an @charset rule at the very start, else the referring document's
// charset, else UTF-8. An unknown charset name counts as none.
QString decodeStyleSheet(const QByteArray &bytes, const QString &contentType,
                         const QString &documentCharset);

// Walks the snapshot's "styleSheets" and puts the fetched text in place of every cssText the
// engine refused, for sheets with an http or https address; a sheet that cannot be fetched gets
// a CSS comment saying why. The fetches run at once off the UI thread while the caller's event
// loop runs; each gives up after timeoutMs.
void fillRefusedStyleSheets(QJsonObject &snapshot, const QUrl &documentUrl,
                            const QString &documentCharset, int timeoutMs = 30000);

} // namespace quorvel
