#include "platform/BrowserControl.h"

#include "common/UnitFunctions.h"
#include "platform/BrowserPage.h"
#include "platform/CodePage.h"
#include "platform/EngineProfile.h"
#include "platform/FormCapture.h"
#include "platform/LocalTextServer.h"
#include "platform/NavigationRequest.h"
#include "platform/PageInterceptor.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include <memory>

namespace quorvel {

namespace {

const QString AboutBlank = QStringLiteral("about:blank");
constexpr int MaxTextRetries = 3;

// Scripts run in the isolated world, so a page's own scripts neither see nor replace what
// they use. DocumentStateScript: [address, is an HTML document] of the top-level document.
const QString DocumentStateScript =
    QStringLiteral("[location.href,!!(document.documentElement&&"
                   "/^(text\\/|application\\/xhtml)/.test(document.contentType))]");
const QString DocumentTextScript =
    QStringLiteral("document.documentElement?document.documentElement.innerText:''");
const QString DocumentCookieScript =
    QStringLiteral("(function(){try{return document.cookie;}catch(e){return '';}})()");
const QString RootOuterHtmlScript =
    QStringLiteral("document.documentElement?document.documentElement.outerHTML:''");
const QString DesignModeOnScript = QStringLiteral("document.designMode='on';");
const QString DesignModeOffScript = QStringLiteral("document.designMode='off';");

} // namespace

// The navigation the control started itself (Navigate, Navigate2, LoadHtmlText), until the
// engine asks to start it: its event then carries what the control knows of it.
struct OwnNavigation
{
    bool active = false;
    QString eventUrl;    // the address as the caller gave it, "about:blank" for loaded text
    QByteArray postData; // the bytes that go out, empty for a GET
    bool isText = false;
    QUrl textUrl;
    // A loaded text is asked for again when an earlier text commits after it started; its
    // event was raised already.
    int textRetries = 0;
    bool retrying = false;
};

// A Navigate2 that goes through a launcher document to send a chosen Referer.
struct LauncherNavigation
{
    enum class Stage { None, Launcher, Target };
    Stage stage = Stage::None;
    QUrl target;
    QList<HeaderLine> headers; // every line but the Referer, added to the target request
    QString previousLocation;  // what LocationURL says until the target replaces it
    bool targetCommitted = false;
    bool headersSent = false;
};

// A form post the capture script reported, waiting for its navigation.
struct FormPost
{
    QUrl url;
    QByteArray body;
    QDeadlineTimer expiry;
};

class BrowserControlPrivate
{
public:
    BrowserControl *q = nullptr;
    BrowserControl::Role role = BrowserControl::Role::Browser;
    QWebEngineView *view = nullptr;
    BrowserPage *page = nullptr;
    int textEncoding = 0;
    unsigned downloadOptions = DownloadImages | DownloadVideos | DownloadBGSounds;
    bool showingText = false; // the document is text loaded by LoadHtmlText
    bool loading = false;
    // Design mode stays with the control across loaded texts, which replace the document's
    // content rather than the document, and reaches a document still loading when it was set.
    bool designMode = false;
    bool designModeForLoading = false;
    OwnNavigation own;
    LauncherNavigation launcher;
    QList<FormPost> formPosts;
    // The engine waits in its navigation call while beforeNavigate2 runs and answers no script
    // then; what the control knows of its current document serves instead.
    int inNavigationCall = 0;
    struct DocumentState
    {
        QUrl url;
        bool html = false;
        bool known = false;
    } document;

    bool onNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                             bool isMainFrame);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onRequest(QWebEngineUrlRequestInfo &info);
    void applyDownloadOptions();
    void applyTextEncoding();
    void startOwn(const QString &eventUrl, const QByteArray &postData);
    bool onConsoleMessage(const QString &message);
    std::optional<QByteArray> takeFormPost(const QUrl &url);
    void refreshDocumentState();
    DocumentState currentDocument();
};

void BrowserControlPrivate::refreshDocumentState()
{
    QPointer<BrowserControl> control(q);
    page->runJavaScript(DocumentStateScript, QWebEngineScript::ApplicationWorld,
                        [control, this](const QVariant &v) {
                            if (!control)
                                return;
                            const QVariantList state = v.toList();
                            if (state.size() == 2)
                                document = {QUrl(state[0].toString()), state[1].toBool(), true};
                        });
}

