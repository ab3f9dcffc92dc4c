// MemoPacket over the traffic record: the memo holds a window of the log's lines, never more
// than kWindowLines of them, and follows the end of the log while it is scrolled to the bottom.
// Scrolling to either edge of the window moves the window through the record, so every line
// stays reachable while memory stays bounded. The proxy's worker threads only add to the
// record and call changed(); the memo is updated on the UI thread, at most every kRefreshMs.
#pragma once

#include "monitor/TrafficRecord.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>

class QPlainTextEdit;
class QTimer;

namespace quorvel {

class PacketLogView : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWindowLines = 4000;
    // A refresh further behind than this shows only the log's last lines of this many, which
    // later refreshes grow back to a whole window: under a saturating load every refresh is
    // that far behind, and setting a whole window each time held the UI thread 23 ms (p99).
    static constexpr int kCatchUpLines = 1000;
    static constexpr int kRefreshMs = 40;

    PacketLogView(QPlainTextEdit *memo, QObject *parent);

    TrafficRecord &record() { return *m_record; }
    // For a worker that reads the record (a save, a find): it keeps the record alive however
    // long it runs, also when the window and this view are gone first.
    std::shared_ptr<TrafficRecord> sharedRecord() const { return m_record; }
    // The memo it shows the record in.
    QPlainTextEdit *memo() const { return m_memo; }

    // Any thread: the record has grown.
    void changed();
    // Empties the record and the memo (UI thread).
    void clear();

    // The record line shown in the memo's first line, and how many the memo holds.
    std::uint64_t windowStart() const { return m_first; }
    // Shows the window that holds the record line, with that line selected from column to
    // column + length (UI thread).
    void showLine(std::uint64_t line, int column = 0, int length = 0);
    // Whether the memo follows the end of the log.
    bool following() const { return m_following; }

signals:
    // The memo's window moved or grew (for the find bar's highlights).
    void windowChanged();

private:
    void refresh();
    void load(std::uint64_t first, std::uint64_t lines = kWindowLines);
    void scrolled();
    void onScroll(int value);

    QPlainTextEdit *m_memo;
    std::shared_ptr<TrafficRecord> m_record = std::make_shared<TrafficRecord>();
    QTimer *m_timer;
    std::atomic<bool> m_pending{false};
    std::uint64_t m_first = 0; // record line of the memo's first line
    std::uint64_t m_shown = 0; // record lines the memo holds
    std::uint64_t m_generation = 0;
    bool m_following = true;
    bool m_loading = false;
    bool m_scrollPending = false;
};

} // namespace quorvel
