/*
 * Tests the script helpers. escapeInScript and unescapeInScript turn text into percent escapes and
 * back. EvalScript runs optional code and then an expression in a script engine, and gives the
 * result as text. Table cases fix the escaped forms in both directions, and the unescape cases
 * show that incomplete escapes stay as text. The EvalScript cases cover result conversion,
 * isolation between calls, values bound by name, and the failures reported as ScriptError.
 */
#include "tools/ScriptFunctions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

using quorvel::escapeInScript;
using quorvel::EvalScript;
using quorvel::ScriptError;
using quorvel::unescapeInScript;

namespace {

// One row serves both directions: escaping plain must give escaped, and unescaping escaped must
// give plain.
struct EscapeCase
{
    const char *name;
    QString plain;
    QString escaped;
};

void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class EscapeTable : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapeTable, EscapeGivesTheEscapedForm)
{
    EXPECT_EQ(escapeInScript(GetParam().plain), GetParam().escaped);
}

TEST_P(EscapeTable, UnescapeGivesThePlainTextBack)
{
    EXPECT_EQ(unescapeInScript(GetParam().escaped), GetParam().plain);
}

// Letters, digits and "@*_+-./" stay as they are. Other code units below U+0100 become "%" with
// two upper-case hex digits, and larger ones "%u" with four, so a character beyond the basic plane
// becomes its two surrogates, as in "%uD83D%uDE00".
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTable,
    ::testing::Values(
        EscapeCase{"empty", QString(), QString()},
        EscapeCase{"kept", QStringLiteral("AZaz09@*_+-./"), QStringLiteral("AZaz09@*_+-./")},
        EscapeCase{"space_and_punctuation", QStringLiteral("a b,c!"),
                   QStringLiteral("a%20b%2Cc%21")},
        EscapeCase{"latin1", QStringLiteral(u"é\u00FF\u0080"), QStringLiteral("%E9%FF%80")},
        EscapeCase{"cjk", QStringLiteral(u"中文"), QStringLiteral("%u4E2D%u6587")},
        EscapeCase{"surrogate_pair", QStringLiteral(u"\U0001F600"), QStringLiteral("%uD83D%uDE00")},
        EscapeCase{"line_breaks", QStringLiteral("a\r\nb\nc"), QStringLiteral("a%0D%0Ab%0Ac")},
        // Quotes and backslashes are text like any other: the input is never script source.
        EscapeCase{"quotes_and_backslashes", QStringLiteral("\"'\\n\\"),
                   QStringLiteral("%22%27%5Cn%5C")},
        EscapeCase{"looks_like_code", QStringLiteral("\");while(1){}(\""),
                   QStringLiteral("%22%29%3Bwhile%281%29%7B%7D%28%22")}),
    [](const auto &row) { return std::string(row.param.name); });

struct UnescapeCase
{
    const char *name;
    QString input;
    QString expected;
};

