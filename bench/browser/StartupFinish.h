// The end of a start-up measurement, the same for the program and its anchor: once every view
// has completed its first document and the window is on the screen, the process quits the
// first time its event loop has nothing left to do.
#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace quorvel::bench {

class StartupFinish : public QObject
{
public:
    // Watches every window's exposure from here on, before the window has a native one.
    StartupFinish(QWidget &window, int views) : m_window(window), m_pending(views)
    {
        qApp->installEventFilter(this);
    }

    // One of the views completed its first document.
    void viewReady()
    {
        --m_pending;
        check();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose)
            check();
        return QObject::eventFilter(watched, event);
    }

private:
    void check()
    {
        if (m_armed || m_pending > 0 || !m_window.windowHandle() ||
            !m_window.windowHandle()->isExposed())
            return;
        m_armed = true;
        // The next time the loop would wait for events, everything queued by the start-up
        // (layout, paint, the views' own posted work) has been done.
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [] { QApplication::quit(); });
    }

    QWidget &m_window;
    int m_pending;
    bool m_armed = false;
};

} // namespace quorvel::bench
