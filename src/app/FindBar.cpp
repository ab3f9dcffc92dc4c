/*
 * Finds the needle in a view and shows the matches. restart starts a new search whenever the
 * needle or the case box changes. A browser page searches itself; a plain memo is scanned in timed
 * slices on the UI thread; a log's whole record is scanned off the UI thread. Both memo paths hand
 * batches of line and column matches to receive. receive drops batches from an older generation,
 * keeps at most kMaxKeptMatches while counting all of them, and selects the first match. Next and
 * previous step through the kept matches, and highlight paints only those on the visible lines.
 */
#include "app/FindBar.h"

#include "app/PacketLogView.h"
#include "platform/BrowserControl.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quorvel {

const QString FindBar::FindPlaceholder = QStringLiteral("查找");
const QString FindBar::NextCaption = QStringLiteral("下一个");
const QString FindBar::PreviousCaption = QStringLiteral("上一个");
const QString FindBar::CaseCaption = QStringLiteral("区分大小写");
const QString FindBar::CloseCaption = QStringLiteral("关闭");
const QString FindBar::NoMatchText = QStringLiteral("无匹配");
const QString FindBar::SearchingText = QStringLiteral("查找中");

namespace {

// Matches highlighted at once: those on screen, never more than this.
constexpr int kMaxHighlights = 500;
// Matches kept for next and previous; the count goes on beyond them.
constexpr std::size_t kMaxKeptMatches = 4'000'000;
// A batch goes out when a match or the end of an event finds at least this many milliseconds
// passed since the last send, so a batch can also go out empty.
constexpr int kBatchMs = 50;
// The longest a memo's search holds the UI thread at a time.
constexpr int kSliceMs = 8;

// Every match of the needle in the text, as lines counted from firstLine.
template <typename Emit>
void scanText(const QString &text, const QString &needle, Qt::CaseSensitivity cs,
              std::uint64_t firstLine, const std::stop_token &stop, Emit onMatch)
{
    std::uint64_t line = firstLine;
    qsizetype lineStart = 0;
    qsizetype counted = 0; // text before this is counted into `line`
    qsizetype at = text.indexOf(needle, 0, cs);
    while (at >= 0 && !stop.stop_requested()) {
        // Only the newlines between the previous match and this one are counted, so the text is
        // walked once overall. Example: in "a\nxab" with needle "ab", the match is at 3 and the
        // newline at 1 lies before it, so the line is firstLine + 1 and the column is 3 - 2 = 1.
        for (qsizetype nl = text.indexOf(u'\n', counted); nl >= 0 && nl < at;
             nl = text.indexOf(u'\n', nl + 1)) {
            ++line;
            lineStart = nl + 1;
        }
        counted = at;
        onMatch(FindBar::Match{line, int(at - lineStart)});
        // The search resumes past the whole needle, so matches never overlap: "aaaa" with "aa"
        // gives columns 0 and 2. The max keeps an empty needle from finding the same place
        // forever.
        at = text.indexOf(needle, at + std::max<qsizetype>(1, needle.size()), cs);
    }
}

// The search of a whole traffic record, off the UI thread: matches go to the bar in batches,
// one at least every kBatchMs while there are any, the last batch as the result.
std::vector<FindBar::Match>
searchRecord(const OffThreadProgress<std::vector<FindBar::Match>> &progress,
             const std::shared_ptr<const TrafficRecord> &record, const QString &needle,
             Qt::CaseSensitivity cs)
{
    std::vector<FindBar::Match> batch;
    QElapsedTimer clock;
    clock.start();
    const auto send = [&] {
        // std::exchange hands the filled batch to the bar and leaves an empty one for the matches
        // that follow.
        progress.report(std::exchange(batch, {}));
        clock.restart();
    };
    const auto found = [&](const FindBar::Match &m) {
        batch.push_back(m);
        if (clock.elapsed() >= kBatchMs)
            send();
    };
    const std::stop_token &stop = progress.stopToken();
    const std::size_t events = record->eventCount();
    for (std::size_t i = 0; i < events && !stop.stop_requested(); ++i) {
        // Each event's lines are numbered from the record's first line for that event, so match
        // lines are lines of the whole record, not of the memo's window.
        scanText(record->eventText(i), needle, cs, record->firstLineOf(i), stop, found);
        if (clock.elapsed() >= kBatchMs)
            send();
    }
    // Whatever is left unsent becomes the search's result, which receive gets with done set.
    return batch;
}

} // namespace

