#include "platform/BrowserControl.h"
#include "tools/SourceView.h"

namespace quorvel {

QString RootOuterHtml(BrowserControl &control)
{
    // The engine keeps only LF in parsed markup; the source view and the code view both work
    // in CR LF lines.
    return WithCrLfLineBreaks(control.rootOuterHtml());
}

} // namespace quorvel
