// The view button and the options that shape its request. The window reads its controls into a
// RequestForm once per click; what the click makes of it is common/RequestComposition's, the
// source mode's fetch SourceFetcher's and the browser mode's watch BrowserMonitor's.
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"

#include "app/BrowserMonitor.h"
#include "app/DialogFrame.h"
#include "app/MemoText.h"
#include "app/SourceFetcher.h"
#include "common/CodePages.h"
#include "common/UnitFunctions.h"
#include "platform/ProcessUserAgent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace quorvel {

namespace {

const QString kEncodeNo = QStringLiteral("No");
const QString kFixUserAgentQuestionStart = QStringLiteral("您确定要把");
const QString kFixUserAgentQuestionEnd =
    QStringLiteral("设置成当前进程的固定UserAgent吗？\r\n注意：固定UA在同一个进程里只能设置一次。");

// A box shows the value; an unchanged box keeps its cursor and undo history.
void showInBox(QLineEdit *box, const QString &value)
{
    if (box->text() != value)
        box->setText(value);
}

} // namespace

RequestForm TFormQuorvel::readRequestForm() const
{
    RequestForm form;
    form.address = TxtUrl->text();
    form.post = cbPost->isChecked();
    form.postText = FormPost ? FormPost->postText() : QString();
    form.encoding = FormPost ? FormPost->encodeValue() : kEncodeNo;
    if (FormPost && form.encoding == QLatin1String(kPostEncodingRaw))
        form.rawBody = FormPost->rawBody();
    form.useHeaderBlock = cbHeaders->isChecked() && FormHeaders;
    if (form.useHeaderBlock)
        form.headerBlock = FormHeaders->headerText();
    form.cookie = TxtCookie->text();
    form.referer = TxtReferer->text();
    form.userAgent = TxtUserAgent->text();
    form.userAgentFixed = !TxtUserAgent->isEnabled();
    form.ownCookies = cbEditCookie->isChecked();
    return form;
}

void TFormQuorvel::showRequestBoxes(const RequestForm &form)
{
    {
        // The Referer of the form is already the one the address derives, or the one the
        // header block names.
        const QSignalBlocker noDerivation(TxtUrl);
        showInBox(TxtUrl, form.address);
    }
    showInBox(TxtReferer, form.referer);
    showInBox(TxtUserAgent, form.userAgent);
    showInBox(TxtCookie, form.cookie);
    cbEditCookie->setChecked(form.ownCookies);
}

void TFormQuorvel::showPastedForm(const RequestForm &form)
{
    showRequestBoxes(form);
    cbHeaders->setChecked(form.useHeaderBlock);
    if (FormHeaders)
        setMemoText(FormHeaders->MemoHeaders, form.headerBlock);
    cbPost->setChecked(form.post);
    if (form.post && FormPost)
        FormPost->setRawBody(form.rawBody);
}

ClientRequestSettings TFormQuorvel::sourceClientSettings()
{
    return m_fetcher->requestSettings(cbRecreate->isChecked());
}

void TFormQuorvel::BtnActionClick()
{
    // A press after "放弃" enabled the button but before the given-up request has unwound.
    if (m_fetcher->isRunning())
        return;
    BtnAction->setEnabled(false);
    try {
        const RequestForm form = resolveClick(readRequestForm());
        showRequestBoxes(form);
        if (m_mode == ViewMode::Browser) {
            browserModeNavigate(form);
            endViewClick();
            return;
        }
        SourceAddress = form.address;
        m_fetcher->fetch(planSourceRequest(form), cbRecreate->isChecked());
    } catch (...) {
        // Whatever stopped the click, the button is never left dead.
        if (!m_fetcher->isRunning())
            BtnAction->setEnabled(true);
        throw;
    }
}

void TFormQuorvel::browserModeNavigate(const RequestForm &form)
{
    const NavigationPlan plan = planNavigation(form);
    // An address the browser refuses fails here, before the previous page's log, grid and
    // packets are cleared.
    BrowserControl::checkNavigate2(plan.address, QString());
    NavHeaders = QString();
    m_monitor->startNavigation();
    m_traffic->clearLog();
    cbUserAgent->setEnabled(false);
    if (cbCodeMode->isChecked()) {
        cbCodeMode->setChecked(false);
        cbCodeModeClick();
    }
    EmbeddedWB1->setTextEncoding(systemAnsiCodePage());
    NavHeaders = plan.headers;
    EmbeddedWB1->Navigate2(plan.address, 0, QString(), plan.postData, plan.headers);
}

void TFormQuorvel::endViewClick()
{
    BtnAction->setEnabled(true);
    m_monitor->hideResourceReport();
}

void TFormQuorvel::BtnCancelClick()
{
    if (m_mode == ViewMode::Source) {
        m_fetcher->cancel();
        BtnAction->setEnabled(true);
    } else {
        try {
            EmbeddedWB1->Stop();
        } catch (...) {
        }
    }
}

void TFormQuorvel::TxtUrlChange()
{
    TxtReferer->setText(refererForAddress(TxtUrl->text()));
}

void TFormQuorvel::cbPostClick()
{
    if (!cbPost->isChecked() || !FormPost)
        return;
    FormPost->ComboBoxEncode->setVisible(m_mode == ViewMode::Source);
    const QMetaObject::Connection cancel =
        connect(FormPost, &TFormPost::cancelPressed, cbPost, [this] { cbPost->setChecked(false); });
    FormPost->exec();
    disconnect(cancel);
}

void TFormQuorvel::cbHeadersClick()
{
    if (!cbHeaders->isChecked() || !FormHeaders)
        return;
    const QMetaObject::Connection cancel =
        connect(FormHeaders, &TFormHeaders::cancelPressed, cbHeaders,
                [this] { cbHeaders->setChecked(false); });
    FormHeaders->exec();
    disconnect(cancel);
}

void TFormQuorvel::cbIgnoreCacheClick()
{
    const bool on = cbIgnoreCache->isChecked();
    m_fetcher->setIgnoreCache(on);
    unsigned options = EmbeddedWB1->DownloadOptions();
    options =
        on ? (options | DownloadAndIgnoreCache) : (options & ~unsigned(DownloadAndIgnoreCache));
    EmbeddedWB1->setDownloadOptions(options);
}

void TFormQuorvel::cbUserAgentClick()
{
    if (!cbUserAgent->isChecked())
        return;
    const QString text =
        kFixUserAgentQuestionStart + u'"' + TxtUserAgent->text() + u'"' + kFixUserAgentQuestionEnd;
    if (!askQuestion(this, text)) {
        cbUserAgent->setChecked(false);
        return;
    }
    // As the ANSI text the system would take: characters the code page lacks become "?".
    const int ansi = systemAnsiCodePage();
    setProcessUserAgent(decodeCodePage(encodeCodePage(TxtUserAgent->text(), ansi), ansi));
    cbUserAgent->setEnabled(false);
    TxtUserAgent->setEnabled(false);
}

} // namespace quorvel