FindBar::FindBar(QPlainTextEdit *memo, PacketLogView *log) : QFrame(memo), m_memo(memo), m_log(log)
{
    build(memo);
    // Scrolling changes which lines are on screen, and highlight paints only those lines.
    connect(memo->verticalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::highlight);
    // With a log, the memo holds only a window of the record, so highlight reruns whenever that
    // window moves; a plain memo instead restarts a running search when its text changes.
    if (m_log) {
        connect(m_log, &PacketLogView::windowChanged, this, &FindBar::highlight);
    } else {
        // Lines counted so far would be off once the text changed under a running search.
        connect(memo->document(), &QTextDocument::contentsChanged, this, [this] {
            if (m_searching)
                restart();
        });
    }
}

// A browser bar leaves m_memo null, which place and highlight check.
FindBar::FindBar(BrowserControl *browser) : QFrame(browser), m_browser(browser)
{
    build(browser);
}

FindBar::~FindBar()
{
    stopWorker();
}

void FindBar::build(QWidget *host)
{
    m_host = host;
    setObjectName(QStringLiteral("FindBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(FindPlaceholder);
    m_edit->setMinimumWidth(160);
    auto *previous = new QPushButton(PreviousCaption, this);
    auto *next = new QPushButton(NextCaption, this);
    m_case = new QCheckBox(CaseCaption, this);
    m_count = new QLabel(this);
    m_count->setMinimumWidth(80);
    auto *close = new QPushButton(CloseCaption, this);
    for (QWidget *w :
         std::initializer_list<QWidget *>{m_edit, previous, next, m_case, m_count, close})
        layout->addWidget(w);
    previous->setAutoDefault(false);
    next->setAutoDefault(false);
    close->setAutoDefault(false);
    connect(next, &QPushButton::clicked, this, &FindBar::findNext);
    connect(previous, &QPushButton::clicked, this, &FindBar::findPrevious);
    connect(close, &QPushButton::clicked, this, &FindBar::closeBar);
    connect(m_edit, &QLineEdit::textChanged, this, &FindBar::restart);
    connect(m_case, &QCheckBox::toggled, this, &FindBar::restart);
    // The filter on the edit handles Escape and Enter; the filter on the host repositions the bar
    // whenever the host is resized.
    m_edit->installEventFilter(this);
    host->installEventFilter(this);
    // The shortcut belongs to the host with WidgetWithChildrenShortcut, so Ctrl+F opens only the
    // bar of the view that holds focus.
    auto *shortcut = new QShortcut(QKeySequence::Find, host);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, &FindBar::open);
    hide();
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    // The event is not consumed, so the host still handles its own resize.
    if (watched == m_host && event->type() == QEvent::Resize)
        place();
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            closeBar();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift+Enter steps backward and plain Enter steps forward; either way the key stops
            // here.
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void FindBar::place()
{
    adjustSize();
    // The bar is no wider than the host and sits at its bottom right, left of a visible memo
    // scroll bar. Example: on a 600-wide host with a 17-wide scroll bar and a 400-wide bar, x is
    // 583 - 400 = 183; the max keeps x from going below 0.
    const int width = std::min(m_host->width(), sizeHint().width());
    int right = m_host->width();
    if (m_memo && m_memo->verticalScrollBar()->isVisible())
        right -= m_memo->verticalScrollBar()->width();
    setGeometry(std::max(0, right - width), m_host->height() - height(), width, height());
}

void FindBar::open()
{
    show();
    raise();
    place();
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

void FindBar::closeBar()
{
    stopWorker();
    hide();
    if (m_browser) {
        m_browser->findText(QString(), false, false, nullptr);
    } else {
        // Memo bars drop their kept matches and highlights and give focus back to the memo.
        m_matches.clear();
        m_matchTotal = 0;
        m_current = -1;
        m_memo->setExtraSelections({});
        m_memo->setFocus();
    }
}

void FindBar::stopWorker()
{
    // Its batches on their way are dropped with it; nothing waits for it to see the stop.
    m_search.cancel();
    m_searching = false;
}

void FindBar::restart()
{
    const QString needle = m_edit->text();
    const Qt::CaseSensitivity cs = m_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (m_browser) {
        // A new search, not the next match of the last one: the engine would otherwise keep
        // the old case rule for the same text.
        m_browser->findText(QString(), false, false, nullptr);
        m_browser->findText(needle, false, cs == Qt::CaseSensitive, [this](int active, int count) {
            m_browserActive = active;
            m_browserCount = count;
            updateCount();
            emit searchProgress();
        });
        return;
    }
    stopWorker();
    m_matches.clear();
    m_matchTotal = 0;
    m_current = -1;
    // The new generation makes receive ignore batches from earlier searches and makes
    // scheduleSlice skip their slices.
    ++m_generation;
    // m_matches is empty at this point, so this call clears the highlights at once.
    highlight();
    if (needle.isEmpty()) {
        updateCount();
        return;
    }
    // Set before updateCount so the label shows the searching text rather than the no-match text.
    m_searching = true;
    updateCount();
    if (!m_log) {
        // A memo's document may only be read on the UI thread, and copying a long one out of
        // it takes long enough to freeze the window: it is searched here, a slice of its
        // lines at a time, with the window's events handled between slices.
        m_nextLine = 0;
        m_sliceNeedle = needle;
        m_sliceCase = cs;
        scheduleSlice();
        return;
    }
    // Captured by both callbacks so receive can tell this search's batches from those of a later
    // one.
    const std::uint64_t generation = m_generation;
    // The record is shared with the search and safe to read from any thread.
    m_search = runOffThreadWithProgress<std::vector<Match>>(
        this, &searchRecord,
        [this, generation](std::vector<Match> batch) {
            receive(generation, std::move(batch), false);
        },
        [this, generation](std::vector<Match> batch) {
            receive(generation, std::move(batch), true);
        },
        std::shared_ptr<const TrafficRecord>(m_log->sharedRecord()), needle, cs);
}

void FindBar::scheduleSlice()
{
    const std::uint64_t generation = m_generation;
    // A zero timer lets the window handle pending events before the next slice. The check skips
    // the slice if a new search has begun or the search was stopped in the meantime.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation && m_searching)
            searchSlice();
    });
}

void FindBar::searchSlice()
{
    QTextDocument *document = m_memo->document();
    QElapsedTimer clock;
    clock.start();
    std::vector<Match> batch;
    const qsizetype step = std::max<qsizetype>(1, m_sliceNeedle.size());
    // Resumes at the block where the previous slice stopped; the first slice starts at block 0.
    QTextBlock block = document->findBlockByNumber(m_nextLine);
    // Time is checked before each block, so a slice ends just after the block that passes
    // kSliceMs; a single very long block can hold the thread longer.
    for (; block.isValid() && clock.elapsed() < kSliceMs; block = block.next()) {
        const QString text = block.text();
        for (qsizetype at = text.indexOf(m_sliceNeedle, 0, m_sliceCase); at >= 0;
             at = text.indexOf(m_sliceNeedle, at + step, m_sliceCase))
            batch.push_back(Match{std::uint64_t(block.blockNumber()), int(at)});
    }
    // Done only when the blocks ran out, not when time did.
    const bool done = !block.isValid();
    if (!done)
        m_nextLine = block.blockNumber();
    // Even an empty batch goes to receive, so a finished search updates the count and leaves the
    // searching state.
    receive(m_generation, std::move(batch), done);
    if (!done)
        scheduleSlice();
}

void FindBar::receive(std::uint64_t generation, std::vector<Match> batch, bool done)
{
    if (generation != m_generation)
        return;
    // true only for the first batch that brings matches, which selects and shows match 1; later
    // batches only repaint.
    const bool first = m_matches.empty() && !batch.empty();
    m_matchTotal += batch.size();
    // room is what is left under kMaxKeptMatches, and the min keeps the subtraction from wrapping.
    // Example: with 3,999,990 matches kept and a batch of 25, 10 more are kept, while m_matchTotal
    // still grows by 25.
    const std::size_t room = kMaxKeptMatches - std::min(kMaxKeptMatches, m_matches.size());
    m_matches.insert(m_matches.end(), batch.begin(),
                     batch.begin() + std::ptrdiff_t(std::min(room, batch.size())));
    if (done)
        m_searching = false;
    if (first) {
        m_current = 0;
        showCurrent();
    } else {
        highlight();
    }
    updateCount();
    emit searchProgress();
}

// A browser page counts and moves through its matches itself; the answer comes later.
void FindBar::findInBrowser(bool backward)
{
    m_browser->findText(m_edit->text(), backward, m_case->isChecked(),
                        [this](int active, int count) {
                            m_browserActive = active;
                            m_browserCount = count;
                            updateCount();
                            emit searchProgress();
                        });
}

void FindBar::findNext()
{
    if (m_browser) {
        findInBrowser(false);
        return;
    }
    if (m_matches.empty())
        return;
    // Steps through the kept matches only, wrapping around: with 5 kept, index 4 goes to 0.
    m_current = (m_current + 1) % int(m_matches.size());
    showCurrent();
    updateCount();
}

void FindBar::findPrevious()
{
    if (m_browser) {
        findInBrowser(true);
        return;
    }
    if (m_matches.empty())
        return;
    // From -1 or 0 this goes to the last kept match.
    m_current = m_current <= 0 ? int(m_matches.size()) - 1 : m_current - 1;
    showCurrent();
    updateCount();
}

void FindBar::showCurrent()
{
    if (m_current < 0 || std::size_t(m_current) >= m_matches.size())
        return;
    const Match &m = m_matches[std::size_t(m_current)];
    const int length = int(m_edit->text().size());
    if (m_log) {
        // Match lines are record lines, which the log view brings into its window itself.
        m_log->showLine(m.line, m.column, length);
    } else {
        // In a plain memo, match lines are block numbers.
        const QTextBlock block = m_memo->document()->findBlockByNumber(int(m.line));
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + m.column);
        cursor.setPosition(block.position() + m.column + length, QTextCursor::KeepAnchor);
        m_memo->setTextCursor(cursor);
        m_memo->ensureCursorVisible();
    }
    highlight();
}

