#include "monitor/NavigationEvents.h"

#include "common/TextRoutines.h"
#include "monitor/StatusPage.h"
#include "platform/BrowserControl.h"

#include <QUrl>

namespace quorvel {

namespace {

// The address box's text as the browser sends it, percent-encoded: the browser's events name
// addresses that way, while the box holds what the user typed.
QString addressOnTheWire(const QString &box)
{
    const QUrl url(box.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || url.isRelative())
        return box;
    return QString::fromUtf8(url.toEncoded());
}

bool isAddressBox(const QString &url, const QString &box)
{
    return QString::compare(url, box, Qt::CaseInsensitive) == 0 ||
           QString::compare(url, addressOnTheWire(box), Qt::CaseInsensitive) == 0;
}

} // namespace

BeforeNavigatePlan planBeforeNavigate(const NavigationChecks &checks, unsigned currentOptions,
                                      const QString &url, bool isTopLevel,
                                      const QByteArray &postData)
{
    BeforeNavigatePlan plan;

    unsigned options = currentOptions | DownloadImages | DownloadVideos | DownloadBGSounds;
    if (checks.noScript)
        options |= DontExecuteScripts;
    else
        options &= ~unsigned(DontExecuteScripts);
    plan.downloadOptions = options;

    const bool blank = url == QStringView(kBlankAddress);
    if (!blank) {
        plan.startsPage = true;
        if (checks.editCookie)
            plan.cookies = customCookieLines(checks.cookieBox);
        // Captured before interception decides: a cancelled post is still shown.
        if (!postData.isEmpty()) {
            plan.capture = true;
            plan.captureUrl = url;
            plan.captureBody = postBodyText(postData);
        }
    }

    if (checks.frame && !isTopLevel) {
        plan.blockedStatus =
            QString::fromUtf16(kStatusFrameBlocked) + url + QString::fromUtf16(kStatusLineEnd);
        plan.cancel = true;
    } else if (checks.jump && isTopLevel && !blank && !isAddressBox(url, checks.addressBox)) {
        plan.blockedStatus =
            QString::fromUtf16(kStatusJumpBlocked) + url + QString::fromUtf16(kStatusLineEnd);
        plan.cancel = true;
    }
    return plan;
}

bool completesPage(const QString &url, bool isTopLevel)
{
    return isTopLevel && url != QStringView(kBlankAddress);
}

QStringList customCookieLines(const QString &cookieBox)
{
    QString text = cookieBox;
    text.replace(u';', u'\n');
    QStringList lines = splitTextLines(text);
    for (QString &line : lines)
        line = trimBlanksAndControls(line);
    return lines;
}

QString postBodyText(const QByteArray &body)
{
    return QString::fromLatin1(body);
}

} // namespace quorvel
