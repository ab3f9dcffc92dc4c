// Text pasted into the decode tool: any text, encoded blocks or pieces of them included. A text
// that decodes must be stable, and any text must survive an encode-decode round trip.
#include "tools/ScriptEncoder.h"
#include "tools/ScriptFunctions.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        quorvel::decodeScriptBlocks(text);
    } catch (const quorvel::ScriptError &) {
    }
    if (quorvel::decodeScriptBlocks(quorvel::encodeScriptBlock(text)) != text)
        __builtin_trap();
    return 0;
}
