// The escape, unescape, encode and decode tools of the hidden tools page, clicked as a user would.
#include "ModalBox.h"
#include "testsupport.h"

#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "tools/ScriptEncoder.h"

#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

using namespace quorvel;

namespace {

QString readShared(const QString &name)
{
    QFile file(QStringLiteral(QUORVEL_SHARED_DIR "/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing fixture %1>").arg(name);
    return QString::fromUtf8(file.readAll());
}

// The memo as the user sees it: one "\n" a line.
QString shown(const QString &crlfText)
{
    QString s = crlfText;
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

enum Item { Escape = 0, UnEscape = 1, Encode = 2, Decode = 3 };

} // namespace

class TestFrmTools : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_form = new TFormQuorvel;
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
    }
    void cleanup()
    {
        delete m_form;
        m_form = nullptr;
    }

    void escapeReadsLineBreaksAsCrLf()
    {
        TFormQuorvel &f = *m_form;
        f.MemoEncodeStr->setPlainText(QStringLiteral(u"a b\n中\"\\"));
        f.RzGroup2->clickItem(Escape);
        QCOMPARE(f.MemoDecodeStr->toPlainText(), QStringLiteral("a%20b%0D%0A%u4E2D%22%5C"));
        QCOMPARE(f.MemoEncodeStr->toPlainText(), QStringLiteral(u"a b\n中\"\\"));
    }

    void unescapeOfTheEscapedTextGivesItBack()
    {
        TFormQuorvel &f = *m_form;
        const QString start = QStringLiteral(u"line \"one\"\nline\ttwo 中文\n");
        f.MemoEncodeStr->setPlainText(start);
        f.RzGroup2->clickItem(Escape);
        f.MemoEncodeStr->setPlainText(f.MemoDecodeStr->toPlainText());
        f.RzGroup2->clickItem(UnEscape);
        QCOMPARE(f.MemoDecodeStr->toPlainText(), start);
    }

    void emptyInputGivesEmptyOutput()
    {
        TFormQuorvel &f = *m_form;
        for (int item : {Escape, UnEscape, Decode}) {
            f.MemoDecodeStr->setPlainText(QStringLiteral("old"));
            f.RzGroup2->clickItem(item);
            QCOMPARE(f.MemoDecodeStr->toPlainText(), QString());
        }
    }

    void encodeThenDecodeGivesTheScriptBack()
    {
        TFormQuorvel &f = *m_form;
        const QString script = QStringLiteral(u"var s = \"<b>中文</b>\";\n\tdocument.write(s);");
        f.MemoEncodeStr->setPlainText(script);
        f.RzGroup2->clickItem(Encode);
        const QString encoded = f.MemoDecodeStr->toPlainText();
        QVERIFY(encoded.startsWith(QStringLiteral("#@~^")));
        QVERIFY(!encoded.contains(QChar(u'\n')));
        f.MemoEncodeStr->setPlainText(encoded);
        f.RzGroup2->clickItem(Decode);
        QCOMPARE(f.MemoDecodeStr->toPlainText(), script);
    }

    void decodeOfAPageDecodesItsBlock()
    {
        TFormQuorvel &f = *m_form;
        const QString page = QStringLiteral("<html>\n<script language=\"JScript.Encode\">") +
                             readShared(QStringLiteral("encoded-script-sample.txt")) +
                             QStringLiteral("</script>\n</html>");
        f.MemoEncodeStr->setPlainText(page);
        f.RzGroup2->clickItem(Decode);
        QCOMPARE(f.MemoDecodeStr->toPlainText(),
                 QStringLiteral("<html>\n<script language=\"JScript.Encode\">") +
                     shown(readShared(QStringLiteral("encoded-script-sample.decoded.txt"))) +
                     QStringLiteral("</script>\n</html>"));
    }

    void aFailureShowsItsTextAndKeepsTheOutput()
    {
        TFormQuorvel &f = *m_form;
        QString damaged = encodeScriptBlock(QStringLiteral("alert(1);"));
        damaged[14] = damaged.at(14) == u'a' ? QChar(u'b') : QChar(u'a');
        f.MemoEncodeStr->setPlainText(QStringLiteral("before\n") + damaged);
        f.MemoDecodeStr->setPlainText(QStringLiteral("previous output"));
        ModalBoxCatcher catcher;
        catcher.arm();
        f.RzGroup2->clickItem(Decode);
        QTRY_VERIFY(catcher.seen);
        QCOMPARE(catcher.caption, QStringLiteral("Quorvel"));
        QVERIFY2(catcher.text.contains(QStringLiteral("block 1")) &&
                     catcher.text.contains(QStringLiteral("checksum")),
                 qPrintable(catcher.text));
        QCOMPARE(f.MemoDecodeStr->toPlainText(), QStringLiteral("previous output"));
    }

    void closingTheGroupOpensItAgain()
    {
        TFormQuorvel &f = *m_form;
        f.RzGroup2->close();
        QVERIFY(f.RzGroup2->isOpen());
        f.MemoEncodeStr->setPlainText(QStringLiteral("x y"));
        f.RzGroup2->clickItem(Escape);
        QCOMPARE(f.MemoDecodeStr->toPlainText(), QStringLiteral("x%20y"));
    }

private:
    TFormQuorvel *m_form = nullptr;
};

QUORVEL_TEST_MAIN(TestFrmTools)
#include "tst_frm_tools.moc"