BrowserControlPrivate::DocumentState BrowserControlPrivate::currentDocument()
{
    // The engine's page starts with an empty document of its own before anything is loaded.
    if (page->url().isEmpty() && !showingText)
        return {};
    if (inNavigationCall > 0)
        return document;
    const QVariantList state = q->evaluateIsolated(DocumentStateScript).toList();
    if (state.size() == 2)
        document = {QUrl(state[0].toString()), state[1].toBool(), true};
    return document;
}

bool BrowserControlPrivate::onConsoleMessage(const QString &message)
{
    if (!message.startsWith(documentEventsToken()))
        return false;
    const QJsonObject o =
        QJsonDocument::fromJson(message.mid(documentEventsToken().size()).toUtf8()).object();
    const QString kind = o.value(QLatin1String("kind")).toString();
    if (kind == QLatin1String("document")) {
        document = {QUrl(o.value(QLatin1String("url")).toString()),
                    o.value(QLatin1String("html")).toBool(), true};
        return true;
    }
    const std::optional<CapturedForm> form =
        kind == QLatin1String("form") ? parseCapturedForm(o) : std::nullopt;
    if (!form)
        return true;
    // The engine's own boundary is random and out of reach; this one has its form.
    quint64 bits[2];
    QRandomGenerator::global()->fillRange(bits);
    const QByteArray boundary =
        "----QuorvelFormBoundary" +
        QByteArray(reinterpret_cast<const char *>(bits), sizeof bits)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // A post whose navigation never comes (a new window refused, a script that stops it) is
    // dropped after a while.
    formPosts.append({form->action.adjusted(QUrl::RemoveFragment), serialiseForm(*form, boundary),
                      QDeadlineTimer(30000)});
    return true;
}

std::optional<QByteArray> BrowserControlPrivate::takeFormPost(const QUrl &url)
{
    formPosts.removeIf([](const FormPost &p) { return p.expiry.hasExpired(); });
    const QUrl wanted = url.adjusted(QUrl::RemoveFragment);
    for (qsizetype i = 0; i < formPosts.size(); ++i) {
        if (formPosts[i].url == wanted) {
            QByteArray body = formPosts[i].body;
            // The engine may hand over the same form's entry list once more (without the
            // submit button) before the navigation starts; left waiting, it would be taken by
            // the next post of that form instead of its own.
            formPosts.remove(0, i + 1);
            formPosts.removeIf([&](const FormPost &p) { return p.url == wanted; });
            return body;
        }
    }
    return std::nullopt;
}

// The settings are the page's, not the document's: switching pictures on while a navigation
// starts also lets the document being left fetch the pictures it had skipped.
void BrowserControlPrivate::applyDownloadOptions()
{
    QWebEngineSettings *s = page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, !(downloadOptions & DontExecuteScripts));
    s->setAttribute(QWebEngineSettings::AutoLoadImages, downloadOptions & DownloadImages);
}

void BrowserControlPrivate::applyTextEncoding()
{
    const QString name = engineEncodingName(textEncoding);
    if (!name.isEmpty())
        page->settings()->setDefaultTextEncoding(name);
}

void BrowserControlPrivate::startOwn(const QString &eventUrl, const QByteArray &postData)
{
    if (own.isText && own.textUrl.isValid())
        LocalTextServer::instance()->forget(own.textUrl);
    own = OwnNavigation();
    own.active = true;
    own.eventUrl = eventUrl;
    own.postData = postData;
}

