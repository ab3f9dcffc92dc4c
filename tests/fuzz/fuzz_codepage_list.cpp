// The code-page list file as it may be found beside the program: any bytes.
#include "common/CodePages.h"
#include "common/UnitFunctions.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    quorvel::setSystemAnsiCodePage(936);
    const QList<quorvel::CodePageItem> items = quorvel::parseCodePageList(bytes);
    for (const quorvel::CodePageItem &item : items) {
        if (item.value.isEmpty() || item.caption.isEmpty())
            __builtin_trap(); // a useful line has both fields
    }
    return 0;
}
