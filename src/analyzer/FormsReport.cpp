// The category "Forms": each form's identity, a live preview written into an inline frame of
// the report by a small script, its query string, its controls and its markup.
#include "analyzer/Categories.h"

namespace quorvel {

namespace {

const QString kStyleOpen = QStringLiteral("<style>");
const QString kStyleClose = QStringLiteral("</style>");
const QString kLinkOpen = QStringLiteral("<link href=\"");
const QString kLinkClose = QStringLiteral("\" />");
const QString kPreviewBaseOpen = QStringLiteral("<base href=\"");
const QString kPreviewBaseClose = QStringLiteral("\">\r\n");
const QString kIdLabel = QStringLiteral("<tr><td>ID:</td><td>");
const QString kNameLabel = QStringLiteral("<tr><td>Name:</td><td>");
const QString kMethodLabel = QStringLiteral("<tr><td>Method:</td><td>");
const QString kActionLabel = QStringLiteral("<tr><td>Action:</td><td>");
const QString kPreviewRowOpen =
    QStringLiteral("<tr><td valign=top>显示为:</td><td><iframe id=iframe");
const QString kPreviewRowClose =
    QStringLiteral(" src=about:blank style=\"width:100%;height:100%;\"></iframe></td></tr>");
const QString kPreviewScriptOpen = QStringLiteral("<script>var o=iframe");
const QString kPreviewScriptMiddle = QStringLiteral(".document;o.open;o.write(unescape(\"");
const QString kPreviewScriptClose = QStringLiteral("\"));o.close;</script>");
const QString kQueryLabel = QStringLiteral("<tr><td valign=top>PostStr:</td><td>");
const QString kControlsLabel = QStringLiteral("<tr><td valign=top>包含元素:</td><td>");
const QString kMarkupLabel = QStringLiteral("<tr><td valign=top>源代码:</td><td>");
const QString kMarkupBoxOpen = QStringLiteral("<textarea style=\"height:100px;width:100%;\">");
const QString kMarkupBoxClose = QStringLiteral("</textarea></td></tr>");
const QString kControlRowsOpen = QStringLiteral(
    "<form style=\"margin:0px;\" onsubmit=\"return false;\"><table border=1 bordercolor=#d8d8f0>");
const QString kControlRowsClose = QStringLiteral("</table></form>");
const QString kControlRowStart = QStringLiteral("<tr><td>");
const QString kTagCellEnd = QStringLiteral("</td>");
const QString kObjectId = QStringLiteral("<td><b>ID</b>: ");
const QString kObjectData = QStringLiteral("<br /><b>Data</b>: ");
const QString kObjectClassId = QStringLiteral("<br /><b>ClassId</b>: ");
const QString kObjectCodebase = QStringLiteral("<br /><b>Codebase</b>: ");
const QString kControlName = QStringLiteral("<td><b>Name:</b> ");
const QString kControlId = QStringLiteral(" <b>ID:</b> ");
const QString kControlType = QStringLiteral(" <b>Type:</b> ");
const QString kControlValue = QStringLiteral(" <b>Value:</b> ");
const QString kOtherTagOpen = QStringLiteral("<td>");
const QString kNoForms = QStringLiteral("当前页中没有表单...");

// The page's style sheets as markup for the previews; empty when any of them cannot be read.
QString styleSheetsMarkup(const HtmlDocument &doc)
{
    QString markup;
    try {
        const StyleSheetCollection sheets = doc.styleSheets();
        const int count = sheets.length();
        for (int i = 0; i < count; ++i) {
            const StyleSheet sheet = sheets.item(i);
            const QString cssText = sheet.cssText();
            if (!cssText.isEmpty())
                markup += kStyleOpen % cssText % kStyleClose;
            else
                markup += kLinkOpen % sheet.href() % kLinkClose;
        }
    } catch (const DocReadError &) {
        markup.clear();
    }
    return markup;
}

// The markup cell of an input, select or button: a radio button or check box whose direct
// parent is a label shows the label, so that its caption appears beside it.
QString controlMarkup(const HtmlElement &control)
{
    const QString type = control.get(u"type").toLower();
    if (type == QLatin1String("radio") || type == QLatin1String("checkbox")) {
        const HtmlElement parent = control.parentNode();
        if (parent.tagName().toLower() == QLatin1String("label"))
            return parent.outerHTML();
    }
    return control.outerHTML();
}

void appendControlRow(const HtmlElement &control, const QString &tag, QString &rows)
{
    rows += kControlRowStart % tag % kTagCellEnd;
    if (tag == QLatin1String("OBJECT")) {
        rows += kObjectId % control.get(u"id") % kObjectData;
        try {
            rows += control.get(u"data");
        } catch (const DocReadError &) {
        }
        rows += kObjectClassId % control.get(u"classid") % kObjectCodebase %
                control.get(u"codeBase") % kCellBreak % control.outerHTML() % kRowEnd;
    } else if (tag == QLatin1String("TEXTAREA")) {
        rows += kControlName % control.get(u"name") % kControlId % control.get(u"id") % kCellBreak %
                control.outerHTML() % kRowEnd;
    } else if (tag == QLatin1String("INPUT") || tag == QLatin1String("SELECT") ||
               tag == QLatin1String("BUTTON")) {
        rows += kControlName % control.get(u"name") % kControlId % control.get(u"id") %
                kControlType % control.get(u"type") % kControlValue;
        rows += control.get(u"value") % kCellBreak;
        rows += controlMarkup(control) % kRowEnd;
    } else {
        rows += kOtherTagOpen % control.tagName() % kCellBreak % control.outerHTML() % kRowEnd;
    }
}

} // namespace

void reportForms(const HtmlDocument &doc, const AnalyzeContext &context, QString &report)
{
    report.clear();
    const QString styleHead =
        kPreviewBaseOpen % context.locationUrl % kPreviewBaseClose % styleSheetsMarkup(doc);

    const ElementCollection forms = doc.forms();
    const int formCount = forms.length();
    for (int i = 0; i < formCount; ++i) {
        const HtmlElement form = forms.item(i);
        const QString index = QString::number(i);
        report += kTableOpener;
        report += kIdLabel % form.get(u"id") % kRowEnd;
        report += kNameLabel % form.get(u"name") % kRowEnd;
        report += kMethodLabel % form.get(u"method") % kRowEnd;
        try {
            report += kActionLabel % form.get(u"action") % kRowEnd;
        } catch (const DocReadError &) {
        }
        report += kPreviewRowOpen % index % kPreviewRowClose;
        const QString preview = kPreviewScriptOpen % index % kPreviewScriptMiddle %
                                scriptEscape(styleHead % form.outerHTML()) % kPreviewScriptClose;
        // What runs is the text between the tags.
        context.ownScripts << preview.mid(8, preview.size() - 8 - 9);
        report += preview;

        QString query;
        QString rows = kControlRowsOpen;
        const FormElement controls = form.asForm();
        const int controlCount = controls.length();
        for (int j = 0; j < controlCount; ++j) {
            const HtmlElement control = controls.item(j);
            const QString tag = control.tagName();
            try {
                // Every control counts, whatever its kind or state; nothing is encoded.
                query += control.get(u"name") % u'=' % control.get(u"value") % u'&';
            } catch (const DocReadError &) {
            }
            appendControlRow(control, tag, rows);
        }
        rows += kControlRowsClose;

        report += kQueryLabel % query % kRowEnd;
        report += kControlsLabel % rows % kRowEnd;
        report += kMarkupLabel % kMarkupBoxOpen % ltEscape(form.outerHTML()) % kMarkupBoxClose;
        report += kTableCloser;
    }
    if (report.isEmpty())
        report = kNoForms;
}

} // namespace quorvel
