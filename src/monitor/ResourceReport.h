// The resource report: the lines of the resource list of one kind (pictures, Flash, style
// sheets, scripts, media, others, extensions the user names, or the media addresses of six
// video sites) as an HTML table.
#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// Kind words of the resource group's items.
inline constexpr char16_t kKindImage[] = u"Image";
inline constexpr char16_t kKindFlash[] = u"Flash";
inline constexpr char16_t kKindCss[] = u"CSS";
inline constexpr char16_t kKindScript[] = u"JS";
inline constexpr char16_t kKindMedia[] = u"Media";
inline constexpr char16_t kKindOther[] = u"IFrame";
inline constexpr char16_t kKindMiniVideo[] = u"MiniVideo";

// Media hosts and domains the video-site rules look for, and the hosts of the Flash player's
// download and web pages in the player block of a ".swf" row.
inline constexpr char16_t kYoukuMediaHost[] = u"f.youku.com";
inline constexpr char16_t kSite56Domain[] = u"56.com";
inline constexpr char16_t kYouTubeDomain[] = u"youtube.com";
inline constexpr char16_t kFlashDownloadHost[] = u"download.macromedia.com";
inline constexpr char16_t kFlashWebHost[] = u"www.macromedia.com";

// A memo's text as its lines: split at line breaks, a final empty line not counted, so an
// empty memo has none and a memo ending in a line break has no empty last line.
QStringList memoLines(const QString &plainText);

// The lower-cased extension of a resource line: query and fragment cut off, the part after the
// last "/" unless the text ends in "/", the file name after the last "\" or ":", and of it the
// text from the last "." on; empty when the name has no ".".
QString resourceExtension(const QString &line);

// The base address of the report: the browser page's address, or the source view's address
// while the browser shows text loaded into it.
QString resourceReportBase(const QString &browserLocation, const QString &sourceAddress);

// The whole report page for the lines of `list` of the kind `kind`. Any kind word other than
// the seven above is a list of extensions separated by "," or "，", taken exactly as typed.
QString ReportResources(const QStringList &list, const QString &kind, const QString &baseAddress);

} // namespace quorvel
