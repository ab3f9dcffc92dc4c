#include "app/FrmQuorvel.h"

#include "app/GroupBar.h"
#include "app/PageAnalyzer.h"

#include <QCheckBox>

namespace quorvel {

namespace {
const QString kWordProperties = QStringLiteral("Properties");
const QString kWordFrames = QStringLiteral("Frames");
const QString kWordImages = QStringLiteral("Images");
const QString kWordSourceCode = QStringLiteral("SourceCode");
const QString kWordFlash = QStringLiteral("Flash");
const QString kWordLinks = QStringLiteral("Links");
const QString kWordCss = QStringLiteral("CSS");
const QString kWordScripts = QStringLiteral("Scripts");
const QString kWordMedia = QStringLiteral("Media");
const QString kWordForms = QStringLiteral("Forms");
} // namespace

// Each item analyses the browser page into the analyzer browser and touches nothing else; a
// failed read reaches the window's error box.
void TFormQuorvel::RzGroup1Items0Click()
{
    AnalyzePage(*Browser2, kWordProperties, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items1Click()
{
    AnalyzePage(*Browser2, kWordFrames, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items2Click()
{
    AnalyzePage(*Browser2, kWordImages, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items3Click()
{
    AnalyzePage(*Browser2, kWordSourceCode, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items4Click()
{
    AnalyzePage(*Browser2, kWordFlash, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items5Click()
{
    AnalyzePage(*Browser2, kWordLinks, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items6Click()
{
    AnalyzePage(*Browser2, kWordCss, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items7Click()
{
    AnalyzePage(*Browser2, kWordScripts, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items8Click()
{
    AnalyzePage(*Browser2, kWordMedia, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

void TFormQuorvel::RzGroup1Items9Click()
{
    AnalyzePage(*Browser2, kWordForms, *EmbeddedWB1, cbFrame->isChecked(), SourceAddress);
}

// A group cannot be collapsed: closing it opens it again at once.
void TFormQuorvel::RzGroup1Close()
{
    RzGroup1->open();
}

} // namespace quorvel
