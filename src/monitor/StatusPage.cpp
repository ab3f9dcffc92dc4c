#include "monitor/StatusPage.h"

#include "common/UnitFunctions.h"

namespace quorvel {

namespace {
constexpr char16_t kStatusHead[] =
    u"<html><meta http-equiv=content-type content=\"text/html; charset=UTF-8\">";
constexpr char16_t kStatusTail[] = u"</html>";
} // namespace

QString statusPage()
{
    return QString::fromUtf16(kStatusHead) + programReportText() + QString::fromUtf16(kStatusTail);
}

} // namespace quorvel
