// "复制为 curl 命令" and "粘贴 curl 命令" on the view button and the address box: the source-mode
// request of the window as a curl command on the clipboard, and the request fields filled from
// a curl command. The command text itself is common/CurlCommand's; this class reads and writes
// the window's controls. UI thread.
#pragma once

#include <QObject>
#include <QString>

class QMenu;
class QPoint;

namespace quorvel {

class TFormQuorvel;

class CurlClipboard : public QObject
{
    Q_OBJECT
public:
    static const QString CopyCaption;
    static const QString PasteCaption;

    // Puts the two items into the context menus of the form's BtnAction and TxtUrl.
    explicit CurlClipboard(TFormQuorvel *form);

    // The command a source-mode click would send now; the controls are not changed.
    QString currentCommand() const;
    void copyCommand();
    // Fills the fields from the command; on a command it cannot take, shows a message box
    // naming what it cannot take and changes nothing. Returns whether it took it.
    bool pasteCommand(const QString &command);
    void pasteFromClipboard();

private:
    void addItems(QMenu *menu);

    TFormQuorvel *m_form;
};

} // namespace quorvel