void PrintTo(const UnescapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnescapeForms : public ::testing::TestWithParam<UnescapeCase>
{
};

TEST_P(UnescapeForms, ReadsOnlyCompleteEscapes)
{
    EXPECT_EQ(unescapeInScript(GetParam().input), GetParam().expected);
}

// An escape is read only when all its hex digits are there. Otherwise the "%" stays and reading
// goes on after it, so "%zz%41" keeps "%zz" and turns "%41" into "A". Lower-case hex is read too,
// and "+" never becomes a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnescapeForms,
    ::testing::Values(
        UnescapeCase{"u_form_lower_case", QStringLiteral("%u4e2d"), QStringLiteral(u"中")},
        UnescapeCase{"u_form_short", QStringLiteral("%u4E2"), QStringLiteral("%u4E2")},
        UnescapeCase{"u_form_not_hex", QStringLiteral("%u4G2D"), QStringLiteral("%u4G2D")},
        UnescapeCase{"lone_percent", QStringLiteral("100%"), QStringLiteral("100%")},
        UnescapeCase{"percent_one_digit", QStringLiteral("%4"), QStringLiteral("%4")},
        UnescapeCase{"percent_not_hex", QStringLiteral("%zz%41"), QStringLiteral("%zzA")},
        UnescapeCase{"plus_stays", QStringLiteral("a+b"), QStringLiteral("a+b")},
        UnescapeCase{"quotes_do_not_fail", QStringLiteral("say \"hi\"\\"),
                     QStringLiteral("say \"hi\"\\")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(EscapeRoundTrip, EveryCodeUnitComesBack)
{
    QString all;
    // The 0x300 code units reach both escape forms, and the lone surrogate and U+FFFF show that
    // any single code unit comes back, not only whole characters.
    for (char16_t u = 0; u < 0x300; ++u)
        all += QChar(u);
    all += QStringLiteral(u"中文\U0001F600");
    all += QChar(0xD800); // a lone surrogate is text too
    all += QChar(0xFFFF);
    const QString escaped = escapeInScript(all);
    // The escaped text holds no double quote, because '"' is not among the kept characters.
    EXPECT_FALSE(escaped.contains(QChar(u'"')));
    EXPECT_EQ(unescapeInScript(escaped), all);
}

TEST(EvalScript, RunsCodeBeforeTheExpressionAndGivesText)
{
    // The third argument runs first, so x exists when the expression runs. The language name
    // matches in any case and "jscript" is accepted. An array comes back as its elements joined by
    // commas.
    EXPECT_EQ(EvalScript(QStringLiteral("x * 3"), QStringLiteral("javascript"),
                         QStringLiteral("var x = 2;")),
              QStringLiteral("6"));
    EXPECT_EQ(EvalScript(QStringLiteral("'a' + 'b'"), QStringLiteral("JavaScript"), QString()),
              QStringLiteral("ab"));
    EXPECT_EQ(EvalScript(QStringLiteral("[1, 2]"), QStringLiteral("jscript"), QString()),
              QStringLiteral("1,2"));
}

TEST(EvalScript, UndefinedAndNullGiveEmptyText)
{
    // undefined, null and the empty string all give empty text, so the result alone cannot tell
    // them apart.
    EXPECT_EQ(EvalScript(QStringLiteral("undefined"), QStringLiteral("javascript"), QString()),
              QString());
    EXPECT_EQ(EvalScript(QStringLiteral("null"), QStringLiteral("javascript"), QString()),
              QString());
    EXPECT_EQ(EvalScript(QStringLiteral("''"), QStringLiteral("javascript"), QString()), QString());
}

TEST(EvalScript, EachCallHasAFreshEngine)
{
    // A global made by one call must be gone in the next, so no state carries over between calls.
    EvalScript(QStringLiteral("leaked = 1"), QStringLiteral("javascript"), QString());
    EXPECT_EQ(EvalScript(QStringLiteral("typeof leaked"), QStringLiteral("javascript"), QString()),
              QStringLiteral("undefined"));
}

TEST(EvalScript, BoundTextIsAValueNeverSource)
{
    const QString hostile = QStringLiteral("\"); throw new Error('ran'); (\"");
    // The fourth argument binds names to values. The text that looks like code comes back
    // unchanged, which shows it was never parsed as script.
    EXPECT_EQ(EvalScript(QStringLiteral("input"), QStringLiteral("javascript"), QString(),
                         {{QStringLiteral("input"), hostile}}),
              hostile);
}

struct FailureCase
{
    const char *name;
    QString expression;
    QString language;
    QString code;
    QString messagePart;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class EvalScriptFailures : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(EvalScriptFailures, ThrowWithTheEnginesText)
{
    const FailureCase &c = GetParam();
    try {
        EvalScript(c.expression, c.language, c.code);
        // Reaching this line means no exception was thrown, which fails the case.
        FAIL() << "no error";
    } catch (const ScriptError &e) {
        // Only part of the message is checked, because the rest is the engine's own wording.
        EXPECT_TRUE(e.message().contains(c.messagePart)) << e.message().toStdString();
    }
}

// Syntax, reference and thrown errors carry the engine's error name and message. A thrown plain
// value gives its text, and an unsupported language gives its name.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvalScriptFailures,
    ::testing::Values(
        FailureCase{"syntax_error", QStringLiteral("escape(\"a"), QStringLiteral("javascript"),
                    QString(), QStringLiteral("SyntaxError")},
        FailureCase{"thrown_error", QStringLiteral("1"), QStringLiteral("javascript"),
                    QStringLiteral("throw new TypeError('bad input')"),
                    QStringLiteral("TypeError: bad input")},
        FailureCase{"thrown_plain_value", QStringLiteral("boom()"), QStringLiteral("javascript"),
                    QStringLiteral("function boom() { throw 'plain'; }"), QStringLiteral("plain")},
        FailureCase{"unknown_name", QStringLiteral("nosuch(1)"), QStringLiteral("javascript"),
                    QString(), QStringLiteral("ReferenceError")},
        FailureCase{"unsupported_language", QStringLiteral("1"), QStringLiteral("vbscript"),
                    QString(), QStringLiteral("vbscript")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(EvalScript, AScriptThatNeverEndsIsStopped)
{
    try {
        // The endless loop sits in the code run before the expression; the call must end with a
        // ScriptError saying the script was stopped, not hang the test.
        EvalScript(QStringLiteral("1"), QStringLiteral("javascript"),
                   QStringLiteral("for (;;) {}"));
        FAIL() << "no error";
    } catch (const ScriptError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("was stopped")))
            << e.message().toStdString();
    }
}

} // namespace

// The script engine needs an application object, as it has in the program.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Returns nonzero when any test failed.
    return RUN_ALL_TESTS();
}
