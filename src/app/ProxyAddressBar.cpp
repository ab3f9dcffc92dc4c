/*
 * Shows in a selectable label where the proxy listens or that it is stopped, and asks the user for
 * a new proxy port. The new port is validated through the settings check and remembered.
 */
#include "app/ProxyAddressBar.h"

#include "app/InputBox.h"
#include "common/ProgramSettings.h"

#include <QMessageBox>

namespace quorvel {

namespace {
const QString kListening = QStringLiteral("代理: %1:%2");
const QString kStopped = QStringLiteral("代理: 未启动 (端口 %1)");
const QString kAnyPort = QStringLiteral("任一空闲端口");
const QString kPortCaption = QStringLiteral("代理端口");
const QString kPortPrompt = QStringLiteral("0 到 65535 (0: 任一空闲端口)");
const QString kPortErrorCaption = QStringLiteral("错误");
} // namespace

const QString ProxyAddressBar::PortMenuCaption = QStringLiteral("代理端口...");

ProxyAddressBar::ProxyAddressBar(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("LblProxyAddress"));
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void ProxyAddressBar::showListening(const QString &address, quint16 boundPort)
{
    setText(kListening.arg(address).arg(boundPort));
}

void ProxyAddressBar::showStopped(quint16 port)
{
    // Port 0 is shown as the any-free-port wording instead of a number; for example, 8080 shows as
    // "8080".
    setText(kStopped.arg(port == 0 ? kAnyPort : QString::number(port)));
}

std::optional<quint16> askProxyPort(QWidget *parent, quint16 current)
{
    const QString preset = QString::number(current);
    const QString answer = inputBox(parent, kPortCaption, kPortPrompt, preset);
    // An answer equal to the preset after trimming counts as no change. With current 8080, " 8080
    // " returns nothing without any check or save.
    if (answer.trimmed() == preset)
        return std::nullopt;
    const SettingValue checked = checkSettingValue(Setting::ProxyPort, answer);
    if (!checked.error.isEmpty()) {
        QMessageBox box(QMessageBox::Critical, kPortErrorCaption, checked.error, QMessageBox::Ok,
                        parent);
        box.exec();
        return std::nullopt;
    }
    // The port is saved only after the check passes, so a rejected answer leaves the stored
    // setting as it was.
    rememberSetting(Setting::ProxyPort, checked.value);
    return quint16(checked.value.toUInt());
}

} // namespace quorvel
