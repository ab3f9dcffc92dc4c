// What the user types or pastes into the request: the address rules and the header-block scan.
#include "common/RequestComposition.h"
#include "common/TextRoutines.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString address = quorvel::normaliseAddress(text);
    quorvel::refererForAddress(address);
    try {
        const QString host = quorvel::hostPartOf(address);
        if (host.contains(u'/'))
            __builtin_trap(); // the host piece never spans a separator
    } catch (const quorvel::AddressError &) {
    }
    const QStringList lines = quorvel::splitTextLines(text);
    quorvel::scanHeaderBlock(lines);
    quorvel::clientPostBody(lines, true);
    quorvel::clientPostBody(lines, false);
    return 0;
}
