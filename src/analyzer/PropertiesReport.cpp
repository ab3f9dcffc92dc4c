// The category "Properties": the document's properties, then those of each frame.
#include "analyzer/Categories.h"

namespace quorvel {

namespace {

const QString kReadyStateLabel = QStringLiteral("<tr><td>载入状态: </td><td>");
const QString kReferrerLabel = QStringLiteral("<tr><td>网页来源: </td><td>");
const QString kDomainLabel = QStringLiteral("<tr><td>所属域名: </td><td>");
const QString kDomainUnreadableRow = QStringLiteral("<tr><td>所属域名: </td><td>&nbsp;</td></tr>");
const QString kUrlLabel = QStringLiteral("<tr><td>网页地址: </td><td>");
const QString kTitleLabel = QStringLiteral("<tr><td>网页标题: </td><td>");
const QString kCharsetLabel = QStringLiteral("<tr><td>默认语言: </td><td>");
const QString kFileSizeLabel = QStringLiteral("<tr><td>网页尺寸: </td><td>");
const QString kCreatedLabel = QStringLiteral("<tr><td>建立日期: </td><td>");
const QString kModifiedLabel = QStringLiteral("<tr><td>修改日期: </td><td>");
const QString kLastModifiedLabel = QStringLiteral("<tr><td>更新时间: </td><td>");
const QString kCookieLabel = QStringLiteral("<tr><td>Cookies: </td><td>");
const QString kFramePageLabel = QStringLiteral("<tr><td>框架页: </td><td>");

// The eleven property rows of one document, each read before its row is appended.
void appendPropertyRows(const HtmlDocument &doc, QString &report)
{
    report += kReadyStateLabel % doc.readyState() % kRowEnd;
    report += kReferrerLabel % doc.referrer() % kRowEnd;
    try {
        report += kDomainLabel % doc.domain() % kRowEnd;
    } catch (const DocReadError &) {
        report += kDomainUnreadableRow;
    }
    report += kUrlLabel % doc.URL() % kRowEnd;
    report += kTitleLabel % doc.title() % kRowEnd;
    report += kCharsetLabel % doc.defaultCharset() % kRowEnd;
    try {
        // The file rows stand or fall as a group, without a message; the rows already
        // appended stay.
        report += kFileSizeLabel % doc.fileSize() % kRowEnd;
        report += kCreatedLabel % doc.fileCreatedDate() % kRowEnd;
        report += kModifiedLabel % doc.fileModifiedDate() % kRowEnd;
        report += kLastModifiedLabel % doc.lastModified() % kRowEnd;
    } catch (const DocReadError &) {
    }
    report += kCookieLabel % doc.cookie() % kRowEnd;
}

} // namespace

void reportProperties(const HtmlDocument &doc, const AnalyzeContext &context, QString &report)
{
    report = kTableOpener;
    appendPropertyRows(doc, report);
    report += kTableCloser;
    walkFrames(doc, context, report, [&report](const FrameBrowser &frame) {
        report += kTableOpener;
        report += kFramePageLabel % frame.LocationURL() % kRowEnd;
        appendPropertyRows(frame.Document(), report);
        report += kTableCloser;
    });
}

} // namespace quorvel
