// The header dialog: the header block, one "Name: value" request header a line, sent with
// every fetch while the main window's "Headers" box is checked. Created once at start and
// shown modally by that check box; its text persists for the whole run.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace quorvel {

class TFormHeaders : public QDialog
{
    Q_OBJECT
public:
    explicit TFormHeaders(QWidget *parent = nullptr);
    ~TFormHeaders() override;

    QPlainTextEdit *MemoHeaders;
    QPushButton *Button3; // "示例"
    QPushButton *Button1; // "确定"
    QPushButton *Button2; // "取消"

    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();

signals:
    // "取消" was pressed: the dialog's data is not wanted.
    void cancelPressed();

public:
    // The memo's whole text with CR LF line breaks, a final one only when the text ends in one.
    QString headerText() const;
};

extern TFormHeaders *FormHeaders;

} // namespace quorvel
