#include "platform/InternetProxy.h"

#include "platform/EngineProfile.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <stdexcept>

namespace quorvel {

namespace {

// The probe goes to a loopback address, which the engine never sends through a proxy: it
// reaches neither the network nor the proxy (so it is never logged), yet it makes the engine
// read the new setting on its way.
constexpr char kProbePath[] = "/quorvel-proxy-switch";
constexpr int kProbeTimeoutMs = 3000;

// Starts one request in the controls' profile and waits until it has passed the engine's
// proxy decision: that is when the engine reads the new setting, so the next real request
// already takes it. The sign is the probe's connection arriving at a listener of our own.
void sendProbe()
{
    QTcpServer catcher;
    if (!catcher.listen(QHostAddress::LocalHost, 0))
        return;
    QWebEngineProfile *profile = sharedProfile();
    auto *page = new QWebEnginePage(profile, profile);
    QEventLoop loop;
    QObject::connect(&catcher, &QTcpServer::newConnection, &loop, &QEventLoop::quit);
    QObject::connect(page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kProbeTimeoutMs, &loop, &QEventLoop::quit);
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(catcher.serverPort());
    url.setPath(QLatin1String(kProbePath));
    page->load(url);
    // Clicks wait until the switch is complete.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    page->deleteLater();
}

} // namespace

void SetInternetProxy(const QString &address)
{
    if (address.isEmpty()) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    } else {
        const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const uint port = colon > 0 ? address.mid(colon + 1).toUInt(&ok) : 0;
        if (!ok || port == 0 || port > 65535)
            throw std::invalid_argument("Invalid proxy address: " + address.toStdString());
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, address.left(colon), quint16(port)));
    }
    sendProbe();
}

bool isProxySwitchProbe(const QUrl &url)
{
    return url.host() == QLatin1String("127.0.0.1") && url.path() == QLatin1String(kProbePath);
}

} // namespace quorvel
