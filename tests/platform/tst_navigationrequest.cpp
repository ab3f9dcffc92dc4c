// Checking and translating Navigate2 arguments, and document cookie texts: logic without a page.
#include "platform/BrowserControl.h"
#include "platform/NavigationRequest.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(NavigationRequest, placeholder)
{
    const NavigationRequest r = NavigationRequest::parse(QStringLiteral("http://a.test/"),
                                                         QString(), QByteArray(), QString());
    EXPECT_FALSE(r.needsLauncher());
}
