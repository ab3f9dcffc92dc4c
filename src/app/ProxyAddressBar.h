// The line at the top of the "数据包" page that says where the log's proxy listens, and the box
// that asks the user for another port (remembered for the next start).
#pragma once

#include <QLabel>
#include <QString>

#include <optional>

namespace quorvel {

class ProxyAddressBar : public QLabel
{
    Q_OBJECT
public:
    explicit ProxyAddressBar(QWidget *parent = nullptr);

    void showListening(const QString &address, quint16 boundPort);
    // port 0: any free port, chosen when the proxy starts.
    void showStopped(quint16 port);

    static const QString PortMenuCaption;
};

// Asks for a new port in a modal input box, current preset; an answer that is no port gets the
// error box. Returns the new port, saved for the next start, or nothing when it stays.
std::optional<quint16> askProxyPort(QWidget *parent, quint16 current);

} // namespace quorvel
