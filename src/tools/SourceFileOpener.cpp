#include "tools/SourceFileOpener.h"

#include "common/CodePages.h"
#include "common/OffThread.h"
#include "tools/SourceTransfers.h"

#include <QFile>
#include <QFileInfo>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>

#include <memory>
#include <utility>

namespace quorvel {

namespace {

// "Cannot open file "%1". %2": the file's full name and the system's reason.
const char kCannotOpenFileMessage[] = "Cannot open file \"%1\". %2";
const char kCannotReadFileMessage[] = "Cannot read file \"%1\". %2";

// What the worker hands over. The document belongs to no thread until the opener takes it
// into its own; one never taken (the opener gone, or a newer file asked for) goes with the
// result, on whichever thread lets go of it last.
struct OpenResult
{
    OpenResult() = default;
    OpenResult(const OpenResult &) = delete;
    OpenResult &operator=(const OpenResult &) = delete;
    ~OpenResult() { delete document; }

    QTextDocument *document = nullptr; // until the receiver takes it
    QString error;
};

// On the worker: the file's text, and the plain-text document that shows it.
std::shared_ptr<OpenResult> readSourceDocument(const std::stop_token &, const QString &path,
                                               const QString &selection, const QFont &font,
                                               const QTextOption &option)
{
    auto result = std::make_shared<OpenResult>();
    try {
        const QString text = readSourceFileText(path, selection);
        // No layout exists while the text goes in, so no font engine is asked in here; the
        // plain-text layout only counts blocks until the memo shows them.
        auto document = std::make_unique<QTextDocument>();
        document->setDefaultFont(font);
        document->setDefaultTextOption(option);
        document->setUndoRedoEnabled(false);
        document->setPlainText(text);
        document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
        document->setUndoRedoEnabled(true);
        document->setModified(false);
        // Given up by this thread, so that the opener's thread may take it.
        document->moveToThread(nullptr);
        result->document = document.release();
    } catch (const std::exception &e) {
        result->error = QString::fromUtf8(e.what());
    } catch (...) {
        result->error = QStringLiteral("Unknown error");
    }
    return result;
}

} // namespace

QString sourceTextFromFileBytes(const QByteArray &bytes, const QString &selection)
{
    QString decoded;
    if (selection == kAutomaticCodePageValue) {
        decoded = decodeBySelection(bytes, selection);
    } else {
        // A file opened in a chosen Unicode encoding loses its own mark, as it would in any
        // editor.
        const qsizetype mark = byteOrderMarkLength(bytes, codePageNumberOf(selection));
        decoded = decodeBySelection(mark ? bytes.mid(mark) : bytes, selection);
    }
    return textForMemo(stringListText(decoded));
}

QString readSourceFileText(const QString &path, const QString &selection)
{
    QFile file(path);
    const QString fullName = QFileInfo(path).absoluteFilePath();
    if (!file.open(QIODevice::ReadOnly))
        throw SourceFileError(QString::fromLatin1(kCannotOpenFileMessage)
                                  .arg(fullName, file.errorString())
                                  .toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SourceFileError(QString::fromLatin1(kCannotReadFileMessage)
                                  .arg(fullName, file.errorString())
                                  .toStdString());
    return sourceTextFromFileBytes(bytes, selection);
}

void SourceFileOpener::open(const QString &path, const QString &selection)
{
    // Only the newest file is reported: one still being read is dropped.
    m_job.cancel();
    const QString fullName = QFileInfo(path).absoluteFilePath();
    m_job = runOffThread(
        this, &readSourceDocument,
        [this, fullName](const std::shared_ptr<OpenResult> &result) {
            if (result->document) {
                result->document->moveToThread(thread());
                emit opened(fullName, std::exchange(result->document, nullptr));
            } else {
                emit failed(fullName, result->error);
            }
        },
        fullName, selection, m_font, m_option);
}

} // namespace quorvel
