// The request interceptor of one browser control's page: adds the header lines of the
// control's own navigation and keeps report pages away from local files.
#pragma once

#include <QWebEngineUrlRequestInterceptor>

#include <functional>

namespace quorvel {

class PageInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using Hook = std::function<void(QWebEngineUrlRequestInfo &info)>;

    explicit PageInterceptor(Hook hook, QObject *parent = nullptr)
        : QWebEngineUrlRequestInterceptor(parent), m_hook(std::move(hook))
    {
    }

    // Called by the engine on the UI thread, after the profile's interceptor.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override { m_hook(info); }

private:
    Hook m_hook;
};

} // namespace quorvel
