#include "monitor/NavigationEvents.h"

#include "monitor/StatusPage.h"
#include "platform/BrowserControl.h"

#include <QUrl>

namespace quorvel {

namespace {

// Trims as the window toolkit's own trim did: every character up to the blank counts as blank.
QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= u' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin);
}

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
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && text.at(end) != u'\n' && text.at(end) != u'\r')
            ++end;
        lines.append(trimBlanks(text.mid(start, end - start)));
        if (end < size && text.at(end) == u'\r')
            ++end;
        if (end < size && text.at(end) == u'\n')
            ++end;
        start = end;
    }
    return lines;
}

QString postBodyText(const QByteArray &body)
{
    return QString::fromLatin1(body);
}

} // namespace quorvel
