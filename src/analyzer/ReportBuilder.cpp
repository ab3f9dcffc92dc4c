#include "analyzer/ReportBuilder.h"

#include "analyzer/Categories.h"

#include <QCryptographicHash>

namespace quorvel {

namespace {

const QString kReportHead = QStringLiteral(
    "<meta http-equiv=content-type content=\"text/html; charset=UTF-8\">\r\n"
    "<style>body{color:black;font-size:12px;}td{color:black;font-size:12px;}INPUT,TEXTAREA,"
    "SELECT{BORDER-TOP-WIDTH: 1px; BORDER-LEFT-WIDTH: 1px; FONT-SIZE: 12px; "
    "BORDER-BOTTOM-WIDTH: 1px; COLOR: black;BORDER-RIGHT-WIDTH: 1px}table{BORDER-COLLAPSE:"
    "collapse;word-break:break-all;}td{padding:5px;}</style>\r\n");
const QString kBaseLineOpen = QStringLiteral("<base href=\"");
const QString kBaseLineClose = QStringLiteral("\" target=\"_blank\" />\r\n");
const QString kReportOpen = QStringLiteral("<html>");
const QString kReportClose = QStringLiteral("</html>");
const QString kBlankAddress = QStringLiteral("about:blank");

} // namespace

const QStringList kCategoryWords = {QStringLiteral("Properties"), QStringLiteral("Links"),
                                    QStringLiteral("Images"),     QStringLiteral("Forms"),
                                    QStringLiteral("Scripts"),    QStringLiteral("CSS"),
                                    QStringLiteral("SourceCode"), QStringLiteral("Flash"),
                                    QStringLiteral("Media"),      QStringLiteral("Frames")};

void buildReportText(const QString &word, const HtmlDocument &doc, const AnalyzeContext &context,
                     QString &reportText)
{
    // Compared exactly, case included, in this order.
    const auto category = kCategoryWords.indexOf(word);
    switch (category) {
    case 0:
        reportProperties(doc, context, reportText);
        break;
    case 1:
        reportLinks(doc, reportText);
        break;
    case 2:
        reportImages(doc, reportText);
        break;
    case 3:
        reportForms(doc, context, reportText);
        break;
    case 4:
        reportScripts(doc, reportText);
        break;
    case 5:
        reportStyleSheets(doc, reportText);
        break;
    case 6:
        reportSourceCode(doc, context, reportText);
        break;
    case 7:
        reportFlash(doc, reportText);
        break;
    case 8:
        reportMedia(doc, reportText);
        break;
    case 9:
        reportFrames(doc, context, reportText);
        break;
    default:
        break;
    }
}

QString reportScriptPolicy(const QStringList &ownScripts)
{
    if (ownScripts.isEmpty())
        return QStringLiteral("script-src 'none'");
    QString policy = QStringLiteral("script-src");
    for (const QString &script : ownScripts)
        policy +=
            QStringLiteral(" 'sha256-") %
            QString::fromLatin1(
                QCryptographicHash::hash(script.toUtf8(), QCryptographicHash::Sha256).toBase64()) %
            u'\'';
    return policy;
}

QString reportBaseAddress(const AnalyzeContext &context)
{
    return context.locationUrl == kBlankAddress ? context.sourceAddress : context.locationUrl;
}

QString analysisReportPage(const QString &reportText, const QString &baseAddress)
{
    return kReportOpen % kReportHead % kBaseLineOpen % baseAddress % kBaseLineClose % reportText %
           kReportClose;
}

AnalysisReport analyzeSnapshot(const QString &word, const DocumentSnapshot &snapshot,
                               const AnalyzeContext &context, QString &reportText)
{
    const HtmlDocument doc = snapshot.document();
    doc.requireReadable();
    buildReportText(word, doc, context, reportText);
    return {analysisReportPage(reportText, reportBaseAddress(context)),
            reportScriptPolicy(context.ownScripts)};
}

} // namespace quorvel
