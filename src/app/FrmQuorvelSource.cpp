// The source page's transfers (file, browsers, base element) and the browser page's design and
// code modes: forwarders to the SourceEditor, which owns what they do.
#include "app/FrmQuorvel.h"

#include "app/SourceEditor.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QTabWidget>

namespace quorvel {

namespace {
constexpr int kBrowserPageIndex = 1;
} // namespace

void TFormQuorvel::RzBitBtn1Click()
{
    m_source->takeSourceFrom(Browser2);
}

void TFormQuorvel::RzBitBtn2Click()
{
    const QString fileName = QFileDialog::getOpenFileName(this);
    if (fileName.isEmpty())
        return;
    openSourceFile(fileName);
}

void TFormQuorvel::openSourceFile(const QString &fileName)
{
    m_source->openFile(fileName);
}

bool TFormQuorvel::isOpeningSourceFile() const
{
    return m_source->isOpeningFile();
}

void TFormQuorvel::RzBitBtn3Click()
{
    m_source->takeSourceFrom(EmbeddedWB1);
}

void TFormQuorvel::RzBitBtn4Click()
{
    PageControl1->setCurrentIndex(kBrowserPageIndex);
    m_source->putIntoBrowser();
}

void TFormQuorvel::SetWBEncoding()
{
    m_source->setBrowserEncoding();
}

void TFormQuorvel::RzBitBtn5Click()
{
    m_source->insertBaseHref(SourceAddress);
}

void TFormQuorvel::cbDesignModeClick()
{
    m_source->setDesignMode(cbDesignMode->isChecked());
    cbCodeMode->setEnabled(cbDesignMode->isChecked());
}

void TFormQuorvel::cbCodeModeClick()
{
    // Design mode cannot be left while code mode is on, whatever happens below.
    struct EnableDesignBox
    {
        QCheckBox *design;
        QCheckBox *code;
        ~EnableDesignBox() { design->setEnabled(!code->isChecked()); }
    } enableDesignBox{cbDesignMode, cbCodeMode};

    if (!cbCodeMode->isChecked()) {
        m_source->leaveCodeView();
        return;
    }
    try {
        m_source->showCodeView();
    } catch (...) {
        cbCodeMode->setChecked(false);
        throw;
    }
}

} // namespace quorvel
