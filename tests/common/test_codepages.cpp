// The code-page list file and the decoding rule, over tables of files and buffers.
#include "ByteFixtures.h"
#include "common/CodePageTable.h"
#include "common/CodePages.h"
#include "common/TextRoutines.h"
#include "common/UnitFunctions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <ostream>

// Lets googletest print a QString as quoted text in failure messages. It sits in the global
// namespace, QString's own, so argument-dependent lookup finds it.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace quorvel {
// Placed in quorvel beside CodePageItem so argument-dependent lookup finds it when a list
// comparison fails.
inline void PrintTo(const CodePageItem &i, std::ostream *os)
{
    *os << '{' << i.value.toStdString() << ", " << i.caption.toStdString() << '}';
}
} // namespace quorvel

using namespace quorvel;
using quorvel::test::bytes;
using quorvel::test::utf16be;
using quorvel::test::utf16le;

namespace {

// Holds the same word as kSubmit in code page 936 bytes; EncodesWithSubstituteForMissingCharacters
// checks that encodeCodePage(kSubmit, 936) gives exactly these bytes.
const QByteArray kSubmitGbk = bytes({0xCC, 0xE1, 0xBD, 0xBB});
const QString kSubmit = QStringLiteral("提交");

class CodePages : public ::testing::Test
{
protected:
    // Each test starts with 936 as the ANSI code page, so selection "0" means the same thing on
    // any machine. A test that changes it, like AnsiSettingDrivesAutomaticDecoding, does not leak
    // into the next.
    void SetUp() override { setSystemAnsiCodePage(936); }
};

struct DecodeCase
{
    const char *name;
    QByteArray input;
    QString selection;
    QString expected;
};

TEST_F(CodePages, DecodesBySelection)
{
    const QByteArray utf8 = kSubmit.toUtf8();
    // Selection "0" is automatic: a UTF-8 or UTF-16 mark picks the encoding and is dropped, and
    // without a mark the ANSI code page is used. An explicit code page keeps a mark as U+FEFF. The
    // UTF-8-without-mark row computes its expected text with decodeCodePage instead of writing the
    // garbled text out.
    const DecodeCase cases[] = {
        {"auto without mark uses ANSI 936", kSubmitGbk, "0", kSubmit},
        {"auto UTF-8 without mark is read as GBK", utf8, "0", decodeCodePage(utf8, 936)},
        {"auto UTF-8 mark dropped", bytes({0xEF, 0xBB, 0xBF}) + utf8, "0", kSubmit},
        {"auto UTF-16 LE mark dropped", bytes({0xFF, 0xFE}) + utf16le(kSubmit), "0", kSubmit},
        {"auto UTF-16 BE mark dropped", bytes({0xFE, 0xFF}) + utf16be(kSubmit), "0", kSubmit},
        {"936 chosen", kSubmitGbk, "936", kSubmit},
        {"65001 chosen", utf8, "65001", kSubmit},
        {"65001 keeps the mark as U+FEFF", bytes({0xEF, 0xBB, 0xBF}) + "a", "65001",
         QString(QChar(0xFEFF)) + u'a'},
        {"1200 keeps a LE mark", bytes({0xFF, 0xFE}) + utf16le("a"), "1200",
         QString(QChar(0xFEFF)) + u'a'},
        {"1201 big endian", utf16be(kSubmit), "1201", kSubmit},
        {"1251 Cyrillic", bytes({0xCF, 0xF0, 0xE8}), "1251", QStringLiteral("При")},
        {"20866 KOI8-R", bytes({0xF0, 0xD2, 0xC9}), "20866", QStringLiteral("При")},
        {"28591 Latin-1", bytes({0xE9}), "28591", QStringLiteral("é")},
        {"54936 GB18030 four-byte", bytes({0x81, 0x30, 0x81, 0x30}), "54936", QString(QChar(0x80))},
        {"950 Big5", bytes({0xA4, 0xA4}), "950", QStringLiteral("中")},
        {"932 Shift-JIS", bytes({0x82, 0xA0}), "932", QStringLiteral("あ")},
        {"51932 EUC-JP", bytes({0xA4, 0xA2}), "51932", QStringLiteral("あ")},
        {"949 Korean", bytes({0xB0, 0xA1}), "949", QStringLiteral("가")},
        {"empty buffer", QByteArray(), "0", QString()},
        {"mark alone", bytes({0xEF, 0xBB, 0xBF}), "0", QString()},
        {"lone FF is not a mark", bytes({0xFF}), "28591", QStringLiteral("ÿ")},
    };
    // The case name is streamed after each check, so a failure says which row broke.
    for (const DecodeCase &c : cases)
        EXPECT_EQ(decodeBySelection(c.input, c.selection), c.expected) << c.name;
}

TEST_F(CodePages, AnsiSettingDrivesAutomaticDecoding)
{
    setSystemAnsiCodePage(1251);
    // After switching ANSI to 1251, automatic decoding follows it and codePageOfSelection("0")
    // reports 1251, while an explicit number is returned as is.
    EXPECT_EQ(decodeBySelection(bytes({0xCF}), "0"), QStringLiteral("П"));
    EXPECT_EQ(codePageOfSelection("0"), 1251);
    EXPECT_EQ(codePageOfSelection("950"), 950);
}

TEST_F(CodePages, KnowsTheCommonWindowsCodePages)
{
    const int known[] = {936,   950,   932,   949,   1250,  1251,  1252,  1253,  1254,
                         1255,  1256,  1257,  1258,  874,   65001, 1200,  1201,  20127,
                         28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,
                         28603, 28605, 20866, 21866, 54936, 51932, 50220, 437,   866};
    for (int cp : known) {
        EXPECT_TRUE(isKnownCodePage(cp)) << cp;
        // Each listed code page must both count as known and decode without throwing.
        EXPECT_NO_THROW(decodeCodePage("abc", cp)) << cp;
    }
}

TEST_F(CodePages, ErrorsNameTheFault)
{
    struct ErrorCase
    {
        QString selection;
        std::string message;
    };
    // A number that parses but is not a known code page, including -1, gives "Invalid code page".
    // Text that is not a plain integer gives the "is not a valid integer value" message quoting
    // it, with an inner blank or a decimal point counting as not an integer.
    const ErrorCase cases[] = {
        {"12345", "Invalid code page"},
        {"99999999", "Invalid code page"},
        {"-1", "Invalid code page"},
        {"abc", "'abc' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {"93 6", "'93 6' is not a valid integer value"},
        {"65001.0", "'65001.0' is not a valid integer value"},
    };
    for (const ErrorCase &c : cases) {
        // Only CodePageError is caught, so a call that returns adds a failure and any other
        // exception type fails the test as uncaught.
        try {
            decodeBySelection("abc", c.selection);
            ADD_FAILURE() << "no error for " << c.selection.toStdString();
        } catch (const CodePageError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Encoding rejects an unknown code page with the same error type as decoding.
    EXPECT_THROW(encodeCodePage("x", 12345), CodePageError);
}

TEST_F(CodePages, UndecodableBytesAreReplacedNotFatal)
{
    // The bytes between 'a' and 'b' are not valid UTF-8; decoding goes on past them, keeps both
    // letters and puts something in their place.
    const QString text = decodeBySelection(bytes({'a', 0xFF, 0xFE, 0xC0, 'b'}), "65001");
    EXPECT_TRUE(text.startsWith(u'a'));
    EXPECT_TRUE(text.endsWith(u'b'));
    EXPECT_GT(text.size(), 2);
}

TEST_F(CodePages, EncodesWithSubstituteForMissingCharacters)
{
    EXPECT_EQ(encodeCodePage(kSubmit, 936), kSubmitGbk);
    EXPECT_EQ(encodeCodePage(kSubmit, 65001), kSubmit.toUtf8());
    // Code page 1252 has no form for 中, so encoding writes '?' for it instead of failing.
    EXPECT_EQ(encodeCodePage(QStringLiteral("a中"), 1252), QByteArray("a?"));
    EXPECT_EQ(encodeCodePage(QStringLiteral("é"), 28591), bytes({0xE9}));
}

TEST(textForMemo, LineBreaksAndNul)
{
    struct Case
    {
        QString in;
        QString out;
    };
    // CRLF and a lone CR both become LF; "\r\r\n" gives two breaks, a lone CR then a CRLF. A NUL
    // becomes U+2400, the visible symbol for null.
    const Case cases[] = {
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\nb\n", "a\nb\n"},
        {"a\r\r\nb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},
        {QString("a") + QChar(0) + "b", QString("a") + QChar(0x2400) + "b"},
        {QString(QChar(0)), QString(QChar(0x2400))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(textForMemo(c.in), c.out) << c.in.toStdString();
}

TEST_F(CodePages, Utf16WithoutMarkDecodedAsAnsiKeepsEverything)
{
    // "ab" in UTF-16 LE read as GBK: a NUL after each letter; the text after it survives.
    const QString memo = textForMemo(decodeBySelection(utf16le("ab"), "0"));
    // Each NUL byte of the UTF-16 text turns into U+2400 rather than cutting the memo short.
    EXPECT_EQ(memo, QString("a") + QChar(0x2400) + "b" + QChar(0x2400));
}

struct ListCase
{
    const char *name;
    QByteArray file;
    QList<CodePageItem> expected;
};

// Each line is a value, a TAB and a caption. A mark picks the file's encoding, else the ANSI code
// page set in SetUp. Fields are trimmed of blanks and control characters, and only the first TAB
// splits. Lines with an empty value or caption, or no TAB, are skipped. Values are not checked.
TEST_F(CodePages, ParsesListFiles)
{
    const QByteArray bomUtf8 = bytes({0xEF, 0xBB, 0xBF});
    const QString line1 = QStringLiteral("936\t简体中文\r\n65001\tUTF-8\r\n");
    // CodePageItem braces list the caption first and the value second, the reverse of the file's
    // order.
    const QList<CodePageItem> two = {{QStringLiteral("简体中文"), "936"}, {"UTF-8", "65001"}};
    const ListCase cases[] = {
        {"UTF-8 with mark", bomUtf8 + line1.toUtf8(), two},
        {"UTF-16 LE with mark", bytes({0xFF, 0xFE}) + utf16le(line1), two},
        {"UTF-16 BE with mark", bytes({0xFE, 0xFF}) + utf16be(line1), two},
        {"ANSI (GBK) without mark", encodeCodePage(line1, 936), two},
        {"lone LF", QByteArray("936\ta\n950\tb"), {{"a", "936"}, {"b", "950"}}},
        {"lone CR", QByteArray("936\ta\r950\tb\r"), {{"a", "936"}, {"b", "950"}}},
        {"blanks and controls trimmed, second TAB kept",
         QByteArray(" 936 \x01\t  x\ty \x02\r\n"),
         {{"x\ty", "936"}}},
        {"skipped lines",
         QByteArray("\tnovalue\r\n936\t\r\n\r\nnotab\r\n  \t  \r\n1252\tW"),
         {{"W", "1252"}}},
        {"values not checked, duplicates kept",
         QByteArray("abc\tX\r\nabc\tX"),
         {{"X", "abc"}, {"X", "abc"}}},
        {"a NUL inside a caption is kept",
         QByteArray("936\ta\0b", 7),
         {{QString("a") + QChar(0) + "b", "936"}}},
        {"empty file", QByteArray(), {}},
    };
    for (const ListCase &c : cases)
        EXPECT_EQ(parseCodePageList(c.file), c.expected) << c.name;
}

TEST_F(CodePages, ReadsListFromDiskAndIsSilentWhenMissing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("CodePages.lst");
    // A file that does not exist yet gives an empty list rather than an error.
    EXPECT_TRUE(readCodePageList(path).isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("936\tGBK\r\n");
    f.close();
    EXPECT_EQ(readCodePageList(path), (QList<CodePageItem>{{"GBK", "936"}}));
    // A directory gives an empty list the same way as a missing file.
    EXPECT_TRUE(readCodePageList(dir.path()).isEmpty()); // a directory is unreadable
}

TEST_F(CodePages, ShippedSampleListHoldsOnlyKnownCodePages)
{
    const QList<CodePageItem> items =
        readCodePageList(QStringLiteral(QUORVEL_SOURCE_DIR "/src/app/resources/CodePages.lst"));
    ASSERT_GE(items.size(), 10);
    EXPECT_EQ(items.first(), (CodePageItem{QStringLiteral("简体中文(GBK)"), "936"}));
    // Every value in the shipped list must map through codePageNumberOf to a code page the decoder
    // knows.
    for (const CodePageItem &item : items)
        EXPECT_TRUE(isKnownCodePage(codePageNumberOf(item.value))) << item.value.toStdString();
}

// Bytes to text by a character-set label as Quorvel reads a Content-Type's: by the code page
// codePageOfCharset gives it, else by the ICU converter of that name.
QString decodeByLabel(const QByteArray &bytes, const QString &label)
{
    // A nonzero code page from codePageOfCharset sends the label through the program's own
    // decoder; zero falls through to opening an ICU converter by that name.
    if (const int codePage = codePageOfCharset(label))
        return decodeCodePage(bytes, codePage);
    const IcuConverter conv = openIcuConverter(label.toLatin1().constData());
    // A missing converter or a failed conversion returns a marked text instead of stopping. The
    // comparison then fails and shows the label's problem in its output.
    if (!conv)
        return QStringLiteral("(no converter for ") + label + u')';
    // The buffer holds twice the byte count plus one UTF-16 units. If the output does not fit,
    // ucnv_toUChars reports a failure status, which the branch below returns as text.
    QString text(bytes.size() * 2 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(conv.get(), reinterpret_cast<UChar *>(text.data()),
                                         static_cast<int32_t>(text.size()), bytes.constData(),
                                         static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return QStringLiteral("(failed: ") + QString::fromLatin1(u_errorName(status)) + u')';
    // The text is cut to the length ICU reports, dropping the unused units.
    text.resize(length);
    return text;
}

// The code-page table names each code page twice: the ICU converter that writes its bytes and
// the label the browser control hands the engine. For each code page of the shipped list and
// each row of the table with a label of its own, the label read back must decode the code
// page's bytes as the code page does, or the browser would be told another encoding than the
// source view decodes by. The sample holds letters that tell close encodings apart (KOI8-R and
// KOI8-U, Latin 1 and Latin 9, GBK and Big5).
TEST_F(CodePages, EngineLabelReadsBackAsTheSameEncoding)
{
    const QString sample =
        QStringLiteral("Aa1 中文简體 日本語かな 한국어 ΩλЖжЇїЄєҐґІі╓╕╖╝╢ éßğşąłāẫ€Š¤¦½ "
                       "שלום عربي ไทย");
    QList<int> codePages;
    const QList<CodePageItem> items =
        readCodePageList(QStringLiteral(QUORVEL_SOURCE_DIR "/src/app/resources/CodePages.lst"));
    ASSERT_FALSE(items.isEmpty());
    // The code pages of the shipped list come first. Table rows with an engine label of their own
    // are added after them, so a code page may be tested twice.
    for (const CodePageItem &item : items)
        codePages.append(codePageNumberOf(item.value));
    for (const CodePageNames &row : namedCodePages()) {
        if (row.engineLabel)
            codePages.append(row.number);
    }
    for (const int codePage : codePages) {
        const QString label = engineEncodingName(codePage);
        // An empty label stops the test at once, since no decoding could be compared.
        ASSERT_FALSE(label.isEmpty()) << codePage;
        // The sample is encoded first, so characters the code page lacks are already replaced and
        // both decoders read the same bytes.
        const QByteArray encoded = encodeCodePage(sample, codePage);
        EXPECT_EQ(decodeByLabel(encoded, label), decodeCodePage(encoded, codePage))
            << codePage << " " << label.toStdString();
    }
}

} // namespace
