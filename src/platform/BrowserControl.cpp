#include "platform/BrowserControl.h"

#include "common/CodePages.h"
#include "common/UnitFunctions.h"
#include "platform/BrowserPage.h"
#include "platform/BrowserWindow.h"
#include "platform/CodePage.h"
#include "platform/EngineProfile.h"
#include "platform/FormCapture.h"
#include "platform/InjectedScripts.h"
#include "platform/LocalTextServer.h"
#include "platform/NavigationRequest.h"
#include "platform/NavigationTracker.h"
#include "platform/PageInterceptor.h"

#include <QDate>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMenu>
#include <QNetworkCookie>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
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
#include <vector>

namespace quorvel {

namespace {

// Scripts run in the isolated world, so a page's own scripts neither see nor replace what
// they use. kDocumentStateScript: [address, is an HTML document] of the top-level document.
const QString kDocumentStateScript =
    QStringLiteral("[location.href,!!(document.documentElement&&"
                   "/^(text\\/|application\\/xhtml)/.test(document.contentType))]");
const QString kDocumentTextScript =
    QStringLiteral("document.documentElement?document.documentElement.innerText:''");
const QString kDocumentCookieScript =
    QStringLiteral("(function(){try{return document.cookie;}catch(e){return '';}})()");
const QString kRootOuterHtmlScript =
    QStringLiteral("document.documentElement?document.documentElement.outerHTML:''");
const QString kDesignModeOnScript = QStringLiteral("document.designMode='on';");
const QString kDesignModeOffScript = QStringLiteral("document.designMode='off';");

} // namespace

class BrowserControlPrivate
{
public:
    BrowserControl *q = nullptr;
    BrowserControl::Role role = BrowserControl::Role::Browser;
    QWebEngineView *view = nullptr;
    BrowserPage *page = nullptr;
    int textEncoding = 0;
    PrintSettings printSettings;
    unsigned downloadOptions = DownloadImages | DownloadVideos | DownloadBGSounds;
    // Design mode stays with the control across loaded texts, which replace the document's
    // content rather than the document, and reaches a document still loading when it was set.
    bool designMode = false;
    bool designModeForLoading = false;
    std::unique_ptr<NavigationTracker> tracker;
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
    void removeUnusableMenuItems(QMenu *menu) const;
    bool onConsoleMessage(const QString &message);
    void print(const PrintTarget &target);
    void refreshDocumentState();
    DocumentState currentDocument();
};

void BrowserControlPrivate::refreshDocumentState()
{
    QPointer<BrowserControl> control(q);
    page->runJavaScript(kDocumentStateScript, QWebEngineScript::ApplicationWorld,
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
    if (page->url().isEmpty() && !tracker->showingText())
        return {};
    if (inNavigationCall > 0)
        return document;
    const QVariantList state = q->evaluateIsolated(kDocumentStateScript).toList();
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
        tracker->documentCreated();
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
    tracker->formPosted(form->action, serialiseForm(*form, boundary));
    return true;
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

namespace {

NavigationKind navigationKind(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return NavigationKind::Link;
    case QWebEnginePage::NavigationTypeTyped:
        return NavigationKind::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return NavigationKind::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return NavigationKind::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return NavigationKind::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
        return NavigationKind::Redirect;
    case QWebEnginePage::NavigationTypeOther:
        break;
    }
    return NavigationKind::Other;
}

} // namespace

bool BrowserControlPrivate::onNavigationRequest(const QUrl &url,
                                                QWebEnginePage::NavigationType type,
                                                bool isMainFrame)
{
    const NavigationAnswer answer =
        tracker->navigationRequested(url, navigationKind(type), isMainFrame);
    switch (answer.action) {
    case NavigationAnswer::Action::Refuse:
        return false;
    case NavigationAnswer::Action::Accept:
        if (answer.applyOptions)
            applyDownloadOptions();
        return true;
    case NavigationAnswer::Action::Ask:
        break;
    }
    BeforeNavigateEvent event;
    event.url = answer.url;
    event.isTopLevel = answer.isTopLevel;
    event.isPost = answer.isPost;
    event.postData = answer.postData;
    ++inNavigationCall;
    emit q->beforeNavigate2(event);
    --inNavigationCall;
    const AnsweredNavigation answered = tracker->navigationAnswered(event.cancel);
    if (answered.scriptsForLauncher)
        page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    if (answered.applyOptions)
        applyDownloadOptions();
    return answered.accept;
}

void BrowserControlPrivate::onLoadingChanged(const QWebEngineLoadingInfo &info)
{
    LoadEnd end = LoadEnd::Succeeded;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        tracker->loadStarted();
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        end = LoadEnd::Stopped;
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        end = LoadEnd::Failed;
        break;
    }
    const LoadAnswer answer = tracker->loadFinished(info.url(), end);
    switch (answer.action) {
    case LoadAnswer::Action::Ignore:
    case LoadAnswer::Action::Quiet:
        return;
    case LoadAnswer::Action::AskTextAgain:
        page->load(answer.textUrl);
        return;
    case LoadAnswer::Action::Complete:
        break;
    }
    if (designMode) {
        if (tracker->showingText() || designModeForLoading)
            page->runJavaScript(kDesignModeOnScript, QWebEngineScript::ApplicationWorld);
        else
            designMode = false;
    }
    designModeForLoading = false;
    DocumentCompleteEvent event;
    event.url = answer.eventUrl;
    event.isTopLevel = true;
    event.ok = answer.ok;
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
    const bool navigation = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                            type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) {
        for (const HeaderLine &h : tracker->headersFor(info.requestUrl())) {
            info.setHttpHeader(h.name, h.value);
            if (h.name.compare("Cache-Control", Qt::CaseInsensitive) == 0 ||
                h.name.compare("Pragma", Qt::CaseInsensitive) == 0)
                ownCacheHeader = true;
        }
    }
    // The documents also pass caches between here and the server, as a reload past the
    // cache asks. Subresources only pass the engine's own (the profile keeps none meanwhile,
    // see bypassHttpCache): a header added to them would make every cross-origin call of the
    // page ask the server's leave for it first, which servers that allow only the usual
    // headers refuse.
    if (navigation && (downloadOptions & DownloadAndIgnoreCache) && !ownCacheHeader) {
        info.setHttpHeader("Cache-Control", "no-cache");
        info.setHttpHeader("Pragma", "no-cache");
    }
}

