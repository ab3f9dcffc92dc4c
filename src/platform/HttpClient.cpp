/*
 * Runs one HTTP GET or POST at a time through a single libcurl easy handle held by
 * HttpClientWorker. HttpClient::start copies the settings and request fields into an HttpJob on
 * the UI thread, marks itself busy, arms the worker and hands both to runOffThread. There, run()
 * resets the handle, sets options and callbacks, and drives the handle through a private multi
 * handle until the transfer is done or cancelled, then turns the outcome into an HttpResponse.
 * That response comes back on the UI thread through finished. The worker is held by shared
 * pointer, so a request still running when the client is destroyed keeps its handle until it ends.
 */
#include "platform/HttpClient.h"

#include "common/CodePages.h"
#include "common/OffThread.h"
#include "common/ProgramSettings.h"
#include "common/RequestComposition.h"
#include "common/UnitFunctions.h"
#include "proxy/ExtraTrust.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace quorvel {

namespace {

const char kTooManyRedirectsMessage[] = "too many redirects";
const char kCancelledMessage[] = "Connection closed: the request was given up";
const char kBusyMessage[] = "The client is already waiting for a request";

// std::call_once runs curl_global_init once per process, whichever of the worker's constructor or
// compressedEncodings gets there first, on any thread.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Does a cookie of the store (one line of libcurl's cookie list) go with this address?
bool cookieMatches(const QByteArray &entry, const QUrl &url)
{
    // A line of libcurl's cookie list has tab-separated fields: domain, tail-match flag, path,
    // secure flag, expiry, name and value. A line with fewer than seven fields matches nothing.
    const QList<QByteArray> f = entry.split('\t');
    if (f.size() < 7)
        return false;
    QByteArray domain = f[0];
    // libcurl marks HttpOnly cookies by prefixing the domain with "#HttpOnly_" (10 characters).
    // The prefix is cut so that the bare domain compares.
    if (domain.startsWith("#HttpOnly_"))
        domain = domain.mid(10);
    if (domain.startsWith('.'))
        domain = domain.mid(1);
    const QByteArray host = url.host().toLower().toUtf8();
    const bool tailMatch = f[1] == "TRUE";
    const bool domainOk =
        host == domain.toLower() ||
        (tailMatch && host.endsWith(QByteArray(QByteArray(".") + domain.toLower())));
    QString path = url.path();
    if (path.isEmpty())
        path = QStringLiteral("/");
    // A plain prefix test, with an empty path taken as "/".
    const bool pathOk = path.startsWith(QString::fromUtf8(f[2]));
    // A cookie flagged secure goes only to https addresses.
    const bool secureOk = f[3] != "TRUE" || url.scheme() == u"https";
    const qint64 expires = f[4].toLongLong();
    // An expiry of 0 is a session cookie and never expires here; any other value is compared as
    // seconds since the epoch.
    const bool alive = expires == 0 || expires > QDateTime::currentSecsSinceEpoch();
    return domainOk && pathOk && secureOk && alive;
}

} // namespace

// What the worker thread needs of one request, copied on the UI thread.
struct HttpJob
{
    QByteArray url;
    bool post = false;
    QByteArray body;
    bool followRedirects = false;
    // Same default as Settings::redirectMaximum.
    int redirectMaximum = 14;
    // Turns on libcurl's cookie engine for this request.
    bool cookieEngine = false;
    // These three lists go to composeHeaderLines in this order.
    QList<HttpHeaderField> general;
    QStringList custom;
    QList<HttpHeaderField> addressing;
};

// Owns the libcurl handle, whose cookie store lives as long as the client. Its run() is the
// only code that touches the handle, off the UI thread, one request at a time (the client is
// busy until the last one's answer came); cancel() may come from the UI thread at any time.
class HttpClientWorker
{
public:
    HttpClientWorker()
    {
        initialiseCurlOnce();
        m_easy = curl_easy_init();
    }
    ~HttpClientWorker() { curl_easy_cleanup(m_easy); }

    // The cancel flag is cleared before each request starts, so a cancel left over from the last
    // request cannot stop this one.
    void arm() { m_cancel = false; }

    // The flag is set before the wake-up, so the loop in run sees it as soon as curl_multi_poll
    // returns. Outside run, m_multi is null and only the flag is set; the next arm clears it.
    void cancel()
    {
        m_cancel = true;
        std::lock_guard<std::mutex> lock(m_multiMutex);
        if (m_multi)
            curl_multi_wakeup(m_multi);
    }

