// Fetched or opened bytes decoded by a code-page selection: the first byte picks the selection.
#include "common/CodePages.h"
#include "common/UnitFunctions.h"

#include <cstdint>

namespace {
// The list mixes numeric page numbers with text that is not a number, so decodeBySelection meets
// both accepted and refused selections.
const char *const kSelections[] = {"0",     "936",  "65001", "1200",  "1201",  "950",   "932",
                                   "949",   "1252", "20127", "50220", "51932", "54936", "28591",
                                   "99999", "abc",  "",      "-1",    "1258",  "874"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte, taken modulo the 20 entries, picks the selection, and the remaining bytes
    // are decoded.
    const QString selection = QString::fromLatin1(kSelections[data[0] % std::size(kSelections)]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1),
                           static_cast<qsizetype>(size - 1));
    // The high bit of that same byte also picks the system ANSI page, 65001 or 936.
    quorvel::setSystemAnsiCodePage(data[0] & 0x80 ? 65001 : 936);
    // CodePageError is the only expected refusal; any other exception escapes to the fuzzer as a
    // fault.
    try {
        const QString text = quorvel::textForMemo(quorvel::decodeBySelection(bytes, selection));
        if (text.contains(QChar(0)))
            __builtin_trap(); // NULs are shown, never kept
    } catch (const quorvel::CodePageError &) {
    }
    return 0;
}
