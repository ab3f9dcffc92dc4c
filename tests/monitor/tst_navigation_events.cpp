// Decisions of the before-navigate event, the cookie box's splitting, the body text and the
// status page.
#include "common/UnitFunctions.h"
#include "monitor/NavigationEvents.h"
#include "monitor/StatusPage.h"
#include "platform/BrowserControl.h"

#include "PrintQString.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

const QString kPage = u8("http://a.test/page.html");

NavigationChecks checks(bool frame, bool jump, const QString &addressBox = QString())
{
    NavigationChecks c;
    c.frame = frame;
    c.jump = jump;
    c.addressBox = addressBox;
    return c;
}

} // namespace

struct InterceptCase
{
    const char *name;
    bool frame;
    bool jump;
    const char *addressBox;
    const char *url;
    bool topLevel;
    const char *status; // appended status line, nullptr when not cancelled
};

class Intercept : public testing::TestWithParam<InterceptCase>
{
};

TEST_P(Intercept, CancelsWithItsStatusLine)
{
    const InterceptCase &c = GetParam();
    const BeforeNavigatePlan plan = planBeforeNavigate(checks(c.frame, c.jump, u8(c.addressBox)), 0,
                                                       u8(c.url), c.topLevel, QByteArray());
    EXPECT_EQ(plan.cancel, c.status != nullptr);
    EXPECT_EQ(plan.blockedStatus, c.status ? u8(c.status) : QString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Intercept,
    testing::Values(
        InterceptCase{"NothingChecked", false, false, "", "http://a.test/other", true, nullptr},
        InterceptCase{"NothingCheckedFrame", false, false, "", "http://a.test/f", false, nullptr},
        InterceptCase{"Frame", true, false, "", "http://a.test/f.html", false,
                      "拦截框架调用: http://a.test/f.html<br />"},
        InterceptCase{"FrameToBlank", true, false, "", "about:blank", false,
                      "拦截框架调用: about:blank<br />"},
        InterceptCase{"FrameRuleLeavesTopLevel", true, false, "x", "http://a.test/", true, nullptr},
        InterceptCase{"Jump", false, true, "http://a.test/", "http://b.test/", true,
                      "拦截跳转: http://b.test/<br />"},
        InterceptCase{"JumpLetterCaseIsSame", false, true, "HTTP://A.test/Page.html",
                      "http://a.test/page.html", true, nullptr},
        InterceptCase{"JumpTrailingSlashDiffers", false, true, "http://a.test", "http://a.test/",
                      true, "拦截跳转: http://a.test/<br />"},
        // The browser names addresses as they go on the wire; the box as the user typed it.
        InterceptCase{"JumpBoxAsTypedIsSame", false, true, "http://a.test/p q?k=中",
                      "http://a.test/p%20q?k=%E4%B8%AD", true, nullptr},
        InterceptCase{"JumpBoxAsTypedOtherPath", false, true, "http://a.test/p q?k=中",
                      "http://a.test/p%20q?k=%E4%B8%AD/", true,
                      "拦截跳转: http://a.test/p%20q?k=%E4%B8%AD/<br />"},
        InterceptCase{"JumpNeverToBlank", false, true, "http://a.test/", "about:blank", true,
                      nullptr},
        InterceptCase{"JumpRuleLeavesFrames", false, true, "http://a.test/", "http://b.test/f",
                      false, nullptr},
        // Both checked: a frame is cancelled by the frame rule alone, one message.
        InterceptCase{"BothOnFrame", true, true, "http://a.test/", "http://b.test/f", false,
                      "拦截框架调用: http://b.test/f<br />"},
        InterceptCase{"BothOnTopLevel", true, true, "http://a.test/", "http://b.test/", true,
                      "拦截跳转: http://b.test/<br />"}),
    [](const testing::TestParamInfo<InterceptCase> &row) { return std::string(row.param.name); });

TEST(BeforeNavigate, ScriptSwitchKeepsTheOtherOptions)
{
    NavigationChecks c;
    c.noScript = true;
    unsigned options =
        planBeforeNavigate(c, DownloadAndIgnoreCache, kPage, true, {}).downloadOptions;
    EXPECT_EQ(options, unsigned(DownloadImages | DownloadVideos | DownloadBGSounds |
                                DontExecuteScripts | DownloadAndIgnoreCache));
    c.noScript = false;
    options = planBeforeNavigate(c, options, kPage, true, {}).downloadOptions;
    EXPECT_EQ(options, unsigned(DownloadImages | DownloadVideos | DownloadBGSounds |
                                DownloadAndIgnoreCache));
    // Also for "about:blank": the switch comes before anything looks at the address.
    c.noScript = true;
    options = planBeforeNavigate(c, 0, u8("about:blank"), true, {}).downloadOptions;
    EXPECT_TRUE(options & DontExecuteScripts);
}

TEST(BeforeNavigate, BlankChangesNeitherStatusNorGridNorCookies)
{
    NavigationChecks c;
    c.editCookie = true;
    c.cookieBox = u8("a=1");
    const BeforeNavigatePlan plan =
        planBeforeNavigate(c, 0, u8("about:blank"), true, QByteArray("x=1"));
    EXPECT_FALSE(plan.startsPage);
    EXPECT_FALSE(plan.capture);
    EXPECT_TRUE(plan.cookies.isEmpty());
    EXPECT_FALSE(plan.cancel);
}

TEST(BeforeNavigate, PostIsCapturedEvenWhenCancelled)
{
    NavigationChecks c = checks(true, true, u8("http://a.test/"));
    const QByteArray body("q=%E4%B8%AD&x=a%26b\xE4", 20);
    const BeforeNavigatePlan plan = planBeforeNavigate(c, 0, kPage, false, body);
    EXPECT_TRUE(plan.startsPage);
    EXPECT_TRUE(plan.capture);
    EXPECT_EQ(plan.captureUrl, kPage);
    EXPECT_EQ(plan.captureBody, u8("q=%E4%B8%AD&x=a%26b") + QChar(0xE4));
    EXPECT_TRUE(plan.cancel);

    EXPECT_FALSE(planBeforeNavigate(c, 0, kPage, true, QByteArray()).capture);
}

TEST(BeforeNavigate, CookiesOnlyWhenTheBoxIsChecked)
{
    NavigationChecks c;
    c.cookieBox = u8("a=1; b=2;");
    EXPECT_TRUE(planBeforeNavigate(c, 0, kPage, true, {}).cookies.isEmpty());
    c.editCookie = true;
    EXPECT_EQ(planBeforeNavigate(c, 0, kPage, true, {}).cookies,
              QStringList({u8("a=1"), u8("b=2")}));
}

struct CookieCase
{
    const char *box;
    QStringList cookies;
};

class CookieLines : public testing::TestWithParam<CookieCase>
{
};

TEST_P(CookieLines, EachTrimmedEntryIsOneCookie)
{
    EXPECT_EQ(customCookieLines(u8(GetParam().box)), GetParam().cookies) << GetParam().box;
}

INSTANTIATE_TEST_SUITE_P(Boxes, CookieLines,
                         testing::Values(CookieCase{"", {}}, CookieCase{"a=1", {"a=1"}},
                                         CookieCase{"a=1; b=2;", {"a=1", "b=2"}},
                                         CookieCase{"a=1;;b=2", {"a=1", "", "b=2"}},
                                         CookieCase{" ; ", {"", ""}}, CookieCase{";", {""}},
                                         CookieCase{"\ta = 1 \t; path=/x", {"a = 1", "path=/x"}},
                                         CookieCase{"a=1\r\nb=2\rc=3\n", {"a=1", "b=2", "c=3"}},
                                         CookieCase{"名=值; x=\xe4\xb8\xad", {"名=值", "x=中"}}));

TEST(BodyText, EveryByteIsOneCharacterOfTheSameCode)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QString text = postBodyText(all);
    ASSERT_EQ(text.size(), 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(text.at(i).unicode(), i);
}

TEST(DocumentComplete, OnlyTheTopLevelAtARealAddress)
{
    EXPECT_TRUE(completesPage(kPage, true));
    EXPECT_FALSE(completesPage(kPage, false));
    EXPECT_FALSE(completesPage(u8("about:blank"), true));
}

TEST(StatusPage, WrapsTheReportTextUnescaped)
{
    programReportText() = u8("正在加载页面...<br />拦截跳转: http://a.test/?a=<b><br />");
    EXPECT_EQ(statusPage(),
              u8("<html><meta http-equiv=content-type content=\"text/html; charset=UTF-8\">"
                 "正在加载页面...<br />拦截跳转: http://a.test/?a=<b><br /></html>"));
    programReportText().clear();
}
