// Text rules of the source page and of code mode: the base element that makes a fetched page's
// relative addresses resolve once its text is thrown into the browser, and the page that shows a
// document's markup as editable text.
#pragma once

#include <QString>

#include <optional>

namespace quorvel {

// The text as a list of its lines gives it back: a line break of any kind (CR LF, a lone LF or a
// lone CR) ends a line, and every line, the last one too, ends with CR LF. Empty text stays empty.
// This is how an opened file reaches the source view.
QString stringListText(const QString &text);

// `text` with `<base href="sourceAddress" />` inserted on its own line right before the first
// "<head" (any case, so "<HEAD" and the start of "<header" match too), or at the very start of
// the text, with no line break, when there is no "<head". Nothing to change (an empty address, or
// the exact element already in the text) gives no value.
std::optional<QString> insertBaseHref(const QString &text, const QString &sourceAddress);

// The code view page around a document's source: every "<" becomes "&lt;" and every line break
// becomes "<br />", so the markup shows as text with one source line a displayed line; ">", "&"
// and character references stay as they are.
QString CodeViewPage(const QString &documentSource);

} // namespace quorvel
