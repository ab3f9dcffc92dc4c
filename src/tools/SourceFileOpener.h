// A local file read into source-view text by the code-page selection, off the UI thread
// (runOffThread) so that big files do not stall the window.
#pragma once

#include "common/OffThread.h"

#include <QByteArray>
#include <QFont>
#include <QObject>
#include <QString>
#include <QTextOption>

#include <stdexcept>

class QTextDocument;

namespace quorvel {

// A file that could not be read; the message names the file and the system's reason.
class SourceFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Bytes of a file as the source view shows them. With the automatic selection a UTF-16 LE/BE
// or UTF-8 byte-order mark picks the encoding, else the system ANSI code page applies; any
// other selection is a code-page number, and a leading mark of that very encoding is dropped.
// Every line ends in a line break ("\n"), the last one included; an empty file gives "".
// Throws CodePageError for a selection that is not a number or names an unknown code page.
QString sourceTextFromFileBytes(const QByteArray &bytes, const QString &selection);

// The same for a file on disk; throws SourceFileError when it cannot be opened or read.
QString readSourceFileText(const QString &path, const QString &selection);

// Reads files for the source view off the UI thread and reports on the thread that owns it.
// The worker also builds the plain-text document, because filling a memo with tens of
// megabytes takes seconds that the window would otherwise stand still. Only the newest request
// is reported: opening a second file while the first is still being read drops the first.
class SourceFileOpener : public QObject
{
    Q_OBJECT
public:
    explicit SourceFileOpener(QObject *parent = nullptr) : QObject(parent) {}

    // Font and text option the documents are built with: the memo's own, so that taking the
    // document does not make the memo lay out every line once more.
    void setDocumentStyle(const QFont &font, const QTextOption &option)
    {
        m_font = font;
        m_option = option;
    }
    void open(const QString &path, const QString &selection);
    bool isBusy() const { return m_job.running(); }

signals:
    // path is the file's full name. The document has a plain-text layout, lives in this
    // object's thread and has no parent: the receiver takes it (QPlainTextEdit::setDocument).
    void opened(const QString &path, QTextDocument *document);
    void failed(const QString &path, const QString &message);

private:
    QFont m_font;
    QTextOption m_option;
    OffThreadJob m_job;
};

} // namespace quorvel
