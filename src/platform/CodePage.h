// Windows code-page numbers as the browser control takes them: bytes for a text, and the
// label the engine knows the encoding by.
#pragma once

#include <QByteArray>
#include <QString>

namespace quorvel {

// Encodes text in a Windows code page (936, 1252, 65001, ...) without a byte-order mark.
// Characters the code page lacks become the converter's substitute. Throws BrowserError for a
// code page this machine cannot convert to.
QByteArray encodeInCodePage(const QString &text, int codePage);

// The name the browser engine knows the code page by ("GBK", "windows-1252", "UTF-8"), or an
// empty text for a code page the machine cannot convert to.
QString engineEncodingName(int codePage);

} // namespace quorvel
