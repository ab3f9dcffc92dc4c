// The view button and the options that shape its request: source mode through the window's
// HTTP client, browser mode through EmbeddedWB1. The rules themselves live in
// common/RequestComposition and common/CodePages; this file reads and writes the controls.
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "common/TextRoutines.h"

#include "app/BackgroundDecoder.h"
#include "app/DialogFrame.h"
#include "common/CodePages.h"
#include "common/RequestComposition.h"
#include "common/UnitFunctions.h"
#include "platform/HttpClient.h"
#include "platform/ProcessUserAgent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace quorvel {

namespace {

const QString kNoCache = QStringLiteral("no-cache");
const QString kGetContentType = QStringLiteral("text/html");
const QString kEncodeNo = QStringLiteral("No");
const QString kFixUserAgentQuestionStart = QStringLiteral("您确定要把");
const QString kFixUserAgentQuestionEnd =
    QStringLiteral("设置成当前进程的固定UserAgent吗？\r\n注意：固定UA在同一个进程里只能设置一次。");

// Current local date and time as the system writes them: short date, a blank, long time.
QString errorTimeLine()
{
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    // The long time of the locale without its time-zone name, as a desktop clock shows it.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*$|^\\s*\\bt+\\b\\s*")));
    return locale.toString(now.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(now.time(), timeFormat);
}

} // namespace

HttpClient *TFormQuorvel::httpClient()
{
    if (!IdHTTP1) {
        // The window's own client: redirects followed, its own cookie handling off, and the
        // cache setting of "禁止缓存" (checked at start).
        IdHTTP1 = new HttpClient(this);
        IdHTTP1->settings.handleRedirects = true;
        IdHTTP1->settings.allowCookies = false;
        IdHTTP1->settings.cacheControl = cbIgnoreCache->isChecked() ? kNoCache : QString();
        connect(IdHTTP1, &HttpClient::finished, this,
                [this](const HttpResponse &r) { runHandler([&] { sourceFetchFinished(r); }); });
    }
    return IdHTTP1;
}

void TFormQuorvel::replaceHttpClient()
{
    // A new client with the client's own defaults (no redirects, no Cache-Control, an empty
    // cookie store) and the window's encoding of POST parameters.
    delete IdHTTP1;
    IdHTTP1 = new HttpClient(this);
    connect(IdHTTP1, &HttpClient::finished, this,
            [this](const HttpResponse &r) { runHandler([&] { sourceFetchFinished(r); }); });
}

void TFormQuorvel::BtnActionClick()
{
    // A press after "放弃" enabled the button but before the given-up request has unwound.
    if (m_fetch.running)
        return;
    BtnAction->setEnabled(false);
    try {
        const QString normalised = normaliseAddress(TxtUrl->text());
        if (normalised != TxtUrl->text())
            TxtUrl->setText(normalised); // TxtUrlChange derives the Referer now
        const QString postText = FormPost ? FormPost->postText() : QString();

        if (cbHeaders->isChecked() && FormHeaders) {
            const HeaderBlockBoxes boxes =
                scanHeaderBlock(splitTextLines(FormHeaders->headerText()));
            if (boxes.cookie) {
                cbEditCookie->setChecked(true);
                TxtCookie->setText(*boxes.cookie);
            }
            if (boxes.referer)
                TxtReferer->setText(*boxes.referer);
            if (boxes.userAgent)
                TxtUserAgent->setText(*boxes.userAgent);
        }

        if (!isSourceMode()) {
            browserModeNavigate(postText);
            endViewClick();
            return;
        }
        sourceModeFetch(TxtUrl->text(), postText);
    } catch (...) {
        // Whatever stopped the click, the button is never left dead.
        if (!m_fetch.running)
            BtnAction->setEnabled(true);
        throw;
    }
}

void TFormQuorvel::browserModeNavigate(const QString &postText)
{
    const QString url = TxtUrl->text();
    // An address the browser refuses fails here, before the previous page's log, grid and
    // packets are cleared.
    BrowserControl::checkNavigate2(url, QString());
    NavHeaders = QString();
    Memo2->clear();
    m_traffic->clearLog();
    cbUserAgent->setEnabled(false);
    ResetStringGrid();
    if (cbCodeMode->isChecked()) {
        cbCodeMode->setChecked(false);
        cbCodeModeClick();
    }
    EmbeddedWB1->setTextEncoding(systemAnsiCodePage());

    NavigationHeaderInput input;
    input.useHeaderBlock = cbHeaders->isChecked() && FormHeaders;
    if (input.useHeaderBlock)
        input.headerBlock = FormHeaders->headerText();
    input.referer = TxtReferer->text();
    input.userAgentEnabled = TxtUserAgent->isEnabled();
    input.userAgent = TxtUserAgent->text();
    input.post = cbPost->isChecked();
    const QString headers = buildNavHeaders(input);
    NavHeaders = headers;
    const QByteArray postData = input.post ? browserPostData(postText) : QByteArray();
    EmbeddedWB1->Navigate2(url, 0, QString(), postData, headers);
}

void TFormQuorvel::sourceModeFetch(const QString &address, const QString &postText)
{
    Memo1->clear();
    SourceAddress = address;
    const QString host = hostPartOf(address);

    if (cbRecreate->isChecked())
        replaceHttpClient();
    else
        httpClient()->Disconnect();
    HttpClient *client = httpClient();

    client->request.host = host;
    const SourceRequestPlan plan = planSourceRequest(sourceRequestInput(address, postText));
    client->request.customHeaders = plan.customHeaders;
    client->request.referer = plan.referer;
    client->request.userAgent = plan.userAgent;
    client->settings.allowCookies = plan.allowCookies;

    if (plan.rawBody) {
        client->Post(address, *plan.rawBody);
    } else if (plan.post) {
        if (plan.forceEncode) {
            // The forced encoding covers this one post only; the client reads it at the call.
            client->settings.forceEncodeParams = true;
            client->Post(address, plan.postLines);
            client->settings.forceEncodeParams = false;
        } else {
            client->Post(address, plan.postLines);
        }
    } else {
        client->request.contentType = kGetContentType;
        client->Get(address);
    }
    m_fetch.running = true;
}

SourceRequestInput TFormQuorvel::sourceRequestInput(const QString &address,
                                                    const QString &postText) const
{
    SourceRequestInput input;
    input.address = address;
    input.post = cbPost->isChecked();
    input.postText = postText;
    input.encoding = FormPost ? FormPost->encodeValue() : kEncodeNo;
    if (FormPost && input.encoding == QLatin1String(kPostEncodingRaw))
        input.rawBody = FormPost->rawBody();
    input.useHeaderBlock = cbHeaders->isChecked() && FormHeaders;
    if (input.useHeaderBlock)
        input.headerBlock = FormHeaders->headerText();
    input.cookie = TxtCookie->text();
    input.referer = TxtReferer->text();
    input.userAgent = TxtUserAgent->text();
    input.ownCookies = cbEditCookie->isChecked();
    return input;
}

void TFormQuorvel::sourceFetchFinished(const HttpResponse &response)
{
    if (!response.ok) {
        writeFetchError(response.error);
        finishSourceClick();
        return;
    }
    const QString value = ComboBoxLang->currentData().toString();
    const QString selection = value.isEmpty() ? ComboBoxLang->currentText() : value;
    if (!m_fetch.decoder)
        m_fetch.decoder = new BackgroundDecoder(this);
    // Decoding and showing a big page must not freeze the window: the text is decoded on a
    // worker thread and reaches the memo in slices.
    m_fetch.decoder->decode(
        response.body, selection, [this](const QString &text, const QString &error) {
            runHandler([&] {
                if (!error.isEmpty()) {
                    writeFetchError(error);
                    finishSourceClick();
                    return;
                }
                fillMemoInSlices(Memo1, text,
                                 [this] { runHandler([this] { finishSourceClick(); }); });
            });
        });
}

void TFormQuorvel::finishSourceClick()
{
    m_fetch.running = false;
    endViewClick();
}

void TFormQuorvel::writeFetchError(const QString &message)
{
    Memo1->appendPlainText(errorTimeLine() + u'\n' + message);
}

void TFormQuorvel::endViewClick()
{
    BtnAction->setEnabled(true);
    Browser3->Visible(false);
}

void TFormQuorvel::BtnCancelClick()
{
    if (isSourceMode()) {
        if (IdHTTP1)
            IdHTTP1->Disconnect();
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
    FormPost->ComboBoxEncode->setVisible(isSourceMode());
    FormPost->exec();
}

void TFormQuorvel::cbHeadersClick()
{
    if (cbHeaders->isChecked() && FormHeaders)
        FormHeaders->exec();
}

void TFormQuorvel::cbIgnoreCacheClick()
{
    const bool on = cbIgnoreCache->isChecked();
    httpClient()->settings.cacheControl = on ? kNoCache : QString();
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
