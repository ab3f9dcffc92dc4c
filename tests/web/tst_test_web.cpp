// The test web through curl, as any client sees it: names under ".localhost" reach it with no
// setting, its certificate verifies against the test authority only, and its sites answer as
// the real web does (redirects of each kind, compression, chunks, cookies, character sets).
#include "TestWeb.h"
#include "platform/LoopbackOrigin.h"

#include <gtest/gtest.h>

using quorvel::testing::runCommand;
using quorvel::testing::TestAuthority;
using quorvel::testing::TestWeb;

namespace {

class TestWebTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(TestAuthority::instance().ok()) << TestAuthority::instance().error();
        web = new TestWeb;
        ASSERT_TRUE(web->ok());
    }
    static void TearDownTestSuite() { delete web; }

    // curl with the authority trusted; the header block and the body, as received.
    static std::string curl(const std::string &args)
    {
        return runCommand("curl -sS --max-time 20 --noproxy '*' -D - --cacert " +
                          TestAuthority::instance().caFile() + " " + args)
            .output;
    }

    static TestWeb *web;
};

TestWeb *TestWebTest::web = nullptr;

TEST_F(TestWebTest, LocalhostNamesReachLoopbackAndOnlyTheAuthorityIsTrusted)
{
    const std::string url = web->url(TestWeb::Main, "/");
    EXPECT_EQ(runCommand("curl -sS --noproxy '*' -o /dev/null -w '%{remote_ip} %{http_code}' "
                         "--cacert " +
                         TestAuthority::instance().caFile() + " " + url)
                  .output,
              "127.0.0.1 200");
    const auto untrusted =
        runCommand("curl -sS --noproxy '*' --capath /nonexistent --cacert /dev/null " + url);
    EXPECT_NE(untrusted.exitCode, 0) << untrusted.output;
    // The http-only site has no TLS.
    EXPECT_NE(runCommand("curl -sS --noproxy '*' --cacert " + TestAuthority::instance().caFile() +
                         " https://" + web->host(TestWeb::HttpOnly) + ":" +
                         std::to_string(web->port()) + "/")
                  .exitCode,
              0);
}

TEST_F(TestWebTest, Redirects)
{
    struct Case
    {
        std::string url, status, location;
    };
    const Case cases[] = {
        {web->url(TestWeb::HttpOnly, "/index.html?a=1"), "301",
         web->url(TestWeb::Main, "/index.html?a=1")},
        {web->url(TestWeb::Main, "/section"), "301", "/section/"},
        {web->url(TestWeb::Main, "/go/302"), "302", web->url(TestWeb::Widgets, "/landing.html")},
        {web->url(TestWeb::Main, "/go/307"), "307", web->url(TestWeb::Widgets, "/submit")},
        {web->url(TestWeb::Main, "/go/308"), "308", "/section/"},
    };
    for (const Case &c : cases) {
        const std::string out = curl(c.url);
        EXPECT_EQ(out.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << c.url << "\n" << out;
        EXPECT_NE(out.find("Location: " + c.location + "\r\n"), std::string::npos) << c.url << "\n"
                                                                                   << out;
    }
    // A POST keeps its method and body through the 307 to the other host.
    const std::string posted = curl("-L -d 'q=a+b' " + web->url(TestWeb::Main, "/go/307"));
    EXPECT_NE(posted.find("<p id=\"method\">POST</p><pre id=\"body\">q=a+b</pre>"),
              std::string::npos)
        << posted;
}

TEST_F(TestWebTest, PagesAndFilesAsTheRealWebSendsThem)
{
    // The page streams in chunks and names the other hosts with this run's port.
    const std::string page = curl("--compressed " + web->url(TestWeb::Main, "/"));
    EXPECT_NE(page.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Set-Cookie: news_session=www-1; Path=/"), std::string::npos);
    EXPECT_NE(page.find("href=\"" + web->url(TestWeb::Cdn, "/css/site.css") + "\""),
              std::string::npos);
    EXPECT_NE(page.find("<title>测试新闻网</title>"), std::string::npos);

    // The CDN's sheet: br for a client that takes it, gzip otherwise, never a CORS header.
    const std::string css = web->url(TestWeb::Cdn, "/css/site.css");
    const std::string br = curl("-H 'Accept-Encoding: gzip, br' --compressed " + css);
    EXPECT_NE(br.find("Content-Encoding: br\r\n"), std::string::npos) << br;
    EXPECT_NE(br.find("input[name=q] { background-color: rgb(255, 240, 200); }"),
              std::string::npos);
    EXPECT_EQ(br.find("Access-Control-Allow-Origin"), std::string::npos);
    EXPECT_NE(br.find("Set-Cookie: cdn_edge=static-2"), std::string::npos);
    const std::string gz = curl("-H 'Accept-Encoding: gzip' --compressed " + css);
    EXPECT_NE(gz.find("Content-Encoding: gzip\r\n"), std::string::npos) << gz;
    EXPECT_NE(gz.find("#headline { color: #1a4d80;"), std::string::npos);

    // The GBK page is declared so by the server and written in GBK bytes.
    const std::string gbk = curl("--compressed " + web->url(TestWeb::Main, "/gbk/news-gbk.html"));
    EXPECT_NE(gbk.find("Content-Type: text/html; charset=GBK\r\n"), std::string::npos) << gbk;
    EXPECT_NE(gbk.find("<title>\xB9\xFA\xC4\xDA\xD0\xC2\xCE\xC5</title>"), std::string::npos);

    const std::string frame = curl(web->url(TestWeb::Widgets, "/frame.html"));
    EXPECT_NE(frame.find("Set-Cookie: widget_uid=widgets-3"), std::string::npos) << frame;
    EXPECT_NE(curl(web->url(TestWeb::Cdn, "/missing.css")).find("HTTP/1.1 404"), std::string::npos);
}

TEST_F(TestWebTest, RoutesAnswerBeforeTheStandardSitesAndRequestsAreRecorded)
{
    web->clearRequests();
    web->route(TestWeb::Main, "/echo", [](const quorvel::testing::WebRequest &r) {
        return quorvel::testing::WebResponse::text("text/plain", r.method + " " + r.target + " " +
                                                                     r.header("X-Test"));
    });
    const std::string out = curl("-H 'X-Test: yes' '" + web->url(TestWeb::Main, "/echo?x=1") + "'");
    EXPECT_NE(out.find("GET /echo?x=1 yes"), std::string::npos) << out;
    const auto seen = web->requestsFor(TestWeb::Main, "/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].tls);
    EXPECT_EQ(seen[0].host, web->host(TestWeb::Main) + ":" + std::to_string(web->port()));
}

} // namespace
