// Windows code-page numbers as the browser control takes them: bytes for a text. The label the
// engine knows an encoding by is in the code-page table (common/CodePageTable.h).
#pragma once

#include "common/CodePageTable.h"

#include <QByteArray>
#include <QString>

namespace quorvel {

// Encodes text in a Windows code page (936, 1252, 65001, ...) without a byte-order mark.
// Characters the code page lacks become the converter's substitute. Throws BrowserError for a
// code page this machine cannot convert to.
QByteArray encodeInCodePage(const QString &text, int codePage);

} // namespace quorvel
