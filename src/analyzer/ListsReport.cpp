// The categories "Links", "Images", "Scripts" and "CSS": one row or one table per member of
// one collection of the document.
#include "analyzer/Categories.h"

#include "common/TextRoutines.h"

namespace quorvel {

namespace {

const QString kRowStart = QStringLiteral("<tr><td>");
const QString kNoLinks = QStringLiteral("当前页中没有链接...");
const QString kNoImages = QStringLiteral("当前页中没有图片...");
const QString kNoScripts = QStringLiteral("当前页中没有脚本段...");
const QString kNoStyleSheets = QStringLiteral("当前页中没有样式表...");
const QString kImageRowStart = QStringLiteral("<tr><td valign=top>");
const QString kScriptPathLabel = QStringLiteral("<tr><td>路径: </td><td>");
const QString kScriptSourceLabel = QStringLiteral("<tr><td valign=top>源代码: </td><td>");
const QString kSheetIdLabel = QStringLiteral("<tr><td>id:</td><td>");
const QString kSheetHrefLabel = QStringLiteral("<tr><td>href:</td><td>");
const QString kSheetMediaLabel = QStringLiteral("<tr><td>media:</td><td>");
const QString kSheetTextLabel = QStringLiteral("<tr><td valign=top>cssText:</td><td>");

// Closes the table of a row category and replaces an empty one by the message.
void finishTable(QString &report, const QString &message)
{
    report += kTableEnd;
    if (report == kEmptyTable)
        report = message;
}

} // namespace

void reportLinks(const HtmlDocument &doc, QString &report)
{
    report = kTableOpener;
    const ElementCollection links = doc.links();
    const int count = links.length();
    for (int i = 0; i < count; ++i) {
        const HtmlElement link = links.item(i);
        report += kRowStart % link.outerHTML() % kCellBreak % link.get(u"href") % kRowEnd;
    }
    finishTable(report, kNoLinks);
}

void reportImages(const HtmlDocument &doc, QString &report)
{
    report = kTableOpener;
    const ElementCollection images = doc.images();
    const int count = images.length();
    for (int i = 0; i < count; ++i) {
        const HtmlElement image = images.item(i);
        // Appended in three pieces: the title is read only when the alt text is empty.
        report += kImageRowStart;
        const QString alt = image.get(u"alt");
        report += alt.isEmpty() ? image.get(u"title") : alt;
        report += kCellBreak % image.get(u"src") % kLineBreak % image.outerHTML() % kRowEnd;
    }
    finishTable(report, kNoImages);
}

void reportScripts(const HtmlDocument &doc, QString &report)
{
    report.clear();
    const ElementCollection scripts = doc.scripts();
    const int count = scripts.length();
    for (int i = 0; i < count; ++i) {
        const HtmlElement script = scripts.item(i);
        report += kTableOpener;
        report += kScriptPathLabel % script.get(u"src") % kRowEnd;
        report += kScriptSourceLabel %
                  sourceBox(ltEscape(trimBlanksAndControls(script.outerHTML()))) % kRowEnd;
        report += kTableCloser;
    }
    if (report.isEmpty())
        report = kNoScripts;
}

void reportStyleSheets(const HtmlDocument &doc, QString &report)
{
    report.clear();
    const StyleSheetCollection sheets = doc.styleSheets();
    const int count = sheets.length();
    for (int i = 0; i < count; ++i) {
        const StyleSheet sheet = sheets.item(i);
        report += kTableOpener;
        report += kSheetIdLabel % sheet.id() % kRowEnd;
        report += kSheetHrefLabel % sheet.href() % kRowEnd;
        report += kSheetMediaLabel % sheet.media() % kRowEnd;
        // Not lt-escaped: a sheet whose text holds "</textarea>" ends its box early.
        report += kSheetTextLabel % sourceBox(trimBlanksAndControls(sheet.cssText())) % kRowEnd;
        report += kTableCloser;
    }
    if (report.isEmpty())
        report = kNoStyleSheets;
}

} // namespace quorvel
