// The codes of printed headers and footers, expanded for one page.
#include "common/PrintCodes.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

struct Case
{
    const char *name;
    QString pattern;
    QString left, centre, right;
};

// Facts for one page: title, address, date, and page 2 of 5.
const PrintPageFacts kFacts{QStringLiteral("标题"), QStringLiteral("http://a.test/x?y=1"),
                            QStringLiteral("2026/12/13"), 2, 5};

class PrintCodes : public testing::TestWithParam<Case>
{
};

// Each row fixes all three sections, so text landing in the wrong one fails.
TEST_P(PrintCodes, ExpandsIntoAlignedSections)
{
    const Case &c = GetParam();
    const PrintLine line = expandPrintCodes(c.pattern, kFacts);
    EXPECT_EQ(line.left, c.left);
    EXPECT_EQ(line.centre, c.centre);
    EXPECT_EQ(line.right, c.right);
}

// &w, &u, &d, &p and &P insert the title, address, date, page and page count. &b moves to the next
// section: one break goes straight to the right, two give left, centre and right, and later breaks
// stay right. && is one ampersand; an unknown code or a trailing & stays as written.
INSTANTIATE_TEST_SUITE_P(
    Lines, PrintCodes,
    testing::Values(
        Case{"window_header",
             QStringLiteral("&w&b页码，&p/&P"),
             QStringLiteral("标题"),
             {},
             QStringLiteral("页码，2/5")},
        Case{"window_footer",
             QStringLiteral("&u&b&d"),
             QStringLiteral("http://a.test/x?y=1"),
             {},
             QStringLiteral("2026/12/13")},
        Case{"no_break_is_left", QStringLiteral("p&p of &P"), QStringLiteral("p2 of 5"), {}, {}},
        Case{"two_breaks_centre", QStringLiteral("L&bC&bR"), QStringLiteral("L"),
             QStringLiteral("C"), QStringLiteral("R")},
        Case{"third_break_stays_right", QStringLiteral("&b&b&p&b&P"), {}, {}, QStringLiteral("25")},
        Case{"ampersands", QStringLiteral("a&&b&x&"), QStringLiteral("a&b&x&"), {}, {}},
        Case{"empty", QString(), {}, {}, {}}),
    [](const testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

} // namespace
