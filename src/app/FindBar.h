// The find bar of the text views and the browser pages: Ctrl+F opens it at the bottom of the
// view, with next, previous, match case, the count of matches, and every match highlighted.
// A long text never freezes the window: a memo is searched a slice of lines at a time between
// the window's events; in MemoPacket the search covers the whole traffic record, not only the
// lines the memo holds, off the UI thread (runOffThreadWithProgress).
#pragma once

#include "common/OffThread.h"

#include <QFrame>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvel {

class BrowserControl;
class PacketLogView;

class FindBar : public QFrame
{
    Q_OBJECT
public:
    static const QString FindPlaceholder;
    static const QString NextCaption;
    static const QString PreviousCaption;
    static const QString CaseCaption;
    static const QString CloseCaption;
    static const QString NoMatchText;
    static const QString SearchingText;

    // A bar for a text view; with a log view it searches the log's record.
    FindBar(QPlainTextEdit *memo, PacketLogView *log = nullptr);
    explicit FindBar(BrowserControl *browser);
    ~FindBar() override;

    void open();
    void closeBar();
    void findNext();
    void findPrevious();

    QLineEdit *edit() const { return m_edit; }
    QCheckBox *caseBox() const { return m_case; }
    QLabel *countLabel() const { return m_count; }
    // Text views: matches found so far, and whether the search is still running.
    std::size_t matchCount() const { return m_matchTotal; }
    bool searching() const { return m_searching; }
    int currentMatch() const { return m_current; }

    struct Match
    {
        std::uint64_t line;
        int column;
    };

signals:
    // Matches arrived, or the search ended.
    void searchProgress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build(QWidget *host);
    void place();
    void restart();
    void stopWorker();
    void receive(std::uint64_t generation, std::vector<Match> batch, bool done);
    void scheduleSlice();
    void searchSlice();
    void showCurrent();
    void findInBrowser(bool backward);
    void highlight();
    void updateCount();

    QPlainTextEdit *m_memo = nullptr;
    PacketLogView *m_log = nullptr;
    BrowserControl *m_browser = nullptr;
    QWidget *m_host = nullptr;
    QLineEdit *m_edit = nullptr;
    QCheckBox *m_case = nullptr;
    QLabel *m_count = nullptr;

    // The first matches, for next and previous; the count goes on beyond them.
    std::vector<Match> m_matches;
    std::size_t m_matchTotal = 0;
    int m_current = -1;
    bool m_searching = false;
    std::uint64_t m_generation = 0;
    OffThreadJob m_search; // the search of a log's record
    // A memo's search: the next line to search, the needle and its case rule.
    int m_nextLine = 0;
    QString m_sliceNeedle;
    Qt::CaseSensitivity m_sliceCase = Qt::CaseInsensitive;
    int m_browserActive = 0;
    int m_browserCount = 0;
};

// Ctrl+F find bars on the window's text views, its traffic log and its browser pages.
void installFindBars(std::initializer_list<QPlainTextEdit *> memos, PacketLogView *log,
                     std::initializer_list<BrowserControl *> browsers);

} // namespace quorvel
