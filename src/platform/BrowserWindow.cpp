#include "platform/BrowserWindow.h"

#include "platform/BrowserControl.h"

#include <QVBoxLayout>

namespace quorvel {

BrowserWindow::BrowserWindow(QWidget *owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("BrowserWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_control = new BrowserControl(BrowserControl::Role::Window, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_control);
    resize(1000, 720);
    connect(m_control, &BrowserControl::documentComplete, this,
            [this](const DocumentCompleteEvent &e) { setWindowTitle(e.url); });
}

BrowserWindow *BrowserWindow::open(const QUrl &url, QWidget *owner)
{
    auto *window = new BrowserWindow(owner);
    const QString address = QString::fromUtf8(url.toEncoded());
    window->setWindowTitle(address);
    window->m_control->Navigate(address);
    window->show();
    return window;
}

} // namespace quorvel