bool BrowserControlPrivate::onNavigationRequest(const QUrl &url,
                                                QWebEnginePage::NavigationType type,
                                                bool isMainFrame)
{
    if (role == BrowserControl::Role::Report && url.isLocalFile())
        return false;

    if (isMainFrame && launcher.stage == LauncherNavigation::Stage::Target) {
        // The launcher document navigating on: announced already when the launcher started.
        if (url.adjusted(QUrl::StripTrailingSlash) ==
            launcher.target.adjusted(QUrl::StripTrailingSlash)) {
            takeFormPost(url);
            applyDownloadOptions();
            return true;
        }
        launcher = LauncherNavigation();
    }

    BeforeNavigateEvent event;
    event.url = url.toString();
    event.isTopLevel = isMainFrame;
    const bool ownStart = isMainFrame && own.active &&
                          (type == QWebEnginePage::NavigationTypeTyped ||
                           launcher.stage == LauncherNavigation::Stage::Launcher);
    if (ownStart && own.retrying) {
        own.active = false;
        own.retrying = false;
        return true;
    }
    if (ownStart) {
        event.url = own.eventUrl;
        event.isPost = !own.postData.isEmpty();
        event.postData = own.postData;
    } else {
        // A post inside a frame, or one a script starts, comes as "other" navigation.
        if (type == QWebEnginePage::NavigationTypeFormSubmitted ||
            type == QWebEnginePage::NavigationTypeOther) {
            if (std::optional<QByteArray> body = takeFormPost(url)) {
                event.isPost = true;
                event.postData = *body;
            }
        }
        if (isMainFrame) {
            // Any other top-level navigation replaces what the control started.
            if (own.isText && own.textUrl.isValid())
                LocalTextServer::instance()->forget(own.textUrl);
            own = OwnNavigation();
            launcher = LauncherNavigation();
        }
    }
    ++inNavigationCall;
    emit q->beforeNavigate2(event);
    --inNavigationCall;
    if (event.cancel) {
        if (ownStart) {
            if (own.isText)
                LocalTextServer::instance()->forget(own.textUrl);
            own = OwnNavigation();
            launcher = LauncherNavigation();
        }
        return false;
    }
    if (ownStart) {
        own.active = false;
        if (launcher.stage == LauncherNavigation::Stage::Launcher) {
            launcher.stage = LauncherNavigation::Stage::Target;
            // The launcher itself needs its script to post its form; the target document gets
            // the options once the launcher navigates on.
            page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
            return true;
        }
    }
    if (isMainFrame)
        applyDownloadOptions();
    return true;
}

void BrowserControlPrivate::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        loading = true;
        return;
    }
    if (launcher.stage == LauncherNavigation::Stage::Target &&
        info.url().adjusted(QUrl::StripTrailingSlash) !=
            launcher.target.adjusted(QUrl::StripTrailingSlash))
        return; // the launcher document: no document of the control's own
    loading = false;
    launcher = LauncherNavigation();
    if (own.isText && own.textUrl.isValid()) {
        if (info.url() == own.textUrl) {
            if (!own.active) {
                LocalTextServer::instance()->forget(own.textUrl);
                own.textUrl = QUrl();
            }
        } else if (own.textRetries < MaxTextRetries) {
            // An earlier document the engine had already fetched finished after this text was
            // asked for, and the engine may have dropped the text, before or after its
            // navigation call: the earlier document would stay. Asking again costs a restart
            // at most.
            ++own.textRetries;
            own.retrying = !own.active;
            own.active = true;
            loading = true;
            page->load(own.textUrl);
            return;
        }
    }
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus)
        return;
    if (designMode) {
        if (showingText || designModeForLoading)
            page->runJavaScript(DesignModeOnScript, QWebEngineScript::ApplicationWorld);
        else
            designMode = false;
    }
    designModeForLoading = false;
    DocumentCompleteEvent event;
    event.url =
        showingText || LocalTextServer::isOwnUrl(info.url()) ? AboutBlank : info.url().toString();
    event.isTopLevel = true;
    event.ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    refreshDocumentState();
    // Raised from the event loop, not inside the engine's call, so that its handlers can read
    // the document.
    BrowserControl *control = q;
    QTimer::singleShot(0, control, [control, event] { emit control->documentComplete(event); });
}

void BrowserControlPrivate::onRequest(QWebEngineUrlRequestInfo &info)
{
    const auto type = info.resourceType();
    if (role == BrowserControl::Role::Report && info.requestUrl().isLocalFile()) {
        info.block(true);
        return;
    }
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMedia &&
        !(downloadOptions & DownloadVideos)) {
        info.block(true);
        return;
    }
    const QString scheme = info.requestUrl().scheme();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!web)
        return;
    bool ownCacheHeader = false;
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        launcher.stage == LauncherNavigation::Stage::Target && !launcher.headersSent &&
        info.requestUrl().adjusted(QUrl::StripTrailingSlash) ==
            launcher.target.adjusted(QUrl::StripTrailingSlash)) {
        launcher.headersSent = true;
        for (const HeaderLine &h : std::as_const(launcher.headers)) {
            info.setHttpHeader(h.name, h.value);
            if (h.name.compare("Cache-Control", Qt::CaseInsensitive) == 0 ||
                h.name.compare("Pragma", Qt::CaseInsensitive) == 0)
                ownCacheHeader = true;
        }
    }
    if ((downloadOptions & DownloadAndIgnoreCache) && !ownCacheHeader) {
        // What the engine sends on a reload that bypasses its cache; the cache passes such
        // requests through to the server.
        info.setHttpHeader("Cache-Control", "no-cache");
        info.setHttpHeader("Pragma", "no-cache");
    }
}

