#include "app/BackgroundDecoder.h"

#include "common/CodePages.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <utility>

namespace quorvel {

namespace {

// Each insertion costs more as the memo grows, and more on a busy machine: the slice size
// follows the time the last one took, aiming at about 15 ms a step.
constexpr qsizetype kFirstSlice = 64 * 1024;
constexpr qsizetype kMinSlice = 4 * 1024;
constexpr qsizetype kMaxSlice = 512 * 1024;
constexpr qint64 kSliceBudgetMs = 15;

class SliceFill : public QObject
{
public:
    SliceFill(QPlainTextEdit *memo, QString text, std::function<void()> done)
        : QObject(memo), m_memo(memo), m_text(std::move(text)), m_done(std::move(done))
    {
        setObjectName(QStringLiteral("quorvelSliceFill"));
        // A zero timer rather than a posted call: posted calls run ahead of timers, so a chain
        // of them would keep the window's other timers waiting until the last slice.
        m_next.setSingleShot(true);
        m_next.setInterval(0);
        connect(&m_next, &QTimer::timeout, this, [this] { step(); });
        m_memo->clear();
        // Text removed from elsewhere (the user deleting it, the memo cleared) ends this fill
        // where it stands; whoever waits for the fill is told all the same, or a click that
        // waits for its page would never end.
        connect(m_memo->document(), &QTextDocument::contentsChange, this,
                [this](int, int removed, int) {
                    if (!m_inserting && removed > 0)
                        finish();
                });
        step();
    }

private:
    void finish()
    {
        if (m_ended)
            return;
        m_next.stop();
        m_ended = true;
        auto done = std::move(m_done);
        deleteLater();
        if (done)
            done();
    }

    void step()
    {
        if (m_ended)
            return; // ended while a step was on its way
        if (m_pos >= m_text.size()) {
            finish();
            return;
        }
        qsizetype end = std::min(m_text.size(), m_pos + m_slice);
        if (end < m_text.size() && m_text[end - 1].isHighSurrogate())
            ++end;
        QElapsedTimer clock;
        clock.start();
        m_inserting = true;
        QTextCursor cursor(m_memo->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringView(m_text).mid(m_pos, end - m_pos).toString());
        m_inserting = false;
        if (m_pos == 0)
            m_memo->moveCursor(QTextCursor::Start); // show the page's start, as a reader expects
        m_pos = end;
        const qint64 took = clock.elapsed();
        if (took > kSliceBudgetMs)
            m_slice = std::max(kMinSlice, m_slice / 2);
        else if (took < kSliceBudgetMs / 3)
            m_slice = std::min(kMaxSlice, m_slice * 2);
        m_next.start();
    }

    QPlainTextEdit *m_memo;
    QTimer m_next;
    QString m_text;
    std::function<void()> m_done;
    qsizetype m_pos = 0;
    qsizetype m_slice = kFirstSlice;
    bool m_inserting = false;
    bool m_ended = false;
};

} // namespace

void BackgroundDecoder::decode(const QByteArray &bytes, const QString &selection, Done done)
{
    m_job.cancel();
    m_job = runOffThread(
        this,
        [](const std::stop_token &, const QByteArray &input, const QString &codePages) {
            std::pair<QString, QString> textAndError;
            try {
                textAndError.first = textForMemo(decodeBySelection(input, codePages));
            } catch (const CodePageError &e) {
                textAndError.second = e.message();
            }
            return textAndError;
        },
        [done = std::move(done)](const std::pair<QString, QString> &textAndError) {
            done(textAndError.first, textAndError.second);
        },
        bytes, selection);
}

void fillMemoInSlices(QPlainTextEdit *memo, const QString &text, std::function<void()> done)
{
    for (QObject *old : memo->children())
        if (old->objectName() == u"quorvelSliceFill")
            delete old;
    new SliceFill(memo, text, std::move(done));
}

} // namespace quorvel