void BrowserControlPrivate::removeUnusableMenuItems(QMenu *menu) const
{
    // The engine's menu offers what a browser of its own would do; the items this control
    // cannot carry out are left out rather than shown doing nothing. The profile takes no
    // downloads, so nothing would be saved. A page's source would open in a new window at a
    // view-source address, which no control opens (a Browser control refuses it as a popup;
    // the window has its own source view). A link opened in a new tab or window from a
    // Browser control is a popup it refuses too; from the other controls it opens in a window
    // of the program's browser. The developer tools are not part of the program.
    std::vector<QWebEnginePage::WebAction> unusable = {
        QWebEnginePage::SavePage,
        QWebEnginePage::ViewSource,
        QWebEnginePage::DownloadLinkToDisk,
        QWebEnginePage::DownloadImageToDisk,
        QWebEnginePage::DownloadMediaToDisk,
        QWebEnginePage::InspectElement,
    };
    if (role == BrowserControl::Role::Browser)
        unusable.insert(unusable.end(),
                        {QWebEnginePage::OpenLinkInNewTab, QWebEnginePage::OpenLinkInNewWindow,
                         QWebEnginePage::OpenLinkInNewBackgroundTab});
    // A loaded text is served once: its address answers nothing afterwards, so reloading it or
    // going back or forward to one would show the engine's error page.
    const QWebEngineHistory *history = page->history();
    if (LocalTextServer::isOwnUrl(page->url()))
        unusable.push_back(QWebEnginePage::Reload);
    if (history->canGoBack() && LocalTextServer::isOwnUrl(history->backItem().url()))
        unusable.push_back(QWebEnginePage::Back);
    if (history->canGoForward() && LocalTextServer::isOwnUrl(history->forwardItem().url()))
        unusable.push_back(QWebEnginePage::Forward);
    // The menu collapses the separators that are left next to each other or at its ends.
    for (QWebEnginePage::WebAction action : unusable)
        menu->removeAction(page->action(action));
}

