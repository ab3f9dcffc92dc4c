/*
 * Tests the script block encoder and decoder: decodeScriptBlocks replaces each "#@~^ … ^#~@" block
 * in a text with its plain text and leaves the rest, and encodeScriptBlock and
 * ScriptEncoder::EncodeScriptFile make such a block. A fixture pair fixes the exact encoded form.
 * Parameterized cases check that decoding the encoding gives back any text. The remaining tests
 * damage blocks by hand and check the errors. The helpers build blocks field by field: a
 * 4-character opening marker, an 8-character length, the body, an 8-character checksum and a
 * 4-character closing marker.
 */
#include "common/UnitFunctions.h"
#include "tools/ScriptEncoder.h"
#include "tools/ScriptFunctions.h"

#include <QByteArray>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <string>

using quorvel::decodeScriptBlocks;
using quorvel::encodeScriptBlock;
using quorvel::ScriptEncoder;
using quorvel::ScriptError;

namespace {

// Reads a fixture as UTF-8. A missing file gives a marker that names it, so a comparison fails
// showing the file name rather than comparing an empty text.
QString readFixture(const QString &name)
{
    QFile file(QStringLiteral(QUORVEL_TEST_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing fixture %1>").arg(name);
    return QString::fromUtf8(file.readAll());
}

// The message of the ScriptError that `f` throws, or a marker when it throws none.
template <typename F> QString errorOf(F f)
{
    try {
        f();
    } catch (const ScriptError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Writes value as four little-endian bytes in base64, which is always 8 characters ending in "==";
// this is the form of a block's length and checksum fields. For example, 12345 becomes the bytes
// 39 30 00 00.
QString base64Number(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xFF);
    return QString::fromLatin1(bytes.toBase64());
}

TEST(ScriptEncoderFixture, DecodesTheKnownBlock)
{
    const QString encoded = readFixture(QStringLiteral("encoded-script-sample.txt"));
    const QString plain = readFixture(QStringLiteral("encoded-script-sample.decoded.txt"));
    // Stops before the comparison when the fixture is missing or does not open with a block
    // marker, so the failure names the real cause.
    ASSERT_TRUE(encoded.startsWith(QStringLiteral("#@~^")));
    EXPECT_EQ(decodeScriptBlocks(encoded), plain);
}

TEST(ScriptEncoderFixture, EncodesThePlainTextIntoTheSameBlock)
{
    const QString encoded = readFixture(QStringLiteral("encoded-script-sample.txt"));
    const QString plain = readFixture(QStringLiteral("encoded-script-sample.decoded.txt"));
    // Both the free function and the object's method, given a ".js" extension, must reproduce the
    // fixture character for character.
    EXPECT_EQ(encodeScriptBlock(plain), encoded);
    EXPECT_EQ(ScriptEncoder().EncodeScriptFile(QStringLiteral(".js"), plain, 0, QString()),
              encoded);
}

struct RoundTripCase
{
    const char *name;
    QString plain;
};

// Prints only the case name in gtest output instead of the whole QString.
void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
}

// All 32 C0 control characters and DEL, then doubled tabs, CRs and LFs, so that runs of the same
// control character are covered too.
QString everyControlCharacter()
{
    QString s;
    for (char16_t u = 0; u < 32; ++u)
        s += QChar(u);
    s += QChar(0x7F);
    s += QStringLiteral("x\t\ty\r\rz\n\n");
    return s;
}

QString everyAsciiCharacterManyTimes()
{
    // Each character meets each of the three tables at some place of the 64-step pattern.
    QString s;
    // Each round adds 129 characters, and 129 mod 64 is 1, so each of the 7 rounds starts one
    // place later in the 64-step pattern; the extra letter differs from round to round.
    for (int round = 0; round < 7; ++round) {
        for (char16_t u = 0; u < 128; ++u)
            s += QChar(u);
        s += QChar(u'a' + round);
    }
    return s;
}

class ScriptEncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(ScriptEncoderRoundTrip, DecodingTheEncodedTextGivesItBack)
{
    const QString &plain = GetParam().plain;
    const QString encoded = encodeScriptBlock(plain);
    // Every block, even one for empty text, carries both markers; the "==" before the closing
    // marker is the tail of the base64 checksum field.
    EXPECT_TRUE(encoded.startsWith(QStringLiteral("#@~^")));
    EXPECT_TRUE(encoded.endsWith(QStringLiteral("==^#~@")));
    EXPECT_EQ(decodeScriptBlocks(encoded), plain);
}

// Besides plain ASCII, the cases cover empty text, CJK text, a surrogate pair followed by a lone
// low surrogate, and plain text that itself holds block markers, which must come back as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptEncoderRoundTrip,
    ::testing::Values(
        RoundTripCase{"empty", QString()},
        RoundTripCase{"ascii_script",
                      QStringLiteral("function f(a, b) {\r\n\treturn a < b && b > 0 ? "
                                     "\"x@y\" : 'z';\r\n}\r\n")},
        RoundTripCase{"every_ascii_character", everyAsciiCharacterManyTimes()},
        RoundTripCase{"every_control_character", everyControlCharacter()},
        RoundTripCase{"cjk", QStringLiteral(u"var s = \"中文字符\"; // 注释\r\nalert(s);")},
        RoundTripCase{"beyond_the_basic_plane", QStringLiteral(u"a\U0001F600b") + QChar(0xDC00)},
        RoundTripCase{"block_markers_inside",
                      QStringLiteral("#@~^AAAAAA==AAAAAA==^#~@ and #@~^ and ^#~@")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ScriptEncoderDecode, ReplacesEveryBlockAndKeepsTheRest)
{
    const QString first = QStringLiteral("var a = 1;\r\n");
    const QString second = QStringLiteral(u"document.write('<b>二</b>');");
    // The "#@~^" in "plain line" has no valid block after it and must stay as it is, while both
    // real blocks are replaced where they stand.
    const QString text = QStringLiteral("<html>\r\n<script language=\"JScript.Encode\">") +
                         encodeScriptBlock(first) +
                         QStringLiteral("</script>\r\nplain line #@~^ not a block\r\n") +
                         encodeScriptBlock(second) + QStringLiteral("\r\nlast line");
    EXPECT_EQ(decodeScriptBlocks(text),
              QStringLiteral("<html>\r\n<script language=\"JScript.Encode\">") + first +
                  QStringLiteral("</script>\r\nplain line #@~^ not a block\r\n") + second +
                  QStringLiteral("\r\nlast line"));
}

TEST(ScriptEncoderDecode, TextWithoutBlocksComesBackUnchanged)
{
    const QString text = QStringLiteral(u"no blocks here #@~^ ^#~@ 中文");
    // With no complete block, even a lone opening and closing marker, the text comes back
    // unchanged.
    EXPECT_EQ(ScriptEncoder().DecodeScriptFile(QStringLiteral(".js"), text, 0, QString()), text);
}

TEST(ScriptEncoderDecode, DamagedChecksumNamesTheBlock)
{
    const QString good = encodeScriptBlock(QStringLiteral("alert(1);"));
    QString badChecksum = encodeScriptBlock(QStringLiteral("alert(2);"));
    // The checksum field is the eight characters before "^#~@".
    badChecksum.replace(badChecksum.size() - 12, 8, base64Number(12345));
    const QString text = QStringLiteral("line\r\n") + good + QStringLiteral("\r\n") + badChecksum;
    const QString message = errorOf([&] { decodeScriptBlocks(text); });
    EXPECT_TRUE(message.contains(QStringLiteral("block 2"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("checksum"))) << message.toStdString();
    // The position expected in the message is the damaged block's offset in text: 6 characters for
    // "line\r\n", plus the first block, plus 2 for the CRLF after it.
    EXPECT_TRUE(message.contains(QString::number(text.indexOf(badChecksum))))
        << message.toStdString();
}

TEST(ScriptEncoderDecode, AChangedBodyCharacterFailsTheChecksum)
{
    QString block = encodeScriptBlock(QStringLiteral("var total = 100;"));
    // Offset 12 skips the marker and the length field, so this is the fourth body character. It
    // becomes 'a', or 'b' when it already is 'a', so the body always changes while its length
    // stays right.
    const qsizetype at = 12 + 3;
    block[at] = block.at(at) == u'a' ? QChar(u'b') : QChar(u'a');
    const QString message = errorOf([&] { decodeScriptBlocks(block); });
    EXPECT_TRUE(message.contains(QStringLiteral("block 1"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("checksum"))) << message.toStdString();
}

TEST(ScriptEncoderDecode, MalformedBlocksAreErrors)
{
    const QString block = encodeScriptBlock(QStringLiteral("x = 1;"));
    // Dropping the last 5 characters removes the closing marker and one checksum character, so the
    // decoder finds no end.
    const QString truncated = block.left(block.size() - 5);
    EXPECT_TRUE(errorOf([&] { decodeScriptBlocks(truncated); }).contains(QStringLiteral("no end")));

    // An "@" followed by a character that is no escape, the length still right.
    QString badEscape = block;
    // This replaces the first two body characters, so the count still matches and only the escape
    // check can fail; its message must quote the pair.
    badEscape.replace(12, 2, QStringLiteral("@z"));
    EXPECT_TRUE(errorOf([&] { decodeScriptBlocks(badEscape); }).contains(QStringLiteral("\"@z\"")));
}

TEST(ScriptEncoderDecode, ABlockCountedInDoubleByteCodePageBytesDecodes)
{
    // Pages saved in the system code page give the body length in bytes and sum the bytes.
    quorvel::setSystemAnsiCodePage(936);
    const QString plain = QStringLiteral(u"var s = \"中文\";");
    const QString ours = encodeScriptBlock(plain);
    // Removes the 12-character head (marker and length) and the 12-character tail (checksum and
    // closing marker), keeping only the encoded body.
    const QString body = ours.mid(12, ours.size() - 24);
    QStringEncoder gbk("GBK");
    ASSERT_TRUE(gbk.isValid());
    const QByteArray bodyBytes = gbk.encode(body);
    const QByteArray plainBytes = gbk.encode(plain);
    // The checksum of such a block is the sum of the plain text's bytes, each taken as unsigned.
    quint32 byteSum = 0;
    for (char b : plainBytes)
        byteSum += quint8(b);
    // The byte count must differ from the character count; otherwise a decoder that counts
    // characters would also pass.
    ASSERT_NE(bodyBytes.size(), body.size());
    // Builds the block by hand from the encoder's body, the byte length and the byte sum.
    const QString page = QStringLiteral("<script>#@~^") + base64Number(bodyBytes.size()) + body +
                         base64Number(byteSum) + QStringLiteral("^#~@</script>");
    EXPECT_EQ(decodeScriptBlocks(page),
              QStringLiteral("<script>") + plain + QStringLiteral("</script>"));
}

TEST(ScriptEncoderObject, EncodesScriptFilesOnly)
{
    ScriptEncoder encoder;
    const QString plain = QStringLiteral("a = 1;");
    // The extension matches in any case, and ".vbs" is encoded like ".js". Any other extension is
    // an error whose message names it.
    EXPECT_EQ(encoder.EncodeScriptFile(QStringLiteral(".JS"), plain, 0, QString()),
              encodeScriptBlock(plain));
    EXPECT_EQ(encoder.EncodeScriptFile(QStringLiteral(".vbs"), plain, 0, QString()),
              encodeScriptBlock(plain));
    EXPECT_TRUE(errorOf([&] {
                    encoder.EncodeScriptFile(QStringLiteral(".htm"), plain, 0, QString());
                }).contains(QStringLiteral(".htm")));
}

} // namespace