    HttpResponse run(const HttpJob &job);

private:
    // libcurl's write callback. With CURLOPT_ACCEPT_ENCODING set, it receives the body already
    // inflated. The limit is checked before appending. For example, with the 256 MiB limit, a body
    // 10 bytes short of it and a 16 KiB chunk, the chunk is refused and the transfer ends with a
    // write error.
    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *worker = static_cast<HttpClientWorker *>(self);
        const qsizetype n = qsizetype(size) * qsizetype(count);
        if (worker->m_body.size() + n > worker->m_bodyLimit) {
            // Anything but the full count makes libcurl stop the transfer.
            worker->m_tooLarge = true;
            return 0;
        }
        worker->m_body.append(data, n);
        return size * count;
    }
    // Called for every header line of every response, redirects and interim ones included. Each
    // new status line clears the content type, so the final response's values are the ones kept.
    // The length test "> 13" requires something after "Content-Type:".
    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        auto *worker = static_cast<HttpClientWorker *>(self);
        const QByteArray line(data, qsizetype(size * count));
        if (line.startsWith("HTTP/")) {
            worker->m_statusLine = line.trimmed();
            worker->m_contentType.clear();
        } else if (line.size() > 13 &&
                   line.left(13).compare("Content-Type:", Qt::CaseInsensitive) == 0) {
            worker->m_contentType = line.mid(13).trimmed();
        }
        return size * count;
    }
    // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, so a cancel also stops
    // a transfer that is inside curl_multi_perform.
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<HttpClientWorker *>(self)->m_cancel ? 1 : 0;
    }
    // Called with each TLS context, its store already holding the system's certificates.
    static CURLcode onSslContext(CURL *, void *context, void *self)
    {
        auto *worker = static_cast<HttpClientWorker *>(self);
        // addExtraTrust returns an error text, empty when it succeeded. The text is kept so that
        // run reports it instead of libcurl's generic certificate error.
        worker->m_trustError = addExtraTrust(static_cast<SSL_CTX *>(context));
        return worker->m_trustError.empty() ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
    }

    bool storeHasCookiesFor(const QUrl &url);

    CURL *m_easy = nullptr;
    // Guards m_multi, which cancel reads from the UI thread while run sets and clears it.
    std::mutex m_multiMutex;
    CURLM *m_multi = nullptr;
    std::atomic<bool> m_cancel{false};
    QByteArray m_body;
    QByteArray m_statusLine;
    QByteArray m_contentType;
    qint64 m_bodyLimit = 0;
    bool m_tooLarge = false;
    std::string m_trustError;
};

// CURLINFO_COOKIELIST hands out a list the caller must free. The loop stops at the first matching
// cookie.
bool HttpClientWorker::storeHasCookiesFor(const QUrl &url)
{
    struct curl_slist *cookies = nullptr;
    if (curl_easy_getinfo(m_easy, CURLINFO_COOKIELIST, &cookies) != CURLE_OK)
        return false;
    bool found = false;
    for (struct curl_slist *c = cookies; c && !found; c = c->next)
        found = cookieMatches(QByteArray(c->data), url);
    curl_slist_free_all(cookies);
    return found;
}

