#include "tools/SourceFileOpener.h"

#include "common/CodePages.h"
#include "tools/SourceTransfers.h"

#include <QFile>
#include <QFileInfo>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QThread>

#include <memory>
#include <utility>

namespace quorvel {

namespace {

// "Cannot open file "%1". %2": the file's full name and the system's reason.
const char kCannotOpenFileMessage[] = "Cannot open file \"%1\". %2";
const char kCannotReadFileMessage[] = "Cannot read file \"%1\". %2";

struct OpenResult
{
    QString path;
    QTextDocument *document = nullptr; // until the receiver takes it
    QString error;
    // The last owner may be the worker thread; the document belongs to the opener's thread,
    // where it goes at once (a later event-loop turn may never come) and from elsewhere by
    // that thread's event loop.
    ~OpenResult()
    {
        if (!document)
            return;
        if (document->thread() == QThread::currentThread())
            delete document;
        else
            document->deleteLater();
    }
};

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

SourceFileOpener::SourceFileOpener(QObject *parent) : QObject(parent) {}

SourceFileOpener::~SourceFileOpener() = default;

void SourceFileOpener::open(const QString &path, const QString &selection)
{
    const quint64 serial = ++m_serial;
    ++m_running;
    auto result = std::make_shared<OpenResult>();
    result->path = QFileInfo(path).absoluteFilePath();
    QThread *home = thread();
    const QFont font = m_font;
    const QTextOption option = m_option;
    // The worker touches only its own copies; the result is handed over when the thread has
    // finished, on this object's thread. Should this object go first, the connection goes with
    // it and the thread still ends and deletes itself (and the unclaimed document) by the
    // deleteLater below.
    QThread *worker = QThread::create([result, selection, home, font, option] {
        try {
            const QString text = readSourceFileText(result->path, selection);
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
            document->moveToThread(home);
            result->document = document.release();
        } catch (const std::exception &e) {
            result->error = QString::fromUtf8(e.what());
        } catch (...) {
            result->error = QStringLiteral("Unknown error");
        }
    });
    connect(worker, &QThread::finished, this, [this, result, serial, worker] {
        // The thread is done with its work: it goes now, not on a later turn of the event loop
        // that may never come (at exit, or when the caller stops waiting here).
        worker->wait();
        delete worker;
        --m_running;
        if (serial != m_serial)
            return;
        if (result->document)
            emit opened(result->path, std::exchange(result->document, nullptr));
        else
            emit failed(result->path, result->error);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

} // namespace quorvel
