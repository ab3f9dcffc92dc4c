// The source page's transfers (file, browsers, base element) and the browser page's design and
// code modes.
#include "app/FrmQuorvel.h"

#include "app/MemoText.h"

#include "common/CodePages.h"
#include "tools/SourceDocument.h"
#include "tools/SourceFileOpener.h"
#include "tools/SourceTransfers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>

namespace quorvel {

namespace {

const QString kOpenFileErrorCaption = QStringLiteral("打开外部文件时出错!");
const QString kSourceOpenerName = QStringLiteral("SourceFileOpener");
constexpr int kBrowserPageIndex = 1;
constexpr int kCodeViewWaitMs = 15000;

// The code-page selection: the selected item's value, or its caption when the value is empty.
QString codePageSelection(const QComboBox *box)
{
    const QString value = box->currentData().toString();
    return value.isEmpty() ? box->currentText() : value;
}

// The memo takes a document built elsewhere; the one it held before goes, unless the memo's
// own text control owns it (setDocument deletes that one itself).
void takeDocument(QPlainTextEdit *memo, QTextDocument *document)
{
    QTextDocument *previous = memo->document();
    const bool previousIsOurs = previous && previous->parent() == memo;
    memo->setDocument(document);
    document->setParent(memo);
    if (previousIsOurs && previous != document)
        delete previous;
}

SourceFileOpener *sourceOpenerOf(TFormQuorvel *form)
{
    if (auto *opener =
            form->findChild<SourceFileOpener *>(kSourceOpenerName, Qt::FindDirectChildrenOnly))
        return opener;
    auto *opener = new SourceFileOpener(form);
    opener->setObjectName(kSourceOpenerName);
    QObject::connect(opener, &SourceFileOpener::opened, form,
                     [form](const QString &path, QTextDocument *document) {
                         takeDocument(form->Memo1, document);
                         form->SourceAddress = path;
                     });
    QObject::connect(opener, &SourceFileOpener::failed, form,
                     [form](const QString &, const QString &message) {
                         QMessageBox box(QMessageBox::Critical, kOpenFileErrorCaption, message,
                                         QMessageBox::Ok, form);
                         box.setObjectName(QStringLiteral("OpenFileErrorBox"));
                         box.exec();
                     });
    return opener;
}

// Waits, without taking the user's input, until the control's document is complete.
void waitForDocument(BrowserControl *control)
{
    QEventLoop loop;
    QObject::connect(control, &BrowserControl::documentComplete, &loop, &QEventLoop::quit);
    QTimer::singleShot(kCodeViewWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// "来自浏览器" and "来自分析器": the control's address, then its document's source, if any.
void takeSourceFrom(TFormQuorvel *form, BrowserControl *control)
{
    form->SourceAddress = control->LocationURL();
    if (!control->hasHtmlDocument())
        return;
    setMemoText(form->Memo1, RootOuterHtml(*control));
    form->ComboBoxLang->setCurrentIndex(0);
}

} // namespace

void TFormQuorvel::RzBitBtn1Click()
{
    takeSourceFrom(this, Browser2);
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
    SourceFileOpener *opener = sourceOpenerOf(this);
    opener->setDocumentStyle(Memo1->font(), Memo1->document()->defaultTextOption());
    opener->open(fileName, codePageSelection(ComboBoxLang));
}

bool TFormQuorvel::isOpeningSourceFile() const
{
    const auto *opener =
        findChild<SourceFileOpener *>(kSourceOpenerName, Qt::FindDirectChildrenOnly);
    return opener && opener->isBusy();
}

void TFormQuorvel::RzBitBtn3Click()
{
    takeSourceFrom(this, EmbeddedWB1);
}

void TFormQuorvel::RzBitBtn4Click()
{
    PageControl1->setCurrentIndex(kBrowserPageIndex);
    SetWBEncoding();
    EmbeddedWB1->LoadHtmlText(memoText(Memo1));
}

void TFormQuorvel::SetWBEncoding()
{
    const int codePage = codePageOfSelection(codePageSelection(ComboBoxLang));
    // Opening the code page's encoder is the check: an unknown number raises "Invalid code
    // page" here, before the browser's encoding is touched.
    encodeCodePage(QString(), codePage);
    EmbeddedWB1->setTextEncoding(codePage);
}

void TFormQuorvel::RzBitBtn5Click()
{
    if (const auto text = insertBaseHref(memoText(Memo1), SourceAddress))
        setMemoText(Memo1, *text);
}

void TFormQuorvel::cbDesignModeClick()
{
    if (!m_source.keepingDesignMode) {
        m_source.keepingDesignMode = true;
        connect(EmbeddedWB1, &BrowserControl::documentComplete, this,
                [this](const DocumentCompleteEvent &event) {
                    runHandler([&] { keepDesignMode(event); });
                });
    }
    EmbeddedWB1->SetDesignMode(cbDesignMode->isChecked());
    cbCodeMode->setEnabled(cbDesignMode->isChecked());
}

void TFormQuorvel::keepDesignMode(const DocumentCompleteEvent &event)
{
    if (event.isTopLevel && cbDesignMode->isChecked())
        EmbeddedWB1->SetDesignMode(true);
}

void TFormQuorvel::cbCodeModeClick()
{
    // Design mode cannot be left while code mode is on, whatever happens below.
    struct EnableDesignBox
    {
        TFormQuorvel *form;
        ~EnableDesignBox() { form->cbDesignMode->setEnabled(!form->cbCodeMode->isChecked()); }
    } enableDesignBox{this};

    if (cbCodeMode->isChecked()) {
        if (!EmbeddedWB1->hasHtmlDocument())
            return;
        const QString page = CodeViewPage(RootOuterHtml(*EmbeddedWB1));
        EmbeddedWB1->Visible(false);
        try {
            EmbeddedWB2->SetDesignMode(true);
            // A new document starts out of design mode in this engine: switch it on again once
            // the code view has arrived.
            connect(
                EmbeddedWB2, &BrowserControl::documentComplete, this,
                [this](const DocumentCompleteEvent &) {
                    m_source.codeViewPending = false;
                    runHandler([this] { EmbeddedWB2->SetDesignMode(true); });
                },
                Qt::SingleShotConnection);
            m_source.codeViewPending = true;
            EmbeddedWB2->LoadHtmlText(page);
        } catch (...) {
            // No code view to write back from: back to plain design mode.
            m_source.codeViewPending = false;
            EmbeddedWB1->Visible(true);
            cbCodeMode->setChecked(false);
            throw;
        }
        return;
    }

    // Only a code view that was shown is written back; the browser's page stays otherwise.
    if (!EmbeddedWB1->isHidden())
        return;
    // Switched off before the view arrived: the old view's text would empty the page.
    if (m_source.codeViewPending)
        waitForDocument(EmbeddedWB2);
    const bool viewArrived = !m_source.codeViewPending;
    const QString markup = EmbeddedWB2->DocumentText();
    EmbeddedWB1->Visible(true);
    if (!viewArrived || !EmbeddedWB1->hasHtmlDocument())
        return;
    writeBackCodeView(*EmbeddedWB1, markup);
}

} // namespace quorvel