HttpResponse HttpClientWorker::run(const HttpJob &job)
{
    HttpResponse response;
    // The worker is reused for every request, so each piece of per-request state is reset here.
    m_body.clear();
    m_statusLine.clear();
    m_contentType.clear();
    m_bodyLimit = HttpClient::maxBodyBytes();
    m_tooLarge = false;
    m_trustError.clear();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Clears the previous request's options, such as a POST body pointer. The cookies stay in the
    // handle, as curl_easy_reset keeps them.
    curl_easy_reset(m_easy);
    curl_easy_setopt(m_easy, CURLOPT_URL, job.url.constData());
    // Keeps libcurl from using signals, which a worker thread needs.
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Only http and https, for the first address and for any redirect.
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Straight to the server: proxy variables of the environment are not followed.
    curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
    // Each request opens a new connection and closes it at its end.
    curl_easy_setopt(m_easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m_easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // The context callback is installed only when an extra trust file is configured.
    if (!extraTrustFile().empty()) {
        curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &HttpClientWorker::onSslContext);
        curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, this);
    }
    // libcurl sends this Accept-Encoding list and inflates the body before onBody sees it.
    curl_easy_setopt(m_easy, CURLOPT_ACCEPT_ENCODING, kClientAcceptEncoding);
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, job.followRedirects ? 1L : 0L);
    curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, long(job.redirectMaximum));
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &HttpClientWorker::onBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &HttpClientWorker::onHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    // Without NOPROGRESS set to 0, the progress callback that carries cancellation is never
    // called.
    curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &HttpClientWorker::onProgress);
    curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);

    QStringList dropped;
    if (job.cookieEngine) {
        // An empty file name turns on the cookie engine without reading any file.
        curl_easy_setopt(m_easy, CURLOPT_COOKIEFILE, "");
        // Stored cookies for this address take the place of a Cookie line of the caller's.
        if (storeHasCookiesFor(QUrl::fromEncoded(job.url)))
            dropped << QStringLiteral("Cookie");
    }
    struct curl_slist *headers = nullptr;
    const QStringList lines = composeHeaderLines(job.general, job.custom, job.addressing, dropped);
    for (const QString &line : lines)
        headers = curl_slist_append(headers, clientWireHeaderLine(line).constData());
    // libcurl would add fields of its own that these lines leave out.
    for (const QString &line : transportSuppressions(lines, job.post, false))
        headers = curl_slist_append(headers, line.toLatin1().constData());
    // libcurl reads this list during the transfer, so it is freed only after the loop.
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, headers);

    if (job.post) {
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes and lets an empty POST send no bytes.
        // POSTFIELDS does not copy, so job.body must stay alive until the loop ends; it does, as
        // the job is held by the caller.
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job.body.size()));
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, job.body.constData());
    } else {
        curl_easy_setopt(m_easy, CURLOPT_HTTPGET, 1L);
    }

    // A multi handle is used instead of curl_easy_perform so that cancel can interrupt the wait
    // with curl_multi_wakeup.
    CURLM *multi = curl_multi_init();
    curl_multi_add_handle(multi, m_easy);
    {
        std::lock_guard<std::mutex> lock(m_multiMutex);
        m_multi = multi;
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done && !m_cancel) {
        int running = 0;
        // A failure of the multi interface leaves done false, which is reported as "could not be
        // run".
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        // Waits up to 1000 ms for activity. curl_multi_wakeup from cancel ends the wait early.
        if (!done && !m_cancel)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        // Cleared before the multi handle is freed, so a later cancel cannot wake a freed handle.
        std::lock_guard<std::mutex> lock(m_multiMutex);
        m_multi = nullptr;
    }
    curl_multi_remove_handle(multi, m_easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);

    long status = 0;
    // Stays 0 when no response arrived.
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    response.statusLine = QString::fromLatin1(m_statusLine);
    response.contentType = QString::fromLatin1(m_contentType);

    // The checks run in order, so a cancel wins over any result, even one that finished. A
    // too-large body is checked before the generic error, as it shows up as a write error.
    if (m_cancel || result == CURLE_ABORTED_BY_CALLBACK) {
        response.cancelled = true;
        response.error = QString::fromLatin1(kCancelledMessage);
    } else if (!done) {
        response.error = QStringLiteral("The transfer could not be run");
    } else if (result == CURLE_TOO_MANY_REDIRECTS) {
        response.error = QString::fromLatin1(kTooManyRedirectsMessage);
    } else if (m_tooLarge) {
        response.error = HttpClient::tooLargeMessage(m_bodyLimit);
    } else if (!m_trustError.empty()) {
        response.error = QString::fromStdString(m_trustError);
    } else if (result != CURLE_OK) {
        response.error = errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed()
                                        : QString::fromUtf8(curl_easy_strerror(result));
    } else if ((status >= 200 && status < 300) || status == 404 || status == 500) {
        response.ok = true;
        response.body = std::move(m_body);
    } else {
        // A final status that is not a success, or a redirect the client does not follow.
        response.error = response.statusLine.isEmpty()
                             ? QStringLiteral("HTTP status %1").arg(status)
                             : response.statusLine;
    }
    // Leaves the worker holding no body buffer between requests.
    m_body = QByteArray();
    return response;
}

HttpClient::HttpClient(QObject *parent)
    : QObject(parent), m_worker(std::make_shared<HttpClientWorker>())
{
    // Registered so that HttpResponse can travel in the queued finished signal.
    qRegisterMetaType<quorvel::HttpResponse>();
}

