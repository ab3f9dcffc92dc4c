#include "platform/NavigationTracker.h"

namespace quorvel {

namespace {

const QString kAboutBlank = QStringLiteral("about:blank");
constexpr int kMaxTextRetries = 3;

// The address as it goes on the wire: percent-encoded, as the server and the sniffer see it.
QString wireAddress(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
}

bool sameAddress(const QUrl &a, const QUrl &b)
{
    return a.adjusted(QUrl::StripTrailingSlash) == b.adjusted(QUrl::StripTrailingSlash);
}

} // namespace

NavigationTracker::NavigationTracker(std::function<bool(const QUrl &)> isTextUrl,
                                     std::function<void(const QUrl &)> forgetText,
                                     bool refuseLocalFiles)
    : m_isTextUrl(std::move(isTextUrl)), m_forgetText(std::move(forgetText)),
      m_refuseLocalFiles(refuseLocalFiles)
{
}

NavigationTracker::~NavigationTracker()
{
    dropOwn();
}

void NavigationTracker::dropOwn()
{
    if (m_own.isText && m_own.textUrl.isValid())
        m_forgetText(m_own.textUrl);
    m_own = Own();
}

void NavigationTracker::startOwn(const QString &eventUrl, const QByteArray &postData)
{
    m_launcher = Launcher();
    dropOwn();
    m_own.active = true;
    m_own.eventUrl = eventUrl;
    m_own.postData = postData;
}

void NavigationTracker::navigate(const QString &eventUrl, const QByteArray &postData)
{
    startOwn(eventUrl, postData);
}

void NavigationTracker::navigateThroughLauncher(const QString &eventUrl, const QByteArray &postData,
                                                const QUrl &target,
                                                const QList<HeaderLine> &headers,
                                                const QString &previousLocation)
{
    startOwn(eventUrl, postData);
    m_launcher.stage = Launcher::Stage::Launcher;
    m_launcher.target = target;
    m_launcher.headers = headers;
    m_launcher.previousLocation = previousLocation;
}

void NavigationTracker::loadText(const QUrl &textUrl)
{
    startOwn(kAboutBlank, QByteArray());
    m_own.isText = true;
    m_own.textUrl = textUrl;
}

void NavigationTracker::formPosted(const QUrl &action, const QByteArray &body, int expiryMs)
{
    // A post whose navigation never comes (a new window refused, a script that stops it) is
    // dropped after a while.
    m_posts.append({action.adjusted(QUrl::RemoveFragment), body, QDeadlineTimer(expiryMs)});
}

std::optional<QByteArray> NavigationTracker::takeFormPost(const QUrl &url)
{
    m_posts.removeIf([](const PendingPost &p) { return p.expiry.hasExpired(); });
    const QUrl wanted = url.adjusted(QUrl::RemoveFragment);
    for (qsizetype i = 0; i < m_posts.size(); ++i) {
        if (m_posts[i].url == wanted) {
            QByteArray body = m_posts[i].body;
            // The engine may hand over the same form's entry list once more (without the
            // submit button) before the navigation starts; left waiting, it would be taken by
            // the next post of that form instead of its own.
            m_posts.remove(0, i + 1);
            m_posts.removeIf([&](const PendingPost &p) { return p.url == wanted; });
            return body;
        }
    }
    return std::nullopt;
}

bool NavigationTracker::isOwnText(const QUrl &url) const
{
    const QUrl document = url.adjusted(QUrl::RemoveFragment);
    return (m_own.isText && document == m_own.textUrl) ||
           (m_textDocument.isValid() && document == m_textDocument);
}

bool NavigationTracker::isLauncherTarget(const QUrl &url) const
{
    return sameAddress(url, m_launcher.target);
}

NavigationAnswer NavigationTracker::navigationRequested(const QUrl &url, NavigationKind kind,
                                                        bool isMainFrame)
{
    NavigationAnswer answer;
    if (m_refuseLocalFiles && url.isLocalFile()) {
        // The control's own navigation ends here: nothing of it is under way any more.
        if (isMainFrame && m_own.active && kind == NavigationKind::Typed)
            dropOwn();
        answer.action = NavigationAnswer::Action::Refuse;
        return answer;
    }

    if (m_isTextUrl(url) && !isOwnText(url)) {
        // A relative address of loaded text, resolved against its transport: in the blank
        // document the text stands for it leads nowhere.
        answer.action = NavigationAnswer::Action::Refuse;
        return answer;
    }

    // The engine names a server's redirect and a document's own (a refresh, a script while it
    // loads) alike. Only a document that exists can redirect by itself: before the navigation
    // let go has made one, a redirect is the server's answer to it, the same navigation going
    // on and no new one.
    const bool serverRedirect = isMainFrame && kind == NavigationKind::Redirect && m_mainInFlight;
    if (isMainFrame && m_launcher.stage == Launcher::Stage::Target) {
        // The launcher document navigating on: announced already when the launcher started.
        // The target moves with its server's redirects.
        if (isLauncherTarget(url)) {
            takeFormPost(url);
            answer.applyOptions = true;
            m_mainInFlight = true;
            return answer;
        }
        if (serverRedirect) {
            m_launcher.target = url;
            return answer;
        }
        m_launcher = Launcher();
    }
    if (serverRedirect)
        return answer;

    answer.action = NavigationAnswer::Action::Ask;
    answer.url = wireAddress(url);
    answer.isTopLevel = isMainFrame;
    const bool ownStart =
        isMainFrame && m_own.active &&
        (kind == NavigationKind::Typed || m_launcher.stage == Launcher::Stage::Launcher);
    if (ownStart && m_own.retrying) {
        m_own.active = false;
        m_own.retrying = false;
        m_mainInFlight = true;
        answer = NavigationAnswer();
        return answer;
    }
    if (ownStart) {
        answer.url = m_own.eventUrl;
        answer.isPost = !m_own.postData.isNull();
        answer.postData = m_own.postData;
    } else {
        // A post inside a frame, or one a script starts, comes as "other" navigation.
        if (kind == NavigationKind::FormSubmitted || kind == NavigationKind::Other) {
            if (std::optional<QByteArray> body = takeFormPost(url)) {
                answer.isPost = true;
                answer.postData = *body;
            }
        }
        if (isMainFrame) {
            // Any other top-level navigation replaces what the control started.
            dropOwn();
            m_launcher = Launcher();
        }
    }
    m_asking = {ownStart, isMainFrame};
    return answer;
}

AnsweredNavigation NavigationTracker::navigationAnswered(bool cancelled)
{
    const Asking asking = m_asking;
    m_asking = Asking();
    AnsweredNavigation answered;
    if (cancelled) {
        if (asking.own) {
            dropOwn();
            m_launcher = Launcher();
        }
        answered.accept = false;
        return answered;
    }
    if (asking.own) {
        m_own.active = false;
        if (m_launcher.stage == Launcher::Stage::Launcher) {
            // The launcher itself needs its script to post its form; the target document gets
            // the options once the launcher navigates on.
            m_launcher.stage = Launcher::Stage::Target;
            answered.scriptsForLauncher = true;
            m_mainInFlight = true;
            return answered;
        }
    }
    answered.applyOptions = asking.isMainFrame;
    if (asking.isMainFrame)
        m_mainInFlight = true;
    return answered;
}

void NavigationTracker::loadStarted()
{
    m_loading = true;
}

void NavigationTracker::documentCreated()
{
    m_mainInFlight = false;
}

LoadAnswer NavigationTracker::loadFinished(const QUrl &url, LoadEnd end)
{
    m_mainInFlight = false;
    LoadAnswer answer;
    if (m_launcher.stage == Launcher::Stage::Target && !isLauncherTarget(url)) {
        answer.action = LoadAnswer::Action::Ignore; // the launcher document
        return answer;
    }
    m_loading = false;
    m_launcher = Launcher();
    if (m_own.isText && m_own.textUrl.isValid()) {
        if (url == m_own.textUrl) {
            if (!m_own.active) {
                m_forgetText(m_own.textUrl);
                m_own.textUrl = QUrl();
            }
        } else if (m_own.textRetries < kMaxTextRetries) {
            // An earlier document the engine had already fetched finished after this text was
            // asked for, and the engine may have dropped the text, before or after its
            // navigation call: the earlier document would stay. Asking again costs a restart
            // at most.
            ++m_own.textRetries;
            m_own.retrying = !m_own.active;
            m_own.active = true;
            m_loading = true;
            answer.action = LoadAnswer::Action::AskTextAgain;
            answer.textUrl = m_own.textUrl;
            return answer;
        }
    }
    if (end == LoadEnd::Stopped) {
        answer.action = LoadAnswer::Action::Quiet;
        return answer;
    }
    answer.eventUrl = m_showingText || m_isTextUrl(url) ? kAboutBlank : wireAddress(url);
    answer.ok = end == LoadEnd::Succeeded;
    return answer;
}

void NavigationTracker::urlChanged(const QUrl &url)
{
    if (m_launcher.stage == Launcher::Stage::None) {
        m_showingText = m_isTextUrl(url);
        m_textDocument = m_showingText ? url.adjusted(QUrl::RemoveFragment) : QUrl();
    } else if (isLauncherTarget(url)) {
        m_showingText = false;
        m_launcher.targetCommitted = true;
    }
}

QList<HeaderLine> NavigationTracker::headersFor(const QUrl &url)
{
    if (m_launcher.stage != Launcher::Stage::Target || m_launcher.headersSent ||
        !isLauncherTarget(url))
        return {};
    m_launcher.headersSent = true;
    return m_launcher.headers;
}

QString NavigationTracker::location(const QString &engineUrl) const
{
    // The launcher document sits at the Referer's address, which is no location of the user's.
    if (m_launcher.stage != Launcher::Stage::None && !m_launcher.targetCommitted)
        return m_launcher.previousLocation;
    if (m_showingText)
        return kAboutBlank;
    return engineUrl;
}

bool NavigationTracker::ownNavigationPending() const
{
    return m_own.active || m_launcher.stage != Launcher::Stage::None;
}

} // namespace quorvel
