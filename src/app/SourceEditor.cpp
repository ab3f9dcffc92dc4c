#include "app/SourceEditor.h"

#include "app/ErrorBox.h"
#include "app/MemoText.h"
#include "common/CodePages.h"
#include "common/UnitFunctions.h"
#include "platform/BrowserControl.h"
#include "tools/SourceDocument.h"
#include "tools/SourceFileOpener.h"
#include "tools/SourceTransfers.h"

#include <QComboBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

namespace quorvel {

namespace {

const QString kOpenFileErrorCaption = QStringLiteral("打开外部文件时出错!");
constexpr int kCodeViewWaitMs = 15000;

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

// Waits, without taking the user's input, until the control's document is complete.
void waitForDocument(BrowserControl *control)
{
    QEventLoop loop;
    QObject::connect(control, &BrowserControl::documentComplete, &loop, &QEventLoop::quit);
    QTimer::singleShot(kCodeViewWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

SourceEditor::SourceEditor(const Views &views, QObject *parent) : QObject(parent), m_views(views)
{
    connect(m_views.browser, &BrowserControl::documentComplete, this,
            [this](const DocumentCompleteEvent &event) {
                handlerEdge([&] { documentCompleted(event); });
            });
}

SourceEditor::~SourceEditor() = default;

QString SourceEditor::codePageSelection() const
{
    const QString value = m_views.codePages->currentData().toString();
    return value.isEmpty() ? m_views.codePages->currentText() : value;
}

void SourceEditor::takeSourceFrom(BrowserControl *control)
{
    sourceAddressChanged(control->LocationURL());
    if (!control->hasHtmlDocument())
        return;
    setMemoText(m_views.memo, RootOuterHtml(*control));
    m_views.codePages->setCurrentIndex(0);
}

SourceFileOpener *SourceEditor::opener()
{
    if (m_opener)
        return m_opener;
    m_opener = new SourceFileOpener(this);
    connect(m_opener, &SourceFileOpener::opened, this,
            [this](const QString &path, QTextDocument *document) {
                takeDocument(m_views.memo, document);
                sourceAddressChanged(path);
            });
    connect(m_opener, &SourceFileOpener::failed, this,
            [this](const QString &, const QString &message) {
                QMessageBox box(QMessageBox::Critical, kOpenFileErrorCaption, message,
                                QMessageBox::Ok, m_views.dialogParent);
                box.setObjectName(QStringLiteral("OpenFileErrorBox"));
                box.exec();
            });
    return m_opener;
}

void SourceEditor::openFile(const QString &fileName)
{
    SourceFileOpener *files = opener();
    files->setDocumentStyle(m_views.memo->font(), m_views.memo->document()->defaultTextOption());
    files->open(fileName, codePageSelection());
}

bool SourceEditor::isOpeningFile() const
{
    return m_opener && m_opener->isBusy();
}

void SourceEditor::putIntoBrowser()
{
    setBrowserEncoding();
    m_views.browser->LoadHtmlText(memoText(m_views.memo));
}

void SourceEditor::setBrowserEncoding()
{
    const int codePage = codePageOfSelection(codePageSelection());
    // Opening the code page's encoder is the check: an unknown number raises "Invalid code
    // page" here, before the browser's encoding is touched.
    encodeCodePage(QString(), codePage);
    m_views.browser->setTextEncoding(codePage);
}

void SourceEditor::insertBaseHref(const QString &address)
{
    if (const auto text = quorvel::insertBaseHref(memoText(m_views.memo), address))
        setMemoText(m_views.memo, *text);
}

void SourceEditor::setDesignMode(bool on)
{
    m_designMode = on;
    m_views.browser->SetDesignMode(on);
}

// A new document of the browser starts out of design mode; put it back in while it is on.
void SourceEditor::documentCompleted(const DocumentCompleteEvent &event)
{
    if (event.isTopLevel && m_designMode)
        m_views.browser->SetDesignMode(true);
}

void SourceEditor::showCodeView()
{
    BrowserControl *browser = m_views.browser;
    BrowserControl *codeView = m_views.codeView;
    if (!browser->hasHtmlDocument())
        return;
    const QString page = CodeViewPage(RootOuterHtml(*browser));
    browser->Visible(false);
    try {
        codeView->SetDesignMode(true);
        // A new document starts out of design mode in this engine: switch it on again once
        // the code view has arrived.
        connect(
            codeView, &BrowserControl::documentComplete, this,
            [this, codeView](const DocumentCompleteEvent &) {
                m_codeViewPending = false;
                handlerEdge([codeView] { codeView->SetDesignMode(true); });
            },
            Qt::SingleShotConnection);
        m_codeViewPending = true;
        codeView->LoadHtmlText(page);
    } catch (...) {
        // No code view to write back from: back to plain design mode.
        m_codeViewPending = false;
        browser->Visible(true);
        throw;
    }
}

void SourceEditor::leaveCodeView()
{
    BrowserControl *browser = m_views.browser;
    // Only a code view that was shown is written back; the browser's page stays otherwise.
    if (!browser->isHidden())
        return;
    // Switched off before the view arrived: the old view's text would empty the page.
    if (m_codeViewPending)
        waitForDocument(m_views.codeView);
    const bool viewArrived = !m_codeViewPending;
    const QString markup = m_views.codeView->DocumentText();
    browser->Visible(true);
    if (!viewArrived || !browser->hasHtmlDocument())
        return;
    writeBackCodeView(*browser, markup);
}

} // namespace quorvel