void FindBar::highlight()
{
    // Browser bars have no memo to paint.
    if (!m_memo)
        return;
    QList<QTextEdit::ExtraSelection> selections;
    if (!m_matches.empty() && isVisible()) {
        // Match lines count from the start of the record and memo blocks from the start of the
        // window; the window start converts between them.
        const std::uint64_t offset = m_log ? m_log->windowStart() : 0;
        const QRect area = m_memo->viewport()->rect();
        // The blocks at the viewport's top-left and bottom-right corners bound the lines on
        // screen.
        const std::uint64_t firstLine =
            offset + std::uint64_t(m_memo->cursorForPosition(area.topLeft()).blockNumber());
        const std::uint64_t lastLine =
            offset + std::uint64_t(m_memo->cursorForPosition(area.bottomRight()).blockNumber());
        // lower_bound needs m_matches sorted by line, and it finds the first match at or after the
        // top visible line.
        auto it = std::lower_bound(m_matches.begin(), m_matches.end(), firstLine,
                                   [](const Match &m, std::uint64_t l) { return m.line < l; });
        const int length = int(m_edit->text().size());
        QTextCharFormat all;
        all.setBackground(QColor(255, 236, 139));
        QTextCharFormat current;
        current.setBackground(QColor(255, 150, 50));
        for (; it != m_matches.end() && it->line <= lastLine && selections.size() < kMaxHighlights;
             ++it) {
            const QTextBlock block = m_memo->document()->findBlockByNumber(int(it->line - offset));
            // A line beyond the memo's last block ends the loop.
            if (!block.isValid())
                break;
            QTextEdit::ExtraSelection s;
            s.cursor = QTextCursor(block);
            s.cursor.setPosition(block.position() + it->column);
            s.cursor.setPosition(block.position() + it->column + length, QTextCursor::KeepAnchor);
            // Compares addresses, so only the current match gets the darker colour.
            s.format =
                (m_current >= 0 && &*it == &m_matches[std::size_t(m_current)]) ? current : all;
            selections << s;
        }
    }
    m_memo->setExtraSelections(selections);
}

void FindBar::updateCount()
{
    QString text;
    if (m_browser) {
        if (!m_edit->text().isEmpty())
            text = m_browserCount == 0
                       ? NoMatchText
                       : QStringLiteral("%1/%2").arg(m_browserActive).arg(m_browserCount);
    } else if (!m_edit->text().isEmpty()) {
        // Example: match 3 of 120 found while the search is still running reads "3/120+"; the
        // total also counts matches beyond the kept ones.
        if (m_matches.empty())
            text = m_searching ? SearchingText : NoMatchText;
        else
            text = QStringLiteral("%1/%2%3")
                       .arg(m_current + 1)
                       .arg(m_matchTotal)
                       .arg(m_searching ? QStringLiteral("+") : QString());
    }
    m_count->setText(text);
}

// Each bar is created as a child of its view, and Qt deletes it with that view; only the log's bar
// is given the log.
void installFindBars(std::initializer_list<QPlainTextEdit *> memos, PacketLogView *log,
                     std::initializer_list<BrowserControl *> browsers)
{
    for (QPlainTextEdit *memo : memos)
        new FindBar(memo);
    new FindBar(log->memo(), log);
    for (BrowserControl *browser : browsers)
        new FindBar(browser);
}

} // namespace quorvel