BrowserControl::BrowserControl(Role role, QWidget *parent)
    : QWidget(parent), d(new BrowserControlPrivate)
{
    d->q = this;
    d->role = role;
    d->textEncoding = SystemAnsiCodePage();
    d->view = new QWebEngineView(this);
    d->page = new BrowserPage(sharedProfile(), d->view);
    d->view->setPage(d->page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->view);
    setFocusProxy(d->view);

    QWebEngineSettings *s = d->page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, role == Role::Browser);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    d->applyDownloadOptions();
    d->applyTextEncoding();

    // In the isolated world only: the page's scripts get no way to the program.
    QWebEngineScript events;
    events.setName(QStringLiteral("quorvel-document-events"));
    events.setSourceCode(documentEventsScript());
    events.setInjectionPoint(QWebEngineScript::DocumentCreation);
    events.setWorldId(QWebEngineScript::ApplicationWorld);
    events.setRunsOnSubFrames(true);
    d->page->scripts().insert(events);
    if (role == Role::Report) {
        // Report pages are built from literals that expect an older document model (a frame
        // element's `document`); a small script in the page's own world provides it.
        QFile file(QStringLiteral(":/quorvel/scripts/reportcompat.js"));
        if (file.open(QIODevice::ReadOnly)) {
            QWebEngineScript compat;
            compat.setName(QStringLiteral("quorvel-report-compatibility"));
            compat.setSourceCode(QString::fromUtf8(file.readAll()));
            compat.setInjectionPoint(QWebEngineScript::DocumentCreation);
            compat.setWorldId(QWebEngineScript::MainWorld);
            compat.setRunsOnSubFrames(false);
            d->page->scripts().insert(compat);
        }
    }
    d->page->setConsoleHook(
        [this](const QString &message) { return d->onConsoleMessage(message); });
    d->page->setNavigationHook(
        [this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
            return d->onNavigationRequest(url, type, isMainFrame);
        });
    d->page->setUrlRequestInterceptor(new PageInterceptor(
        [this](QWebEngineUrlRequestInfo &info) { d->onRequest(info); }, d->page));
    connect(d->page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &info) { d->onLoadingChanged(info); });
    connect(d->page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        if (d->launcher.stage == LauncherNavigation::Stage::None) {
            d->showingText = LocalTextServer::isOwnUrl(url);
        } else if (url.adjusted(QUrl::StripTrailingSlash) ==
                   d->launcher.target.adjusted(QUrl::StripTrailingSlash)) {
            d->showingText = false;
            d->launcher.targetCommitted = true;
        }
    });
    // Both raised from the event loop: a handler may show a modal box without holding the
    // engine inside its call. Not opening the request is what refuses it.
    connect(d->page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                const QUrl url = request.requestedUrl();
                QTimer::singleShot(0, this, [this, url] {
                    NewWindowEvent event;
                    event.url = url.toString();
                    emit newWindow3(event);
                    // The control has no window of its own to offer: an accepted request opens
                    // here.
                    if (!event.cancel)
                        d->page->load(url);
                });
            });
    connect(d->page, &QWebEnginePage::windowCloseRequested, this, [this] {
        QTimer::singleShot(0, this, [this] {
            WindowClosingEvent event;
            emit windowClosing(event);
            if (!event.cancel)
                hide();
        });
    });
}

BrowserControl::~BrowserControl()
{
    if (d->own.isText && d->own.textUrl.isValid())
        LocalTextServer::instance()->forget(d->own.textUrl);
    // The page goes with the view before the private part.
    delete d->view;
    d->view = nullptr;
    d->page = nullptr;
    delete d;
}

void BrowserControl::Navigate(const QString &url)
{
    Navigate2(url, 0, QString(), QByteArray(), QString());
}

