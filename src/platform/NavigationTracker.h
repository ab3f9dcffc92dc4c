// The browser control's navigation bookkeeping, apart from the engine: which navigation is the
// control's own (Navigate, Navigate2, LoadHtmlText), which belongs to a launcher document that
// sends a chosen Referer, which loaded text has to be asked for again, and what each engine
// event means for the control's own events. It is fed with what the engine reports (an
// address, the kind of navigation, main frame or not; loads starting and finishing; the
// address changing) and answers with what the control does; the control only carries the
// answers out.
#pragma once

#include "platform/NavigationRequest.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quorvel {

// What started a navigation, as the engine tells it.
// Redirect stands for a server's redirect and for a document's own (a refresh, a script while
// the document loads) alike.
enum class NavigationKind { Link, Typed, FormSubmitted, BackForward, Reload, Redirect, Other };

// The answer to a navigation the engine is about to start.
struct NavigationAnswer
{
    enum class Action {
        Accept, // let it go without an event of the control's
        Refuse, // stop it without an event
        Ask,    // raise beforeNavigate2 with the fields below, then call navigationAnswered
    };
    Action action = Action::Accept;
    QString url; // the address for the event, percent-encoded as it goes on the wire
    bool isTopLevel = true;
    bool isPost = false;
    QByteArray postData;
    // Accept only: the control's download options go to the document about to load.
    bool applyOptions = false;
};

// What the control does once beforeNavigate2 has been answered.
struct AnsweredNavigation
{
    bool accept = true;
    bool applyOptions = false; // the download options go to the document about to load
    // The launcher document posts its form by script, whatever the options say.
    bool scriptsForLauncher = false;
};

// How a load the engine reports ended.
enum class LoadEnd { Succeeded, Failed, Stopped };

// What a finished load means for the control.
struct LoadAnswer
{
    enum class Action {
        Ignore,       // a load that is no document of the control's (the launcher)
        AskTextAgain, // load textUrl again; the control is still loading
        Quiet,        // a stopped load: no event
        Complete,     // raise documentComplete with eventUrl and ok
    };
    Action action = Action::Complete;
    QUrl textUrl;
    QString eventUrl;
    bool ok = true;
};

class NavigationTracker
{
public:
    // isTextUrl: whether an address is one of the loaded texts' transport. forgetText: the text
    // at that address will not be asked for again. refuseLocalFiles: navigations to local files
    // are stopped without an event.
    NavigationTracker(std::function<bool(const QUrl &)> isTextUrl,
                      std::function<void(const QUrl &)> forgetText, bool refuseLocalFiles);
    ~NavigationTracker();
    NavigationTracker(const NavigationTracker &) = delete;
    NavigationTracker &operator=(const NavigationTracker &) = delete;

    // The control starts a navigation of its own: its event carries eventUrl and postData.
    void navigate(const QString &eventUrl, const QByteArray &postData);
    // The same through a launcher document, which the engine loads first and which navigates on
    // to target; headers go with the target's request. previousLocation is what LocationURL
    // says until the target replaces the document.
    void navigateThroughLauncher(const QString &eventUrl, const QByteArray &postData,
                                 const QUrl &target, const QList<HeaderLine> &headers,
                                 const QString &previousLocation);
    // The control loads a text served at textUrl; its event says "about:blank".
    void loadText(const QUrl &textUrl);

    // A form post the page is about to send, with the bytes that go out; its navigation takes
    // them (or they are dropped after expiryMs).
    void formPosted(const QUrl &action, const QByteArray &body, int expiryMs = 30000);

    NavigationAnswer navigationRequested(const QUrl &url, NavigationKind kind, bool isMainFrame);
    // Only after an answer Ask; cancelled as the event's handlers left it.
    AnsweredNavigation navigationAnswered(bool cancelled);

    void loadStarted();
    // The top-level document made by the navigation last let go exists now.
    void documentCreated();
    LoadAnswer loadFinished(const QUrl &url, LoadEnd end);
    void urlChanged(const QUrl &url);

    // Header lines to add to a request of the main frame: the launcher's target gets the lines
    // of its Navigate2 once.
    QList<HeaderLine> headersFor(const QUrl &url);

    // LocationURL, given the engine's current address.
    QString location(const QString &engineUrl) const;
    bool showingText() const { return m_showingText; }
    bool loading() const { return m_loading; }
    // A navigation of the control's own has not yet made its document.
    bool ownNavigationPending() const;
    // The top-level document may still change: a navigation of the control's own has not yet
    // been started by the engine, or one that was let go has not ended its load.
    bool navigationUnderWay() const
    {
        return ownNavigationPending() || m_mainInFlight || m_loading;
    }

private:
    // The navigation the control started itself, until the engine asks to start it.
    struct Own
    {
        bool active = false;
        QString eventUrl;
        QByteArray postData;
        bool isText = false;
        QUrl textUrl;
        // A loaded text is asked for again when an earlier text commits after it started; its
        // event was raised already.
        int textRetries = 0;
        bool retrying = false;
    };
    // A Navigate2 that goes through a launcher document to send a chosen Referer.
    struct Launcher
    {
        enum class Stage { None, Launcher, Target };
        Stage stage = Stage::None;
        QUrl target;
        QList<HeaderLine> headers;
        QString previousLocation;
        bool targetCommitted = false;
        bool headersSent = false;
    };
    struct PendingPost
    {
        QUrl url;
        QByteArray body;
        QDeadlineTimer expiry;
    };
    // The navigation waiting for navigationAnswered.
    struct Asking
    {
        bool own = false;
        bool isMainFrame = false;
    };

    void startOwn(const QString &eventUrl, const QByteArray &postData);
    void dropOwn();
    std::optional<QByteArray> takeFormPost(const QUrl &url);
    bool isLauncherTarget(const QUrl &url) const;
    // The loaded text being asked for or shown (a fragment of it aside).
    bool isOwnText(const QUrl &url) const;

    std::function<bool(const QUrl &)> m_isTextUrl;
    std::function<void(const QUrl &)> m_forgetText;
    bool m_refuseLocalFiles = false;
    Own m_own;
    Launcher m_launcher;
    QList<PendingPost> m_posts;
    Asking m_asking;
    bool m_showingText = false;
    QUrl m_textDocument; // the loaded text shown, while it is
    // A top-level navigation was let go and has made no document yet.
    bool m_mainInFlight = false;
    bool m_loading = false;
};

} // namespace quorvel
