// The categories "Flash" and "Media": Flash movies, media players, media links and
// background sounds, recognised by class ids, words and extensions in their addresses.
#include "analyzer/Categories.h"

#include <array>

namespace quorvel {

namespace {

const QString kFlashClassId = QStringLiteral("clsid:d27cdb6e-ae6d-11cf-96b8-444553540000");
const QString kMediaPlayer64ClassId = QStringLiteral("clsid:22d6f312-b0f6-11d0-94ab-0080c74c7e95");
const QString kRealPlayerClassId = QStringLiteral("clsid:cfcdaa03-8be4-11cf-b84b-0020afbbccfa");
const QString kMediaPlayer7ClassId = QStringLiteral("clsid:6bf52a52-394a-11d3-b153-00c04f79faa6");
// The Flash player's usual codebase addresses (download.macromedia.com/pub/shockwave/...,
// fpdownload.macromedia.com/...) all contain this.
const QString kFlashVendorDomain = QStringLiteral("macromedia.com");

const std::array<QString, 13> kMediaExtensions = {
    QStringLiteral(".wmv"),  QStringLiteral(".asf"), QStringLiteral(".wma"), QStringLiteral(".mpg"),
    QStringLiteral(".avi"),  QStringLiteral(".mp3"), QStringLiteral(".rm"),  QStringLiteral(".ram"),
    QStringLiteral(".rmvb"), QStringLiteral(".wav"), QStringLiteral(".mid"), QStringLiteral(".asx"),
    QStringLiteral(".smi")};

const QString kFlashType = QStringLiteral("application/x-shockwave-flash");
const QString kSwfWord = QStringLiteral(".swf");

const QString kNoFlash = QStringLiteral("当前页中没有Flash...");
const QString kNoMedia = QStringLiteral("当前页中没有媒体文件...");
const QString kFlashRowStart = QStringLiteral("<tr><td>地址: </td><td>");
const QString kMediaRowStart = QStringLiteral("<tr><td>地址:</td><td><a href=");
const QString kMediaLinkMiddle = QStringLiteral(" target=_blank>");
const QString kMediaLinkEnd = QStringLiteral("</a>");
const QString kMediaMarkupBreak = QStringLiteral("</a><br />");

// Contained anywhere in the address, not only at its end: ".mid" in "/a.middle/" counts.
bool isMediaAddress(const QString &address)
{
    const QString lower = address.toLower();
    for (const QString &extension : kMediaExtensions) {
        if (lower.contains(extension))
            return true;
    }
    return false;
}

bool objectIsFlash(const HtmlElement &object)
{
    if (object.get(u"codeBase").toLower().contains(kFlashVendorDomain))
        return true;
    const QString classId = object.get(u"classid").toLower();
    if (classId.contains(kFlashClassId))
        return true;
    // Today's pages name Flash without a class id: by its type, or by a movie's address.
    if (!classId.isEmpty())
        return false;
    return object.get(u"type").trimmed().toLower() == kFlashType ||
           object.get(u"data").toLower().contains(kSwfWord);
}

bool embedIsFlash(const HtmlElement &embed)
{
    if (embed.get(u"src").toLower().contains(kSwfWord))
        return true;
    if (embed.get(u"src").toLower().contains(QStringLiteral(".flv")))
        return true;
    return embed.outerHTML().toLower().contains(QStringLiteral("flash"));
}

// The address is read once for the link target and once for the link text.
void appendMediaRowWithMarkup(const HtmlElement &element, QStringView member, QString &report)
{
    report += kMediaRowStart % element.get(member) % kMediaLinkMiddle % element.get(member) %
              kMediaMarkupBreak % element.outerHTML() % kRowEnd;
}

void appendMediaRow(const HtmlElement &element, QStringView member, QString &report)
{
    report += kMediaRowStart % element.get(member) % kMediaLinkMiddle % element.get(member) %
              kMediaLinkEnd % kRowEnd;
}

} // namespace

void reportFlash(const HtmlDocument &doc, QString &report)
{
    report = kTableOpener;
    const ElementCollection applets = doc.applets();
    const int appletCount = applets.length();
    for (int i = 0; i < appletCount; ++i) {
        const HtmlElement object = applets.item(i);
        if (objectIsFlash(object))
            report +=
                kFlashRowStart % object.get(u"Movie") % kLineBreak % object.outerHTML() % kRowEnd;
    }
    const ElementCollection embeds = doc.embeds();
    const int embedCount = embeds.length();
    for (int i = 0; i < embedCount; ++i) {
        const HtmlElement embed = embeds.item(i);
        if (embedIsFlash(embed))
            report += kFlashRowStart % embed.get(u"src") % kLineBreak % embed.outerHTML() % kRowEnd;
    }
    report += kTableEnd;
    if (report == kEmptyTable)
        report = kNoFlash;
}

void reportMedia(const HtmlDocument &doc, QString &report)
{
    report = kTableOpener;
    const ElementCollection applets = doc.applets();
    const int appletCount = applets.length();
    for (int i = 0; i < appletCount; ++i) {
        const HtmlElement object = applets.item(i);
        // Three separate tests, each reading the class id anew; only the exact id counts.
        if (object.get(u"classid").toLower() == kMediaPlayer64ClassId)
            appendMediaRowWithMarkup(object, u"FileName", report);
        if (object.get(u"classid").toLower() == kRealPlayerClassId)
            appendMediaRowWithMarkup(object, u"Source", report);
        if (object.get(u"classid").toLower() == kMediaPlayer7ClassId)
            appendMediaRowWithMarkup(object, u"URL", report);
    }
    const ElementCollection embeds = doc.embeds();
    const int embedCount = embeds.length();
    for (int i = 0; i < embedCount; ++i) {
        const HtmlElement embed = embeds.item(i);
        if (isMediaAddress(embed.get(u"src")))
            appendMediaRowWithMarkup(embed, u"src", report);
    }
    const ElementCollection links = doc.links();
    const int linkCount = links.length();
    for (int i = 0; i < linkCount; ++i) {
        const HtmlElement link = links.item(i);
        if (isMediaAddress(link.get(u"href")))
            appendMediaRow(link, u"href", report);
    }
    const ElementCollection all = doc.all();
    const int allCount = all.length();
    for (int i = 0; i < allCount; ++i) {
        const HtmlElement element = all.item(i);
        if (element.tagName().compare(QStringLiteral("bgsound"), Qt::CaseInsensitive) == 0)
            appendMediaRow(element, u"src", report);
    }
    // Video and audio of today's pages: every address a video or audio element, or one of its
    // sources or tracks, names.
    const ElementCollection media = doc.mediaElements();
    const int mediaCount = media.length();
    for (int i = 0; i < mediaCount; ++i) {
        const HtmlElement element = media.item(i);
        if (!element.get(u"src").isEmpty())
            appendMediaRowWithMarkup(element, u"src", report);
    }
    report += kTableEnd;
    if (report == kEmptyTable)
        report = kNoMedia;
}

} // namespace quorvel
