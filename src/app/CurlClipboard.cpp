#include "app/CurlClipboard.h"

#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "app/MemoText.h"
#include "common/CurlCommand.h"
#include "common/RequestComposition.h"
#include "platform/HttpClient.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace quorvel {

const QString CurlClipboard::CopyCaption = QStringLiteral("复制为 curl 命令");
const QString CurlClipboard::PasteCaption = QStringLiteral("粘贴 curl 命令");

namespace {

const QString kPasteErrorStart = QStringLiteral("无法粘贴 curl 命令：");
const QString kInsecureIgnored = QStringLiteral("已忽略 -k：查看时仍然检查服务器的证书。");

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
    case curl::ParseError::LineBreak:
        return QStringLiteral("选项 %1 的值里有换行").arg(what);
    case curl::ParseError::UnsupportedScheme:
        return QStringLiteral("不支持 %1 地址").arg(what);
    case curl::ParseError::GetWithData:
        return QStringLiteral("不支持带数据的 GET 请求");
    case curl::ParseError::HeaderBytes:
        return QStringLiteral("头部的字节无法用本机代码页发送：%1").arg(what);
    case curl::ParseError::ContentLength:
        return QStringLiteral("Content-Length 与数据长度不符：%1").arg(what);
    case curl::ParseError::HostSuppressed:
        return QStringLiteral("不能发送没有 Host 的请求：%1").arg(what);
    case curl::ParseError::None:
        break;
    }
    return QString();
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
    curl::ParseResult parsed =
        curl::parseCommand(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    PastedFieldsResult taken;
    if (parsed.request) {
        taken = pastedRequestFields(*parsed.request, HttpClient::compressedEncodings());
        parsed.error = taken.error;
        parsed.what = taken.what;
    }
    if (!taken.fields) {
        QMessageBox box(QMessageBox::Warning, PasteCaption,
                        kPasteErrorStart + parseErrorText(parsed), QMessageBox::Ok, m_form);
        box.exec();
        return false;
    }
    const PastedFields &fields = *taken.fields;

    m_form->TxtUrl->setText(fields.address);
    // The command's Referer or none: the one TxtUrlChange derived is not the command's.
    m_form->TxtReferer->setText(fields.referer);
    // What the command does not state is the window's own, not what an earlier paste left.
    if (m_form->TxtUserAgent->isEnabled())
        m_form->TxtUserAgent->setText(fields.userAgent.value_or(TFormQuorvel::defaultUserAgent()));
    // curl keeps no cookies between runs: the command's cookie or none.
    m_form->TxtCookie->setText(fields.cookie);
    m_form->cbEditCookie->setChecked(true);
    // The block holds every line the command states and takes the place of the client's own
    // fields of those names; checked even when empty, so that no "Cookie:" line of the box goes.
    m_form->cbHeaders->setChecked(true);
    if (FormHeaders)
        setMemoText(FormHeaders->MemoHeaders, fields.headerBlock.join(QLatin1String("\r\n")));
    m_form->cbPost->setChecked(fields.post);
    if (fields.post && FormPost)
        FormPost->setRawBody(fields.body);
    if (parsed.request->insecure) {
        QMessageBox box(QMessageBox::Information, PasteCaption, kInsecureIgnored, QMessageBox::Ok,
                        m_form);
        box.exec();
    }
    return true;
}

} // namespace quorvel
