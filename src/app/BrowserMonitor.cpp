#include "app/BrowserMonitor.h"

#include "app/InputBox.h"
#include "app/StringGrid.h"
#include "common/UnitFunctions.h"
#include "monitor/Monitor.h"
#include "platform/BrowserControl.h"

#include <QDateTime>
#include <QPlainTextEdit>

namespace quorvel {

namespace {
const QString kPopupCaption = QStringLiteral("提示");
const QString kPopupPrompt = QStringLiteral("阻止了一个弹出窗口");
const QString kPostsAddressHeading = QStringLiteral("POST地址");
const QString kPostsDataHeading = QStringLiteral("POST DATA");
// The status lines and the resource reports carry addresses and titles of the page, and have no
// script of their own.
const QString kNoScripts = QStringLiteral("script-src 'none'");
} // namespace

BrowserMonitor::BrowserMonitor(const Views &views, QObject *parent)
    : QObject(parent), m_views(views)
{
}

BrowserMonitor::~BrowserMonitor()
{
    stopSniffer();
}

void BrowserMonitor::showStatusPage()
{
    m_views.status->LoadHtmlText(statusPage(), kNoScripts);
}

void BrowserMonitor::startNavigation()
{
    m_views.resources->clear();
    resetPosts();
}

void BrowserMonitor::beforeNavigate(BeforeNavigateEvent &event)
{
    BrowserControl *page = m_views.page;
    const NavigationChecks checks = readChecks ? readChecks() : NavigationChecks();
    const BeforeNavigatePlan plan = planBeforeNavigate(checks, page->DownloadOptions(), event.url,
                                                       event.isTopLevel, event.postData);

    page->setDownloadOptions(plan.downloadOptions);
    if (plan.startsPage) {
        programReportText() = QString::fromUtf16(kStatusLoading);
        showStatusPage();
    }
    // Written into the document being left, so that the engine's store has them before the
    // navigation's request goes out.
    if (!plan.cookies.isEmpty() && page->hasHtmlDocument()) {
        for (const QString &cookie : plan.cookies)
            page->writeDocumentCookie(cookie);
    }
    if (plan.capture)
        addPost(plan.captureUrl, plan.captureBody);
    if (plan.cancel) {
        programReportText() += plan.blockedStatus;
        showStatusPage();
        event.cancel = true;
    }
}

void BrowserMonitor::documentComplete(const DocumentCompleteEvent &event)
{
    if (!completesPage(event.url, event.isTopLevel))
        return;
    programReportText() += QString::fromUtf16(kStatusComplete);
    showStatusPage();
    if (m_views.page->hasHtmlDocument())
        emit documentCookie(m_views.page->documentCookie());
}

void BrowserMonitor::newWindow(NewWindowEvent &event)
{
    event.cancel = true;
    // Shown so the user can read or copy the address; the answer is not used.
    inputBox(m_views.dialogParent, kPopupCaption, kPopupPrompt, event.url);
}

void BrowserMonitor::resetPosts()
{
    StringGrid *grid = m_views.posts;
    m_posts.clear();
    grid->resizeRows(2);
    grid->setCellText(1, 0, kPostsAddressHeading);
    grid->setCellText(2, 0, kPostsDataHeading);
    for (int column = 0; column < grid->columnCount(); ++column)
        grid->setCellText(column, 1, QString());
    grid->setCellText(0, 1, QStringLiteral("1"));
}

void BrowserMonitor::addPost(const QString &url, const QString &data)
{
    StringGrid *grid = m_views.posts;
    const std::size_t number =
        m_posts.add({url, data, double(QDateTime::currentMSecsSinceEpoch())});
    const CapturedPost &post = m_posts.at(number - 1);
    const int n = grid->rowCount();
    grid->setCellText(1, n - 1, post.url);
    grid->setCellText(2, n - 1, post.data);
    grid->resizeRows(n + 1);
    grid->setCellText(0, n, QString::number(n));
}

ResourceList *BrowserMonitor::resources()
{
    if (!m_resources)
        m_resources = new ResourceList(m_views.resources->document(), m_views.resources);
    return m_resources;
}

void BrowserMonitor::showResourceReport(const QString &kind, const QString &sourceAddress)
{
    const QString page = ReportResources(
        resources()->lines(), kind, resourceReportBase(m_views.page->LocationURL(), sourceAddress));
    m_views.report->Visible(true);
    m_views.report->LoadHtmlText(page, kNoScripts);
}

void BrowserMonitor::hideResourceReport()
{
    m_views.report->Visible(false);
}

// The observer reports on the UI thread; this object as the connection's context ends the
// noting when it goes.
void BrowserMonitor::startSniffer()
{
    resources();
    if (m_sniffer)
        return;
    m_sniffer = connect(RequestObserver::instance(), &RequestObserver::requestSeen, this,
                        [this](const RequestSeenEvent &event) {
                            if (m_notingRequests)
                                m_resources->noteRequested(event.url);
                        });
}

void BrowserMonitor::stopSniffer()
{
    disconnect(m_sniffer);
    m_sniffer = {};
}

} // namespace quorvel
