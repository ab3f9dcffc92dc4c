// The profile-wide request interceptor: every request of every browser control passes here
// before it is sent, and the http and https ones are reported to the request observer.
#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace quorvel {

class RequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    // Called by the engine on the UI thread (Qt 6 moved interceptors there), before the
    // page-level interceptor of the control that made the request. Lets the request go on
    // unchanged.
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace quorvel
