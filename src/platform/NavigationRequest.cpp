#include "platform/NavigationRequest.h"

#include "common/TextRoutines.h"
#include "platform/FormEncoding.h"
#include "platform/InjectedScripts.h"

#include "platform/BrowserControl.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QWebEngineHttpRequest>

#include <algorithm>

namespace quorvel {

namespace {

// Bytes 0x80 to 0x9F of windows-1252 as the engine's encoder knows them; the five unassigned
// ones stand for the C1 control of the same number.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QChar windows1252Char(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(Windows1252High[byte - 0x80]);
    return QChar(static_cast<char16_t>(byte));
}

unsigned char windows1252Byte(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<unsigned char>(u);
    for (int i = 0; i < 32; ++i) {
        if (Windows1252High[i] == u)
            return static_cast<unsigned char>(0x80 + i);
    }
    return '?'; // never reached for text made by windows1252Char
}

QString bytesAsWindows1252(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out += windows1252Char(static_cast<unsigned char>(b));
    return out;
}

// application/x-www-form-urlencoded parsing of one name or value: "+" is a blank.
QByteArray formDecode(QByteArray part)
{
    part.replace('+', ' ');
    return QByteArray::fromPercentEncoding(part);
}

bool isTokenChar(char c)
{
    return c > 0x20 && c < 0x7F && !QByteArray("()<>@,;:\\\"/[]?={}").contains(c);
}

QString htmlAttributeEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

NavigationRequest NavigationRequest::parse(const QString &url, const QString &targetFrameName,
                                           const QByteArray &postData, const QString &headers)
{
    NavigationRequest r;
    // A local file may be named by its path, as in a file dialog.
    const QString text = url.trimmed();
    const bool path = QDir::isAbsolutePath(text) && !text.startsWith(QLatin1String("//"));
    r.m_url = path ? QUrl::fromLocalFile(text) : QUrl(text, QUrl::TolerantMode);
    if (!r.m_url.isValid() || r.m_url.isRelative())
        throw BrowserError("the address \"" + url.toStdString() + "\" is not a complete address");
    r.m_eventAddress = path ? url : QString::fromUtf8(r.m_url.toEncoded());
    const QString target = targetFrameName.trimmed().toLower();
    if (!target.isEmpty() && target != QLatin1String("_self") && target != QLatin1String("_top") &&
        target != QLatin1String("_parent"))
        throw BrowserError("the browser control has no frame named \"" +
                           targetFrameName.toStdString() + "\"");
    r.m_postData = postData;

    const QStringList lines = headers.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype colon = line.indexOf(u':');
        const QByteArray name = line.left(colon).toLatin1();
        const bool nameOk = colon > 0 && std::all_of(name.begin(), name.end(), isTokenChar);
        // A line that names no header cannot go out; the rest of the request still does.
        if (!nameOk)
            continue;
        const QByteArray value = line.mid(colon + 1).trimmed().toUtf8();
        if (name.compare("Referer", Qt::CaseInsensitive) == 0) {
            if (value.isEmpty())
                continue;
            // Only a web page can be a Referer; the address of anything else (a typed local
            // file fills the Referer box with "file:///") goes out as no Referer at all.
            const QUrl referer(QString::fromUtf8(value), QUrl::TolerantMode);
            if (!referer.isValid() || (referer.scheme() != QLatin1String("http") &&
                                       referer.scheme() != QLatin1String("https")))
                continue;
            r.m_referer = referer;
        }
        auto same = std::find_if(r.m_headers.begin(), r.m_headers.end(), [&](const HeaderLine &h) {
            return h.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (same == r.m_headers.end()) {
            r.m_headers.append({name, value});
        } else {
            // The engine keeps one value per name: repeated lines go out joined, as HTTP
            // reads them.
            same->value += name.compare("Cookie", Qt::CaseInsensitive) == 0 ? "; " : ", ";
            same->value += value;
        }
    }
    return r;
}

QList<HeaderLine> NavigationRequest::headersWithoutReferer() const
{
    QList<HeaderLine> out;
    for (const HeaderLine &h : m_headers) {
        if (h.name.compare("Referer", Qt::CaseInsensitive) != 0)
            out.append(h);
    }
    return out;
}

QWebEngineHttpRequest NavigationRequest::httpRequest() const
{
    QWebEngineHttpRequest request(m_url, isPost() ? QWebEngineHttpRequest::Post
                                                  : QWebEngineHttpRequest::Get);
    for (const HeaderLine &h : m_headers)
        request.setHeader(h.name, h.value);
    if (isPost())
        request.setPostData(m_postData);
    return request;
}

QString NavigationRequest::launcherHtml() const
{
    // unsafe-url: the whole Referer address goes out, also to another origin and from https
    // to http, as the caller asked for it. An icon of its own keeps the engine from asking the
    // Referer's site for one, a request nobody made.
    static const QString head =
        QStringLiteral("<!DOCTYPE html><meta charset=utf-8><meta name=referrer content=unsafe-url>"
                       "<link rel=icon href=\"data:,\">");
    const QString target = QString::fromUtf8(m_url.toEncoded());
    if (!isPost()) {
        // A refresh needs no script, so it works with scripts switched off.
        return head + QStringLiteral("<meta http-equiv=refresh content=\"0; url=") +
               htmlAttributeEscaped(target) + QStringLiteral("\">");
    }
    QJsonArray fields;
    for (const QString &f : postLauncherFields(m_postData))
        fields.append(f);
    QByteArray call = "quorvelLaunchPost(" +
                      QJsonDocument(QJsonArray{target}).toJson(QJsonDocument::Compact) + "[0]," +
                      QJsonDocument(fields).toJson(QJsonDocument::Compact) + ");";
    // JSON never holds "<" outside strings; escaped, no "</script>" can end the script early.
    call.replace('<', "\\u003c");
    return head + QStringLiteral("<script>") + injectedScript(QStringLiteral("post-launcher.js")) +
           QString::fromUtf8(call) + QStringLiteral("</script>");
}

QByteArray NavigationRequest::sentBody() const
{
    if (!isPost() || !needsLauncher())
        return m_postData;
    QByteArray sent = serialiseFormFields(postLauncherFields(m_postData));
    if (sent.isNull())
        sent = QByteArray("", 0); // a form of no fields still posts, an empty body
    return sent;
}

QList<QString> NavigationRequest::postLauncherFields(const QByteArray &body)
{
    QList<QString> fields;
    for (const QByteArray &part : body.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        fields << bytesAsWindows1252(formDecode(name)) << bytesAsWindows1252(formDecode(value));
    }
    return fields;
}

QByteArray NavigationRequest::serialiseFormFields(const QList<QString> &fields)
{
    QByteArray out;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i].isEmpty())
            continue; // a field without a name is not submitted
        if (!out.isEmpty())
            out += '&';
        for (int k = 0; k < 2; ++k) {
            QByteArray bytes;
            for (QChar c : fields[i + k])
                bytes += char(windows1252Byte(c));
            // Line breaks of a form field go out as CR LF whatever they were.
            appendEngineFormEncoded(out, withCrLfLineBreaks(bytes));
            if (k == 0)
                out += '=';
        }
    }
    return out;
}

std::optional<QNetworkCookie> cookieFromDocumentText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const qsizetype semicolon = trimmed.indexOf(u';');
    const QString pair = trimmed.left(semicolon < 0 ? trimmed.size() : semicolon);
    // A pair without "=" is a value without a name; the parser wants a name, given here and
    // taken away again.
    const bool nameless = !pair.contains(u'=');
    const QByteArray raw = nameless ? "x=" + trimmed.toUtf8() : trimmed.toUtf8();
    const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(raw);
    if (cookies.isEmpty())
        return std::nullopt;
    QNetworkCookie cookie = cookies.first();
    if (nameless)
        cookie.setName(QByteArray());
    if (cookie.isHttpOnly())
        return std::nullopt;
    return cookie;
}

} // namespace quorvel