HttpClient::~HttpClient()
{
    // The request shares the handle: it ends by itself and lets go of it.
    m_worker->cancel();
}

QString HttpClient::cancelledMessage()
{
    return QString::fromLatin1(kCancelledMessage);
}

qint64 HttpClient::maxBodyBytes()
{
    // 256 MiB is 268435456 bytes and the ceiling is 2147483647. A setting of 4 GiB is therefore
    // cut to 2147483647.
    constexpr qint64 standard = qint64(256) << 20;
    // ICU converts at most 2^31 - 1 bytes in one piece.
    constexpr qint64 ceiling = (qint64(1) << 31) - 1;
    // Unset, or a text that is no size: the standard limit.
    const std::optional<qint64> size =
        parseByteSize(qgetenv(settingInfo(Setting::MaxBody).variable));
    return size ? std::min(*size, ceiling) : standard;
}

QString HttpClient::tooLargeMessage(qint64 limit)
{
    return QStringLiteral("The answer's body grew past %1 bytes (QUORVEL_MAX_BODY): the fetch was "
                          "stopped")
        .arg(limit);
}

void HttpClient::Get(const QString &url)
{
    start(url, false, QByteArray());
}

void HttpClient::Post(const QString &url, const QStringList &lines)
{
    // clientPostBody turns the lines into the body, as HttpClient.h describes for this overload.
    start(url, true, clientPostBody(lines, settings.forceEncodeParams));
}

void HttpClient::Post(const QString &url, const QByteArray &body)
{
    start(url, true, body);
}

std::string HttpClient::compressedEncodings()
{
    // The list libcurl writes when asked for every coding it can inflate, as curl's
    // --compressed asks: its decoders in their order.
    initialiseCurlOnce();
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    std::string list;
    auto add = [&list](const char *coding) {
        if (!list.empty())
            list += ", ";
        list += coding;
    };
    // With zlib and brotli but no zstd, the list is "deflate, gzip, br"; with none of them, it is
    // empty.
    if (info->features & CURL_VERSION_LIBZ) {
        add("deflate");
        add("gzip");
    }
    if (info->features & CURL_VERSION_BROTLI)
        add("br");
    if (info->features & CURL_VERSION_ZSTD)
        add("zstd");
    return list;
}

void HttpClient::Disconnect()
{
    // On an idle client nothing is cancelled, so the flag is not set for no request.
    if (m_busy)
        m_worker->cancel();
}

void HttpClient::start(const QString &url, bool post, const QByteArray &body)
{
    if (m_busy) {
        HttpResponse refused;
        refused.error = QString::fromLatin1(kBusyMessage);
        // Answered as any request is: later, on this thread.
        QTimer::singleShot(0, this, [this, refused] { emit finished(refused); });
        return;
    }

    HttpJob job;
    // toEncoded gives libcurl the percent-encoded form of the address.
    job.url = QUrl(url).toEncoded();
    job.post = post;
    job.body = body;
    job.followRedirects = settings.handleRedirects;
    job.redirectMaximum = settings.redirectMaximum;
    // Once a store exists it keeps storing and sending, whatever allowCookies says later.
    job.cookieEngine = settings.allowCookies || m_cookieStoreCreated;
    // Remembers that the engine was switched on, so every later request keeps it on.
    m_cookieStoreCreated = job.cookieEngine;
    // The body's size is passed for the Content-Length field of a POST.
    const ClientHeaderFields fields =
        clientFieldsFor(post, request.contentType, settings.cacheControl, settings.accept,
                        request.referer, request.userAgent, body.size());
    job.general = fields.general;
    job.custom = request.customHeaders;
    job.addressing = fields.addressing;

    // m_busy is set before the hand-off and cleared only in the result callback, on the UI thread.
    // Any call in between is refused.
    m_busy = true;
    m_worker->arm();
    // The stop token is not used: cancellation goes through the worker's flag. The shared pointer
    // keeps the worker alive for the task.
    runOffThread(
        this,
        [](const std::stop_token &, const std::shared_ptr<HttpClientWorker> &worker,
           const HttpJob &sent) { return worker->run(sent); },
        [this](const HttpResponse &response) {
            m_busy = false;
            emit finished(response);
        },
        m_worker, std::move(job));
}

} // namespace quorvel
