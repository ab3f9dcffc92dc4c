// Address rules, the header block scan, the browser's header text and body, the client's POST
// body and the ANSI form encoding of the view button.
#include "common/CodePages.h"
#include "common/RequestComposition.h"
#include "common/TextRoutines.h"
#include "common/UnitFunctions.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace quorvel;

namespace {

class RequestComposition : public ::testing::Test
{
protected:
    void SetUp() override { setSystemAnsiCodePage(936); }
};

TEST_F(RequestComposition, AddressNormalisationAndReferer)
{
    struct Case
    {
        QString typed;
        QString address;
        QString referer;
    };
    const Case cases[] = {
        {"example.test/a/b.html", "http://example.test/a/b.html", "http://example.test/"},
        {"example.test", "http://example.test", ""},
        {"example.test/", "http://example.test/", ""},
        {"http://h/", "http://h/", ""},
        {"http://h/x/", "http://h/x/", "http://h/"},
        {"https://h:8443/p?q=1/2", "https://h:8443/p?q=1/2", "https://h:8443/"},
        {"h:8080/path", "h:8080/path", ""},         // ":" blocks the prefix
        {"myhttphost/page", "myhttphost/page", ""}, // "http" inside the host: no prefix
        {"myhttphost/a/b/c", "myhttphost/a/b/c", "myhttphost/a/b/"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normaliseAddress(c.typed), c.address) << c.typed.toStdString();
        EXPECT_EQ(refererForAddress(normaliseAddress(c.typed)), c.referer) << c.typed.toStdString();
    }
}

TEST_F(RequestComposition, HostPart)
{
    struct Case
    {
        QString address;
        QString host;
    };
    const Case cases[] = {
        {"http://h.test/a", "h.test"},
        {"http://h.test:8080/a", "h.test"},
        {"http://h.test", "h.test"},
        {"http://h.test:", "h.test:"},    // one piece after dropping the empty port
        {"http://[::1]:80/", "[::1]:80"}, // more than two pieces: the whole piece
        {"http://u:p@h:1:2/", "u:p@h:1:2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hostPartOf(c.address), c.host) << c.address.toStdString();
    for (const QString bad : {"h:8080/path", "h.test", "", "http:/"}) {
        try {
            hostPartOf(bad);
            ADD_FAILURE() << "no error for " << bad.toStdString();
        } catch (const AddressError &e) {
            EXPECT_NE(std::string(e.what()).find("has no host part"), std::string::npos);
        }
    }
}

TEST_F(RequestComposition, HeaderBlockScan)
{
    const HeaderBlockBoxes boxes = scanHeaderBlock({
        "Cookie: a=1; b=2 ", "referer: http://r.test/", "X-Forwarded-For: 10.0.0.1",
        "User-Agent: Nothing",
        "Set-Cookie: s=1",    // any line naming "cookie:" feeds the box, from char 8
        "X-User-Agent: late", // found anywhere, value from the fixed position
    });
    ASSERT_TRUE(boxes.cookie && boxes.referer && boxes.userAgent);
    EXPECT_EQ(*boxes.cookie, "kie: s=1");
    EXPECT_EQ(*boxes.referer, "http://r.test/");
    EXPECT_EQ(*boxes.userAgent, "t: late");

    const HeaderBlockBoxes firstWins = scanHeaderBlock({"Referer-Cookie: x"});
    EXPECT_TRUE(firstWins.cookie.has_value());
    EXPECT_FALSE(firstWins.referer.has_value());

    const HeaderBlockBoxes none = scanHeaderBlock({"X-A: 1", ""});
    EXPECT_FALSE(none.cookie || none.referer || none.userAgent);
}

TEST_F(RequestComposition, splitTextLines)
{
    EXPECT_EQ(splitTextLines(u"a=1\r\nb=2\r\n"), (QStringList{"a=1", "b=2"}));
    EXPECT_EQ(splitTextLines(u"a\nb\rc"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(splitTextLines(u"a\r\n\r\nb"), (QStringList{"a", "", "b"}));
    EXPECT_TRUE(splitTextLines(u"").isEmpty());
}

TEST_F(RequestComposition, NavigationHeaders)
{
    struct Case
    {
        const char *name;
        NavigationHeaderInput in;
        QString expected;
    };
    const Case cases[] = {
        {"referer and UA",
         {false, "", "http://r/", true, "UA", false},
         "Referer: http://r/\r\nUser-Agent: UA\r\n"},
        {"empty referer, disabled UA", {false, "", "", false, "UA", false}, ""},
        {"block unused when unchecked",
         {false, "X-A: 1\r\n", "", true, "UA", false},
         "User-Agent: UA\r\n"},
        {"block names both",
         {true, "Referer: a\r\nUser-Agent: b\r\n", "r", true, "u", false},
         "Referer: a\r\nUser-Agent: b\r\n"},
        {"lower-case referer is not found, so a second one follows",
         {true, "referer: a\r\n", "r", true, "u", false},
         "referer: a\r\nReferer: r\r\nUser-Agent: u\r\n"},
        {"no final break: the appended line continues the last",
         {true, "X-A: 1", "r", false, "u", false},
         "X-A: 1Referer: r\r\n"},
        {"post adds the form type",
         {false, "", "", false, "", true},
         "Content-Type: application/x-www-form-urlencoded\r\n"},
        {"post with the type in the block",
         {true, "Content-Type: application/x-www-form-urlencoded\r\n", "", false, "", true},
         "Content-Type: application/x-www-form-urlencoded\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildNavHeaders(c.in), c.expected) << c.name;
}

TEST_F(RequestComposition, browserPostData)
{
    EXPECT_EQ(browserPostData("a=1\r\nb=2\r\n"), QByteArray("a=1&b=2&"));
    EXPECT_EQ(browserPostData(QStringLiteral("s=提交 x")), QByteArray("s=\xCC\xE1\xBD\xBB x"));
    EXPECT_TRUE(browserPostData("").isEmpty());
}

TEST_F(RequestComposition, UrlEncodeAnsi)
{
    struct Case
    {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QStringLiteral("提交"), "%CC%E1%BD%BB"},
        {"a b~", "a+b%7E"},
        {"Az09-_.*", "Az09%2D%5F%2E%2A"},
        {"&=", "%26%3D"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlEncodeAnsi(c.in), c.out) << c.in.toStdString();
    setSystemAnsiCodePage(65001);
    EXPECT_EQ(UrlEncodeAnsi(QStringLiteral("提交")), "%E6%8F%90%E4%BA%A4");
}

TEST_F(RequestComposition, EncodePostParams)
{
    QStringList lines{"Submit=提交", "q=a b=c&d", "noequals value", "=v", "n="};
    EncodePostParams(&lines);
    EXPECT_EQ(lines,
              (QStringList{"Submit=%CC%E1%BD%BB", "q=a+b%3Dc%26d", "noequals value", "=v", "n="}));
}

TEST_F(RequestComposition, clientPostBody)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        bool force;
        QByteArray body;
    };
    const Case cases[] = {
        {"plain lines joined", {"a=1", "b=2"}, false, "a=1&b=2"},
        {"whole text trimmed", {"  a=1", "b=2  ", ""}, false, "a=1&b=2"},
        {"empty", {}, false, ""},
        {"unencoded Chinese goes out as ANSI bytes", {"s=提交"}, false, "s=\xCC\xE1\xBD\xBB"},
        {"forced: UTF-8 above U+20AC", {"s=提交"}, true, "s=%E6%8F%90%E4%BA%A4"},
        {"forced: unsafe set and blanks", {"q=a b*#%<>[]"}, true, "q=a%20b%2A%23%25%3C%3E%5B%5D"},
        {"forced: names and lines without = stay",
         {"n a=x y", "plain text"},
         true,
         "n a=x%20y&plain text"},
        {"forced: only after the first =", {"a=b=c&d"}, true, "a=b=c&d"},
        {"forced: é (below U+20AC) kept, sent in ANSI", {"e=é"}, true, "e=\xA8\xA6"},
        {"forced: percent of an ANSI encoding is encoded again", {"s=%CC"}, true, "s=%25CC"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clientPostBody(c.lines, c.force), c.body) << c.name;
}

} // namespace
