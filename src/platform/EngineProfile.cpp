#include "platform/EngineProfile.h"

#include "platform/RequestInterceptor.h"
#include "platform/TextSchemeHandler.h"

#include <QCoreApplication>
#include <QWebEngineProfile>

namespace quorvel {

namespace {

struct Engine
{
    QWebEngineProfile *profile = nullptr;
    TextSchemeHandler *textHandler = nullptr;
};

Engine &engine()
{
    static Engine e = [] {
        Engine made;
        // Parented to the application so it outlives every control and goes before the
        // engine shuts down.
        made.profile = new QWebEngineProfile(QCoreApplication::instance());
        made.profile->setUrlRequestInterceptor(new RequestInterceptor(made.profile));
        made.textHandler = new TextSchemeHandler(made.profile);
        made.profile->installUrlSchemeHandler(TextSchemeHandler::Scheme, made.textHandler);
        return made;
    }();
    return e;
}

} // namespace

QWebEngineProfile *sharedProfile()
{
    return engine().profile;
}

TextSchemeHandler *textSchemeHandler()
{
    return engine().textHandler;
}

} // namespace quorvel
