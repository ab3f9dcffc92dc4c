// The document source of a browser control and code mode's write-back into it: the source
// view's transfers that go through the engine's live document.
#pragma once

#include <QString>

#include <stdexcept>

namespace quorvel {

class BrowserControl;

// The source of the whole document the control shows: its root element as the engine
// serializes the current document (script changes included, no document type line, no
// comments outside the root), with CR LF line breaks. Empty when it holds no HTML document.
QString RootOuterHtml(BrowserControl &control);

// Raised when the browser's document refuses the written-back markup.
class DocumentError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Code mode's write-back: clears the control's document and makes the markup its body's inner
// HTML (the whole markup, html and head tags included; the engine fits it into the body). Throws
// DocumentError with the engine's message when the document refuses it or does not answer.
void writeBackCodeView(BrowserControl &control, const QString &markup);

} // namespace quorvel
