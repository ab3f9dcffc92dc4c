#include "app/CurlClipboard.h"

#include "app/ErrorBox.h"
#include "common/CurlCommand.h"
#include "platform/HttpClient.h"

#include <QApplication>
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

CurlClipboard::CurlClipboard(QPushButton *viewButton, QLineEdit *addressBox, Hooks hooks,
                             QWidget *parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_parent(parent)
{
    viewButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(viewButton, &QWidget::customContextMenuRequested, this,
            [this, viewButton](const QPoint &at) {
                QMenu menu;
                addItems(&menu);
                menu.exec(viewButton->mapToGlobal(at));
            });
    addressBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(addressBox, &QWidget::customContextMenuRequested, this,
            [this, addressBox](const QPoint &at) {
                // The box's own items stay; ours follow them.
                std::unique_ptr<QMenu> menu(addressBox->createStandardContextMenu());
                menu->addSeparator();
                addItems(menu.get());
                menu->exec(addressBox->mapToGlobal(at));
            });
}

void CurlClipboard::addItems(QMenu *menu)
{
    menu->addAction(CopyCaption, this, [this] { handlerEdge([this] { copyCommand(); }); });
    menu->addAction(PasteCaption, this, [this] { handlerEdge([this] { pasteFromClipboard(); }); });
}

QString CurlClipboard::currentCommand() const
{
    // What the click would send: the same resolution of the fields, the same plan.
    const RequestForm form = resolveClick(m_hooks.readForm());
    return utf8(sourceCurlCommand(planSourceRequest(form), m_hooks.clientSettings()));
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
                        kPasteErrorStart + parseErrorText(parsed), QMessageBox::Ok, m_parent);
        box.exec();
        return false;
    }
    m_hooks.showForm(pastedForm(*taken.fields, m_hooks.readForm(), m_hooks.defaultUserAgent));
    if (parsed.request->insecure) {
        QMessageBox box(QMessageBox::Information, PasteCaption, kInsecureIgnored, QMessageBox::Ok,
                        m_parent);
        box.exec();
    }
    return true;
}

} // namespace quorvel
