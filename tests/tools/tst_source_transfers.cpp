/*
 * Tests three text helpers. insertBaseHref puts a base element for an address into a page.
 * CodeViewPage wraps page source in a fixed HTML frame that shows it as text. stringListText ends
 * every line with CRLF. insertBaseHref gives no value when there is nothing to do: for an empty
 * address, or when the exact element is already present. Each helper is checked against table
 * cases that give the full expected text.
 */
#include "tools/SourceTransfers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using quorvel::CodeViewPage;
using quorvel::insertBaseHref;

namespace {

const QString kAddress = QStringLiteral("http://example.test/dir/page.html");
// The exact element insertBaseHref must write for kAddress, with the address quoted as given.
const QString kElement = QStringLiteral("<base href=\"http://example.test/dir/page.html\" />");

struct BaseHrefCase
{
    const char *name;
    QString text;
    QString address;
    std::optional<QString> expected;
};

void PrintTo(const BaseHrefCase &c, std::ostream *os)
{
    *os << c.name;
}

class BaseHref : public ::testing::TestWithParam<BaseHrefCase>
{
};

TEST_P(BaseHref, InsertsTheElementWhereItBelongs)
{
    const BaseHrefCase &c = GetParam();
    const std::optional<QString> result = insertBaseHref(c.text, c.address);
    // A missing result must match a case that expects none; only when both have a value is the
    // text compared.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (result) {
        EXPECT_EQ(*result, *c.expected);
    }
}

