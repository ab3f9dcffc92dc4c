// The HTTP client of the source view, over libcurl with OpenSSL. A request runs off the UI
// thread (runOffThread); the client lives on the UI thread and reports the end of a request
// there with `finished`, so the window stays live while it waits and `Disconnect` ends a
// waiting request at once.
//
// TLS peers are verified against the system's trust store, TLS 1.2 at least. Every request
// opens a fresh connection and closes it at its end.
//
// The header lines go out as composeHeaderLines orders them: the general fields (content type,
// for a POST the body's length, cache control), the custom lines, the addressing fields; a
// custom line takes the place of the client's field of the same name. The Host field comes
// first, right after the request line (libcurl puts it there, as curl does): derived from the
// address, or the value of a custom Host line. A Cookie line from the cookie store follows it
// and replaces a custom Cookie line. A custom
// Content-Length line always carries the body's true length.
#pragma once

#include "common/RequestComposition.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace quorvel {

struct HttpResponse
{
    bool ok = false;
    QByteArray body;    // inflated when the server compressed it
    int status = 0;     // of the final response, 0 when none arrived
    QString statusLine; // "HTTP/1.1 200 OK" of the final response
    QString error;      // what went wrong, when !ok
    bool cancelled = false;
    QString contentType; // the Content-Type of the final response, as sent
};

class HttpClientWorker;

class HttpClient : public QObject
{
    Q_OBJECT
public:
    // Settings of the client; a new client has these defaults.
    struct Settings
    {
        bool handleRedirects = false;
        int redirectMaximum = 14;       // the next redirect fails with "too many redirects"
        bool allowCookies = true;       // store the cookies servers set and send them back
        bool forceEncodeParams = false; // percent-encode POST values as UTF-8 (see Post)
        QString cacheControl;           // empty: no Cache-Control header
        QString accept = QStringLiteral("text/html, */*");
    };
    // Fields of the next request.
    struct Request
    {
        QString host; // informative: the Host field is always derived from the URL
        QStringList customHeaders;
        QString referer;     // empty: none sent
        QString userAgent;   // empty: none sent
        QString contentType; // a POST sends the form type when this is empty or "text/html"
    };

    explicit HttpClient(QObject *parent = nullptr);
    // Cancels a running request, without waiting for it; no `finished` follows.
    ~HttpClient() override;

    Settings settings;
    Request request;

    // Both return at once; `finished` follows on this object's thread. A call while a request
    // runs is refused with an error response.
    void Get(const QString &url);
    // The lines become the body: with forceEncodeParams each value after the first "=" is
    // percent-encoded as UTF-8; the text is trimmed and its line breaks become "&"; characters
    // beyond ASCII go out in the system ANSI code page.
    void Post(const QString &url, const QStringList &lines);
    // Posts the bytes as they are.
    void Post(const QString &url, const QByteArray &body);

    // The Accept-Encoding list that curl's --compressed sends with this machine's libcurl.
    static std::string compressedEncodings();

    // Ends a running request at once (it finishes with a cancelled error); no connection is
    // kept between requests, so on an idle client this does nothing.
    void Disconnect();

    bool isBusy() const { return m_busy; }

    // The message of a cancelled request.
    static QString cancelledMessage();

    // The most bytes a body may have once inflated: QUORVEL_MAX_BODY (a number of bytes, or
    // with K, M or G for binary kilo-, mega- and gigabytes), 256 MiB when unset or unreadable,
    // and never more than 2 GiB - 1, the most the decoding takes whole. A body that grows past
    // it stops the request with tooLargeMessage, so that a small compressed answer cannot fill
    // the memory.
    static qint64 maxBodyBytes();
    static QString tooLargeMessage(qint64 limit);

signals:
    void finished(const quorvel::HttpResponse &response);

private:
    void start(const QString &url, bool post, const QByteArray &body);

    // The libcurl handle and its cookie store, shared with the running request.
    std::shared_ptr<HttpClientWorker> m_worker;
    bool m_busy = false;
    bool m_cookieStoreCreated = false;
};

} // namespace quorvel

Q_DECLARE_METATYPE(quorvel::HttpResponse)
