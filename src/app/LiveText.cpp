#include "app/LiveText.h"

#include "common/CodePages.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace quorvel {

namespace {

// About 64 K characters a slice: measured to keep one insertion into a memo holding ten
// megabytes well under 50 ms.
constexpr qsizetype kSliceSize = 64 * 1024;

class SliceFill : public QObject
{
public:
    SliceFill(QPlainTextEdit *memo, QString text, std::function<void()> done)
        : QObject(memo), m_memo(memo), m_text(std::move(text)), m_done(std::move(done))
    {
        setObjectName(QStringLiteral("quorvelSliceFill"));
        m_memo->clear();
        // Clearing the memo (or a new fill) from elsewhere ends this fill.
        connect(m_memo->document(), &QTextDocument::contentsChange, this,
                [this](int, int removed, int) {
                    if (!m_inserting && removed > 0)
                        deleteLater();
                });
        step();
    }

private:
    void step()
    {
        if (m_pos >= m_text.size()) {
            auto done = std::move(m_done);
            deleteLater();
            if (done)
                done();
            return;
        }
        qsizetype end = std::min(m_text.size(), m_pos + kSliceSize);
        if (end < m_text.size() && m_text[end - 1].isHighSurrogate())
            ++end;
        m_inserting = true;
        QTextCursor cursor(m_memo->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringView(m_text).mid(m_pos, end - m_pos).toString());
        m_inserting = false;
        if (m_pos == 0)
            m_memo->moveCursor(QTextCursor::Start); // show the page's start, as a reader expects
        m_pos = end;
        QTimer::singleShot(0, this, [this] { step(); });
    }

    QPlainTextEdit *m_memo;
    QString m_text;
    std::function<void()> m_done;
    qsizetype m_pos = 0;
    bool m_inserting = false;
};

} // namespace

BackgroundDecoder::~BackgroundDecoder()
{
    if (m_thread.joinable())
        m_thread.join();
}

void BackgroundDecoder::decode(const QByteArray &bytes, const QString &selection, Done done)
{
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this, bytes, selection, done = std::move(done)] {
        QString text, error;
        try {
            text = MemoText(DecodeBySelection(bytes, selection));
        } catch (const CodePageError &e) {
            error = e.message();
        }
        // Queued to this object's thread; dropped when the object goes first.
        QMetaObject::invokeMethod(
            this,
            [this, text = std::move(text), error = std::move(error), done] {
                if (m_thread.joinable())
                    m_thread.join();
                done(text, error);
            },
            Qt::QueuedConnection);
    });
}

void FillMemoInSlices(QPlainTextEdit *memo, const QString &text, std::function<void()> done)
{
    for (QObject *old : memo->children())
        if (old->objectName() == u"quorvelSliceFill")
            delete old;
    new SliceFill(memo, text, std::move(done));
}

} // namespace quorvel