// The element goes right before the first "<head", matched in any case, followed by CRLF; the
// header_before_head row expects that "<header" matches as well. Without such a tag the element
// goes at the very start with no CRLF, and an empty text gives the element alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseHref,
    ::testing::Values(
        BaseHrefCase{"empty_address", QStringLiteral("<html><head></head></html>"), QString(),
                     std::nullopt},
        BaseHrefCase{"before_the_head_tag",
                     QStringLiteral("<html>\r\n<head>\r\n<title>t</title></head></html>"), kAddress,
                     QStringLiteral("<html>\r\n") + kElement +
                         QStringLiteral("\r\n<head>\r\n<title>t</title></head></html>")},
        BaseHrefCase{"upper_case_head", QStringLiteral("<HTML><HEAD profile=\"x\"></HEAD>"),
                     kAddress,
                     QStringLiteral("<HTML>") + kElement +
                         QStringLiteral("\r\n<HEAD profile=\"x\"></HEAD>")},
        BaseHrefCase{"header_before_head", QStringLiteral("<body><header>h</header><head></head>"),
                     kAddress,
                     QStringLiteral("<body>") + kElement +
                         QStringLiteral("\r\n<header>h</header><head></head>")},
        BaseHrefCase{"no_head", QStringLiteral("<p>just a fragment</p>\r\n"), kAddress,
                     kElement + QStringLiteral("<p>just a fragment</p>\r\n")},
        BaseHrefCase{"empty_text", QString(), kAddress, kElement},
        BaseHrefCase{"already_there",
                     QStringLiteral("<html>") + kElement + QStringLiteral("\r\n<head></head>"),
                     kAddress, std::nullopt},
        // Only the exact element counts as present.
        BaseHrefCase{"other_case_element_is_not_the_element",
                     QStringLiteral("<BASE HREF=\"http://example.test/dir/page.html\" /><head>"),
                     kAddress,
                     QStringLiteral("<BASE HREF=\"http://example.test/dir/page.html\" />") +
                         kElement + QStringLiteral("\r\n<head>")},
        // U+0130 lower-cases to two code units; the place found must still be the tag's.
        BaseHrefCase{"longer_lower_case_before_head", QStringLiteral(u"\u0130\u0130<head>"),
                     kAddress,
                     QStringLiteral(u"\u0130\u0130") + kElement + QStringLiteral("\r\n<head>")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(BaseHrefTwice, TheSecondPressChangesNothing)
{
    const QString text = QStringLiteral("<html><head><title>x</title></head><body></body></html>");
    const std::optional<QString> once = insertBaseHref(text, kAddress);
    ASSERT_TRUE(once.has_value());
    EXPECT_EQ(once->count(kElement), 1);
    // Pressing again with the same address finds the element and gives no value, so the text keeps
    // exactly one copy.
    EXPECT_FALSE(insertBaseHref(*once, kAddress).has_value());
    // A different address is a different element and goes in too.
    const std::optional<QString> other =
        insertBaseHref(*once, QStringLiteral("http://other.test/"));
    ASSERT_TRUE(other.has_value());
    // The second element lands right before "<head>", after the first element and its CRLF, so
    // elements stack in the order they were added.
    EXPECT_EQ(*other, QStringLiteral("<html>") + kElement +
                          QStringLiteral("\r\n<base href=\"http://other.test/\" />\r\n<head>"
                                         "<title>x</title></head><body></body></html>"));
}

// kHead and kTail are the fixed frame around every shown source: a GBK charset and a 12px font.
const QString kHead = QStringLiteral(
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html;charset=gbk\">"
    "<style>body,td{font-size:12px;}</style></head><body>");
const QString kTail = QStringLiteral("</body></html>");

struct CodeViewCase
{
    const char *name;
    QString source;
    QString shown;
};

void PrintTo(const CodeViewCase &c, std::ostream *os)
{
    *os << c.name;
}

class CodeView : public ::testing::TestWithParam<CodeViewCase>
{
};

TEST_P(CodeView, ShowsTheMarkupAsText)
{
    EXPECT_EQ(CodeViewPage(GetParam().source), kHead + GetParam().shown + kTail);
}

// Only "<" becomes "&lt;"; ">" and existing references such as "&amp;" stay as written. Each line
// break, whether CRLF, LF or CR alone, becomes one "<br />", and runs of spaces are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeView,
    ::testing::Values(
        CodeViewCase{"empty", QString(), QString()},
        CodeViewCase{"tags_and_crlf_lines",
                     QStringLiteral("<html><body>\r\n<b>bold</b>\r\n</body></html>"),
                     QStringLiteral("&lt;html>&lt;body><br />&lt;b>bold&lt;/b><br />&lt;/body>"
                                    "&lt;/html>")},
        CodeViewCase{"references_and_greater_than_stay", QStringLiteral("a &amp; b > c &lt; d"),
                     QStringLiteral("a &amp; b > c &lt; d")},
        CodeViewCase{"bare_lf_and_cr_lines", QStringLiteral("a\nb\rc\r\n\r\nd"),
                     QStringLiteral("a<br />b<br />c<br /><br />d")},
        CodeViewCase{"runs_of_spaces_kept_in_source", QStringLiteral("<p>a    b</p>"),
                     QStringLiteral("&lt;p>a    b&lt;/p>")}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace

namespace {

struct LinesCase
{
    const char *name;
    QString text;
    QString expected;
};

void PrintTo(const LinesCase &c, std::ostream *os)
{
    *os << c.name;
}

class StringListText : public ::testing::TestWithParam<LinesCase>
{
};

TEST_P(StringListText, EveryLineEndsWithCrLf)
{
    EXPECT_EQ(quorvel::stringListText(GetParam().text), GetParam().expected);
}

// A CRLF, a lone LF and a lone CR each end one line, while "\n\r" counts as two breaks. A last
// line without a break gets one, text that already ends in a break gets no extra, and empty text
// stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringListText,
    ::testing::Values(
        LinesCase{"empty", QString(), QString()},
        LinesCase{"one_line_without_break", QStringLiteral("a"), QStringLiteral("a\r\n")},
        LinesCase{"crlf_kept", QStringLiteral("a\r\nb\r\n"), QStringLiteral("a\r\nb\r\n")},
        LinesCase{"lf_only", QStringLiteral("a\nb\n\nc"), QStringLiteral("a\r\nb\r\n\r\nc\r\n")},
        LinesCase{"cr_only", QStringLiteral("a\rb"), QStringLiteral("a\r\nb\r\n")},
        LinesCase{"lf_then_cr_is_two_breaks", QStringLiteral("a\n\rb"),
                  QStringLiteral("a\r\n\r\nb\r\n")},
        LinesCase{"only_breaks", QStringLiteral("\r\n\n"), QStringLiteral("\r\n\r\n")},
        LinesCase{"nul_is_text", QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                  QStringLiteral("a") + QChar(0) + QStringLiteral("b\r\n")}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
