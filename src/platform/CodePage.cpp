#include "platform/CodePage.h"

#include "common/CodePages.h"
#include "platform/BrowserControl.h"

namespace quorvel {

QByteArray encodeInCodePage(const QString &text, int codePage)
{
    if (!isKnownCodePage(codePage))
        throw BrowserError("unsupported code page " + std::to_string(codePage));
    try {
        return encodeCodePage(text, codePage);
    } catch (const CodePageError &error) {
        throw BrowserError(std::string("text could not be encoded: ") + error.what());
    }
}

} // namespace quorvel
