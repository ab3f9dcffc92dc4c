// Reading a local file into source-view text: the code-page rule with the chosen encoding's own
// mark, line breaks, and the worker that reads without holding up the caller's thread.
#include "ByteFixtures.h"
#include "common/CodePages.h"
#include "common/UnitFunctions.h"
#include "tools/SourceFileOpener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextDocumentLayout>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThread>

#include <gtest/gtest.h>

using namespace quorvel;
using quorvel::test::bytes;
using quorvel::test::utf16;

namespace {

// Byte order marks for UTF-8 and for both UTF-16 byte orders, put in front of encoded text in the
// rows below.
const QByteArray kUtf8Bom = bytes({0xEF, 0xBB, 0xBF});
const QByteArray kUtf16LeBom = bytes({0xFF, 0xFE});
const QByteArray kUtf16BeBom = bytes({0xFE, 0xFF});
// "中文" in GBK.
const QByteArray kGbkChinese = bytes({0xD6, 0xD0, 0xCE, 0xC4});

// One row of the decoding table. selection is the code page number as text, with "0" for the
// automatic choice. name becomes the gtest case name, so it must be unique and use only letters,
// digits and underscores.
struct DecodeCase
{
    const char *name;
    QByteArray input;
    QString selection;
    QString expected;
};

class SourceFileBytes : public ::testing::TestWithParam<DecodeCase>
{
protected:
    // Every row runs with the system ANSI code page set to 936, so the automatic rows read
    // unmarked bytes as GBK.
    void SetUp() override { setSystemAnsiCodePage(936); }
};

TEST_P(SourceFileBytes, DecodesByTheSelection)
{
    const DecodeCase &c = GetParam();
    // In these rows CR LF, a lone CR and a lone LF each become one "\n", and text that does not
    // already end in a break gains one: "a\nb\n\nc" gets a final break, while "a\r\nb\rc\n"
    // becomes "a\nb\nc\n" with nothing added.
    EXPECT_EQ(sourceTextFromFileBytes(c.input, c.selection), c.expected);
}

const QString kChinese = QStringLiteral("中文");

// Empty input stays empty under both selections, whereas a lone "\r\n" becomes a single "\n". In
// Utf32LeChosenKeepsAShorterMark, the bytes FF FE 'x' 0 form one little-endian unit, 0x0078FEFF,
// which lies beyond the Unicode range and so decodes to U+FFFD. In GbkChosenKeepsUtf8Mark, the
// lone BF left after "锘" becomes U+FFFD, yet the CR LF after it still reads as one break.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceFileBytes,
    ::testing::Values(
        DecodeCase{"Empty", QByteArray(), QStringLiteral("0"), QString()},
        DecodeCase{"EmptyWithChosenPage", QByteArray(), QStringLiteral("65001"), QString()},
        DecodeCase{"Utf8MarkAutomatic", kUtf8Bom + kChinese.toUtf8() + "\r\n<b>",
                   QStringLiteral("0"), kChinese + QStringLiteral("\n<b>\n")},
        // Without a mark the automatic choice reads the system ANSI code page, so UTF-8 comes
        // out as GBK's reading of its bytes.
        DecodeCase{"Utf8NoMarkAutomaticIsAnsi", kChinese.toUtf8(), QStringLiteral("0"),
                   QStringLiteral("涓\uE15F枃\n")},
        DecodeCase{"Utf16LeMark", kUtf16LeBom + utf16(QStringLiteral("a\r\n中"), false),
                   QStringLiteral("0"), QStringLiteral("a\n中\n")},
        DecodeCase{"Utf16BeMark", kUtf16BeBom + utf16(QStringLiteral("a\r\n中"), true),
                   QStringLiteral("0"), QStringLiteral("a\n中\n")},
        DecodeCase{"GbkChosen", kGbkChinese, QStringLiteral("936"), kChinese + u'\n'},
        DecodeCase{"GbkAutomaticOnGbkSystem", kGbkChinese, QStringLiteral("0"), kChinese + u'\n'},
        // A chosen Unicode encoding drops its own mark, not another encoding's.
        DecodeCase{"Utf8ChosenDropsItsMark", kUtf8Bom + "x", QStringLiteral("65001"),
                   QStringLiteral("x\n")},
        DecodeCase{"Utf16LeChosenDropsItsMark", kUtf16LeBom + utf16(QStringLiteral("x"), false),
                   QStringLiteral("1200"), QStringLiteral("x\n")},
        DecodeCase{"Utf16BeChosenDropsItsMark", kUtf16BeBom + utf16(QStringLiteral("x"), true),
                   QStringLiteral("1201"), QStringLiteral("x\n")},
        DecodeCase{"Utf32LeChosenDropsItsMark", bytes({0xFF, 0xFE, 0, 0, 'x', 0, 0, 0}),
                   QStringLiteral("12000"), QStringLiteral("x\n")},
        DecodeCase{"Utf32BeChosenDropsItsMark", bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'x'}),
                   QStringLiteral("12001"), QStringLiteral("x\n")},
        // UTF-16 LE's mark is not UTF-32 LE's whole mark: "x" after FF FE alone is kept.
        DecodeCase{"Utf32LeChosenKeepsAShorterMark", bytes({0xFF, 0xFE, 'x', 0}),
                   QStringLiteral("12000"), QStringLiteral("\uFFFD\n")},
        // Another encoding's mark is decoded like any other bytes: EF BB is "锘" in GBK.
        DecodeCase{"GbkChosenKeepsUtf8Mark", kUtf8Bom + "\r\nx", QStringLiteral("936"),
                   QStringLiteral("锘\uFFFD\nx\n")},
        DecodeCase{"LfOnly", QByteArray("a\nb\n\nc"), QStringLiteral("0"),
                   QStringLiteral("a\nb\n\nc\n")},
        DecodeCase{"CrOnly", QByteArray("a\rb\r"), QStringLiteral("0"), QStringLiteral("a\nb\n")},
        DecodeCase{"MixedBreaksEndingInBreak", QByteArray("a\r\nb\rc\n"), QStringLiteral("0"),
                   QStringLiteral("a\nb\nc\n")},
        DecodeCase{"OnlyABreak", QByteArray("\r\n"), QStringLiteral("0"), QStringLiteral("\n")}),
    [](const ::testing::TestParamInfo<DecodeCase> &row) { return row.param.name; });

