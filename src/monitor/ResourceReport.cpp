#include "monitor/ResourceReport.h"

#include "monitor/NavigationEvents.h"

#include <QStringView>

#include <algorithm>
#include <span>
#include <string_view>

namespace quorvel {

namespace {

constexpr char16_t kReportHead[] =
    u"<html>\r\n"
    u"<meta http-equiv=content-type content=\"text/html; charset=UTF-8\">\r\n"
    u"<style>body{color:black;font-size:12px;}td{color:black;font-size:12px;}"
    u"INPUT,TEXTAREA,SELECT{BORDER-TOP-WIDTH: 1px; BORDER-LEFT-WIDTH: 1px; FONT-SIZE: 12px;"
    u"BORDER-BOTTOM-WIDTH: 1px; COLOR: black;BORDER-RIGHT-WIDTH: 1px}"
    u"table{BORDER-COLLAPSE:collapse;word-break:break-all;}td{padding:5px;}</style>\r\n";
constexpr char16_t kBaseStart[] = u"<base href=\"";
constexpr char16_t kBaseEnd[] = u"\" target=\"_blank\" />";
constexpr char16_t kTableStart[] = u"<table border=1 bordercolor=#d8d8f0>\r\n";
constexpr char16_t kRowMark[] = u"<tr>";
constexpr char16_t kNothingFound[] = u"<tr><td>资源页中可能没有您所要查看的条目...</td></tr>";
constexpr char16_t kReportTail[] = u"</table></html>";

constexpr char16_t kRowStart[] = u"<tr><td>";
constexpr char16_t kCellBreak[] = u"</td><td>";
constexpr char16_t kLinkStart[] = u"<a href=\"";
constexpr char16_t kLinkMiddle[] = u"\" target=\"_blank\">";
constexpr char16_t kRowEnd[] = u"</a></td></tr>\r\n";
constexpr char16_t kImageStart[] = u"<img src=\"";
constexpr char16_t kImageEnd[] = u"\"><br />";

constexpr char16_t kPlayerStart[] =
    u"<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" codebase=\"http://";
constexpr char16_t kPlayerCab[] =
    u"/pub/shockwave/cabs/flash/swflash.cab#version=7,0,19,0\" width=800>";
constexpr char16_t kPlayerMovie[] = u"<param name=\"movie\" value=\"";
constexpr char16_t kPlayerParamEnd[] = u"\" />";
constexpr char16_t kPlayerQuality[] = u"<param name=\"quality\" value=\"high\" />";
constexpr char16_t kPlayerEmbed[] = u"<embed src=\"";
constexpr char16_t kPlayerPluginsPage[] = u"\" quality=\"high\" pluginspage=\"http://";
constexpr char16_t kPlayerEnd[] = u"/go/getflashplayer\" type=\"application/x-shockwave-flash\" "
                                  u"width=800></embed></object><br />";

constexpr char16_t kSiteYouku[] = u"优酷";
constexpr char16_t kSiteTudou[] = u"土豆";
constexpr char16_t kSiteKu6[] = u"酷6";
constexpr char16_t kSite56[] = u"56";
constexpr char16_t kSiteYouTube[] = u"YouTube";
constexpr char16_t kSiteSixRooms[] = u"六间房";

using Extensions = std::span<const std::u16string_view>;
constexpr std::u16string_view kImageExtensions[] = {u".jpg", u".bmp", u".png", u".gif"};
constexpr std::u16string_view kFlashExtensions[] = {u".swf", u".flv"};
constexpr std::u16string_view kCssExtensions[] = {u".css"};
constexpr std::u16string_view kScriptExtensions[] = {u".js", u".vbs"};
constexpr std::u16string_view kMediaExtensions[] = {u".wmv", u".asf", u".wma", u".mpg",  u".avi",
                                                    u".mp3", u".rm",  u".ram", u".rmvb", u".wav",
                                                    u".mid", u".asx", u".smi"};
// Every extension some other kind claims; "IFrame" lists what none of them does.
constexpr std::u16string_view kKnownExtensions[] = {
    u".wmv",  u".asf", u".wma", u".mpg", u".avi", u".mp3", u".rm",  u".ram",
    u".rmvb", u".wav", u".js",  u".vbs", u".css", u".jpg", u".gif", u".mid",
    u".asx",  u".smi", u".swf", u".flv", u".bmp", u".png"};

bool isOneOf(const QString &extension, Extensions list)
{
    return std::any_of(list.begin(), list.end(), [&](std::u16string_view e) {
        return QStringView(extension) == QStringView(e.data(), qsizetype(e.size()));
    });
}

QString str(const char16_t *text)
{
    return QString::fromUtf16(text);
}

void addLinkRow(QString &page, const QString &first, const QString &prefix, const QString &line)
{
    page += str(kRowStart) + first + str(kCellBreak) + prefix + str(kLinkStart) + line +
            str(kLinkMiddle) + line + str(kRowEnd);
}

QString playerBlock(const QString &line)
{
    return str(kPlayerStart) + str(kFlashDownloadHost) + str(kPlayerCab) + str(kPlayerMovie) +
           line + str(kPlayerParamEnd) + str(kPlayerQuality) + str(kPlayerEmbed) + line +
           str(kPlayerPluginsPage) + str(kFlashWebHost) + str(kPlayerEnd);
}

bool has(const QString &line, QStringView part)
{
    return line.contains(part, Qt::CaseSensitive);
}

// The six video sites' media addresses, first matching rule wins.
void addVideoRow(QString &page, const QString &line)
{
    const char16_t *site = nullptr;
    QString address = line;
    if (has(line, QString(QStringLiteral("http://") + str(kYoukuMediaHost) + u'/'))) {
        site = kSiteYouku;
    } else if (has(line, u".flv?") && has(line, u"&key=") && !has(line, u"&tm=")) {
        site = kSiteTudou;
    } else if (has(line, u"?lp=") && has(line, u"&tm=") && has(line, u"&key=") &&
               !has(line, u"&location=")) {
        site = kSiteKu6;
    } else if (has(line, u"flvdownload") && has(line, QString(u'@' + str(kSite56Domain) + u'_'))) {
        site = kSite56;
    } else if (has(line, QString(str(kYouTubeDomain) + u"/get_video?video_id="))) {
        site = kSiteYouTube;
    } else if (has(line, u"key1=") && has(line, u"&key2=") && has(line, u"&key3=") &&
               has(line, u"&key4=")) {
        site = kSiteSixRooms;
        address.replace(QStringLiteral("start="), QStringLiteral("1="), Qt::CaseInsensitive);
        address.replace(QStringLiteral("end="), QStringLiteral("1="), Qt::CaseInsensitive);
    }
    if (site)
        addLinkRow(page, str(site), QString(), address);
}

} // namespace

QStringList memoLines(const QString &plainText)
{
    if (plainText.isEmpty())
        return {};
    QStringList lines = plainText.split(u'\n');
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString resourceExtension(const QString &line)
{
    QStringView rest(line);
    if (const qsizetype q = rest.indexOf(u'?'); q >= 0)
        rest.truncate(q);
    if (const qsizetype h = rest.indexOf(u'#'); h >= 0)
        rest.truncate(h);
    if (const qsizetype slash = rest.lastIndexOf(u'/'); slash >= 0 && slash != rest.size() - 1)
        rest = rest.mid(slash + 1);
    const qsizetype separator = std::max(rest.lastIndexOf(u'\\'), rest.lastIndexOf(u':'));
    const QStringView name = rest.mid(separator + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return QString();
    return name.mid(dot).toString().toLower();
}

QString resourceReportBase(const QString &browserLocation, const QString &sourceAddress)
{
    return browserLocation == QStringView(kBlankAddress) ? sourceAddress : browserLocation;
}

QString ReportResources(const QStringList &list, const QString &kind, const QString &baseAddress)
{
    QString page =
        str(kReportHead) + str(kBaseStart) + baseAddress + str(kBaseEnd) + str(kTableStart);

    enum class Kind { Image, Flash, MiniVideo, Css, Script, Media, Other, UserList };
    Kind chosen = Kind::UserList;
    if (kind == QStringView(kKindImage))
        chosen = Kind::Image;
    else if (kind == QStringView(kKindFlash))
        chosen = Kind::Flash;
    else if (kind == QStringView(kKindMiniVideo))
        chosen = Kind::MiniVideo;
    else if (kind == QStringView(kKindCss))
        chosen = Kind::Css;
    else if (kind == QStringView(kKindScript))
        chosen = Kind::Script;
    else if (kind == QStringView(kKindMedia))
        chosen = Kind::Media;
    else if (kind == QStringView(kKindOther))
        chosen = Kind::Other;

    // The user's extensions, each with its leading ".", kept exactly as typed.
    QStringList userExtensions;
    if (chosen == Kind::UserList) {
        QString words = kind;
        words.replace(u'，', u',');
        for (const QString &entry : words.split(u',', Qt::KeepEmptyParts))
            userExtensions.append(u'.' + entry);
    }

    const qsizetype count = list.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &line = list.at(i);
        const QString extension = resourceExtension(line);
        switch (chosen) {
        case Kind::Image:
            if (isOneOf(extension, kImageExtensions))
                addLinkRow(page, extension, str(kImageStart) + line + str(kImageEnd), line);
            break;
        case Kind::Flash:
            if (isOneOf(extension, kFlashExtensions))
                addLinkRow(page, extension, extension == u".swf" ? playerBlock(line) : QString(),
                           line);
            break;
        case Kind::MiniVideo:
            addVideoRow(page, line);
            break;
        case Kind::Css:
            if (isOneOf(extension, kCssExtensions))
                addLinkRow(page, extension, QString(), line);
            break;
        case Kind::Script:
            if (isOneOf(extension, kScriptExtensions))
                addLinkRow(page, extension, QString(), line);
            break;
        case Kind::Media:
            if (isOneOf(extension, kMediaExtensions))
                addLinkRow(page, extension, QString(), line);
            break;
        case Kind::Other:
            if (!isOneOf(extension, kKnownExtensions))
                addLinkRow(page, extension, QString(), line);
            break;
        case Kind::UserList:
            for (const QString &wanted : userExtensions) {
                if (extension == wanted)
                    addLinkRow(page, extension, QString(), line);
            }
            break;
        }
    }

    if (!page.contains(QStringView(kRowMark)))
        page += str(kNothingFound);
    page += str(kReportTail);
    return page;
}

} // namespace quorvel
