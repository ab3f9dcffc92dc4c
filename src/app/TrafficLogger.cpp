#include "app/TrafficLogger.h"

#include "app/ErrorBox.h"
#include "app/HarSaver.h"
#include "app/PacketLogView.h"
#include "app/ProxyAddressBar.h"
#include "common/ProgramSettings.h"
#include "monitor/TrafficLog.h"
#include "platform/InternetProxy.h"
#include "proxy/CertificateAuthority.h"
#include "proxy/ProxyServer.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QWidget>

#include <mutex>
#include <utility>

namespace quorvel {

namespace {

const QString kTrafficErrorCaption = QStringLiteral("错误");
const QString kProxyListenAddress = QStringLiteral("127.0.0.1");
const QString kDecryptCaption = QStringLiteral("解密 HTTPS");
const QString kFingerprintCaption = QStringLiteral("证书指纹 (SHA-256): ");
constexpr char kDecryptVariable[] = "QUORVEL_DECRYPT_HTTPS";

} // namespace

TrafficLogger::TrafficLogger(QWidget *window)
    : QObject(nullptr), m_window(window), m_server(std::make_unique<ProxyServer>())
{
}

TrafficLogger::~TrafficLogger()
{
    m_server.reset();
}

ProxyAddressBar *TrafficLogger::makeAddressBar(QWidget *page)
{
    m_addressBar = new ProxyAddressBar(page);
    return m_addressBar;
}

PacketLogView *TrafficLogger::makeLogView(QPlainTextEdit *memo)
{
    // A child of the window, where the savers and the find bar look for it.
    m_log = new PacketLogView(memo, m_window);
    return m_log;
}

void TrafficLogger::clearLog()
{
    m_log->clear();
}

QMenu *TrafficLogger::makePacketMenu(QMenu *standard)
{
    QMenu *menu = standard;
    menu->addSeparator();
    if (auto *saver = m_window->findChild<HarSaver *>()) {
        menu->addAction(HarSaver::SaveCaption, saver,
                        [saver] { handlerEdge([saver] { saver->askAndSaveRecord(); }); });
        menu->addAction(HarSaver::SaveTextCaption, saver,
                        [saver] { handlerEdge([saver] { saver->askAndSaveRecordText(); }); })
            ->setObjectName(QStringLiteral("actSaveLogText"));
    }
    QAction *decrypt = menu->addAction(kDecryptCaption);
    decrypt->setObjectName(QStringLiteral("actDecryptHttps"));
    decrypt->setCheckable(true);
    decrypt->setChecked(m_decryptHttps);
    connect(decrypt, &QAction::toggled, this, [this](bool on) {
        handlerEdge([this, on] {
            setDecryptHttps(on);
            rememberSetting(Setting::DecryptHttps, on ? "1" : "0");
        });
    });
    QAction *port = menu->addAction(ProxyAddressBar::PortMenuCaption);
    port->setObjectName(QStringLiteral("actProxyPort"));
    connectHandler(port, &QAction::triggered, this, [this] {
        const std::optional<quint16> chosen = askProxyPort(m_window, m_server->DefaultPort());
        if (!chosen)
            return;
        m_server->setDefaultPort(*chosen);
        // A new port takes effect at once when the log is on.
        if (m_server->Active()) {
            m_server->setActive(false);
            switchClicked(m_logSwitch);
        } else {
            m_addressBar->showStopped(*chosen);
        }
    });
    if (m_authority) {
        QAction *fingerprint = menu->addAction(kFingerprintCaption +
                                               QString::fromStdString(m_authority->fingerprint()));
        fingerprint->setObjectName(QStringLiteral("actAuthorityFingerprint"));
        fingerprint->setEnabled(false);
    }
    return menu;
}

void TrafficLogger::setDecryptHttps(bool on)
{
    m_decryptHttps = on;
    if (!on || m_authority) {
        m_server->setDecryptHttps(on ? m_authority : nullptr);
        return;
    }
    if (m_authorityWorker.running())
        return; // already on its way; authorityReady applies the setting as it then is
    // Made once, the first time it is needed: generating its keys and writing two files
    // must not hold the window up.
    m_authorityWorker = runOffThread(
        this,
        [](const std::stop_token &, const std::string &dir) {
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

void TrafficLogger::authorityReady(std::shared_ptr<proxy::CertificateAuthority> authority,
                                   const QString &error)
{
    m_authority = std::move(authority);
    if (!m_authority) {
        m_decryptHttps = false;
        showError(error);
        return;
    }
    m_server->setDecryptHttps(m_decryptHttps ? m_authority : nullptr);
}

void TrafficLogger::switchClicked(QCheckBox *logSwitch)
{
    m_logSwitch = logSwitch;
    if (!logSwitch->isChecked()) {
        SetInternetProxy(QString());
        m_server->setActive(false);
        m_addressBar->showStopped(m_server->DefaultPort());
        return;
    }
    try {
        if (!m_server->Active()) {
            m_server->OnBeforeCommandHandler = [this](const proxy::RequestLineEvent &event) {
                requestLine(event);
            };
            m_server->OnHTTPBeforeCommand = [this](const proxy::RequestHeadersEvent &event) {
                requestHeaders(event);
            };
            m_server->OnHTTPResponseHead = [this](const ProxyDocument &head) {
                responseHead(head);
            };
            m_server->OnHTTPDocument = [this](const ProxyDocument &d) { document(d); };
            m_server->OnWebSocketMessage = [this](const proxy::WebSocketMessage &m) {
                webSocketMessage(m);
            };
            m_server->clearBindings();
            // DefaultPort: the setting's or the user's choice (8088 unless set); 0 takes any
            // free port, and the browser is pointed at whichever it got.
            m_server->addBinding(kProxyListenAddress.toStdString(), m_server->DefaultPort());
            m_server->setActive(true);
        }
        SetInternetProxy(kProxyListenAddress + QLatin1Char(':') +
                         QString::number(m_server->boundPort()));
        m_addressBar->showListening(kProxyListenAddress, m_server->boundPort());
    } catch (const std::exception &e) {
        // Nothing is logged: the check box says so again. A server that did not start left
        // the browser's connection as it was.
        logSwitch->setChecked(false);
        m_addressBar->showStopped(m_server->DefaultPort());
        showError(QString::fromLocal8Bit(e.what()));
    }
}

void TrafficLogger::requestLine(const proxy::RequestLineEvent &event)
{
    logRequestLine(m_log->record(), event);
    m_log->changed();
}

void TrafficLogger::requestHeaders(const proxy::RequestHeadersEvent &event)
{
    logRequestHeaders(m_log->record(), event);
    m_log->changed();
}

void TrafficLogger::responseHead(const ProxyDocument &head)
{
    logResponseHead(m_log->record(), head);
    m_log->changed();
}

void TrafficLogger::document(const ProxyDocument &document)
{
    logDocument(m_log->record(), document);
    m_log->changed();
}

void TrafficLogger::webSocketMessage(const proxy::WebSocketMessage &message)
{
    logWebSocketMessage(m_log->record(), message);
    m_log->changed();
}

void TrafficLogger::applyDecryptSetting()
{
    if (qgetenv(kDecryptVariable) == "1")
        setDecryptHttps(true);
}

void TrafficLogger::applyProxyPortSetting()
{
    m_server->setDefaultPort(proxyPortSetting());
    m_addressBar->showStopped(m_server->DefaultPort());
}

void TrafficLogger::showError(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, kTrafficErrorCaption, text, QMessageBox::Ok, m_window);
    box.exec();
}

} // namespace quorvel
