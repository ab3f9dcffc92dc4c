// Curl commands both ways: what browsers' "copy as cURL" writes is read into the request it
// describes, what cannot be taken is named, and a built command reads back as it was built.
#include "common/CurlCommand.h"

#include <gtest/gtest.h>

using namespace quorvel::curl;

namespace {

// Expected outcome of one pasted command. An empty method means no -X was given. The optional
// fields are set only by their own options (-A, -e, -b, a data option), never by a -H line of the
// same name.
struct PasteCase
{
    const char *label;
    const char *command;
    const char *url;
    const char *method;
    std::vector<std::string> headers;
    std::optional<std::string> userAgent;
    std::optional<std::string> referer;
    std::optional<std::string> cookie;
    std::optional<std::string> body;
    bool compressed;
};

TEST(CurlCommand, BrowserCopiesPaste)
{
    // -b fills cookie and leaves headers alone. Data options do not set the method, which records
    // only -X. In $'' quoting, \' gives a quote and \n a line break. Several -d values join with
    // "&". --data-urlencode with a leading "=" encodes only what follows it, so "=x&y" gives
    // "x%26y". CR LF line endings and --url are accepted.
    const PasteCase cases[] = {
        {"chromium bash, GET with -b",
         "curl 'http://site.test/a?x=1' \\\n  -H 'accept: text/html' \\\n"
         "  -H 'accept-language: zh-CN,zh;q=0.9' \\\n  -b 'sid=42; theme=dark' \\\n"
         "  -H 'user-agent: Mozilla/5.0 (X11; Linux x86_64)' \\\n  --compressed",
         "http://site.test/a?x=1",
         "",
         {"accept: text/html", "accept-language: zh-CN,zh;q=0.9",
          "user-agent: Mozilla/5.0 (X11; Linux x86_64)"},
         std::nullopt,
         std::nullopt,
         "sid=42; theme=dark",
         std::nullopt,
         true},
        {"chromium bash, POST with --data-raw and $'' quoting",
         "curl 'http://site.test/login' \\\n  -H 'content-type: application/x-www-form-urlencoded' "
         "\\\n  --data-raw $'name=\\'a\\'&note=l1\\nl2' \\\n  --compressed",
         "http://site.test/login",
         "",
         {"content-type: application/x-www-form-urlencoded"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::string("name='a'&note=l1\nl2"),
         true},
        {"firefox, one line with -X POST",
         "curl 'http://site.test/f' -X POST -H 'User-Agent: Mozilla/5.0 Firefox/115.0' -H "
         "'Referer: http://site.test/' -H 'Cookie: a=1' --data-raw 'q=%E4%B8%AD&b=2'",
         "http://site.test/f",
         "POST",
         {"User-Agent: Mozilla/5.0 Firefox/115.0", "Referer: http://site.test/", "Cookie: a=1"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::string("q=%E4%B8%AD&b=2"),
         false},
        {"safari, quoted method and multi-line",
         "curl 'http://site.test/s' \\\n-X 'GET' \\\n-H 'Accept: */*' \\\n-H 'User-Agent: Safari'",
         "http://site.test/s",
         "GET",
         {"Accept: */*", "User-Agent: Safari"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {"hand-written: short options, attached values, double quotes",
         "curl -A \"Agent \\\"X\\\"\" -e http://ref.test/ -XPOST -sS -d a=1 -d 'b=2\n' "
         "--data-urlencode 'c=中 文' --data-urlencode '=x&y' http://site.test/p",
         "http://site.test/p",
         "POST",
         {},
         std::string("Agent \"X\""),
         std::string("http://ref.test/"),
         std::nullopt,
         // -d keeps a line break (only data read from a file loses them); --data-urlencode
         // writes a blank as "+".
         std::string("a=1&b=2\n&c=%E4%B8%AD+%E6%96%87&x%26y"),
         false},
        {"CR LF continuations and --url",
         "curl --url http://site.test/ \\\r\n -H 'X-A: 1'\r\n",
         "http://site.test/",
         "",
         {"X-A: 1"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
    };
    // Tags each failure with the row's label, since one test runs every row.
    for (const PasteCase &c : cases) {
        SCOPED_TRACE(c.label);
        const ParseResult r = parseCommand(c.command);
        // Stops the row before the request is dereferenced, printing the error kind and the word
        // it names.
        ASSERT_TRUE(r.request) << "error " << int(r.error) << " " << r.what;
        EXPECT_EQ(r.request->url, c.url);
        EXPECT_EQ(r.request->method, c.method);
        EXPECT_EQ(r.request->headers, c.headers);
        EXPECT_EQ(r.request->userAgent, c.userAgent);
        EXPECT_EQ(r.request->referer, c.referer);
        EXPECT_EQ(r.request->cookie, c.cookie);
        EXPECT_EQ(r.request->body, c.body);
        EXPECT_EQ(r.request->compressed, c.compressed);
    }
}

// A refused command gives no request, an error kind, and the word to blame as written, so -H and
// --header stay apart; the word is empty when no single word is at fault.
TEST(CurlCommand, WhatCannotBeTakenIsNamed)
{
    struct Case
    {
        std::string_view command;
        ParseError error;
        std::string_view what;
    };
    // A value starting with "@" is a file and is refused, named by the value. A -b value without
    // "=" is also a file, named together with its option. -X takes only upper-case method names,
    // and not PUT. A GET may carry no data. The scheme check ignores case when refusing ("FILE").
    // Line breaks and NUL are refused in every field that becomes a header.
    const Case cases[] = {
        {"", ParseError::Empty, ""},
        {"wget http://a/", ParseError::NotCurl, "wget"},
        {"curl 'http://a/", ParseError::UnclosedQuote, ""},
        {"curl http://a/ -F 'f=@x.png'", ParseError::UnknownOption, "-F"},
        {"curl -T up.bin http://a/", ParseError::UnknownOption, "-T"},
        {"curl http://a/ --form-string a=1", ParseError::UnknownOption, "--form-string"},
        {"curl http://a/ -H", ParseError::MissingValue, "-H"},
        {"curl http://a/ --data", ParseError::MissingValue, "--data"},
        {"curl http://a/ --max-time", ParseError::MissingValue, "--max-time"},
        {"curl http://a/ -d @body.txt", ParseError::FileData, "@body.txt"},
        {"curl http://a/ --data-binary @body.bin", ParseError::FileData, "@body.bin"},
        {"curl http://a/ --data-urlencode name@file", ParseError::FileData, "name@file"},
        {"curl http://a/ -b cookies.txt", ParseError::FileData, "-b cookies.txt"},
        {"curl -X PUT http://a/", ParseError::UnsupportedMethod, "PUT"},
        {"curl -X post http://a/", ParseError::UnsupportedMethod, "post"},
        {"curl -X GET -d a=1 http://a/", ParseError::GetWithData, ""},
        {"curl http://a/ http://b/", ParseError::SecondUrl, "http://b/"},
        {"curl -H 'X: 1'", ParseError::NoUrl, ""},
        {"curl ftp://a/f.txt", ParseError::UnsupportedScheme, "ftp"},
        {"curl FILE:///etc/passwd", ParseError::UnsupportedScheme, "FILE"},
        // A line break in a value would start a header of the command's choosing.
        {"curl http://a/ -H $'X-A: 1\\r\\nX-Injected: 2'", ParseError::LineBreak, "-H"},
        {"curl http://a/ --header $'X-A: 1\\nX-Injected: 2'", ParseError::LineBreak, "--header"},
        {"curl http://a/ -b $'a=1\\r\\nX-Injected: 2'", ParseError::LineBreak, "-b"},
        {"curl http://a/ -A $'UA\\rX-Injected: 2'", ParseError::LineBreak, "-A"},
        {"curl http://a/ --referer $'http://r/\\nX: 2'", ParseError::LineBreak, "--referer"},
        {"curl http://a/ -H $'X-A: 1\\x00tail'", ParseError::LineBreak, "-H"},
        // A NUL is no short name of a long-only option.
        {std::string_view("curl -\0@\x14\n\xED\xF5\n\n\n", 15), ParseError::UnknownOption,
         std::string_view("-\0", 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command));
        const ParseResult r = parseCommand(c.command);
        EXPECT_FALSE(r.request);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.what, c.what);
    }
}

// Options that take a value consume it, so "/dev/null", "5" or the -w format are not read as the
// address; -m5 carries its value attached. -L, --http1.1, -k and --compressed are recorded as
// flags.
TEST(CurlCommand, OptionsThatChangeNoRequestByteAreTakenAndIgnored)
{
    const ParseResult r = parseCommand(
        "curl -i -v -sS -k -L --http1.1 --max-time 5 -m5 --connect-timeout 3 --max-redirs 2 "
        "-o /dev/null -w '%{http_code}' --compressed -g --include --verbose --silent "
        "--show-error --insecure --location --output x --write-out y example.test:8080/x");
    ASSERT_TRUE(r.request) << r.what;
    // An address without "://" is http's, as curl takes it.
    EXPECT_EQ(r.request->url, "http://example.test:8080/x");
    EXPECT_TRUE(r.request->followRedirects && r.request->http11 && r.request->insecure &&
                r.request->compressed);
    EXPECT_TRUE(r.request->headers.empty());
    EXPECT_FALSE(r.request->body);
    // An accepted scheme keeps its case as written.
    EXPECT_EQ(parseCommand("curl HTTPS://h/").request->url, "HTTPS://h/");
    // curl's ";auto" suffix is cut from the referer.
    EXPECT_EQ(parseCommand("curl -e 'http://r/;auto' h").request->referer, "http://r/");
    // Several -b values join with ";" and no blank: "a=1" + ";" + "b=2; c=3".
    EXPECT_EQ(parseCommand("curl -b a=1 --cookie 'b=2; c=3' h").request->cookie, "a=1;b=2; c=3");
}

// statedHeaderLines puts the option fields ahead of every -H line in a fixed order: User-Agent,
// Accept-Encoding when compressed, Referer, Cookie. A -H line of the same name, in any case,
// replaces the option's line and keeps its own position, and names must match whole. An empty -A
// still states "User-Agent:", while an empty -e states nothing.
TEST(CurlCommand, StatedHeaderLinesInCurlsOrder)
{
    struct Case
    {
        const char *label;
        const char *command;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"-A, --compressed, -e, -b before every -H, whatever the command's order",
         "curl -H 'X-B: 2' -b 'c=1' -e http://r/ --compressed -A ua -H 'X-A: 1' h",
         {"User-Agent: ua", "Accept-Encoding: deflate, gzip", "Referer: http://r/", "Cookie: c=1",
          "X-B: 2", "X-A: 1"}},
        {"a -H line of the same name wins over the option, in the -H line's place",
         "curl -A ua -b 'c=1' --compressed -e http://r/ -H 'cookie: d=2' -H 'user-agent: x' "
         "-H 'Accept-Encoding: br' -H 'Referer: http://s/' h",
         {"cookie: d=2", "user-agent: x", "Accept-Encoding: br", "Referer: http://s/"}},
        {"empty -A states no User-Agent; empty -e states nothing",
         "curl -A '' -e '' h",
         {"User-Agent:"}},
        {"a look-alike name is another field",
         "curl -A ua -H 'X-Original-User-Agent: o' h",
         {"User-Agent: ua", "X-Original-User-Agent: o"}},
        {"suppressed and empty fields stay as written",
         "curl -H 'User-Agent:' -H 'Accept;' -A ua h",
         {"User-Agent:", "Accept;"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const ParseResult r = parseCommand(c.command);
        ASSERT_TRUE(r.request) << r.what;
        // The second argument is the value written for Accept-Encoding, so the first row's
        // --compressed gives "Accept-Encoding: deflate, gzip".
        EXPECT_EQ(statedHeaderLines(*r.request, "deflate, gzip"), c.lines);
    }
}

// buildCommand and parseCommand must be inverses for the URL, headers, body and flags.
TEST(CurlCommand, BuiltCommandsReadBack)
{
    // Every byte value in a body, quotes and backslashes included; in a header every byte but
    // those that would end its line.
    std::string allBytes;
    std::string lineBytes;
    // Starting at 1 keeps NUL, which is refused in header values, out of both strings. CR and LF,
    // also refused there, are kept out of the header bytes only.
    for (int b = 1; b < 256; ++b) {
        allBytes += char(b);
        if (b != '\r' && b != '\n')
            lineBytes += char(b);
    }
    CommandRequest request;
    // The URL's single quotes must survive quoting too.
    request.url = "http://site.test/p?a='b'";
    // A header with no blank, one ending in ";", and one with shell characters such as $,
    // backquotes and quotes must all come back exactly as written.
    request.headers = {"Cookie:x=1", "User-Agent;", "X-Q: it's \"quoted\" \\ $HOME `id`",
                       "X-Bytes: " + lineBytes};
    // A body that starts with "@" is data, not a file to read.
    request.body = "@a=1&b=" + allBytes;
    request.compressed = true;
    request.followRedirects = true;
    request.http11 = true;
    const std::string command = buildCommand(request);
    const ParseResult r = parseCommand(command);
    ASSERT_TRUE(r.request) << command;
    EXPECT_EQ(r.request->url, request.url);
    EXPECT_EQ(r.request->headers, request.headers);
    EXPECT_EQ(r.request->body, request.body);
    EXPECT_TRUE(r.request->compressed && r.request->followRedirects && r.request->http11);
    // Nothing but printable ASCII reaches the clipboard.
    for (char c : command)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
}

// quoteWord uses single quotes while every byte is printable ASCII, closing and reopening them
// around an escaped quote. Any other byte switches the whole word to $'' with upper-case \xHH
// escapes, where a quote or backslash takes a backslash: "a\nb'\\" becomes $'a\x0Ab\'\\'.
TEST(CurlCommand, QuotingPicksThePlainFormWhenItCan)
{
    EXPECT_EQ(quoteWord("a b"), "'a b'");
    EXPECT_EQ(quoteWord("it's"), "'it'\\''s'");
    EXPECT_EQ(quoteWord("\xCC\xE1"), "$'\\xCC\\xE1'");
    EXPECT_EQ(quoteWord("a\nb'\\"), "$'a\\x0Ab\\'\\\\'");
}

} // namespace
