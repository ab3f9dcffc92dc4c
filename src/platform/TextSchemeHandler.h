// Serves the text that LoadHtmlText puts into a browser control. The engine takes text given
// directly only as a data URL of at most 2 MB; this serves any size under an address of the
// program's own scheme that names one text once.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace quorvel {

class TextSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    static constexpr const char *Scheme = "quorvel-text";

    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Before the application object: makes the scheme known to the engine.
    static void registerScheme();
    static bool isOwnUrl(const QUrl &url);

    // Keeps the bytes until the engine asks for them; the address is unguessable and serves
    // once.
    QUrl add(const QByteArray &bytes);
    void forget(const QUrl &url);

    // Called on the UI thread.
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QHash<QString, QByteArray> m_texts;
};

} // namespace quorvel
