#include "platform/EngineProfile.h"

#include "platform/RequestInterceptor.h"

#include <QCoreApplication>
#include <QWebEngineProfile>

namespace quorvel {

QWebEngineProfile *sharedProfile()
{
    static QWebEngineProfile *profile = [] {
        // Without a storage name the profile is off the record. Parented to the application
        // so it outlives every control and goes before the engine shuts down.
        auto *made = new QWebEngineProfile(QCoreApplication::instance());
        made->setUrlRequestInterceptor(new RequestInterceptor(made));
        return made;
    }();
    return profile;
}

} // namespace quorvel
