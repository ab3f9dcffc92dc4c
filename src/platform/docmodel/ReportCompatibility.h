// What report pages rely on that this engine lacks, given to them by a script of Quorvel's own.
#pragma once

namespace quorvel {

class BrowserControl;

// Makes every page the control shows from now on run the report compatibility script in the
// page's own world, before the page's scripts: a frame element gets a `document`. Doing it
// twice changes nothing.
void ensureReportCompatibility(BrowserControl &report);

} // namespace quorvel