void BrowserControl::Navigate2(const QString &url, int flags, const QString &targetFrameName,
                               const QByteArray &postData, const QString &headers)
{
    Q_UNUSED(flags);
    const NavigationRequest request =
        NavigationRequest::parse(url, targetFrameName, postData, headers);
    d->launcher = LauncherNavigation();
    d->startOwn(url, request.sentBody());
    if (request.needsLauncher()) {
        d->launcher.previousLocation = LocationURL();
        d->launcher.stage = LauncherNavigation::Stage::Launcher;
        d->launcher.target = request.url();
        d->launcher.headers = request.headersWithoutReferer();
        d->page->setHtml(request.launcherHtml(), request.referer());
        return;
    }
    d->page->load(request.httpRequest());
}

void BrowserControl::Stop()
{
    d->page->triggerAction(QWebEnginePage::Stop);
}

QString BrowserControl::LocationURL() const
{
    // The launcher document sits at the Referer's address, which is no location of the user's.
    if (d->launcher.stage != LauncherNavigation::Stage::None && !d->launcher.targetCommitted)
        return d->launcher.previousLocation;
    if (d->showingText)
        return AboutBlank;
    return d->page->url().toString();
}

void BrowserControl::setTextEncoding(int codePage)
{
    if (!isSupportedCodePage(codePage))
        throw BrowserError("unsupported code page " + std::to_string(codePage));
    d->textEncoding = codePage;
    d->applyTextEncoding();
}

int BrowserControl::TextEncoding() const
{
    return d->textEncoding;
}

void BrowserControl::setDownloadOptions(unsigned options)
{
    d->downloadOptions = options;
}

unsigned BrowserControl::DownloadOptions() const
{
    return d->downloadOptions;
}

void BrowserControl::LoadHtmlText(const QString &text)
{
    const QByteArray bytes = encodeInCodePage(text, d->textEncoding);
    d->launcher = LauncherNavigation();
    d->startOwn(AboutBlank, QByteArray());
    d->own.isText = true;
    d->own.textUrl = LocalTextServer::instance()->add(bytes);
    d->page->load(d->own.textUrl);
}

void BrowserControl::SetDesignMode(bool on)
{
    d->designMode = on;
    d->designModeForLoading =
        on && (d->loading || d->own.active || d->launcher.stage != LauncherNavigation::Stage::None);
    runIsolated(on ? DesignModeOnScript : DesignModeOffScript, nullptr);
}

void BrowserControl::runIsolated(const QString &script,
                                 std::function<void(const QVariant &)> callback)
{
    if (callback)
        d->page->runJavaScript(script, QWebEngineScript::ApplicationWorld, std::move(callback));
    else
        d->page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

QVariant BrowserControl::evaluateIsolated(const QString &script, int timeoutMs)
{
    if (d->inNavigationCall > 0)
        return {};
    struct Waiting
    {
        QVariant result;
        bool done = false;
        QPointer<QEventLoop> loop;
    };
    auto waiting = std::make_shared<Waiting>();
    QEventLoop loop;
    waiting->loop = &loop;
    d->page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                           [waiting](const QVariant &v) {
                               waiting->result = v;
                               waiting->done = true;
                               if (waiting->loop)
                                   waiting->loop->quit();
                           });
    if (!waiting->done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    waiting->loop = nullptr;
    return waiting->done ? waiting->result : QVariant();
}

QString BrowserControl::DocumentText()
{
    if (!hasHtmlDocument())
        return {};
    return evaluateIsolated(DocumentTextScript).toString();
}

QString BrowserControl::documentCookie()
{
    if (!hasHtmlDocument())
        return {};
    return evaluateIsolated(DocumentCookieScript).toString();
}

void BrowserControl::writeDocumentCookie(const QString &text)
{
    const BrowserControlPrivate::DocumentState document = d->currentDocument();
    const QString scheme = document.url.scheme();
    // Loaded text is at "about:blank" as far as anyone knows: no cookie goes to its transport.
    if (!document.html || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        LocalTextServer::isOwnUrl(document.url))
        return;
    const std::optional<QNetworkCookie> cookie = cookieFromDocumentText(text);
    if (!cookie)
        return;
    sharedProfile()->cookieStore()->setCookie(*cookie, document.url);
}

QString BrowserControl::rootOuterHtml()
{
    if (!hasHtmlDocument())
        return {};
    return evaluateIsolated(RootOuterHtmlScript).toString();
}

bool BrowserControl::hasHtmlDocument()
{
    return d->currentDocument().html;
}

bool BrowserControl::isLoading() const
{
    return d->loading;
}

RequestObserver *RequestObserver::instance()
{
    static RequestObserver observer;
    return &observer;
}

} // namespace quorvel
