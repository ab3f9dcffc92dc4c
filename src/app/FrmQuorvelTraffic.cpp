#include "app/FrmQuorvel.h"

#include "app/HarSaver.h"
#include "app/PacketLogView.h"
#include "app/ProxyAddressBar.h"
#include "common/ProgramSettings.h"
#include "platform/proxy/CertificateAuthority.h"
#include "platform/proxy/InternetProxy.h"

#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <mutex>
#include <utility>

namespace quorvel {

namespace {

const QString kTrafficErrorCaption = QStringLiteral("错误");
const QString kProxyListenAddress = QStringLiteral("127.0.0.1");
constexpr char kShowHiddenVariable[] = "QUORVEL_SHOW_HIDDEN";
constexpr int kToolsPageIndex = 3;
constexpr int kPacketPageIndex = 6;
const QString kDecryptCaption = QStringLiteral("解密 HTTPS");
const QString kFingerprintCaption = QStringLiteral("证书指纹 (SHA-256): ");
constexpr char kDecryptVariable[] = "QUORVEL_DECRYPT_HTTPS";

} // namespace

QMenu *TFormQuorvel::makePacketMenu()
{
    QMenu *menu = MemoPacket->createStandardContextMenu();
    menu->addSeparator();
    if (auto *saver = findChild<HarSaver *>()) {
        menu->addAction(HarSaver::SaveCaption, saver, [saver] { saver->askAndSaveRecord(); });
        menu->addAction(HarSaver::SaveTextCaption, saver,
                        [saver] { saver->askAndSaveRecordText(); })
            ->setObjectName(QStringLiteral("actSaveLogText"));
    }
    QAction *decrypt = menu->addAction(kDecryptCaption);
    decrypt->setObjectName(QStringLiteral("actDecryptHttps"));
    decrypt->setCheckable(true);
    decrypt->setChecked(m_traffic.decryptHttps);
    connect(decrypt, &QAction::toggled, this, [this](bool on) {
        setDecryptHttps(on);
        rememberSetting(Setting::DecryptHttps, on ? "1" : "0");
    });
    QAction *port = menu->addAction(ProxyAddressBar::PortMenuCaption);
    port->setObjectName(QStringLiteral("actProxyPort"));
    connect(port, &QAction::triggered, this, [this] {
        const std::optional<quint16> chosen = askProxyPort(this, HTTPProxyServer->DefaultPort());
        if (!chosen)
            return;
        HTTPProxyServer->setDefaultPort(*chosen);
        // A new port takes effect at once when the log is on.
        if (HTTPProxyServer->Active()) {
            HTTPProxyServer->setActive(false);
            cbAllDataClick();
        } else {
            m_traffic.addressBar->showStopped(*chosen);
        }
    });
    if (m_traffic.authority) {
        QAction *fingerprint = menu->addAction(
            kFingerprintCaption + QString::fromStdString(m_traffic.authority->fingerprint()));
        fingerprint->setObjectName(QStringLiteral("actAuthorityFingerprint"));
        fingerprint->setEnabled(false);
    }
    return menu;
}

void TFormQuorvel::setDecryptHttps(bool on)
{
    m_traffic.decryptHttps = on;
    if (!on || m_traffic.authority) {
        HTTPProxyServer->setDecryptHttps(on ? m_traffic.authority : nullptr);
        return;
    }
    if (m_traffic.authorityWorker.running())
        return; // already on its way; authorityReady applies the setting as it then is
    // Made once, the first time it is needed: generating its keys and writing two files
    // must not hold the window up.
    m_traffic.authorityWorker = runOffThread(
        this,
        [](std::stop_token, std::string dir) {
            // One at a time: a window closed while making it leaves the job to finish, and
            // the next window's job then loads what it made.
            static std::mutex making;
            const std::lock_guard lock(making);
            std::pair<std::shared_ptr<proxy::CertificateAuthority>, QString> made;
            try {
                made.first = proxy::CertificateAuthority::loadOrCreate(dir);
            } catch (const std::exception &e) {
                made.second = QString::fromLocal8Bit(e.what());
            }
            return made;
        },
        [this](const auto &made) { authorityReady(made.first, made.second); },
        proxy::authorityDirectory());
}

void TFormQuorvel::authorityReady(std::shared_ptr<proxy::CertificateAuthority> authority,
                                  const QString &error)
{
    m_traffic.authority = std::move(authority);
    if (!m_traffic.authority) {
        m_traffic.decryptHttps = false;
        QMessageBox box(QMessageBox::Critical, kTrafficErrorCaption, error, QMessageBox::Ok, this);
        box.exec();
        return;
    }
    HTTPProxyServer->setDecryptHttps(m_traffic.decryptHttps ? m_traffic.authority : nullptr);
}

void TFormQuorvel::cbAllDataClick()
{
    if (!cbAllData->isChecked()) {
        SetInternetProxy(QString());
        HTTPProxyServer->setActive(false);
        m_traffic.addressBar->showStopped(HTTPProxyServer->DefaultPort());
        return;
    }
    try {
        if (!HTTPProxyServer->Active()) {
            HTTPProxyServer->OnBeforeCommandHandler = [this](std::string_view line) {
                HTTPProxyServerBeforeCommandHandler(line);
            };
            HTTPProxyServer->OnHTTPBeforeCommand = [this](proxy::HeaderList &headers) {
                HTTPProxyServerHTTPBeforeCommand(headers);
            };
            HTTPProxyServer->OnHTTPResponseHead = [this](const ProxyDocument &head) {
                HTTPProxyServerHTTPResponseHead(head);
            };
            HTTPProxyServer->OnHTTPDocument = [this](const ProxyDocument &document) {
                HTTPProxyServerHTTPDocument(document);
            };
            HTTPProxyServer->OnWebSocketMessage = [this](const proxy::WebSocketMessage &m) {
                logWebSocketMessage(m_traffic.packetLog->record(), m);
                m_traffic.packetLog->changed();
            };
            HTTPProxyServer->clearBindings();
            // DefaultPort: the setting's or the user's choice (8088 unless set); 0 takes any
            // free port, and the browser is pointed at whichever it got.
            HTTPProxyServer->addBinding(kProxyListenAddress.toStdString(),
                                        HTTPProxyServer->DefaultPort());
            HTTPProxyServer->setActive(true);
        }
        SetInternetProxy(kProxyListenAddress + QLatin1Char(':') +
                         QString::number(HTTPProxyServer->boundPort()));
        m_traffic.addressBar->showListening(kProxyListenAddress, HTTPProxyServer->boundPort());
    } catch (const std::exception &e) {
        // Nothing is logged: the check box says so again. A server that did not start left
        // the browser's connection as it was.
        cbAllData->setChecked(false);
        m_traffic.addressBar->showStopped(HTTPProxyServer->DefaultPort());
        QMessageBox box(QMessageBox::Critical, kTrafficErrorCaption,
                        QString::fromLocal8Bit(e.what()), QMessageBox::Ok, this);
        box.exec();
    }
}

void TFormQuorvel::HTTPProxyServerBeforeCommandHandler(std::string_view AData)
{
    logRequestLine(m_traffic.packetLog->record(), AData);
    m_traffic.packetLog->changed();
}

void TFormQuorvel::HTTPProxyServerHTTPBeforeCommand(proxy::HeaderList &AContext)
{
    logRequestHeaders(m_traffic.packetLog->record(), AContext);
    m_traffic.packetLog->changed();
}

void TFormQuorvel::HTTPProxyServerHTTPResponseHead(const ProxyDocument &AContext)
{
    logResponseHead(m_traffic.packetLog->record(), AContext);
    m_traffic.packetLog->changed();
}

void TFormQuorvel::HTTPProxyServerHTTPDocument(const ProxyDocument &AContext)
{
    logDocument(m_traffic.packetLog->record(), AContext);
    m_traffic.packetLog->changed();
}

void TFormQuorvel::applyDecryptSetting()
{
    if (qgetenv(kDecryptVariable) == "1")
        setDecryptHttps(true);
}

void TFormQuorvel::applyProxyPortSetting()
{
    HTTPProxyServer->setDefaultPort(proxyPortSetting());
    m_traffic.addressBar->showStopped(HTTPProxyServer->DefaultPort());
}

void TFormQuorvel::applyShowHidden()
{
    if (qgetenv(kShowHiddenVariable) != "1")
        return;
    cbAllData->setVisible(true);
    PageControl1->setTabVisible(kToolsPageIndex, true);
    PageControl1->setTabVisible(kPacketPageIndex, true);
}

} // namespace quorvel
