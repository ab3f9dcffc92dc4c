// The POST-parameter dialog: the POST text, one "name=value" parameter a line, and the
// encoding the source mode posts it in. Created once at start and shown modally by the main
// window's "POST" check box; its text persists for the whole run.
#pragma once

#include <QByteArray>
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

signals:
    // "取消" was pressed: the dialog's data is not wanted.
    void cancelPressed();

public:
    // The memo's whole text with CR LF line breaks, a final one only when the text ends in one.
    QString postText() const;
    // The value of the chosen encoding: "No", "Default", "UTF8" or "Raw".
    QString encodeValue() const;

    // The body "原样" sends: the bytes given to setRawBody until the memo is edited, then the
    // memo's text in UTF-8 with the line breaks those bytes had (CR LF when they had none).
    // The memo cannot hold every byte (it makes every line break one kind), so the bytes are
    // kept beside it.
    QByteArray rawBody() const;
    // Shows the body in the memo and chooses "原样".
    void setRawBody(const QByteArray &body);

private:
    QByteArray m_rawBody;
    QString m_rawLineBreak = QStringLiteral("\r\n");
    bool m_rawFromMemo = true;
    bool m_settingRawBody = false;
};

extern TFormPost *FormPost;

} // namespace quorvel
