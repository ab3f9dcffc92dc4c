#include "platform/ProcessUserAgent.h"

#include "platform/EngineProfile.h"

#include <QWebEngineProfile>

namespace quorvel {

void setProcessUserAgent(const QString &userAgent)
{
    sharedProfile()->setHttpUserAgent(userAgent);
}

QString processUserAgent()
{
    return sharedProfile()->httpUserAgent();
}

} // namespace quorvel