// message is compared with what() exactly, so the wording of CodePageError's text is part of what
// these rows check.
struct ErrorCase
{
    const char *name;
    QString selection;
    std::string message;
};

class SourceFileSelectionErrors : public ::testing::TestWithParam<ErrorCase>
{
};

// FAIL() is reached only when nothing is thrown. An exception of another type escapes to gtest,
// which also records the case as failed.
TEST_P(SourceFileSelectionErrors, RaiseTheCodePageError)
{
    const ErrorCase &c = GetParam();
    try {
        sourceTextFromFileBytes(QByteArray("abc"), c.selection);
        FAIL() << "no error";
    } catch (const CodePageError &e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// Only the selection is at fault here, since "abc" carries no mark. The empty selection must be
// rejected as a number rather than treated as the automatic choice.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceFileSelectionErrors,
    ::testing::Values(ErrorCase{"NotANumber", QStringLiteral("gbk"),
                                "'gbk' is not a valid integer value"},
                      ErrorCase{"UnknownCodePage", QStringLiteral("12345"), "Invalid code page"},
                      // The mark check must not slip past an invalid number.
                      ErrorCase{"EmptyValue", QString(), "'' is not a valid integer value"}),
    [](const ::testing::TestParamInfo<ErrorCase> &row) { return row.param.name; });

// Both a failed open and a short write are recorded with the non-fatal ADD_FAILURE. The path is
// still returned, so the calling test carries on.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// The file lies inside an existing temporary directory but is never created. The error text, read
// back as UTF-8, must contain the path exactly as passed.
TEST(SourceFileRead, MissingFileNamesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no-such-file.html"));
    try {
        readSourceFileText(path, QStringLiteral("0"));
        FAIL() << "no error";
    } catch (const SourceFileError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
    }
}

TEST(SourceFileRead, DirectoryIsAnError)
{
    QTemporaryDir dir;
    EXPECT_THROW(readSourceFileText(dir.path(), QStringLiteral("0")), SourceFileError);
}

// The worker: results come back on the opener's thread, in the newest-wins order, and errors
// come back as failures instead of escaping the thread.
class SourceFileOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override { setSystemAnsiCodePage(936); }
    // Polls for up to 60 seconds, giving the event loop 20 ms slices so that the worker's results
    // are delivered on this thread. It returns false on timeout, which the ASSERT_TRUE callers
    // turn into a fatal failure.
    static bool waitIdle(SourceFileOpener &opener)
    {
        QElapsedTimer timer;
        timer.start();
        while (opener.isBusy() && timer.elapsed() < 60000)
            QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
        return !opener.isBusy();
    }
    // QGuiApplication keeps references to argc and argv, so they are members declared before app:
    // they are initialised first and destroyed last.
    int argc = 1;
    char arg0[8] = "test";
    char *argv[2] = {arg0, nullptr};
    // Documents need the GUI application's font database, though nothing is shown.
    QGuiApplication app{argc, argv};
    // Declared after app, so the temporary directory and its files are removed before the
    // application object is destroyed.
    QTemporaryDir dir;
};

