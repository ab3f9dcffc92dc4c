#include "platform/ProcessUserAgent.h"

#include "platform/EngineProfile.h"

#include <QWebEngineProfile>

namespace quorvel {

void SetProcessUserAgent(const QString &userAgent)
{
    sharedProfile()->setHttpUserAgent(userAgent);
}

QString ProcessUserAgent()
{
    return sharedProfile()->httpUserAgent();
}

} // namespace quorvel
