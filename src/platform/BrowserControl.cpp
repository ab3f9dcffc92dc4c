#include "platform/BrowserControl.h"

#include "common/UnitFunctions.h"
#include "platform/BrowserPage.h"
#include "platform/CodePage.h"
#include "platform/EngineProfile.h"
#include "platform/LocalTextServer.h"
#include "platform/NavigationRequest.h"
#include "platform/PageInterceptor.h"

#include <QEventLoop>
#include <QNetworkCookie>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

#include <memory>

namespace quorvel {

namespace {

const QString AboutBlank = QStringLiteral("about:blank");

// Scripts run in the isolated world, so a page's own scripts neither see nor replace what
// they use.
const QString DocumentUrlScript =
    QStringLiteral("(function(){var d=document;return d&&d.documentElement&&"
                   "/^(text\\/|application\\/xhtml)/.test(d.contentType)?location.href:'';})()");
const QString HasHtmlDocumentScript =
    QStringLiteral("(function(){var d=document;return !!(d&&d.documentElement&&"
                   "/^(text\\/|application\\/xhtml)/.test(d.contentType));})()");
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
};

// A Navigate2 that goes through a launcher document to send a chosen Referer.
struct LauncherNavigation
{
    enum class Stage { None, Launcher, Target };
    Stage stage = Stage::None;
    QUrl target;
    QList<HeaderLine> headers; // every line but the Referer, added to the target request
    bool headersSent = false;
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
    OwnNavigation own;
    LauncherNavigation launcher;

    bool onNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                             bool isMainFrame);
    void onLoadingChanged(const QWebEngineLoadingInfo &info);
    void onRequest(QWebEngineUrlRequestInfo &info);
    void applyDownloadOptions();
    void applyTextEncoding();
    void startOwn(const QString &eventUrl, const QByteArray &postData);
};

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
    if (ownStart) {
        event.url = own.eventUrl;
        event.isPost = !own.postData.isEmpty();
        event.postData = own.postData;
    } else if (isMainFrame) {
        // Any other top-level navigation replaces what the control started.
        if (own.isText && own.textUrl.isValid())
            LocalTextServer::instance()->forget(own.textUrl);
        own = OwnNavigation();
        if (launcher.stage != LauncherNavigation::Stage::None)
            launcher = LauncherNavigation();
    }
    emit q->beforeNavigate2(event);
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
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus)
        return;
    DocumentCompleteEvent event;
    event.url =
        showingText || LocalTextServer::isOwnUrl(info.url()) ? AboutBlank : info.url().toString();
    event.isTopLevel = true;
    event.ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    emit q->documentComplete(event);
}

void BrowserControlPrivate::onRequest(QWebEngineUrlRequestInfo &info)
{
    const auto type = info.resourceType();
    if (role == BrowserControl::Role::Report && info.requestUrl().isLocalFile()) {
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

    d->page->setNavigationHook(
        [this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
            return d->onNavigationRequest(url, type, isMainFrame);
        });
    d->page->setUrlRequestInterceptor(new PageInterceptor(
        [this](QWebEngineUrlRequestInfo &info) { d->onRequest(info); }, d->page));
    connect(d->page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo &info) { d->onLoadingChanged(info); });
    connect(d->page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        if (d->launcher.stage == LauncherNavigation::Stage::None ||
            url.adjusted(QUrl::StripTrailingSlash) ==
                d->launcher.target.adjusted(QUrl::StripTrailingSlash))
            d->showingText = LocalTextServer::isOwnUrl(url);
    });
    connect(d->page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                NewWindowEvent event;
                event.url = request.requestedUrl().toString();
                emit newWindow3(event);
                // The control has no window of its own to offer: an accepted request opens here.
                if (!event.cancel)
                    d->page->load(request.requestedUrl());
            });
    connect(d->page, &QWebEnginePage::windowCloseRequested, this, [this] {
        WindowClosingEvent event;
        emit windowClosing(event);
        if (!event.cancel)
            hide();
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
    const QUrl documentUrl(evaluateIsolated(DocumentUrlScript).toString());
    if (documentUrl.scheme() != QLatin1String("http") &&
        documentUrl.scheme() != QLatin1String("https"))
        return;
    const std::optional<QNetworkCookie> cookie = cookieFromDocumentText(text);
    if (!cookie)
        return;
    sharedProfile()->cookieStore()->setCookie(*cookie, documentUrl);
}

QString BrowserControl::rootOuterHtml()
{
    if (!hasHtmlDocument())
        return {};
    return evaluateIsolated(RootOuterHtmlScript).toString();
}

bool BrowserControl::hasHtmlDocument()
{
    return evaluateIsolated(HasHtmlDocumentScript).toBool();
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
