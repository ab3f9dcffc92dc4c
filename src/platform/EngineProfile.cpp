#include "platform/EngineProfile.h"

#include "platform/RequestInterceptor.h"

#include <QCoreApplication>
#include <QNetworkCookieJar>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>

namespace quorvel {

namespace {

QNetworkCookieJar &cookieMirror()
{
    static QNetworkCookieJar *jar = new QNetworkCookieJar(QCoreApplication::instance());
    return *jar;
}

} // namespace

QWebEngineProfile *sharedProfile()
{
    static QWebEngineProfile *profile = [] {
        // Without a storage name the profile is off the record. Parented to the application
        // so it outlives every control and goes before the engine shuts down.
        auto *made = new QWebEngineProfile(QCoreApplication::instance());
        made->setUrlRequestInterceptor(new RequestInterceptor(made));
        QWebEngineCookieStore *store = made->cookieStore();
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, made,
                         [](const QNetworkCookie &c) { cookieMirror().insertCookie(c); });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, made,
                         [](const QNetworkCookie &c) { cookieMirror().deleteCookie(c); });
        return made;
    }();
    return profile;
}

void bypassHttpCache(bool on)
{
    static int bypassing = 0;
    bypassing = std::max(0, bypassing + (on ? 1 : -1));
    const auto wanted =
        bypassing > 0 ? QWebEngineProfile::NoCache : QWebEngineProfile::MemoryHttpCache;
    if (sharedProfile()->httpCacheType() != wanted)
        sharedProfile()->setHttpCacheType(wanted);
}

QList<QNetworkCookie> engineCookiesFor(const QUrl &url)
{
    sharedProfile();
    return cookieMirror().cookiesForUrl(url);
}

} // namespace quorvel
