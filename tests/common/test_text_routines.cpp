// The shared text routines: trimming, percent-encoding, line breaks, the ICU converter holder.
#include "common/TextRoutines.h"

#include <gtest/gtest.h>

#include <ostream>

// Prints a QString in failure messages as quoted text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace quorvel;

// Only characters up to U+0020 are stripped, and only from the two ends; each case is run through
// both the QString and the QStringView overload.
TEST(TextRoutines, trimDropsEverythingUpToTheBlankAtBothEndsOnly)
{
    const struct
    {
        QString in, out;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral(" \t\r\n"), QString()},
        {QStringLiteral("\x01 a b \x1f"), QStringLiteral("a b")},
        {QStringLiteral("a\tb"), QStringLiteral("a\tb")},
        // U+00A0 is above U+0020: the toolkit's trim keeps it.
        {QStringLiteral("\u00a0a\u00a0"), QStringLiteral("\u00a0a\u00a0")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trimBlanksAndControls(c.in), c.out);
        EXPECT_EQ(trimBlanksAndControls(QStringView(c.in)), c.out);
    }
}

// The routine appends to existing content, here "x=". Letters, digits and the bytes listed in kept
// stay, a blank becomes "+", and every other byte, NUL included, becomes an upper-case %XX; the
// QString overload gives the same text.
TEST(TextRoutines, formUrlEncodingKeepsAlphanumericsAndTheNamedBytes)
{
    const struct
    {
        QByteArray in, kept, out;
    } cases[] = {
        {"a b", "", "a+b"},
        {"a*-._~", "", "a%2A%2D%2E%5F%7E"},
        {"a*-._~", "*-._", "a*-._%7E"},
        {"\xd6\xd0=&%+", "", "%D6%D0%3D%26%25%2B"},
        {QByteArray("\0\n", 2), "", "%00%0A"},
    };
    for (const auto &c : cases) {
        QByteArray bytes("x=");
        appendFormUrlEncoded(bytes, c.in, c.kept);
        EXPECT_EQ(bytes, "x=" + c.out) << c.in.toStdString();
        QString text(QStringLiteral("x="));
        appendFormUrlEncoded(text, c.in, c.kept);
        EXPECT_EQ(text, QString::fromLatin1("x=" + c.out));
    }
}

// CRLF, lone CR and lone LF each become one CRLF, but "\n\r" is two breaks because only CR
// followed by LF forms a pair; the byte overload must agree.
TEST(TextRoutines, everyLineBreakBecomesCrLf)
{
    const struct
    {
        QString in, out;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("a\nb\rc\r\nd"), QStringLiteral("a\r\nb\r\nc\r\nd")},
        {QStringLiteral("\r\r\n\n"), QStringLiteral("\r\n\r\n\r\n")},
        {QStringLiteral("end\r"), QStringLiteral("end\r\n")},
        {QStringLiteral("\n\r"), QStringLiteral("\r\n\r\n")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(withCrLfLineBreaks(c.in), c.out);
        EXPECT_EQ(withCrLfLineBreaks(c.in.toLatin1()), c.out.toLatin1());
    }
}

// "\n" alone gives one empty line, because the break ends a line without starting another.
TEST(TextRoutines, linesSplitAtEveryBreakAndAFinalBreakAddsNone)
{
    EXPECT_EQ(splitTextLines(QString()), QStringList());
    EXPECT_EQ(splitTextLines(u"a\r\n\r\nb\rc\n"), (QStringList{"a", "", "b", "c"}));
    EXPECT_EQ(splitTextLines(u"\n"), QStringList{QString()});
}

TEST(TextRoutines, icuConvertersOpenByNameOrNotAtAll)
{
    EXPECT_TRUE(openIcuConverter("windows-1252"));
    EXPECT_FALSE(openIcuConverter("no-such-encoding"));
    // ICU maps "shift_jis" to one of several converters: usable, unless ambiguity is refused.
    EXPECT_TRUE(openIcuConverter("shift_jis"));
    // With the second argument true, a name that maps ambiguously yields no converter, while an
    // unambiguous name such as "windows-31j" still opens.
    EXPECT_FALSE(openIcuConverter("shift_jis", true));
    EXPECT_TRUE(openIcuConverter("windows-31j", true));
}
