// A top-level window of the program's own browser, for a link the user follows out of a report
// page. It shares the profile of every browser control, so the target opens with the cookies
// the analysed page was looked at with, and it reads no local file.
#pragma once

#include <QUrl>
#include <QWidget>

namespace quorvel {

class BrowserControl;

class BrowserWindow : public QWidget
{
    Q_OBJECT
public:
    // Opens url in a new window, which deletes itself when closed and goes with its owner.
    static BrowserWindow *open(const QUrl &url, QWidget *owner);

    BrowserControl *control() const { return m_control; }

private:
    explicit BrowserWindow(QWidget *owner);

    BrowserControl *m_control = nullptr;
};

} // namespace quorvel
