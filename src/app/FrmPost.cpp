/*
 * Dialog that edits the POST text, one parameter a line, and picks the encoding it is sent with.
 * "确定" offers to split text holding '&' into one parameter a line and keeps the dialog open after
 * a split. "取消" emits cancelPressed before rejecting. Besides the memo it keeps the exact bytes
 * given to setRawBody and the line break they used. rawBody returns those bytes until the memo is
 * edited, then rebuilds bytes from the memo. The memo's textChanged handler and setRawBody share
 * two flags that decide which source rawBody reads.
 */
#include "app/FrmPost.h"

#include "app/DialogFrame.h"
#include "app/ErrorBox.h"
#include "app/MemoText.h"
#include "common/RequestComposition.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace quorvel {

// Set by the constructor and cleared by the destructor only while it still points at that
// instance.
TFormPost *FormPost = nullptr;

namespace {
const QString kPostCaption = QStringLiteral("POST参数设置");
const QString kPostSampleText = QStringLiteral("Param1=JustForTest\nSubmit=提交\n");
const QString kSplitQuestion = QStringLiteral("软件检测到你的参数中带有") + u'"' + u'&' + u'"' +
                               QStringLiteral("符号, 需要进行参数分隔吗?");
} // namespace

TFormPost::TFormPost(QWidget *parent) : QDialog(parent)
{
    FormPost = this;
    setObjectName(QStringLiteral("FormPost"));
    setUpRequestDialog(this, QString());
    MemoPost = requestDialogMemo(this, "MemoPost");
    Button3 = requestDialogButton(this, "Button3", QStringLiteral("示例"), 0);
    Button1 = requestDialogButton(this, "Button1", QStringLiteral("确定"), 176);
    Button2 = requestDialogButton(this, "Button2", QStringLiteral("取消"), 256);
    ComboBoxEncode = new QComboBox(this);
    ComboBoxEncode->setObjectName(QStringLiteral("ComboBoxEncode"));
    ComboBoxEncode->setEditable(false);
    ComboBoxEncode->addItem(QStringLiteral("不编码"), QStringLiteral("No"));
    ComboBoxEncode->addItem(QStringLiteral("默认编码方式"), QStringLiteral("Default"));
    ComboBoxEncode->addItem(QStringLiteral("UTF8"), QStringLiteral("UTF8"));
    ComboBoxEncode->addItem(QStringLiteral("原样"), QString::fromLatin1(kPostEncodingRaw));
    ComboBoxEncode->setCurrentIndex(0);
    ComboBoxEncode->setGeometry(81, 177, 89, 22);
    setTabOrder(MemoPost, Button3);
    setTabOrder(Button3, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, ComboBoxEncode);
    // Any edit after setRawBody makes rawBody read the memo again; the guard keeps setRawBody's
    // own text change from counting as an edit.
    connect(MemoPost, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingRawBody)
            m_rawFromMemo = true;
    });
    connectHandler(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connectHandler(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connectHandler(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    FormCreate();
}

TFormPost::~TFormPost()
{
    if (FormPost == this)
        FormPost = nullptr;
}

void TFormPost::FormCreate()
{
    setWindowTitle(kPostCaption);
}

void TFormPost::Button3Click()
{
    MemoPost->setPlainText(kPostSampleText);
}

void TFormPost::Button1Click()
{
    // Example: "a=1&b=2" with encoding "No" is split to "a=1\nb=2" and the dialog stays open; the
    // next press finds no '&' and accepts.
    const QString text = memoText(MemoPost);
    // A raw body is not a list of parameters: nothing to split.
    if (!text.contains(u'&') || encodeValue() == QLatin1String(kPostEncodingRaw)) {
        accept();
        return;
    }
    if (askQuestion(this, kSplitQuestion)) {
        // Stays open: the user sees the split lines and confirms again.
        QString split = text;
        split.replace(u'&', u'\n');
        setMemoText(MemoPost, split);
    } else {
        // Declining the split accepts the text with its '&' left in place.
        accept();
    }
}

void TFormPost::Button2Click()
{
    // The main window unchecks the box that opened the dialog.
    emit cancelPressed();
    reject();
}

QString TFormPost::postText() const
{
    return memoText(MemoPost);
}

QString TFormPost::encodeValue() const
{
    return ComboBoxEncode->currentData().toString();
}

QByteArray TFormPost::rawBody() const
{
    // Untouched since setRawBody: the stored bytes go out unchanged.
    if (!m_rawFromMemo)
        return m_rawBody;
    QString text = memoRawText(MemoPost);
    // Each '\n' in the memo text becomes the break the stored body used, e.g. "a\nb" becomes
    // "a\r\nb" when the body had CR LF.
    text.replace(u'\n', m_rawLineBreak);
    return text.toUtf8();
}

void TFormPost::setRawBody(const QByteArray &body)
{
    m_rawBody = body;
    // Only the first line break decides: "x\ry\r\n" gives "\r" because mid(1, 2) is "\ry",
    // "x\r\ny" gives "\r\n", "x\ny" gives "\n", and a body without breaks gets "\r\n".
    const qsizetype lineBreak = body.indexOf('\n');
    const qsizetype carriageReturn = body.indexOf('\r');
    if (carriageReturn >= 0 && (lineBreak < 0 || carriageReturn < lineBreak))
        m_rawLineBreak =
            body.mid(carriageReturn, 2) == "\r\n" ? QStringLiteral("\r\n") : QStringLiteral("\r");
    else if (lineBreak >= 0)
        m_rawLineBreak = QStringLiteral("\n");
    else
        m_rawLineBreak = QStringLiteral("\r\n");
    // The memo emits textChanged while its text is set, so the guard must be raised before the
    // call and lowered after it.
    m_settingRawBody = true;
    setMemoText(MemoPost, QString::fromUtf8(body));
    m_settingRawBody = false;
    // Cleared last: from here rawBody returns m_rawBody until the user edits the memo.
    m_rawFromMemo = false;
    // Selects the "原样" item, so encodeValue returns the raw value and Button1Click skips the split
    // question.
    ComboBoxEncode->setCurrentIndex(
        ComboBoxEncode->findData(QString::fromLatin1(kPostEncodingRaw)));
}

} // namespace quorvel
