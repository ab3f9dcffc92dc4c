// The scripts Quorvel puts into pages (the document model's snapshot, the document events, the
// POST launcher, the report compatibility shim, code mode's write-back), compiled into the
// program from src/platform/scripts.
#pragma once

#include <QString>

namespace quorvel {

// The text of the injected script `fileName` ("snapshot.js"). Read once, then kept. Throws
// BrowserError naming the script when the program was built without it: a page silently
// missing its script would look like a page that does not answer.
QString injectedScript(const QString &fileName);

} // namespace quorvel
