#include "platform/RefusedSheets.h"

#include "platform/EngineProfile.h"
#include "platform/HttpClient.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QWebEngineProfile>

#include <memory>
#include <vector>

namespace quorvel {

namespace {

const QString kSheetFailureKey = QStringLiteral("$e");
const QString kSheetsKey = QStringLiteral("styleSheets");
const QString kTextKey = QStringLiteral("cssText");
const QString kHrefKey = QStringLiteral("href");
// What a sheet that could not be read again shows in place of its rules.
const QString kUnreadSheet = QStringLiteral("/* 无法读取此样式表: %1 */");
const QString kSheetAccept = QStringLiteral("text/css,*/*;q=0.1");

QString charsetOfContentType(const QString &contentType)
{
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    return charset.match(contentType).captured(1);
}

QString decodeWith(const QByteArray &bytes, const QString &charset, bool *known)
{
    QStringDecoder decoder(charset.toLatin1().constData());
    *known = decoder.isValid();
    return *known ? QString(decoder.decode(bytes)) : QString();
}

bool refused(const QJsonValue &cssText)
{
    return cssText.isObject() && cssText.toObject().contains(kSheetFailureKey);
}

} // namespace

QString decodeStyleSheet(const QByteArray &bytes, const QString &contentType,
                         const QString &documentCharset)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringConverter::Utf16, QStringConverter::Flag::ConvertInitialBom);
        return decoder.decode(bytes);
    }
    QStringList candidates{charsetOfContentType(contentType)};
    if (bytes.startsWith("@charset \"")) {
        const qsizetype end = bytes.indexOf("\";", 10);
        if (end > 10)
            candidates << QString::fromLatin1(bytes.mid(10, end - 10));
    }
    candidates << documentCharset;
    for (const QString &charset : candidates) {
        if (charset.isEmpty())
            continue;
        bool known = false;
        QString text = decodeWith(bytes, charset, &known);
        if (known)
            return text;
    }
    return QString::fromUtf8(bytes);
}

void fillRefusedStyleSheets(QJsonObject &snapshot, const QUrl &documentUrl,
                            const QString &documentCharset, int timeoutMs)
{
    const QJsonValue sheetsValue = snapshot.value(kSheetsKey);
    if (!sheetsValue.isArray())
        return;
    QJsonArray sheets = sheetsValue.toArray();
    struct Fetch
    {
        qsizetype index;
        std::unique_ptr<HttpClient> client;
        bool done = false;
        HttpResponse response;
    };
    std::vector<Fetch> fetches;
    QEventLoop loop;
    int running = 0;
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const QJsonObject sheet = sheets.at(i).toObject();
        const QUrl href(sheet.value(kHrefKey).toString());
        if (!refused(sheet.value(kTextKey)) ||
            (href.scheme() != u"http" && href.scheme() != u"https"))
            continue;
        Fetch fetch{i, std::make_unique<HttpClient>(), false, {}};
        HttpClient &client = *fetch.client;
        client.settings.handleRedirects = true;
        client.settings.allowCookies = false;
        client.settings.accept = kSheetAccept;
        client.request.userAgent = sharedProfile()->httpUserAgent();
        // The engine's default policy sends another origin only the page's origin.
        if (documentUrl.scheme() == u"http" || documentUrl.scheme() == u"https")
            client.request.referer = documentUrl
                                         .adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                   QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                                         .toString() +
                                     u'/';
        QStringList pairs;
        for (const QNetworkCookie &cookie : engineCookiesFor(href))
            pairs << QString::fromLatin1(cookie.name() + '=' + cookie.value());
        if (!pairs.isEmpty())
            client.request.customHeaders << u"Cookie: "_qs + pairs.join(u"; "_qs);
        fetches.push_back(std::move(fetch));
        ++running;
    }
    if (fetches.empty())
        return;
    for (Fetch &fetch : fetches) {
        Fetch *f = &fetch;
        QObject::connect(f->client.get(), &HttpClient::finished, &loop,
                         [f, &running, &loop](const HttpResponse &response) {
                             f->response = response;
                             f->done = true;
                             if (--running == 0)
                                 loop.quit();
                         });
        f->client->Get(sheets.at(f->index).toObject().value(kHrefKey).toString());
    }
    QTimer::singleShot(timeoutMs, &loop, [&fetches] {
        for (Fetch &fetch : fetches)
            fetch.client->Disconnect();
    });
    if (running > 0)
        loop.exec();
    for (Fetch &fetch : fetches) {
        QJsonObject sheet = sheets.at(fetch.index).toObject();
        const HttpResponse &r = fetch.response;
        QString text;
        if (fetch.done && r.ok && r.status < 400) {
            text = decodeStyleSheet(r.body, r.contentType, documentCharset);
        } else {
            QString reason = !fetch.done ? HttpClient::cancelledMessage()
                             : r.ok      ? r.statusLine
                                         : r.error;
            text = kUnreadSheet.arg(reason.replace(u"*/"_qs, u"* /"_qs));
        }
        sheet.insert(kTextKey, text);
        sheets.replace(fetch.index, sheet);
    }
    snapshot.insert(kSheetsKey, sheets);
}

} // namespace quorvel
