#include "platform/BrowserPage.h"

#include "proxy/CertificateAuthority.h"

#include <QWebEngineCertificateError>

namespace quorvel {

BrowserPage::BrowserPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    // The one certificate accepted past the engine's own verdict is a leaf that the traffic
    // log's proxy of this process made, and it makes one only inside a tunnel it decrypts,
    // speaking to the site itself over TLS it verified. The site's own certificate is the
    // first of the chain; what else the chain carries does not count. Any other error
    // refuses the page as the engine would.
    connect(this, &QWebEnginePage::certificateError, this,
            [](const QWebEngineCertificateError &error) {
                QWebEngineCertificateError answer = error;
                const QList<QSslCertificate> chain = answer.certificateChain();
                const QByteArray leaf = chain.isEmpty() ? QByteArray() : chain.first().toDer();
                if (proxy::isLeafOfThisProcess(
                        reinterpret_cast<const unsigned char *>(leaf.constData()),
                        std::size_t(leaf.size())))
                    answer.acceptCertificate();
                else
                    answer.rejectCertificate();
            });
}

bool BrowserPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (m_navigationHook)
        return m_navigationHook(url, type, isMainFrame);
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                           const QString &message, int lineNumber,
                                           const QString &sourceID)
{
    if (m_consoleHook && m_consoleHook(message))
        return;
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
}

void BrowserPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    if (!m_silent)
        QWebEnginePage::javaScriptAlert(securityOrigin, msg);
}

bool BrowserPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    return !m_silent && QWebEnginePage::javaScriptConfirm(securityOrigin, msg);
}

bool BrowserPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                                   const QString &defaultValue, QString *result)
{
    return !m_silent && QWebEnginePage::javaScriptPrompt(securityOrigin, msg, defaultValue, result);
}

} // namespace quorvel
