// Writing a document's cookie while the engine waits on a navigation event. Scripts cannot be
// run in a page from inside such an event (the engine answers them only after the event has
// returned), so the cookie goes straight into the engine's cookie store for the document's
// address, as `document.cookie = text` in that document would put it there. The store keeps
// the order of its calls, so the navigation's request already carries the cookie.
#pragma once

#include <QString>
#include <QUrl>

namespace quorvel {

// Returns false, writing nothing, when the address is no http or https address or the text
// names no cookie a document could write.
bool writeCookieAt(const QString &text, const QUrl &documentAddress);

} // namespace quorvel
