#include "app/PacketLogView.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>

namespace quorvel {

PacketLogView::PacketLogView(QPlainTextEdit *memo, QObject *parent)
    : QObject(parent), m_memo(memo), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &PacketLogView::refresh);
    // Only the user's scrolling (the wheel, the bar, page up and down) moves the window: the
    // memo also moves its bar while it lays itself out, to the top after a new text among
    // others, and taking that for the user left the log no longer following its end.
    connect(m_memo->verticalScrollBar(), &QScrollBar::actionTriggered, this,
            &PacketLogView::scrolled);
}

void PacketLogView::changed()
{
    if (m_pending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_timer->isActive())
                m_timer->start();
        },
        Qt::QueuedConnection);
}

void PacketLogView::clear()
{
    m_record->clear();
    m_generation = m_record->generation();
    m_pending = false;
    m_loading = true;
    m_memo->clear();
    m_loading = false;
    m_first = 0;
    m_shown = 0;
    m_following = true;
    emit windowChanged();
}

void PacketLogView::refresh()
{
    m_pending = false;
    if (m_record->generation() != m_generation) {
        // Emptied while a refresh was on its way, or its oldest events dropped: the lines
        // shown are no longer where they were, so the window goes back to the end.
        m_generation = m_record->generation();
        m_first = m_shown = 0;
        m_following = true;
    }
    const std::uint64_t total = m_record->lineCount();
    const std::uint64_t end = m_first + m_shown;
    if (!m_following || total <= end)
        return;
    if (total - end > std::uint64_t(kCatchUpLines) || m_shown == 0) {
        // Far behind: show the last lines at once rather than everything on the way.
        load(total > std::uint64_t(kCatchUpLines) ? total - kCatchUpLines : 0, kCatchUpLines);
        // Lines that came while the window was read are the next refresh's: the memo still
        // follows the end (load alone took them for the user having stayed behind).
        m_following = true;
        m_loading = true;
        m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
        m_loading = false;
    } else {
        m_loading = true;
        m_memo->appendPlainText(m_record->lines(end, total - end));
        m_shown = total - m_first;
        const int excess = m_memo->blockCount() - kWindowLines;
        if (excess > 0) {
            // The oldest lines leave the memo; they stay in the record.
            QTextCursor cursor(m_memo->document());
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
            m_first += std::uint64_t(excess);
            m_shown -= std::uint64_t(excess);
        }
        m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
        m_loading = false;
    }
    emit windowChanged();
}

void PacketLogView::load(std::uint64_t first, std::uint64_t lines)
{
    const std::uint64_t total = m_record->lineCount();
    first = std::min(first, total);
    const std::uint64_t count = std::min<std::uint64_t>(lines, total - first);
    m_loading = true;
    m_memo->setPlainText(m_record->lines(first, count));
    m_first = first;
    m_shown = count;
    m_following = first + count >= total;
    if (m_following)
        m_memo->verticalScrollBar()->setValue(m_memo->verticalScrollBar()->maximum());
    m_loading = false;
}

void PacketLogView::showLine(std::uint64_t line, int column, int length)
{
    if (line < m_first || line >= m_first + m_shown) {
        const std::uint64_t half = kWindowLines / 2;
        load(line > half ? line - half : 0);
        emit windowChanged();
    }
    const QTextBlock block = m_memo->document()->findBlockByNumber(int(line - m_first));
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + column);
    cursor.setPosition(block.position() + column + length, QTextCursor::KeepAnchor);
    m_loading = true;
    m_memo->setTextCursor(cursor);
    m_memo->ensureCursorVisible();
    m_loading = false;
    m_following = m_first + m_shown >= m_record->lineCount() &&
                  m_memo->verticalScrollBar()->value() == m_memo->verticalScrollBar()->maximum();
}

// The bar has not moved yet when the user's action is reported; and a new text set from inside
// the memo's own handling of it left the memo painting removed lines, which crashed under load.
// So the window moves on the next turn of the event loop, as the bar then stands.
void PacketLogView::scrolled()
{
    if (m_loading || m_scrollPending)
        return;
    m_scrollPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_scrollPending = false;
            if (!m_loading)
                onScroll(m_memo->verticalScrollBar()->value());
        },
        Qt::QueuedConnection);
}

void PacketLogView::onScroll(int value)
{
    QScrollBar *bar = m_memo->verticalScrollBar();
    const std::uint64_t total = m_record->lineCount();
    if (value == bar->minimum() && m_first > 0) {
        // At the window's top with earlier lines in the record: move the window up, keeping
        // the line at the top where it is.
        const std::uint64_t top = m_first;
        const std::uint64_t half = kWindowLines / 2;
        load(top > half ? top - half : 0);
        const QTextBlock block = m_memo->document()->findBlockByNumber(int(top - m_first));
        m_loading = true;
        m_memo->setTextCursor(QTextCursor(block));
        bar->setValue(block.firstLineNumber());
        m_loading = false;
        m_following = false;
        emit windowChanged();
    } else if (value == bar->maximum() && m_first + m_shown < total) {
        // Following the end, the lines still to come are the refresh's to show.
        if (m_following)
            return;
        const QTextBlock top = m_memo->cursorForPosition(QPoint(0, 0)).block();
        const std::uint64_t topLine = m_first + std::uint64_t(top.blockNumber());
        const std::uint64_t half = kWindowLines / 2;
        load(topLine > half ? topLine - half : 0);
        const QTextBlock block = m_memo->document()->findBlockByNumber(int(topLine - m_first));
        m_loading = true;
        bar->setValue(block.firstLineNumber());
        m_loading = false;
        emit windowChanged();
    } else {
        m_following = value == bar->maximum() && m_first + m_shown >= total;
    }
}

} // namespace quorvel
