#include "platform/CookieWriter.h"

#include "platform/EngineProfile.h"
#include "platform/NavigationRequest.h"

#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

namespace quorvel {

bool writeCookieAt(const QString &text, const QUrl &documentAddress)
{
    const QString scheme = documentAddress.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const std::optional<QNetworkCookie> cookie = cookieFromDocumentText(text);
    if (!cookie)
        return false;
    sharedProfile()->cookieStore()->setCookie(*cookie, documentAddress);
    return true;
}

} // namespace quorvel
