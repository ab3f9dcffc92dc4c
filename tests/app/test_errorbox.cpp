#include "app/ErrorBox.h"

#include <gtest/gtest.h>

#include <stdexcept>

using quorvel::standardErrorText;

TEST(StandardErrorText, AddsAFinalFullStopOnlyWhenMissing)
{
    struct Case
    {
        const char *message;
        const char *shown;
    } cases[] = {
        {"Cannot focus a disabled or invisible window",
         "Cannot focus a disabled or invisible window."},
        {"Invalid code page.", "Invalid code page."},
        {"", "."},
        {"version 1.2", "version 1.2."},
        {"地址错误", "地址错误."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(standardErrorText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

TEST(StandardErrorText, DescribesWhateverAHandlerThrew)
{
    auto describe = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return quorvel::describeCurrentException();
        }
    };
    EXPECT_EQ(describe(std::runtime_error("boom")), QStringLiteral("boom"));
    EXPECT_EQ(describe(QStringLiteral("中文")), QStringLiteral("中文"));
    EXPECT_EQ(describe(42), QStringLiteral("Unknown error"));
}
