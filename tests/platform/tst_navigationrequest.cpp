// Checking and translating Navigate2 arguments, and document cookie texts: logic without a page.
#include "platform/BrowserControl.h"
#include "platform/InjectedScripts.h"
#include "platform/NavigationRequest.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Every case varies only the header text; the address is a fixed absolute web address, and the
// target and body are empty, so nothing else can make parse throw or change the header lines.
NavigationRequest parseHeaders(const char *headers)
{
    return NavigationRequest::parse(QStringLiteral("http://a.test/p"), QString(), QByteArray(),
                                    QString::fromUtf8(headers));
}

// Flattens header lines to "name: value|" per line, so the result shows order, merging and the
// exact value. For example, lines A=1 and B=2 give "A: 1|B: 2|". An empty list gives empty bytes.
QByteArray joined(const QList<HeaderLine> &headers)
{
    QByteArray out;
    for (const HeaderLine &h : headers)
        out += h.name + ": " + h.value + "|";
    return out;
}

} // namespace

TEST(NavigationRequest, headerBlockBecomesHeaderLines)
{
    struct Case
    {
        const char *headers;
        const char *expected;
    };
    // The cases pin down several rules. Blank lines and outer whitespace around values are
    // dropped, a bare LF ends a line, and a missing space after the colon is supplied. A repeated
    // name merges case-insensitively under its first spelling, joined by ", ", while Cookie lines
    // join with "; ". UTF-8 values survive as bytes, and an empty value is kept.
    const Case cases[] = {
        {"", ""},
        {"A: 1\r\nB:2\r\n", "A: 1|B: 2|"},
        {"Host: a.test:8080\r\n\r\n\r\nX-Empty:\r\n", "Host: a.test:8080|X-Empty: |"},
        {"A: 1\nB: 2", "A: 1|B: 2|"},
        {"X-A: one\r\nx-a: two\r\n", "X-A: one, two|"},
        {"Cookie: a=1\r\nCookie: b=2\r\n", "Cookie: a=1; b=2|"},
        {"User-Agent:   Quorvel 中文  \r\n", "User-Agent: Quorvel \xe4\xb8\xad\xe6\x96\x87|"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(joined(parseHeaders(c.headers).headers()), QByteArray(c.expected)) << c.headers;
}

TEST(NavigationRequest, refererNeedsTheLauncher)
{
    // The Referer sits between two other lines, so the check below shows that only the Referer is
    // removed and that the order of the others holds.
    const NavigationRequest r =
        parseHeaders("X-A: 1\r\nReferer: https://r.test/from?q=1\r\nX-B: 2\r\n");
    EXPECT_TRUE(r.needsLauncher());
    EXPECT_EQ(r.referer(), QUrl(QStringLiteral("https://r.test/from?q=1")));
    EXPECT_EQ(joined(r.headersWithoutReferer()), QByteArray("X-A: 1|X-B: 2|"));
    // An empty Referer, or a name that only contains "Referer", does not call for the launcher.
    EXPECT_FALSE(parseHeaders("Referer: \r\n").needsLauncher());
    EXPECT_FALSE(parseHeaders("X-Referer: http://r.test/\r\n").needsLauncher());
}

TEST(NavigationRequest, linesThatCannotGoOutAreLeftOut)
{
    // A line without a name, and a Referer that is no web address, go nowhere; the lines
    // around them still go out, and no launcher is needed.
    struct Case
    {
        const char *line;
    };
    // The cases cover an empty name, a line with no colon, a name with a space, and Referers whose
    // scheme is file or ftp or that are not an address at all.
    const Case cases[] = {{": value"},
                          {"No Colon"},
                          {"A B: c"},
                          {"Referer: file:///"},
                          {"Referer: ftp://r.test/"},
                          {"Referer: just text"}};
    for (const Case &c : cases) {
        const NavigationRequest r =
            parseHeaders((std::string("X-A: 1\r\n") + c.line + "\r\nX-B: 2\r\n").c_str());
        EXPECT_EQ(joined(r.headers()), QByteArray("X-A: 1|X-B: 2|")) << c.line;
        EXPECT_FALSE(r.needsLauncher()) << c.line;
    }
}

TEST(NavigationRequest, eventAddressIsTheAddressOnTheWire)
{
    struct Case
    {
        const char *given;
        const char *event;
    };
    // Spaces and non-ASCII bytes in path, query and fragment become uppercase %XX escapes, and
    // escapes already present are kept. Outer whitespace is trimmed, and a bare host gets no slash
    // added. about:blank passes through unchanged.
    const Case cases[] = {
        {"http://a.test/p q?k=\xe4\xb8\xad#f r", "http://a.test/p%20q?k=%E4%B8%AD#f%20r"},
        {"  http://a.test/p%20q?k=%E4%B8%AD  ", "http://a.test/p%20q?k=%E4%B8%AD"},
        {"http://a.test", "http://a.test"},
        {"about:blank", "about:blank"},
        {"/tmp/a b.html", "/tmp/a b.html"}, // a path names its file as given
    };
    for (const Case &c : cases)
        EXPECT_EQ(NavigationRequest::parse(QString::fromUtf8(c.given), {}, {}, {}).eventAddress(),
                  QString::fromUtf8(c.event))
            << c.given;
}

TEST(NavigationRequest, badArgumentsRaise)
{
    // Each of these lacks a scheme and is not an absolute path, so it counts as relative and
    // raises BrowserError.
    for (const char *relative : {"relative/page.html", "www.example.com", "?q=1"})
        EXPECT_THROW(NavigationRequest::parse(QString::fromLatin1(relative), {}, {}, {}),
                     BrowserError)
            << relative;
    // An absolute path is a local file.
    EXPECT_EQ(NavigationRequest::parse(QStringLiteral("/tmp/a b.html"), {}, {}, {}).url(),
              QUrl::fromLocalFile(QStringLiteral("/tmp/a b.html")));
    // An empty address is refused rather than treated as blank.
    EXPECT_THROW(NavigationRequest::parse(QString(), {}, {}, {}), BrowserError);
    // A named frame target raises; only the empty target and the three reserved names below are
    // accepted.
    EXPECT_THROW(NavigationRequest::parse(QStringLiteral("http://a.test/"),
                                          QStringLiteral("frame1"), {}, {}),
                 BrowserError);
    for (const char *target : {"", "_self", "_top", "_parent"})
        EXPECT_NO_THROW(NavigationRequest::parse(QStringLiteral("http://a.test/"),
                                                 QString::fromLatin1(target), {}, {}));
}

TEST(NavigationRequest, postWithoutRefererSendsTheBytesThemselves)
{
    // The body holds a lowercase escape, a space and an empty part between "&&". The launcher path
    // would rewrite all three (see the next test), so an unchanged sentBody shows the bytes went
    // out as given.
    const QByteArray body("a=%7e b&&x", 10);
    const NavigationRequest r = NavigationRequest::parse(QStringLiteral("http://a.test/"), {}, body,
                                                         QStringLiteral("X: 1\r\n"));
    EXPECT_TRUE(r.isPost());
    EXPECT_FALSE(r.needsLauncher());
    EXPECT_EQ(r.sentBody(), body);
}

TEST(NavigationRequest, launcherFormSendsTheFieldsInTheSerialisersSpelling)
{
    struct Case
    {
        QByteArray body;
        QByteArray sent;
    };
    // The cases show the rewrite rules. Lowercase escapes become uppercase, and a space becomes
    // "+". Empty and nameless parts are dropped, and a lone name gets "=". The characters /, : and
    // @ are escaped. A lone LF or CR becomes %0D%0A.
    const Case cases[] = {
        // Already in the serialiser's spelling: unchanged, every byte value included.
        {"a=1&b=%D6%D0%CE%C4&c=x+y%26z%3D", "a=1&b=%D6%D0%CE%C4&c=x+y%26z%3D"},
        {"all=%00%01%7F%80%81%8D%8F%90%9D%9F%A0%FF*-._",
         "all=%00%01%7F%80%81%8D%8F%90%9D%9F%A0%FF*-._"},
        {"crlf=a%0D%0Ab", "crlf=a%0D%0Ab"},
        // Other spellings: re-encoded, empty parts dropped, a part without "=" gets one.
        {"a=%7e%20b", "a=%7E+b"},
        {"a=1&", "a=1"},
        {"&&a=1&&b=2", "a=1&b=2"},
        {"lone&x=1", "lone=&x=1"},
        {"path=/x:y@z", "path=%2Fx%3Ay%40z"},
        {"lf=a%0Ab&cr=a%0Db", "lf=a%0D%0Ab&cr=a%0D%0Ab"},
        {"=nameless&a=1", "a=1"},
    };
    for (const Case &c : cases) {
        const NavigationRequest r =
            NavigationRequest::parse(QStringLiteral("http://a.test/"), {}, c.body,
                                     QStringLiteral("Referer: http://r.test/\r\n"));
        EXPECT_EQ(r.sentBody(), c.sent) << c.body.constData();
    }
}

TEST(NavigationRequest, launcherHtmlCarriesTheTargetAndTheFields)
{
    const NavigationRequest get =
        NavigationRequest::parse(QStringLiteral("http://a.test/x?a=1&copy;=\"2\""), {}, {},
                                 QStringLiteral("Referer: http://r.test/\r\n"));
    const QString html = get.launcherHtml();
    EXPECT_TRUE(html.contains(QLatin1String("<meta name=referrer content=unsafe-url>")));
    // Inside the launcher HTML, & in the target becomes &amp; and a double quote becomes %22.
    // Without this, "&copy;" would read as an entity and the quotes would end the attribute early.
    EXPECT_TRUE(html.contains(QLatin1String("url=http://a.test/x?a=1&amp;copy;=%222%22\"")))
        << html.toStdString();

    const NavigationRequest post =
        NavigationRequest::parse(QStringLiteral("http://a.test/</script>"), {}, "k=</script>",
                                 QStringLiteral("Referer: http://r.test/\r\n"));
    const QString postHtml = post.launcherHtml();
    // Both the address and the body contain "</script>", yet it appears only once in the page. So
    // neither is written in that literal form, which would otherwise end the launcher's script
    // early.
    EXPECT_EQ(postHtml.count(QLatin1String("</script>")), 1) << postHtml.toStdString();
    EXPECT_TRUE(postHtml.contains(QLatin1String("quorvelLaunchPost(")));
}

TEST(DocumentCookie, textIsTakenAsDocumentCookieTakesIt)
{
    struct Case
    {
        const char *text;
        bool written;
        const char *name;
        const char *value;
        const char *path;
    };
    // Outer whitespace is trimmed, and "path" is taken from the attributes. Only the first "="
    // splits name from value, and text with no "=" becomes a nameless value. Text marked HttpOnly,
    // or that is empty or blank, yields no cookie.
    const Case cases[] = {
        {"a=b", true, "a", "b", ""},
        {"  a=b  ", true, "a", "b", ""},
        {"a=b; path=/dir; max-age=60", true, "a", "b", "/dir"},
        {"a=b=c", true, "a", "b=c", ""},
        {"justvalue", true, "", "justvalue", ""},
        {"a=", true, "a", "", ""},
        {"a=b; HttpOnly", false, "", "", ""},
        {"", false, "", "", ""},
        {"   ", false, "", "", ""},
    };
    for (const Case &c : cases) {
        const std::optional<QNetworkCookie> cookie =
            cookieFromDocumentText(QString::fromUtf8(c.text));
        // ASSERT stops this case, so an absent cookie is never dereferenced below.
        ASSERT_EQ(cookie.has_value(), c.written) << c.text;
        if (!cookie)
            continue;
        EXPECT_EQ(cookie->name(), QByteArray(c.name)) << c.text;
        EXPECT_EQ(cookie->value(), QByteArray(c.value)) << c.text;
        EXPECT_EQ(cookie->path(), QString::fromUtf8(c.path)) << c.text;
    }
}

TEST(InjectedScripts, everyPageScriptIsBuiltIn)
{
    for (const char *name : {"snapshot.js", "document-events.js", "post-launcher.js",
                             "reportcompat.js", "codemode-writeback.js"}) {
        SCOPED_TRACE(name);
        const QString script = injectedScript(QString::fromLatin1(name));
        // More than 20 characters shows a real script body came back rather than empty text.
        EXPECT_GT(script.size(), 20);
        // Read once, then the same text every time.
        EXPECT_EQ(injectedScript(QString::fromLatin1(name)), script);
    }
}

TEST(InjectedScripts, aMissingScriptIsAnErrorNamingIt)
{
    try {
        injectedScript(QStringLiteral("no-such-script.js"));
        // This is reached only if no exception was thrown.
        FAIL() << "a missing script must not read as an empty one";
    } catch (const BrowserError &error) {
        // The message must name the requested script, so a missing file can be told apart from
        // other failures.
        EXPECT_NE(std::string(error.what()).find("no-such-script.js"), std::string::npos)
            << error.what();
    }
}
