// The internet proxy of this process's browser controls: where the traffic log sends them.
#pragma once

#include <QString>
#include <QUrl>

namespace quorvel {

// "host:port" routes every browser control of this process (and only of this process)
// through that HTTP proxy; an empty address makes them connect directly again. The browser
// engine looks at the setting only when a request starts, and that request still takes the
// old route, so a throwaway request goes out first (this waits for it, a few milliseconds,
// handling no user input meanwhile): the next real request then already takes the new one.
// Throws std::invalid_argument for an address without a valid port. UI thread.
void SetInternetProxy(const QString &address);

// Whether this is the throwaway request's address (on loopback, reaching nothing); the
// request observer leaves it out of what the browser controls are said to request.
bool isProxySwitchProbe(const QUrl &url);

} // namespace quorvel
