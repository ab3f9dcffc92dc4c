#include "app/SourceFetcher.h"

#include "app/BackgroundDecoder.h"
#include "app/ErrorBox.h"
#include "platform/HttpClient.h"

#include <QDateTime>
#include <QLocale>
#include <QPlainTextEdit>
#include <QRegularExpression>

namespace quorvel {

namespace {

const QString kNoCache = QStringLiteral("no-cache");
const QString kGetContentType = QStringLiteral("text/html");

// Current local date and time as the system writes them: short date, a blank, long time.
QString errorTimeLine()
{
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    // The long time of the locale without its time-zone name, as a desktop clock shows it.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*$|^\\s*\\bt+\\b\\s*")));
    return locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(now.time(), timeFormat);
}

} // namespace

SourceFetcher::SourceFetcher(QPlainTextEdit *memo, QObject *parent) : QObject(parent), m_memo(memo)
{
}

SourceFetcher::~SourceFetcher() = default;

HttpClient *SourceFetcher::client()
{
    if (!m_client) {
        // The window's own client: redirects followed, its own cookie handling off, and the
        // cache setting of "禁止缓存".
        m_client = new HttpClient(this);
        m_client->settings.handleRedirects = true;
        m_client->settings.allowCookies = false;
        m_client->settings.cacheControl = m_ignoreCache ? kNoCache : QString();
        connectClient();
    }
    return m_client;
}

void SourceFetcher::connectClient()
{
    connect(m_client, &HttpClient::finished, this, [this](const HttpResponse &response) {
        handlerEdge([&] { answerArrived(response); });
    });
}

void SourceFetcher::setIgnoreCache(bool on)
{
    m_ignoreCache = on;
    client()->settings.cacheControl = on ? kNoCache : QString();
}

ClientRequestSettings SourceFetcher::requestSettings(bool recreateClient)
{
    // "每次重建" sends with a new client's defaults, not the window client's settings.
    const HttpClient::Settings defaults;
    const HttpClient::Settings &settings = recreateClient ? defaults : client()->settings;
    ClientRequestSettings request;
    request.cacheControl = settings.cacheControl;
    request.accept = settings.accept;
    request.forceEncodeParams = settings.forceEncodeParams;
    request.followRedirects = settings.handleRedirects;
    return request;
}

void SourceFetcher::fetch(const SourceRequestPlan &plan, bool recreateClient)
{
    m_memo->clear();
    const QString host = hostPartOf(plan.address);
    if (recreateClient) {
        // A new client with the client's own defaults (no redirects, no Cache-Control, an empty
        // cookie store).
        delete m_client;
        m_client = new HttpClient(this);
        connectClient();
    } else {
        client()->Disconnect();
    }
    HttpClient *http = client();
    http->request.host = host;
    http->request.customHeaders = plan.customHeaders;
    http->request.referer = plan.referer;
    http->request.userAgent = plan.userAgent;
    http->settings.allowCookies = plan.allowCookies;

    if (plan.rawBody) {
        http->Post(plan.address, *plan.rawBody);
    } else if (plan.post) {
        // The forced encoding covers this one post only; the client reads it at the call.
        http->settings.forceEncodeParams = plan.forceEncode;
        http->Post(plan.address, plan.postLines);
        http->settings.forceEncodeParams = false;
    } else {
        http->request.contentType = kGetContentType;
        http->Get(plan.address);
    }
    m_running = true;
}

void SourceFetcher::cancel()
{
    if (m_client)
        m_client->Disconnect();
}

void SourceFetcher::answerArrived(const HttpResponse &response)
{
    if (!response.ok) {
        writeError(response.error);
        finish();
        return;
    }
    if (!m_decoder)
        m_decoder = new BackgroundDecoder(this);
    // Decoding and showing a big page must not freeze the window: the text is decoded on a
    // worker thread and reaches the memo in slices.
    const QString selection = codePageSelection ? codePageSelection() : QString();
    m_decoder->decode(response.body, selection, [this](const QString &text, const QString &error) {
        handlerEdge([&] {
            if (!error.isEmpty()) {
                writeError(error);
                finish();
                return;
            }
            fillMemoInSlices(m_memo, text, [this] { handlerEdge([this] { finish(); }); });
        });
    });
}

void SourceFetcher::writeError(const QString &message)
{
    m_memo->appendPlainText(errorTimeLine() + u'\n' + message);
}

void SourceFetcher::finish()
{
    m_running = false;
    emit finished();
}

} // namespace quorvel
