// The POST-parameter dialog: the POST text, one "name=value" parameter a line, and the
// encoding the source mode posts it in. Created once at start and shown modally by the main
// window's "POST" check box; its text persists for the whole run.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace quorvel {

class TFormPost : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPost(QWidget *parent = nullptr);
    ~TFormPost() override;

    QPlainTextEdit *MemoPost;
    QPushButton *Button3; // "示例"
    QPushButton *Button1; // "确定"
    QPushButton *Button2; // "取消"
    QComboBox *ComboBoxEncode;

    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();

    // The memo's whole text with CR LF line breaks, a final one only when the text ends in one.
    QString postText() const;
    // The value of the chosen encoding: "No", "Default" or "UTF8".
    QString encodeValue() const;
};

extern TFormPost *FormPost;

} // namespace quorvel
