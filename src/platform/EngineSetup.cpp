#include "platform/EngineSetup.h"

#include "platform/EngineProfile.h"
#include "platform/LocalTextServer.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>

namespace quorvel {

namespace {
void appendChromiumFlag(const QByteArray &flag)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains(flag))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}
} // namespace

void prepareEngineEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fputs("quorvel: running as root, the browser engine's sandbox is switched off\n",
                   stderr);
    }
    appendChromiumFlag("--disable-gpu");
    // The machine's network is closed; the engine's own background traffic only fails.
    appendChromiumFlag("--disable-background-networking");
    appendChromiumFlag("--disable-component-update");
}

void initialiseEngine()
{
    sharedProfile();
    LocalTextServer::instance();
}

} // namespace quorvel
