// Address rules, the header block scan, the browser's header text and body, the client's POST
// body and the ANSI form encoding of the view button.
#include "common/CodePages.h"
#include "common/RequestComposition.h"
#include "common/TextRoutines.h"
#include "common/UnitFunctions.h"

#include <gtest/gtest.h>

#include <ostream>

// Lets googletest print a QString in failure messages as quoted text rather than as raw object
// bytes.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace quorvel;

namespace {

// Fixture for every test in this file: each test starts with code page 936 as the system ANSI code
// page, so every expected non-ASCII byte below is a code page 936 byte unless a test changes the
// page.
class RequestComposition : public ::testing::Test
{
protected:
    // Runs before each test, so the switch to 65001 in UrlEncodeAnsi does not carry over into
    // later tests.
    void SetUp() override { setSystemAnsiCodePage(936); }
};

// Each typed text is normalised, and the Referer is then derived from that normalised address; an
// expected empty Referer means none is derived.
TEST_F(RequestComposition, AddressNormalisationAndReferer)
{
    // typed is what the user entered, address is the expected normalised form, and referer is the
    // expected derived Referer.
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
        // Credentials never go into a Referer.
        {"http://user:pw@h.test/a/b", "http://user:pw@h.test/a/b", "http://h.test/"},
        {"https://a@b@h.test:81/x", "https://a@b@h.test:81/x", "https://h.test:81/"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(normaliseAddress(c.typed), c.address) << c.typed.toStdString();
        // The Referer is computed from normaliseAddress's result, so this one check covers both
        // steps chained, as a click uses them.
        EXPECT_EQ(refererForAddress(normaliseAddress(c.typed)), c.referer) << c.typed.toStdString();
    }
}

// The host part is the piece between "://" and the next "/", with the port removed only when the
// piece has exactly two non-empty ":"-separated parts; "h.test:8080" gives "h.test", while
// "[::1]:80" is kept whole.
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

// scanHeaderBlock fills the Cookie, Referer and User-Agent boxes from lines whose name matches
// exactly, ignoring case and the blanks around name and value.
TEST_F(RequestComposition, HeaderBlockScan)
{
    const HeaderBlockBoxes boxes = scanHeaderBlock({
        "Cookie: a=1; b=2 ", "referer: http://r.test/", "X-Forwarded-For: 10.0.0.1",
        "User-Agent: Nothing",
        "Set-Cookie: s=1",              // another field, however alike
        "X-Original-User-Agent: other", // the same
        " USER-AGENT :  late ",         // a later line of the name wins
    });
    // ASSERT rather than EXPECT, because the three checks below dereference these optionals.
    ASSERT_TRUE(boxes.cookie && boxes.referer && boxes.userAgent);
    EXPECT_EQ(*boxes.cookie, "a=1; b=2");
    EXPECT_EQ(*boxes.referer, "http://r.test/");
    EXPECT_EQ(*boxes.userAgent, "late");

    // A longer name that merely contains "Cookie", or a line with ";" and no ":", fills no box.
    const HeaderBlockBoxes lookAlikes = scanHeaderBlock({"Referer-Cookie: x", "Cookie;"});
    EXPECT_FALSE(lookAlikes.cookie || lookAlikes.referer || lookAlikes.userAgent);

    // "User-Agent:" with nothing after it sets the box to an empty string; the optional itself is
    // present, because EXPECT_EQ against QString() fails on an empty optional.
    const HeaderBlockBoxes empty = scanHeaderBlock({"User-Agent:"});
    EXPECT_EQ(empty.userAgent, QString());

    // An unrelated field and an empty line leave all three boxes unset.
    const HeaderBlockBoxes none = scanHeaderBlock({"X-A: 1", ""});
    EXPECT_FALSE(none.cookie || none.referer || none.userAgent);
}

// composeHeaderLines sends the client's general fields first, then the block's lines in their
// order, then the addressing fields; any client field the block names is dropped from its own
// group.
TEST_F(RequestComposition, HeaderLinesTakeThePlaceOfTheClientsFields)
{
    const QList<HttpHeaderField> general = {{"Content-Type", "application/x-www-form-urlencoded"},
                                            {"Content-Length", "7"},
                                            {"Cache-Control", "no-cache"}};
    const QList<HttpHeaderField> addressing = {{"Accept", "text/html, */*"},
                                               {"Accept-Encoding", "deflate, gzip, identity"},
                                               {"Referer", "http://r/"},
                                               {"User-Agent", "ua"}};
    // custom is the typed header block, dropped lists field names whose block lines are left out,
    // and lines is the exact expected list.
    struct Case
    {
        const char *name;
        QStringList custom;
        QStringList dropped;
        QStringList lines;
    };
    // Case 2 traced: the block names User-Agent, Accept, Content-Type, Cache-Control and
    // Accept-Encoding, so only Content-Length leads and only Referer trails. Case 3: "Referer:  "
    // with a blank value still counts as "Name:", while "X-Empty:" names no client field and is
    // sent as written.
    const Case cases[] = {
        {"no block: general, then addressing",
         {},
         {},
         {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 7",
          "Cache-Control: no-cache", "Accept: text/html, */*",
          "Accept-Encoding: deflate, gzip, identity", "Referer: http://r/", "User-Agent: ua"}},
        {"named fields go as written, in the block's order, once",
         {"user-agent: typed", "X-A: 1", "Accept: */*", "content-type: application/json",
          "cache-control: max-age=0", "Accept-Encoding: br"},
         {},
         {"Content-Length: 7", "user-agent: typed", "X-A: 1", "Accept: */*",
          "content-type: application/json", "cache-control: max-age=0", "Accept-Encoding: br",
          "Referer: http://r/"}},
        {"\"Name:\" leaves a client field out; \"Name;\" sends it empty; others stay",
         {"Accept:", "Referer:  ", "User-Agent;", "X-Empty:", "Cache-Control:"},
         {},
         {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 7", "User-Agent;",
          "X-Empty:", "Accept-Encoding: deflate, gzip, identity"}},
        {"Content-Length always the body's, in the line's place",
         {"X-A: 1", "Content-Length: 99", "Content-Length: 3"},
         {},
         {"Content-Type: application/x-www-form-urlencoded", "Cache-Control: no-cache", "X-A: 1",
          "Content-Length: 7", "Accept: text/html, */*", "Accept-Encoding: deflate, gzip, identity",
          "Referer: http://r/", "User-Agent: ua"}},
        {"a line the transport replaces is left out; Host is sent as written",
         {"Cookie: typed", "Host: other.test", "", "X-B: 2"},
         {"Cookie"},
         {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 7",
          "Cache-Control: no-cache", "Host: other.test", "X-B: 2", "Accept: text/html, */*",
          "Accept-Encoding: deflate, gzip, identity", "Referer: http://r/", "User-Agent: ua"}},
    };
    // The case name labels any failing comparison.
    for (const Case &c : cases)
        EXPECT_EQ(composeHeaderLines(general, c.custom, addressing, c.dropped), c.lines) << c.name;

    // What curl or libcurl would add of its own to these lines.
    EXPECT_EQ(transportSuppressions({"Accept: x", "X: 1"}, false, false),
              (QStringList{"Accept-Encoding:", "Expect:"}));
    // A field named in the lines in any letter case, even as "Name;", gets no suppression;
    // "Expect:" is in both results, and "Content-Type:" appears only when both flags are true.
    EXPECT_EQ(transportSuppressions({"accept-encoding: br", "User-Agent;"}, true, true),
              (QStringList{"Accept:", "Expect:", "Content-Type:"}));
}

// pastedRequestFields turns a parsed curl command into the window's fields: address, header block,
// the boxes and the body.
TEST_F(RequestComposition, PastedCommandsFillTheFields)
{
    // The encoding list passed here is what --compressed turns into the first header-block line;
    // commands without --compressed get no Accept-Encoding line.
    auto paste = [](const char *command) {
        const curl::ParseResult parsed = curl::parseCommand(command);
        EXPECT_TRUE(parsed.request) << command;
        return pastedRequestFields(*parsed.request, "deflate, gzip, br");
    };
    // The -b cookie becomes a "Cookie:" line placed after Accept-Encoding and before the -H lines,
    // which keep their order. The $'...' quoting turns \r\n into bytes, and --data-raw makes the
    // request a POST with the body kept byte for byte, leading blanks included.
    const PastedFieldsResult chromium =
        paste("curl 'http://site.test/login' -H 'accept: text/html' -b 'sid=42' "
              "-H 'user-agent: Mozilla/5.0' -H 'X-Original-User-Agent: o' "
              "--data-raw $'  {\\r\\n\"a\": \"b&c\"}\\n' --compressed");
    // ASSERT because fields is dereferenced on the next line.
    ASSERT_TRUE(chromium.fields);
    const PastedFields &f = *chromium.fields;
    EXPECT_EQ(f.address, "http://site.test/login");
    EXPECT_EQ(f.headerBlock, (QStringList{"Accept-Encoding: deflate, gzip, br", "Cookie: sid=42",
                                          "accept: text/html", "user-agent: Mozilla/5.0",
                                          "X-Original-User-Agent: o"}));
    // Only the exactly named user-agent line fills the box; X-Original-User-Agent stays only in
    // the block.
    EXPECT_EQ(f.userAgent, QStringLiteral("Mozilla/5.0"));
    EXPECT_EQ(f.cookie, "sid=42");
    EXPECT_EQ(f.referer, "");
    EXPECT_TRUE(f.post);
    EXPECT_EQ(f.body, QByteArray("  {\r\n\"a\": \"b&c\"}\n"));

    // curl's way of leaving out its own fields: kept for the fields the window writes itself,
    // dropped for the rest.
    const PastedFieldsResult suppressed =
        paste("curl h -H 'Accept:' -H 'User-Agent:' -H 'Expect:' -H 'X-None:' -H 'Cookie:' "
              "-b 'c=1' -H 'X-Empty;'");
    ASSERT_TRUE(suppressed.fields);
    EXPECT_EQ(suppressed.fields->headerBlock, (QStringList{"Accept:", "User-Agent:", "X-Empty;"}));
    EXPECT_EQ(suppressed.fields->userAgent, QString());
    EXPECT_EQ(suppressed.fields->cookie, "");
    EXPECT_FALSE(suppressed.fields->post);

    // Header bytes are read in the window's code page, which gives them back as they came:
    // GBK bytes as their characters, UTF-8 bytes as the GBK characters of those bytes.
    const PastedFieldsResult bytes = paste("curl h -H $'X-Gbk: \\xD6\\xD0' -H 'X-Utf8: 中文'");
    ASSERT_TRUE(bytes.fields);
    ASSERT_EQ(bytes.fields->headerBlock.size(), 2);
    EXPECT_EQ(bytes.fields->headerBlock[0], QStringLiteral("X-Gbk: 中"));
    // Encoding back to code page 936 gives the original six UTF-8 bytes, so no byte was lost or
    // changed on the way in.
    EXPECT_EQ(encodeCodePage(bytes.fields->headerBlock[1], 936),
              QByteArray("X-Utf8: \xE4\xB8\xAD\xE6\x96\x87"));

    // A Content-Length that is the body's is kept (Quorvel's own copies state it).
    EXPECT_TRUE(paste("curl h -H 'Content-Length: 3' --data-raw abc").fields);

    // command is the pasted text, error is the ParseError expected, and what is the header line
    // the refusal reports.
    struct Refusal
    {
        const char *command;
        curl::ParseError error;
        const char *what;
    };
    // "abc" is 3 bytes, so a stated length of 4 is refused; a length of 0 with no body is refused
    // as well, and so is suppressing Host.
    const Refusal refusals[] = {
        {"curl h -H 'Content-Length: 4' --data-raw abc", curl::ParseError::ContentLength,
         "Content-Length: 4"},
        {"curl h -H 'Content-Length: 0'", curl::ParseError::ContentLength, "Content-Length: 0"},
        {"curl h -H 'Host:'", curl::ParseError::HostSuppressed, "Host:"},
        // A lead byte without its trail byte: no character of the window's code page (GBK).
        {"curl h -b $'n=\\x81'", curl::ParseError::HeaderBytes, "Cookie: n=\x81"},
    };
    // A refused paste yields no fields and reports both the error kind and the offending line.
    for (const Refusal &r : refusals) {
        const PastedFieldsResult result = paste(r.command);
        EXPECT_FALSE(result.fields) << r.command;
        EXPECT_EQ(result.error, r.error) << r.command;
        EXPECT_EQ(result.what, r.what) << r.command;
    }
}

// A raw body travels through planSourceRequest and sourceCurlCommand, and parsing the command
// again must return the same bytes and header lines.
TEST_F(RequestComposition, RawBodyGoesIntoTheCopyAsItIs)
{
    RequestForm input;
    input.address = "http://h.test/p";
    input.post = true;
    input.encoding = QString::fromLatin1(kPostEncodingRaw);
    // The explicit length of 9 is needed because the literal ends in a NUL that a plain char
    // pointer would cut off.
    input.rawBody = QByteArray("@x\r\n y&z\0", 9);
    input.useHeaderBlock = true;
    input.headerBlock = "Accept:\r\nContent-Type: application/json\r\n";
    // The raw encoding makes the plan carry rawBody; ASSERT, since later checks depend on it.
    const SourceRequestPlan plan = planSourceRequest(input);
    ASSERT_TRUE(plan.rawBody);
    ClientRequestSettings settings;
    settings.accept = "text/html, */*";
    // The leading "@" must come back as body text after the round trip, not be read as a file
    // name.
    const curl::ParseResult back = curl::parseCommand(sourceCurlCommand(plan, settings));
    ASSERT_TRUE(back.request);
    EXPECT_EQ(back.request->body, std::string("@x\r\n y&z\0", 9));
    // Content-Length is the body's 9 bytes. The block's "Accept:" leaves out the client's Accept,
    // so settings.accept is not sent, and the last three lines are the suppressions of curl's own
    // fields.
    EXPECT_EQ(back.request->headers,
              (std::vector<std::string>{"Content-Length: 9", "Content-Type: application/json",
                                        "Accept-Encoding: deflate, gzip, identity",
                                        "Accept:", "Expect:", "User-Agent:"}));
}

// What a click makes of the fields is what both modes and the copied command send.
TEST_F(RequestComposition, ResolveClickNormalisesThenLetsTheHeaderBlockFillTheBoxes)
{
    // The address lacks a scheme, so normalising it changes it; the block names Cookie and
    // User-Agent in odd cases and padding, plus one look-alike name.
    RequestForm typed;
    typed.address = "h.test/a/b";
    typed.referer = "http://typed/";
    typed.userAgent = "Typed";
    typed.cookie = "box=1";
    typed.headerBlock = "cookie: block=2\r\nUSER-AGENT:  Block \r\nX-Referer: no\r\n";

    // The copy keeps the typed form's useHeaderBlock setting, whereas used below turns the block
    // on.
    RequestForm unused = typed;
    const RequestForm noBlock = resolveClick(unused);
    EXPECT_EQ(noBlock.address, "http://h.test/a/b");
    EXPECT_EQ(noBlock.referer, "http://h.test/") << "a normalised address derives its Referer";
    EXPECT_EQ(noBlock.cookie, "box=1");
    EXPECT_FALSE(noBlock.ownCookies);

    RequestForm used = typed;
    used.useHeaderBlock = true;
    const RequestForm withBlock = resolveClick(used);
    EXPECT_EQ(withBlock.cookie, "block=2");
    EXPECT_TRUE(withBlock.ownCookies) << "a block's cookie is the user's own";
    EXPECT_EQ(withBlock.userAgent, "Block");
    EXPECT_EQ(withBlock.referer, "http://h.test/") << "X-Referer names no box";

    // An address that is already normalised is left unchanged, so the typed Referer is kept.
    RequestForm kept = typed;
    kept.address = "http://h.test/a/b";
    EXPECT_EQ(resolveClick(kept).referer, "http://typed/")
        << "an address left as typed keeps the typed Referer";
}

// planNavigation builds the browser's header text and body from a resolved form.
TEST_F(RequestComposition, PlanNavigationTakesTheResolvedForm)
{
    RequestForm form;
    form.address = "http://h.test/";
    form.referer = "http://r/";
    form.userAgent = "UA";
    form.post = true;
    form.postText = "a=1\r\nb=2";
    NavigationPlan plan = planNavigation(form);
    // The order is Referer, User-Agent, then the form Content-Type added for a POST; the CRLF in
    // postText becomes "&" in postData.
    EXPECT_EQ(plan.headers, "Referer: http://r/\r\nUser-Agent: UA\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(plan.postData, QByteArray("a=1&b=2"));
    // A fixed agent removes the User-Agent line, and turning POST off removes both the
    // Content-Type line and the body.
    form.userAgentFixed = true;
    form.post = false;
    plan = planNavigation(form);
    EXPECT_EQ(plan.headers, "Referer: http://r/\r\n") << "a fixed agent is the process's own";
    EXPECT_TRUE(plan.postData.isEmpty());
}

// pastedForm replaces every field the command states; a field it does not state is cleared, or for
// User-Agent falls back to the given default.
TEST_F(RequestComposition, PastedFormReplacesWhatTheCommandStates)
{
    RequestForm current;
    current.address = "http://old/";
    current.userAgent = "Old";
    current.cookie = "old=1";
    current.encoding = "Default";
    PastedFields fields;
    fields.address = "http://new/";
    fields.headerBlock = {"Accept: */*", "X-A: 1"};
    fields.post = true;
    // The length of 3 keeps the embedded NUL, which the rawBody check below needs.
    fields.body = QByteArray("x\0y", 3);

    const RequestForm pasted = pastedForm(fields, current, "Default/1.0");
    EXPECT_EQ(pasted.address, "http://new/");
    EXPECT_EQ(pasted.referer, "") << "none stated, none sent";
    EXPECT_EQ(pasted.userAgent, "Default/1.0");
    EXPECT_EQ(pasted.cookie, "");
    EXPECT_TRUE(pasted.ownCookies);
    EXPECT_TRUE(pasted.useHeaderBlock);
    // The block lines are joined with CRLF and get no final break.
    EXPECT_EQ(pasted.headerBlock, "Accept: */*\r\nX-A: 1");
    EXPECT_EQ(pasted.encoding, QString::fromLatin1(kPostEncodingRaw));
    EXPECT_EQ(pasted.rawBody, QByteArray("x\0y", 3));

    // With the agent fixed, the current "Old" wins over both the stated agent and the default.
    current.userAgentFixed = true;
    fields.userAgent = QString("Stated");
    EXPECT_EQ(pastedForm(fields, current, "Default/1.0").userAgent, "Old")
        << "a fixed agent cannot change";
}

// CRLF, lone LF and lone CR each count as one break; a final break adds no empty line, and an
// empty text gives no lines.
TEST_F(RequestComposition, splitTextLines)
{
    EXPECT_EQ(splitTextLines(u"a=1\r\nb=2\r\n"), (QStringList{"a=1", "b=2"}));
    EXPECT_EQ(splitTextLines(u"a\nb\rc"), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(splitTextLines(u"a\r\n\r\nb"), (QStringList{"a", "", "b"}));
    EXPECT_TRUE(splitTextLines(u"").isEmpty());
}

// NavigationHeaderInput is given by position: block used, block text, Referer, agent enabled,
// agent, POST.
TEST_F(RequestComposition, NavigationHeaders)
{
    struct Case
    {
        const char *name;
        NavigationHeaderInput in;
        QString expected;
    };
    // The block's lines come first, and Referer, User-Agent and the form Content-Type are appended
    // only when the block lacks that exact name in that exact case. "referer:" therefore does not
    // count, and a block without a final CRLF has the appended line joined onto its last line.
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

// Each line is followed by "&", so the trailing CRLF here gives a trailing "&". Characters are
// sent as code page 936 bytes with no percent-encoding, and the blank stays a blank.
TEST_F(RequestComposition, browserPostData)
{
    EXPECT_EQ(browserPostData("a=1\r\nb=2\r\n"), QByteArray("a=1&b=2&"));
    EXPECT_EQ(browserPostData(QStringLiteral("s=提交 x")), QByteArray("s=\xCC\xE1\xBD\xBB x"));
    EXPECT_TRUE(browserPostData("").isEmpty());
}

// Only ASCII letters and digits are kept, a blank becomes "+", and every other byte of the ANSI
// encoding becomes an upper-case %XX, including "-", "_", ".", "*" and "~".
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
    // Under code page 65001 the same two characters give their six UTF-8 bytes; the fixture
    // restores 936 for the next test.
    setSystemAnsiCodePage(65001);
    EXPECT_EQ(UrlEncodeAnsi(QStringLiteral("提交")), "%E6%8F%90%E4%BA%A4");
}

// EncodePostParams rewrites the list in place, encoding with UrlEncodeAnsi only what follows the
// first "="; the later "=" and "&" are escaped, and a line without "=" is left alone.
TEST_F(RequestComposition, EncodePostParams)
{
    QStringList lines{"Submit=提交", "q=a b=c&d", "noequals value", "=v", "n="};
    EncodePostParams(&lines);
    EXPECT_EQ(lines,
              (QStringList{"Submit=%CC%E1%BD%BB", "q=a+b%3Dc%26d", "noequals value", "=v", "n="}));
}

// clientPostBody joins the lines with "&" and trims the whole text, so an empty final line adds no
// "&". With force off, text is sent as ANSI bytes; with force on, only the part after each line's
// first "=" is percent-encoded.
TEST_F(RequestComposition, clientPostBody)
{
    struct Case
    {
        const char *name;
        QStringList lines;
        bool force;
        QByteArray body;
    };
    // The forced cases show a blank becoming %20 rather than "+", characters above U+20AC becoming
    // UTF-8 escapes, and "é" staying as ANSI bytes. A "%" is always escaped, so "%CC" becomes
    // "%25CC"; in "a=b=c&d", "=" and "&" after the first "=" stay as they are.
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