BrowserControl::BrowserControl(Role role, QWidget *parent)
    : QWidget(parent), d(new BrowserControlPrivate)
{
    d->q = this;
    d->role = role;
    d->tracker = std::make_unique<NavigationTracker>(
        [](const QUrl &url) { return LocalTextServer::isOwnUrl(url); },
        [](const QUrl &url) { LocalTextServer::instance()->forget(url); }, role != Role::Browser);
    d->textEncoding = systemAnsiCodePage();
    d->view = new QWebEngineView(this);
    d->page = new BrowserPage(sharedProfile(), d->view);
    d->view->setPage(d->page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->view);
    setFocusProxy(d->view);
    // The engine's own menu, with whatever the receivers of contextMenuAboutToShow add.
    d->view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(d->view, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = d->view->createStandardContextMenu();
        d->removeUnusableMenuItems(menu);
        menu->setAttribute(Qt::WA_DeleteOnClose, true);
        emit contextMenuAboutToShow(menu);
        menu->popup(d->view->mapToGlobal(pos));
    });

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
        QWebEngineScript compat;
        compat.setName(QStringLiteral("quorvel-report-compatibility"));
        compat.setSourceCode(injectedScript(QStringLiteral("reportcompat.js")));
        compat.setInjectionPoint(QWebEngineScript::DocumentCreation);
        compat.setWorldId(QWebEngineScript::MainWorld);
        compat.setRunsOnSubFrames(false);
        d->page->scripts().insert(compat);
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
    connect(d->page, &QWebEnginePage::urlChanged, this,
            [this](const QUrl &url) { d->tracker->urlChanged(url); });
    // Both raised from the event loop: a handler may show a modal box without holding the
    // engine inside its call. Not opening the request is what refuses it.
    connect(d->page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) {
                const QUrl url = request.requestedUrl();
                if (d->role != Role::Browser) {
                    // A link the user follows out of a report opens in a window of the
                    // program's own browser. Only web addresses: a report is built from the
                    // page's values, and a script or local address from there must not run.
                    const QString scheme = url.scheme();
                    const bool web =
                        scheme == QLatin1String("http") || scheme == QLatin1String("https");
                    if (web && (d->role == Role::Report || request.isUserInitiated()))
                        QTimer::singleShot(0, this,
                                           [this, url] { BrowserWindow::open(url, window()); });
                    return;
                }
                QTimer::singleShot(0, this, [this, url] {
                    NewWindowEvent event;
                    event.url = QString::fromUtf8(url.toEncoded());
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
    if (d->downloadOptions & DownloadAndIgnoreCache)
        bypassHttpCache(false);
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
    if (request.needsLauncher()) {
        d->tracker->navigateThroughLauncher(request.eventAddress(), request.sentBody(),
                                            request.url(), request.headersWithoutReferer(),
                                            LocationURL());
        d->page->setHtml(request.launcherHtml(), request.referer());
        return;
    }
    d->tracker->navigate(request.eventAddress(), request.sentBody());
    d->page->load(request.httpRequest());
}

void BrowserControl::checkNavigate2(const QString &url, const QString &targetFrameName)
{
    NavigationRequest::parse(url, targetFrameName, QByteArray(), QString());
}

void BrowserControl::Stop()
{
    d->page->triggerAction(QWebEnginePage::Stop);
}

QString BrowserControl::LocationURL() const
{
    return d->tracker->location(d->page->url().toString());
}

void BrowserControl::setTextEncoding(int codePage)
{
    if (!isKnownCodePage(codePage))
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
    const bool bypass = options & DownloadAndIgnoreCache;
    if (bypass != bool(d->downloadOptions & DownloadAndIgnoreCache))
        bypassHttpCache(bypass);
    d->downloadOptions = options;
}

unsigned BrowserControl::DownloadOptions() const
{
    return d->downloadOptions;
}

void BrowserControl::LoadHtmlText(const QString &text, const QString &scriptPolicy)
{
    const QByteArray bytes = encodeInCodePage(text, d->textEncoding);
    QByteArray headers;
    if (!scriptPolicy.isEmpty())
        headers = "Content-Security-Policy: " + scriptPolicy.toLatin1() + "; object-src 'none'\r\n";
    const QUrl textUrl = LocalTextServer::instance()->add(bytes, headers);
    d->tracker->loadText(textUrl);
    d->page->load(textUrl);
}

void BrowserControl::SetDesignMode(bool on)
{
    d->designMode = on;
    d->designModeForLoading = on && (d->tracker->loading() || d->tracker->ownNavigationPending());
    runIsolated(on ? kDesignModeOnScript : kDesignModeOffScript, nullptr);
}

void BrowserControl::runIsolated(const QString &script,
                                 const std::function<void(const QVariant &)> &callback)
{
    if (callback)
        d->page->runJavaScript(script, QWebEngineScript::ApplicationWorld, callback);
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
    return evaluateIsolated(kDocumentTextScript).toString();
}

QString BrowserControl::documentCookie()
{
    if (!hasHtmlDocument())
        return {};
    return evaluateIsolated(kDocumentCookieScript).toString();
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
    return evaluateIsolated(kRootOuterHtmlScript).toString();
}

bool BrowserControl::hasHtmlDocument()
{
    return d->currentDocument().html;
}

bool BrowserControl::isLoading() const
{
    return d->tracker->loading();
}

bool BrowserControl::navigationPending() const
{
    return d->tracker->navigationUnderWay();
}

void BrowserControl::setSilent(bool on)
{
    d->page->setSilent(on);
}

bool BrowserControl::Silent() const
{
    return d->page->isSilent();
}

void BrowserControl::setPrintSettings(const PrintSettings &settings)
{
    d->printSettings = settings;
}

const PrintSettings &BrowserControl::printSettings() const
{
    return d->printSettings;
}

void BrowserControlPrivate::print(const PrintTarget &target)
{
    const PrintPageFacts facts{
        page->title(), q->LocationURL(),
        QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat)};
    BrowserControl *control = q;
    printPage(page, printSettings, facts, target, control,
              [control](const QString &error) { emit control->printFinished(error); });
}

void BrowserControl::print(std::shared_ptr<QPrinter> printer)
{
    d->print({std::move(printer), QString()});
}

void BrowserControl::printToPdf(const QString &filePath)
{
    d->print({nullptr, filePath});
}

RequestObserver *RequestObserver::instance()
{
    static RequestObserver observer;
    return &observer;
}

void BrowserControl::findText(const QString &text, bool backward, bool caseSensitive,
                              const std::function<void(int active, int count)> &callback)
{
    QWebEnginePage::FindFlags flags;
    if (backward)
        flags |= QWebEnginePage::FindBackward;
    if (caseSensitive)
        flags |= QWebEnginePage::FindCaseSensitively;
    d->page->findText(text, flags, [callback](const QWebEngineFindTextResult &result) {
        if (callback)
            callback(result.activeMatch(), result.numberOfMatches());
    });
}

} // namespace quorvel
