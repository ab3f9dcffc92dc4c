// The escape, unescape, encode and decode tools of the hidden tools page, clicked as a user would.
#include "FormAccess.h"
#include "ModalBox.h"
#include "testsupport.h"

#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "tools/ScriptEncoder.h"

#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>

using namespace quorvel;

namespace {

// Reads a fixture from the fixtures directory as UTF-8. If the file cannot be opened, it returns a
// marker text naming the file, so a comparison fails with that name shown instead of comparing
// against an empty string.
QString readFixture(const QString &name)
{
    QFile file(QStringLiteral(QUORVEL_TEST_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing fixture %1>").arg(name);
    return QString::fromUtf8(file.readAll());
}

// The memo as the user sees it: one "\n" a line.
QString shown(const QString &crlfText)
{
    QString s = crlfText;
    // Only CR LF pairs become LF; a lone CR stays as it is.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// These values are passed to clickItem as the index of the item in RzGroup2.
enum Item { Escape = 0, UnEscape = 1, Encode = 2, Decode = 3 };

// What a memo holds, no-break spaces included (its plain-text form shows them as blanks).
QString held(const QPlainTextEdit *memo)
{
    // toRawText keeps U+00A0, where toPlainText would turn it into an ordinary space.
    QString s = memo->document()->toRawText();
    // Raw text separates blocks with U+2029, so each one is mapped back to "\n" to match the
    // expected strings.
    s.replace(QChar(QChar::ParagraphSeparator), QChar(u'\n'));
    return s;
}

} // namespace

class TestFrmTools : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Each case gets a new form. ui is rebuilt from it because the previous form's controls
        // were deleted in cleanup.
        m_form = new TFormQuorvel;
        ui = quorvel::test::FormControls(*m_form);
        m_form->show();
        // Clicks go to a window that is shown and exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
    }
    void cleanup()
    {
        delete m_form;
        m_form = nullptr;
    }

    void escapeReadsLineBreaksAsCrLf()
    {
        ui.MemoEncodeStr->setPlainText(QStringLiteral(u"a b\n中\"\\"));
        ui.RzGroup2->clickItem(Escape);
        // The memo's single "\n" comes out as %0D%0A. The character 中, above Latin-1, takes the
        // %uXXXX form; space, quote and backslash are percent-escaped.
        QCOMPARE(ui.MemoDecodeStr->toPlainText(), QStringLiteral("a%20b%0D%0A%u4E2D%22%5C"));
        // The input memo is left unchanged.
        QCOMPARE(ui.MemoEncodeStr->toPlainText(), QStringLiteral(u"a b\n中\"\\"));
    }

    void unescapeOfTheEscapedTextGivesItBack()
    {
        // The trailing line break and the tab are included, so the round trip through %0D%0A and
        // back covers them too.
        const QString start = QStringLiteral(u"line \"one\"\nline\ttwo 中文\n");
        ui.MemoEncodeStr->setPlainText(start);
        ui.RzGroup2->clickItem(Escape);
        ui.MemoEncodeStr->setPlainText(ui.MemoDecodeStr->toPlainText());
        ui.RzGroup2->clickItem(UnEscape);
        QCOMPARE(ui.MemoDecodeStr->toPlainText(), start);
    }

    void emptyInputGivesEmptyOutput()
    {
        for (int item : {Escape, UnEscape, Decode}) {
            // The output memo is preset to "old", so an empty result shows that the output was
            // overwritten rather than left alone.
            ui.MemoDecodeStr->setPlainText(QStringLiteral("old"));
            ui.RzGroup2->clickItem(item);
            QCOMPARE(ui.MemoDecodeStr->toPlainText(), QString());
        }
    }

    void encodeThenDecodeGivesTheScriptBack()
    {
        const QString script = QStringLiteral(u"var s = \"<b>中文</b>\";\n\tdocument.write(s);");
        ui.MemoEncodeStr->setPlainText(script);
        ui.RzGroup2->clickItem(Encode);
        const QString encoded = ui.MemoDecodeStr->toPlainText();
        // The encoded form starts with the "#@~^" marker and holds no line break.
        QVERIFY(encoded.startsWith(QStringLiteral("#@~^")));
        QVERIFY(!encoded.contains(QChar(u'\n')));
        ui.MemoEncodeStr->setPlainText(encoded);
        ui.RzGroup2->clickItem(Decode);
        QCOMPARE(ui.MemoDecodeStr->toPlainText(), script);
    }

    void decodeOfAPageDecodesItsBlock()
    {
        // The encoded block sits inside a page. Decode replaces only the block and keeps the
        // surrounding HTML.
        const QString page = QStringLiteral("<html>\n<script language=\"JScript.Encode\">") +
                             readFixture(QStringLiteral("encoded-script-sample.txt")) +
                             QStringLiteral("</script>\n</html>");
        ui.MemoEncodeStr->setPlainText(page);
        ui.RzGroup2->clickItem(Decode);
        QCOMPARE(ui.MemoDecodeStr->toPlainText(),
                 QStringLiteral("<html>\n<script language=\"JScript.Encode\">") +
                     shown(readFixture(QStringLiteral("encoded-script-sample.decoded.txt"))) +
                     QStringLiteral("</script>\n</html>"));
    }

    void aFailureShowsItsTextAndKeepsTheOutput()
    {
        QString damaged = encodeScriptBlock(QStringLiteral("alert(1);"));
        // The character at index 14 is swapped between 'a' and 'b', so it always changes whichever
        // it was. Decoding then fails a checksum check.
        damaged[14] = damaged.at(14) == u'a' ? QChar(u'b') : QChar(u'a');
        ui.MemoEncodeStr->setPlainText(QStringLiteral("before\n") + damaged);
        ui.MemoDecodeStr->setPlainText(QStringLiteral("previous output"));
        ModalBoxCatcher catcher;
        // The catcher is armed before the click because the box is modal and appears during it.
        catcher.arm();
        ui.RzGroup2->clickItem(Decode);
        QTRY_VERIFY(catcher.seen);
        // The standard error box: error icon, the message with a final full stop.
        QCOMPARE(catcher.caption, QStringLiteral("Quorvel"));
        QCOMPARE(catcher.icon, QMessageBox::Critical);
        QVERIFY2(catcher.text.contains(QStringLiteral("block 1")) &&
                     catcher.text.contains(QStringLiteral("checksum")) &&
                     catcher.text.endsWith(u'.') && !catcher.text.endsWith(QStringLiteral("..")),
                 qPrintable(catcher.text));
        // A failed decode writes nothing, so the earlier output remains.
        QCOMPARE(ui.MemoDecodeStr->toPlainText(), QStringLiteral("previous output"));
    }

    // Every memo is read as it shows its text: a no-break space stays one.
    void memoReadsKeepNoBreakSpaces_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString nbsp(QChar(0x00A0));
        // A no-break space escapes to %A0, not %20.
        QTest::newRow("Escape") << QStringLiteral("Escape") << (u"a"_qs + nbsp + u"b"_qs)
                                << QStringLiteral("a%A0b");
        QTest::newRow("Encode, then Decode")
            << QStringLiteral("Encode") << (u"var s = 'a"_qs + nbsp + u"b';"_qs)
            << (u"var s = 'a"_qs + nbsp + u"b';"_qs);
        // postText gives each line break as CR LF, so the expected text ends in "\r\n".
        QTest::newRow("POST dialog") << QStringLiteral("MemoPost") << (u"a=x"_qs + nbsp + u"y\n"_qs)
                                     << (u"a=x"_qs + nbsp + u"y\r\n"_qs);
        QTest::newRow("header dialog")
            << QStringLiteral("MemoHeaders") << (u"X-A: 1"_qs + nbsp + u"2"_qs)
            << (u"X-A: 1"_qs + nbsp + u"2"_qs);
    }
    void memoReadsKeepNoBreakSpaces()
    {
        QFETCH(QString, reader);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TFormQuorvel &f = *m_form;
        if (reader == u"MemoPost") {
            // The dialog has the form as its parent and lives on the stack only for this branch.
            TFormPost post(&f);
            post.MemoPost->setPlainText(text);
            QCOMPARE(post.postText(), expected);
        } else if (reader == u"MemoHeaders") {
            TFormHeaders headers(&f);
            headers.MemoHeaders->setPlainText(text);
            QCOMPARE(headers.headerText(), expected);
        } else if (reader == u"Escape") {
            ui.MemoEncodeStr->setPlainText(text);
            ui.RzGroup2->clickItem(Escape);
            QCOMPARE(held(ui.MemoDecodeStr), expected);
        } else {
            ui.MemoEncodeStr->setPlainText(text);
            ui.RzGroup2->clickItem(Encode);
            // held() is used here so the no-break space reaches Decode as itself, not as a space.
            ui.MemoEncodeStr->setPlainText(held(ui.MemoDecodeStr));
            ui.RzGroup2->clickItem(Decode);
            QCOMPARE(held(ui.MemoDecodeStr), expected);
        }
    }

    void closingTheGroupOpensItAgain()
    {
        // Closing the group leaves it open, and its items still work afterwards.
        ui.RzGroup2->close();
        QVERIFY(ui.RzGroup2->isOpen());
        ui.MemoEncodeStr->setPlainText(QStringLiteral("x y"));
        ui.RzGroup2->clickItem(Escape);
        QCOMPARE(ui.MemoDecodeStr->toPlainText(), QStringLiteral("x%20y"));
    }

private:
    // The form is owned by the test: created in init and deleted in cleanup.
    TFormQuorvel *m_form = nullptr;
    quorvel::test::FormControls ui;
};

QUORVEL_TEST_MAIN(TestFrmTools)
#include "tst_frm_tools.moc"
