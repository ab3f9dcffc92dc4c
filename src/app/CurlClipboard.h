// "复制为 curl 命令" and "粘贴 curl 命令" on the view button and the address box: the source-mode
// request of the window as a curl command on the clipboard, and the request fields filled from
// a curl command. The command text itself is common/CurlCommand's and the fields' meaning
// common/RequestComposition's; the window reads and shows its fields through the hooks. UI
// thread.
#pragma once

#include "common/RequestComposition.h"

#include <QObject>
#include <QString>

#include <functional>

class QLineEdit;
class QMenu;
class QPoint;
class QPushButton;
class QWidget;

namespace quorvel {

class CurlClipboard : public QObject
{
    Q_OBJECT
public:
    static const QString CopyCaption;
    static const QString PasteCaption;

    struct Hooks
    {
        // The request fields as the view button would read them now.
        std::function<RequestForm()> readForm;
        // The settings of the client the next source-mode click sends with.
        std::function<ClientRequestSettings()> clientSettings;
        // Shows a pasted command's fields in the window.
        std::function<void(const RequestForm &)> showForm;
        // A User-Agent the command does not state becomes this one.
        QString defaultUserAgent;
    };

    // Puts the two items into the context menus of the view button and the address box; the
    // message boxes open over `parent`.
    CurlClipboard(QPushButton *viewButton, QLineEdit *addressBox, Hooks hooks, QWidget *parent);

    // The command a source-mode click would send now; the controls are not changed.
    QString currentCommand() const;
    void copyCommand();
    // Fills the fields from the command; on a command it cannot take, shows a message box
    // naming what it cannot take and changes nothing. Returns whether it took it.
    bool pasteCommand(const QString &command);
    void pasteFromClipboard();

private:
    void addItems(QMenu *menu);

    Hooks m_hooks;
    QWidget *m_parent;
};

} // namespace quorvel
