// What a Navigate2 call asks for, checked and turned into what the engine can send: a plain
// request, or a launcher document where a Referer has to be sent.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <optional>

class QWebEngineHttpRequest;

namespace quorvel {

struct HeaderLine
{
    QByteArray name;
    QByteArray value;
};

class NavigationRequest
{
public:
    // Throws BrowserError for an address that is not absolute or a target frame the control
    // lacks. A header line without a name is left out, and so is a Referer that is no http or
    // https address.
    static NavigationRequest parse(const QString &url, const QString &targetFrameName,
                                   const QByteArray &postData, const QString &headers);

    const QUrl &url() const { return m_url; }
    // The address for the control's events: as it goes on the wire (percent-encoded), or the
    // path as given for a local file named by its path.
    const QString &eventAddress() const { return m_eventAddress; }
    // A null PostData is no body at all (a GET); an empty one is a POST of nothing.
    bool isPost() const { return !m_postData.isNull(); }
    const QUrl &referer() const { return m_referer; }
    // Every header line in its order; lines of the same name joined into one.
    const QList<HeaderLine> &headers() const { return m_headers; }
    QList<HeaderLine> headersWithoutReferer() const;

    // The engine drops a Referer header; only a document at the Referer's address navigating
    // on sends one.
    bool needsLauncher() const { return m_referer.isValid(); }
    QWebEngineHttpRequest httpRequest() const;
    QString launcherHtml() const;

    // The body bytes that reach the server: the PostData itself, except through a launcher,
    // where the form serialiser re-encodes the fields (see postLauncherFields).
    QByteArray sentBody() const;

    // The body split into the name and value of each "&"-separated field, percent-decoded,
    // one character per byte (windows-1252), ready for a form that encodes them back.
    static QList<QString> postLauncherFields(const QByteArray &body);
    // What the engine's form serialiser makes of those fields.
    static QByteArray serialiseFormFields(const QList<QString> &fields);

private:
    QUrl m_url;
    QString m_eventAddress;
    QByteArray m_postData;
    QUrl m_referer;
    QList<HeaderLine> m_headers;
};

// One cookie as `document.cookie = text` takes it: the first name=value pair (a pair without
// "=" is a value with an empty name) and its attributes. None for an empty text or an
// HttpOnly cookie, which a document may not write.
std::optional<QNetworkCookie> cookieFromDocumentText(const QString &text);

} // namespace quorvel
