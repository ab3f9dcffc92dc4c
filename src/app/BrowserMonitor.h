// Browser mode's watch over EmbeddedWB1: the navigation decisions (jumps, frames, scripts,
// cookies, popups), the status page, the POST grid's record and the resource sniffer with its
// reports. The window hands it the check boxes' values at each event and shows the cookie it
// reports; the decisions themselves are monitor/NavigationEvents'.
#pragma once

#include "monitor/CapturedPosts.h"
#include "monitor/NavigationEvents.h"

#include <QObject>
#include <QString>

#include <functional>

class QPlainTextEdit;
class QWidget;

namespace quorvel {

class BrowserControl;
class ResourceList;
class StringGrid;
struct BeforeNavigateEvent;
struct DocumentCompleteEvent;
struct NewWindowEvent;

class BrowserMonitor : public QObject
{
    Q_OBJECT
public:
    struct Views
    {
        BrowserControl *page = nullptr;      // the watched browser
        BrowserControl *status = nullptr;    // the status page
        BrowserControl *report = nullptr;    // the resource report
        QPlainTextEdit *resources = nullptr; // the resource list
        StringGrid *posts = nullptr;         // the POST grid
        QWidget *dialogParent = nullptr;     // the popup's box
    };
    BrowserMonitor(const Views &views, QObject *parent);
    ~BrowserMonitor() override;

    // The window's check boxes and boxes as a navigation reads them, asked at each event.
    std::function<NavigationChecks()> readChecks;

    // The resource list notes requests only while the browser, not the source page, is shown.
    void setNotingRequests(bool on) { m_notingRequests = on; }

    // Before a page's navigation: the log, grid and resource list of the previous page go.
    void startNavigation();

    void beforeNavigate(BeforeNavigateEvent &event);
    void documentComplete(const DocumentCompleteEvent &event);
    void newWindow(NewWindowEvent &event);

    // The POST grid: its heading row and one empty row, and no capture behind them.
    void resetPosts();
    void addPost(const QString &url, const QString &data);
    const CapturedPosts &posts() const { return m_posts; }

    // The resource list's record: the memo's lines, followed through every edit; the reports
    // read it rather than the memo's text.
    ResourceList *resources();
    // The report of one kind of resource ("图片", a list of extensions...) over the list, with
    // the page's address (or the source's, for a page loaded from text) as its base.
    void showResourceReport(const QString &kind, const QString &sourceAddress);
    void hideResourceReport();

    // Every http and https request of every browser control reaches the sniffer before it is
    // sent; start at start-up, stop at shut-down.
    void startSniffer();
    void stopSniffer();

signals:
    // The page's cookie after its document completed, for the cookie box.
    void documentCookie(const QString &cookie);

private:
    void showStatusPage();

    Views m_views;
    CapturedPosts m_posts;
    ResourceList *m_resources = nullptr;
    QMetaObject::Connection m_sniffer;
    bool m_notingRequests = false;
};

} // namespace quorvel