TEST_F(SourceFileOpenerTest, ReportsTextAndFullName)
{
    const QString path = writeFile(dir, QStringLiteral("page.html"), QByteArray("<p>\nx"));
    SourceFileOpener opener;
    QString gotPath, gotText;
    int failures = 0;
    QThread *documentThread = nullptr;
    // The document arrives with no parent, so this slot owns it and deletes it after its checks.
    // It must also belong to the test's thread and use a plain-text layout.
    QObject::connect(&opener, &SourceFileOpener::opened, [&](const QString &p, QTextDocument *d) {
        gotPath = p;
        gotText = d->toPlainText();
        documentThread = d->thread();
        EXPECT_NE(qobject_cast<QPlainTextDocumentLayout *>(d->documentLayout()), nullptr);
        EXPECT_EQ(d->parent(), nullptr);
        delete d;
    });
    QObject::connect(&opener, &SourceFileOpener::failed, [&] { ++failures; });
    opener.open(path, QStringLiteral("0"));
    // isBusy is already true when open returns, before any event has been processed here.
    EXPECT_TRUE(opener.isBusy());
    ASSERT_TRUE(waitIdle(opener));
    // The reported path is the absolute form of the one passed, and the unterminated "x" gains a
    // final "\n".
    EXPECT_EQ(gotPath, QFileInfo(path).absoluteFilePath());
    EXPECT_EQ(gotText, QStringLiteral("<p>\nx\n"));
    EXPECT_EQ(documentThread, QThread::currentThread());
    EXPECT_EQ(failures, 0);
}

TEST_F(SourceFileOpenerTest, ReportsFailureWithTheErrorText)
{
    const QString path = writeFile(dir, QStringLiteral("a.txt"), QByteArray("x"));
    SourceFileOpener opener;
    QString message;
    int opens = 0;
    QObject::connect(&opener, &SourceFileOpener::opened, [&] { ++opens; });
    QObject::connect(&opener, &SourceFileOpener::failed,
                     [&](const QString &, const QString &m) { message = m; });
    // 99999 is rejected as a code page. The failed signal carries the same "Invalid code page"
    // text that CodePageError gives, and opened never fires.
    opener.open(path, QStringLiteral("99999"));
    ASSERT_TRUE(waitIdle(opener));
    EXPECT_EQ(message, QStringLiteral("Invalid code page"));
    EXPECT_EQ(opens, 0);
}

TEST_F(SourceFileOpenerTest, OnlyTheNewestRequestIsReported)
{
    // A big first file that is still being read when the small second one is asked for.
    const QString big = writeFile(dir, QStringLiteral("big.txt"), QByteArray(8 << 20, 'a'));
    const QString small = writeFile(dir, QStringLiteral("small.txt"), QByteArray("s"));
    SourceFileOpener opener;
    QStringList reported;
    QObject::connect(&opener, &SourceFileOpener::opened, [&](const QString &p, QTextDocument *d) {
        reported << QFileInfo(p).fileName();
        delete d;
    });
    // Both requests are made before any event is processed. 8 << 20 gives the first file 8,388,608
    // bytes, so its result is still pending when the second request arrives, and only small.txt
    // may be reported.
    opener.open(big, QStringLiteral("0"));
    opener.open(small, QStringLiteral("0"));
    ASSERT_TRUE(waitIdle(opener));
    EXPECT_EQ(reported, QStringList{QStringLiteral("small.txt")});
}

TEST_F(SourceFileOpenerTest, DestroyedWhileReadingDoesNotReport)
{
    const QString big = writeFile(dir, QStringLiteral("big.txt"), QByteArray(8 << 20, 'a'));
    int reports = 0;
    {
        // The opener is destroyed at the end of this block, straight after open, while the
        // 8,388,608-byte read is still in progress.
        SourceFileOpener opener;
        QObject::connect(&opener, &SourceFileOpener::opened, [&] { ++reports; });
        opener.open(big, QStringLiteral("0"));
    }
    QElapsedTimer timer;
    timer.start();
    // With no opener left to ask isBusy, events are processed for a fixed 1.5 s so that any result
    // the read still sends can be delivered, and the count must stay zero.
    while (timer.elapsed() < 1500)
        QGuiApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(reports, 0);
}

} // namespace
