// The engine page behind one browser control: turns the engine's hooks into calls of the
// control, which raises its events from them.
#pragma once

#include <QWebEnginePage>

#include <functional>

namespace quorvel {

class BrowserPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using NavigationHook =
        std::function<bool(const QUrl &url, NavigationType type, bool isMainFrame)>;
    using ConsoleHook = std::function<bool(const QString &message)>;

    BrowserPage(QWebEngineProfile *profile, QObject *parent);

    void setNavigationHook(NavigationHook hook) { m_navigationHook = std::move(hook); }
    // Sees console messages first; a hook that returns true swallows the message.
    void setConsoleHook(ConsoleHook hook) { m_consoleHook = std::move(hook); }
    // A silent page shows none of the page's own dialog boxes: an alert returns at once, a
    // confirm answers Cancel and a prompt gives nothing.
    void setSilent(bool on) { m_silent = on; }
    bool isSilent() const { return m_silent; }

protected:
    // Called on the UI thread for the top-level document and for every frame.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg,
                          const QString &defaultValue, QString *result) override;

private:
    NavigationHook m_navigationHook;
    ConsoleHook m_consoleHook;
    bool m_silent = false;
};

} // namespace quorvel
