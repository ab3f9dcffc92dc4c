#include "platform/RequestInterceptor.h"

#include "platform/BrowserControl.h"
#include "platform/InternetProxy.h"
#include "platform/LocalTextServer.h"

namespace quorvel {

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    // The controls' own transport of loaded text is no request of any page.
    if (LocalTextServer::isOwnUrl(url))
        return;
    // Nor is the request that makes the engine take a new proxy setting.
    if (isProxySwitchProbe(url))
        return;
    RequestSeenEvent event;
    event.url = url;
    event.method = info.requestMethod();
    const auto type = info.resourceType();
    event.isNavigation = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                         type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
    event.isTopLevel = type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    emit RequestObserver::instance()->requestSeen(event);
}

} // namespace quorvel
