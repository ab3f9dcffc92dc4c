// The ten categories of the analysis report and the parts they share. Each category starts
// the report text afresh and appends to it as it reads; a failed read that no guard covers
// throws DocReadError and leaves the text built so far.
#pragma once

#include "analyzer/ReportBuilder.h"
#include "platform/docmodel/DocumentModel.h"

#include <QString>

#include <functional>

namespace quorvel {

// Literals every category uses.
extern const QString kTableOpener;
extern const QString kTableCloser;
extern const QString kEmptyTable;
extern const QString kRowEnd;
extern const QString kCellBreak;
extern const QString kTableEnd;
extern const QString kLineBreak;

// Every "<" becomes "&lt;"; nothing else changes.
QString ltEscape(const QString &text);
// The source box: a text area of 250 pixels holding text as given.
QString sourceBox(const QString &text);
// Letters and digits stay, other code units below 256 become %XX, the rest %uXXXX; what a
// report script's unescape() turns back into exactly text.
QString scriptEscape(const QString &text);

// Runs step for each of the document's frames unless frame interception is on. A step whose
// read fails is followed by the frame error line and the walk goes on with the next frame.
void walkFrames(const HtmlDocument &doc, const AnalyzeContext &context, QString &report,
                const std::function<void(const FrameBrowser &frame)> &step);

void reportProperties(const HtmlDocument &doc, const AnalyzeContext &context, QString &report);
void reportLinks(const HtmlDocument &doc, QString &report);
void reportImages(const HtmlDocument &doc, QString &report);
void reportForms(const HtmlDocument &doc, const AnalyzeContext &context, QString &report);
void reportScripts(const HtmlDocument &doc, QString &report);
void reportStyleSheets(const HtmlDocument &doc, QString &report);
void reportSourceCode(const HtmlDocument &doc, const AnalyzeContext &context, QString &report);
void reportFlash(const HtmlDocument &doc, QString &report);
void reportMedia(const HtmlDocument &doc, QString &report);
void reportFrames(const HtmlDocument &doc, const AnalyzeContext &context, QString &report);

} // namespace quorvel
