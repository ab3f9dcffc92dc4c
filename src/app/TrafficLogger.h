// The traffic room of the main window ("数据包"): the local proxy, the record its events go into
// and the memo's view of it, where the proxy listens and on which port, Quorvel's authority and
// whether HTTPS is decrypted, and the page's menu (HAR and text saving through the window's
// HarSaver). The window's traffic handlers only forward to it.
//
// It subscribes to the proxy's events itself: they run on the proxy's worker threads and only
// add to the record (requestLine ... webSocketMessage); everything else runs on the UI thread.
#pragma once

#include "common/OffThread.h"
#include "proxy/ProxyEvents.h"
#include "proxy/WebSocketFrames.h"

#include <QObject>
#include <QString>

#include <memory>

class QCheckBox;
class QMenu;
class QPlainTextEdit;
class QWidget;

namespace quorvel {

class PacketLogView;
class ProxyAddressBar;
class ProxyServer;

namespace proxy {
class CertificateAuthority;
}

class TrafficLogger : public QObject
{
    Q_OBJECT
public:
    // window: where its boxes show and its page's parts live (found there by type).
    explicit TrafficLogger(QWidget *window);
    // Stops the proxy before the record and the authority go; an authority still being made
    // is left to its worker, and its answer dropped.
    ~TrafficLogger() override;
    TrafficLogger(const TrafficLogger &) = delete;
    TrafficLogger &operator=(const TrafficLogger &) = delete;

    ProxyServer *server() const { return m_server.get(); }

    // The page's parts: the line that says where the proxy listens, and the memo's window over
    // the record. Made once, while the window builds its page.
    ProxyAddressBar *makeAddressBar(QWidget *page);
    PacketLogView *makeLogView(QPlainTextEdit *memo);
    PacketLogView *logView() const { return m_log; }
    // Empties the log (a new page is fetched).
    void clearLog();

    // The log switch: checked, the proxy starts (on the chosen port) and the browser is pointed
    // at it; unchecked, both stop. A proxy that cannot start unchecks the switch and says why
    // in an error box.
    void switchClicked(QCheckBox *logSwitch);

    // The proxy's events. Any thread: each only adds to the record and tells the view.
    void requestLine(const proxy::RequestLineEvent &event);
    void requestHeaders(const proxy::RequestHeadersEvent &event);
    void responseHead(const ProxyDocument &head);
    void document(const ProxyDocument &document);
    void webSocketMessage(const proxy::WebSocketMessage &message);

    // On: decrypts with Quorvel's authority; the first time, the authority is loaded or made
    // (a key generated) on a worker thread and decryption starts when it is there.
    void setDecryptHttps(bool on);
    // With QUORVEL_DECRYPT_HTTPS=1, starts with HTTPS decrypted.
    void applyDecryptSetting();
    // The proxy's port from QUORVEL_PROXY_PORT (8088 unless set).
    void applyProxyPortSetting();

    // The page's menu: `standard` (the memo's own items), then the window's saving items,
    // "解密 HTTPS" (checked while HTTPS is decrypted), the port, and the fingerprint of
    // Quorvel's authority once there is one.
    QMenu *makePacketMenu(QMenu *standard);

private:
    // The worker's answer, on the UI thread: the authority, or why there is none.
    void authorityReady(std::shared_ptr<proxy::CertificateAuthority> authority,
                        const QString &error);
    void showError(const QString &text);

    QWidget *m_window;
    PacketLogView *m_log = nullptr;
    ProxyAddressBar *m_addressBar = nullptr;
    QCheckBox *m_logSwitch = nullptr;
    bool m_decryptHttps = false;
    std::shared_ptr<proxy::CertificateAuthority> m_authority;
    OffThreadJob m_authorityWorker; // its answer is dropped when the logger goes
    // Last, so the proxy stops (and its workers are done) before the rest goes.
    std::unique_ptr<ProxyServer> m_server;
};

} // namespace quorvel
