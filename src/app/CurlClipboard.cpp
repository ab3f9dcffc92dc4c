#include "app/CurlClipboard.h"

#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "common/CurlCommand.h"
#include "common/RequestComposition.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quorvel {

const QString CurlClipboard::CopyCaption = QStringLiteral("复制为 curl 命令");
const QString CurlClipboard::PasteCaption = QStringLiteral("粘贴 curl 命令");

namespace {

const QString kPasteErrorStart = QStringLiteral("无法粘贴 curl 命令：");
const QString kEncodeNo = QStringLiteral("No");

QString utf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString parseErrorText(const curl::ParseResult &r)
{
    const QString what = utf8(r.what);
    switch (r.error) {
    case curl::ParseError::Empty:
        return QStringLiteral("没有命令");
    case curl::ParseError::NotCurl:
        return QStringLiteral("这不是 curl 命令（以“%1”开头）").arg(what);
    case curl::ParseError::UnclosedQuote:
        return QStringLiteral("引号没有闭合");
    case curl::ParseError::UnknownOption:
        return QStringLiteral("不支持选项 %1").arg(what);
    case curl::ParseError::MissingValue:
        return QStringLiteral("选项 %1 缺少值").arg(what);
    case curl::ParseError::FileData:
        return QStringLiteral("不能读取文件：%1").arg(what);
    case curl::ParseError::UnsupportedMethod:
        return QStringLiteral("不支持请求方法 %1").arg(what);
    case curl::ParseError::SecondUrl:
        return QStringLiteral("只能有一个地址，多了 %1").arg(what);
    case curl::ParseError::NoUrl:
        return QStringLiteral("没有网页地址");
    case curl::ParseError::None:
        break;
    }
    return QString();
}

QString headerNameOf(const QString &line)
{
    const qsizetype colon = line.indexOf(u':');
    return (colon >= 0 ? line.left(colon) : line).trimmed();
}

QString headerValueOf(const QString &line)
{
    const qsizetype colon = line.indexOf(u':');
    return colon >= 0 ? line.mid(colon + 1).trimmed() : QString();
}

} // namespace

CurlClipboard::CurlClipboard(TFormQuorvel *form) : QObject(form), m_form(form)
{
    m_form->BtnAction->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_form->BtnAction, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) {
                QMenu menu;
                addItems(&menu);
                menu.exec(m_form->BtnAction->mapToGlobal(at));
            });
    m_form->TxtUrl->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_form->TxtUrl, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // The box's own items stay; ours follow them.
        std::unique_ptr<QMenu> menu(m_form->TxtUrl->createStandardContextMenu());
        menu->addSeparator();
        addItems(menu.get());
        menu->exec(m_form->TxtUrl->mapToGlobal(at));
    });
}

void CurlClipboard::addItems(QMenu *menu)
{
    menu->addAction(CopyCaption, this, [this] { m_form->runHandler([this] { copyCommand(); }); });
    menu->addAction(PasteCaption, this,
                    [this] { m_form->runHandler([this] { pasteFromClipboard(); }); });
}

QString CurlClipboard::currentCommand() const
{
    const QString postText = FormPost ? FormPost->postText() : QString();
    const SourceRequestInput input =
        asClickSeesIt(m_form->sourceRequestInput(m_form->TxtUrl->text(), postText));
    // "每次重建" sends with a new client's defaults, not the window client's settings.
    const HttpClient::Settings defaults;
    const HttpClient::Settings &settings =
        m_form->cbRecreate->isChecked() ? defaults : m_form->httpClient()->settings;
    ClientRequestSettings client;
    client.cacheControl = settings.cacheControl;
    client.accept = settings.accept;
    client.forceEncodeParams = settings.forceEncodeParams;
    client.followRedirects = settings.handleRedirects;
    return utf8(sourceCurlCommand(planSourceRequest(input), client));
}

void CurlClipboard::copyCommand()
{
    QApplication::clipboard()->setText(currentCommand());
}

void CurlClipboard::pasteFromClipboard()
{
    pasteCommand(QApplication::clipboard()->text());
}

bool CurlClipboard::pasteCommand(const QString &command)
{
    const QByteArray bytes = command.toUtf8();
    const curl::ParseResult parsed =
        curl::parseCommand(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    QString refusal;
    if (!parsed.request)
        refusal = parseErrorText(parsed);
    else if (parsed.request->method == "GET" && parsed.request->body)
        refusal = QStringLiteral("不支持带数据的 GET 请求");
    if (!refusal.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, PasteCaption, kPasteErrorStart + refusal,
                        QMessageBox::Ok, m_form);
        box.exec();
        return false;
    }
    const curl::PastedRequest &r = *parsed.request;

    std::optional<QString> userAgent, referer, cookie;
    QStringList block;
    for (const std::string &h : r.headers) {
        const QString line = utf8(h);
        const QString name = headerNameOf(line).toLower();
        if (name == u"user-agent")
            userAgent = headerValueOf(line);
        else if (name == u"referer")
            referer = headerValueOf(line);
        else if (name == u"cookie")
            cookie = headerValueOf(line);
        else
            block << line;
    }
    if (r.userAgent)
        userAgent = utf8(*r.userAgent);
    if (r.referer)
        referer = utf8(*r.referer);
    if (r.cookie)
        cookie = utf8(*r.cookie);

    m_form->TxtUrl->setText(utf8(r.url)); // the Referer box follows the address
    if (referer)
        m_form->TxtReferer->setText(*referer);
    if (userAgent && m_form->TxtUserAgent->isEnabled())
        m_form->TxtUserAgent->setText(*userAgent);
    m_form->TxtCookie->setText(cookie.value_or(QString()));
    m_form->cbEditCookie->setChecked(cookie.has_value());
    // The header block replaces the Cookie box's line in source mode, so the cookie travels in
    // the block too.
    if (!block.isEmpty() && cookie)
        block << QStringLiteral("Cookie: ") + *cookie;
    m_form->cbHeaders->setChecked(!block.isEmpty());
    if (FormHeaders)
        FormHeaders->MemoHeaders->setPlainText(block.join(QLatin1String("\r\n")));

    const bool post = r.body || r.method == "POST";
    m_form->cbPost->setChecked(post);
    if (FormPost) {
        // The data is already what goes on the wire: one parameter a line, sent unencoded.
        const QString body = r.body ? utf8(*r.body) : QString();
        FormPost->MemoPost->setPlainText(body.split(u'&').join(QLatin1String("\r\n")));
        const int no = FormPost->ComboBoxEncode->findData(kEncodeNo);
        if (no >= 0)
            FormPost->ComboBoxEncode->setCurrentIndex(no);
    }
    return true;
}

} // namespace quorvel
