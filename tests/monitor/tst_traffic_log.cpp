// The traffic log: its text rules, the record that keeps it within a memory budget, and the
// whole log as it comes out of the real proxy between curl and an origin on loopback.
#include "common/CodePages.h"
#include "common/UnitFunctions.h"
#include "monitor/HarExport.h"
#include "monitor/TrafficLog.h"
#include "platform/LoopbackOrigin.h"
#include "proxy/ProxyServer.h"

#include "../ByteFixtures.h"
#include "../Deflate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

// Readable failures.
void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

using namespace quorvel;
using namespace quorvel::testing;
using quorvel::test::webSocketFrame;
using namespace std::chrono_literals;

namespace {

proxy::HeaderList headerList(std::initializer_list<proxy::HeaderLine> lines)
{
    proxy::HeaderList h;
    h.lines = lines;
    return h;
}

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "tst_traffic_log";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until the condition holds or two seconds pass.
template <typename F> bool pumpUntil(F condition, int timeoutMs = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(TrafficLogText, ProxyConnectionRule)
{
    struct Case
    {
        proxy::HeaderList in;
        const char *out;
    } cases[] = {
        {headerList({{"Proxy-Connection", "keep-alive"}, {"Host", "h"}}),
         "Host: h\r\nConnection: Close\r\n"},
        {headerList({{"Host", "h"}, {"PROXY-CONNECTION", "keep-alive"}, {"Accept", "*/*"}}),
         "Host: h\r\nAccept: */*\r\nConnection: Close\r\n"},
        {headerList({{"Connection", "keep-alive"}, {"proxy-connection", "x"}, {"Host", "h"}}),
         "Connection: Close\r\nHost: h\r\n"},
        {headerList({{"Host", "h"}, {"Connection", "keep-alive"}}),
         "Host: h\r\nConnection: keep-alive\r\n"},
    };
    for (Case &c : cases) {
        applyProxyConnectionRule(c.in);
        EXPECT_EQ(c.in.serialize(), c.out);
    }
}

TEST(TrafficLogText, CodePageFromContentType)
{
    setSystemAnsiCodePage(1252);
    struct Case
    {
        const char *contentType; // nullptr: no such header
        int codePage;
    } cases[] = {
        // The charset parameter names the code page, in any spelling the web uses.
        {"text/html; charset=GB2312", 936},
        {"text/html; charset=utf-8; x=gb2312", 65001},
        {"text/html; charset=UTF-8", 65001},
        {"text/html; charset=gbk", 936},
        {"text/html;charset=big5", 950},
        {"text/html; charset=\"Shift_JIS\"", 932},
        {"text/plain; format=flowed; charset=windows-1251", 1251},
        {"text/plain; charset=iso-8859-2", 28592},
        {"text/plain; charset=koi8-r", 20866},
        // Types whose standard fixes UTF-8, unless a charset says otherwise.
        {"application/json", 65001},
        {"Application/JSON", 65001},
        {"application/problem+json", 65001},
        {"text/event-stream", 65001},
        {"application/json; charset=gbk", 936},
        // Else the ANSI code page: no charset, or one this machine cannot decode.
        {"text/html; charset=x-no-such-set", 1252},
        {"text/plain", 1252},
        {"application/octet-stream; x=json", 1252},
        {nullptr, 1252},
    };
    for (const Case &c : cases) {
        proxy::HeaderList h;
        if (c.contentType)
            h.lines.push_back({"content-type", c.contentType});
        EXPECT_EQ(documentCodePage(h), c.codePage) << (c.contentType ? c.contentType : "none");
    }
    setSystemAnsiCodePage(936);
}

TEST(TrafficLogText, DecodesCodePagesAndNeverStopsOnBadBytes)
{
    EXPECT_EQ(decodeTrafficBytes("\xc4\xe3\xba\xc3", 936), u("你好"));
    EXPECT_EQ(decodeTrafficBytes("\xe4\xbd\xa0\xe5\xa5\xbd", 65001), u("你好"));
    EXPECT_EQ(decodeTrafficBytes("caf\xe9", 1252), u("café"));
    const QString broken = decodeTrafficBytes("a\xff\xfe"
                                              "b\xe4\xbd",
                                              65001);
    EXPECT_TRUE(broken.startsWith(QLatin1Char('a')));
    EXPECT_TRUE(broken.contains(QLatin1Char('b')));
    EXPECT_EQ(decodeTrafficBytes("", 936), QString());
}

// Texts of bytes below 128 skip the converter in the code pages that read them as themselves:
// every such byte must come out as the converter would give it, in each of those code pages
// and in one that reads them otherwise (UTF-16).
TEST(TrafficLogText, AsciiTextsReadAsTheConverterReadsThem)
{
    std::string ascii;
    for (int b = 0; b < 128; ++b)
        ascii += char(b);
    for (const int codePage : {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256,
                               1257, 1258, 65001, 1200}) {
        const QByteArray raw = QByteArray::fromStdString(ascii);
        EXPECT_EQ(decodeTrafficBytes(ascii, codePage), decodeCodePage(raw, codePage)) << codePage;
    }
}

TEST(TrafficLogText, DocumentBlocksFollowTheBodyLimit)
{
    const proxy::HeaderList h = headerList({{"Content-Type", "text/plain; charset=utf-8"}});
    const std::string body = "line1\r\nline2";
    const QString head = u("HTTP/1.1 200 OK\nContent-Type: text/plain; charset=utf-8");
    ProxyDocument below{true, "HTTP/1.1 200 OK", h, body.size(), body, {}, false, {}, 1};
    EXPECT_EQ(trafficDocumentBlocks(below), (QStringList{head, u("line1\nline2")}));
    ProxyDocument request{false, {}, h, body.size(), body, {}, false, {}, 1};
    EXPECT_EQ(trafficDocumentBlocks(request).first(), u("Content-Type: text/plain; charset=utf-8"));
    ProxyDocument large{
        true, "HTTP/1.1 200 OK", h, proxy::BodyCapture::kLogLimit, body, {}, false, {}, 1};
    EXPECT_EQ(trafficDocumentBlocks(large).size(), 1);

    // A head logged when it arrived is not repeated; a cut exchange ends with why, after what
    // passed of its body (nothing, when nothing did).
    struct Case
    {
        bool headLogged;
        std::string_view body;
        std::string_view cut;
        QStringList blocks;
    } cases[] = {
        {true, body, {}, {u("line1\nline2")}},
        {true, "line1", "the origin closed", {u("line1"), u("[交换中断] the origin closed")}},
        {false, {}, "the client went away", {head, u("[交换中断] the client went away")}},
    };
    // Past the limit, with its head logged on arrival: nothing more to show.
    ProxyDocument largeAfterHead{
        true, "HTTP/1.1 200 OK", h, proxy::BodyCapture::kLogLimit, body, {}, true, {}, 1};
    EXPECT_TRUE(trafficDocumentBlocks(largeAfterHead).isEmpty());
    for (const Case &c : cases) {
        const ProxyDocument d{
            true, "HTTP/1.1 200 OK", h, c.body.size(), c.body, {}, c.headLogged, c.cut, 1};
        EXPECT_EQ(trafficDocumentBlocks(d), c.blocks) << c.cut;
    }
}

// The record counts an event's lines on its bytes when they are ASCII; the count must be the
// text's in every case: line breaks in header values, bodies with "\r\n", lone "\r" and NUL,
// cut exchanges, heads logged before, bodies past the limit, and non-ASCII bytes (counted on
// the text) in ANSI code pages whose converter reads ASCII as ASCII and one (932) that does not.
TEST(TrafficRecordTest, LineCountsAreTheTextsInEveryCase)
{
    const std::string lines[] = {
        "", "GET http://h/ HTTP/1.1", "HTTP/1.1 200 OK", "a\rb", "x\r\ny\n", "\xd6\xd0"};
    const std::string values[] = {"v",
                                  "",
                                  "text/html; charset=utf-8",
                                  "text/plain; charset=gb2312",
                                  "a\rb",
                                  "a\nb\r\n",
                                  "\xe4\xb8\xad",
                                  "\\"};
    const std::string bodies[] = {
        "",         "a\r\nb", "\r", "\r\r\n\n", "x\n", std::string(1, '\0'), "\xe4\xb8\xad\r\n",
        "\xff\xfe", "tail\r"};
    const std::string cuts[] = {"", "origin reset", "a\rb\n"};
    std::mt19937 random(20261213);
    const int ansiBefore = systemAnsiCodePage();
    const auto pick = [&](const auto &table) -> const std::string & {
        return table[random() % std::size(table)];
    };
    for (const int ansi : {936, 1252, 932}) {
        setSystemAnsiCodePage(ansi);
        for (int round = 0; round < 3000; ++round) {
            TrafficEvent e;
            e.kind = TrafficEventKind(random() % 5);
            e.line = pick(lines);
            const int headerCount = int(random() % 4);
            for (int h = 0; h < headerCount; ++h)
                e.headers.lines.push_back({random() % 2 ? "Content-Type" : "X-A\r", pick(values)});
            e.body = pick(bodies);
            e.bodySize = random() % 4 == 0 ? proxy::BodyCapture::kLogLimit + 1 : e.body.size();
            e.headLogged = random() % 2 == 0;
            e.cut = pick(cuts);
            const QString text = trafficEventText(e);
            // An event that shows nothing (a head logged before, a body past the limit) has no
            // line, not an empty one.
            const std::uint32_t expected =
                trafficEventBlocks(e).isEmpty() ? 0 : std::uint32_t(text.count(u'\n') + 1);
            ASSERT_EQ(trafficEventLineCount(TrafficEventParts::of(e)), expected)
                << "code page " << ansi << ", round " << round << ": " << text.toStdString();
        }
    }
    setSystemAnsiCodePage(ansiBefore);
}

// A response logged by its head on arrival and with a body past the limit adds no line: the
// next event's lines follow the head directly, read whole or from any line.
TEST(TrafficRecordTest, AnEventThatShowsNothingHasNoLine)
{
    TrafficRecord record;
    TrafficEvent head;
    head.kind = TrafficEventKind::ResponseHead;
    head.line = "HTTP/1.1 200 OK";
    head.headers = headerList({{"Content-Length", "200000"}});
    record.add(head);
    TrafficEvent large = head;
    large.kind = TrafficEventKind::Response;
    large.headLogged = true;
    large.bodySize = proxy::BodyCapture::kLogLimit + 1;
    record.add(large);
    TrafficEvent next;
    next.kind = TrafficEventKind::RequestLine;
    next.line = "GET http://h/next HTTP/1.1";
    record.add(next);

    EXPECT_EQ(record.lineCount(), 3u);
    EXPECT_EQ(record.lines(0, 3),
              u("HTTP/1.1 200 OK\nContent-Length: 200000\nGET http://h/next HTTP/1.1"));
    EXPECT_EQ(record.lines(2, 1), u("GET http://h/next HTTP/1.1"));
}

TEST(TrafficRecordTest, EventsFromManyThreadsStayWholeInOrderAndLinesAddUp)
{
    TrafficRecord record;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                TrafficEvent e;
                e.kind = TrafficEventKind::RequestLine;
                e.exchange = std::uint64_t(t) * kPerThread + std::uint64_t(i);
                e.line =
                    "GET http://h/" + std::to_string(t) + "/" + std::to_string(i) + " HTTP/1.1";
                record.add(e);
            }
        });
    }
    for (std::thread &w : workers)
        w.join();
    ASSERT_EQ(record.eventCount(), std::size_t(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 0; i < record.eventCount(); ++i) {
        const TrafficEvent e = record.event(i);
        const int t = int(e.exchange / kPerThread);
        ASSERT_EQ(int(e.exchange % kPerThread), next[t]++);
        ASSERT_EQ(record.eventAtLine(record.firstLineOf(i)), i);
    }
}

TEST(TrafficRecordTest, BeyondTheBudgetEventsGoToTheSpoolFileAndStayReadable)
{
    QTemporaryDir dir;
    QString spool;
    {
        constexpr std::size_t Budget = 64 * 1024;
        TrafficRecord record(Budget, dir.path());
        QStringList texts;
        for (int i = 0; i < 1000; ++i) {
            TrafficEvent e;
            e.kind = TrafficEventKind::Response;
            e.exchange = std::uint64_t(i);
            e.line = "HTTP/1.1 200 OK";
            e.headers = headerList({{"Content-Type", "text/plain; charset=utf-8"}});
            e.body = "body " + std::to_string(i) + "\r\n" +
                     std::string(std::size_t(i % 7) * 100, 'x') + "\n中文";
            e.bodySize = e.body.size();
            record.add(e);
            texts << trafficEventText(e);
            EXPECT_LE(record.memoryInUse(), Budget);
        }
        ASSERT_TRUE(record.spooled());
        spool = record.spoolFileName();
        EXPECT_TRUE(spool.startsWith(dir.path()));
        EXPECT_TRUE(QFileInfo::exists(spool));
        // Every event reads back whole, from the file or from memory, and the lines of the
        // whole text are the events' texts in order.
        const QString all = texts.join(u'\n');
        const QStringList allLines = all.split(u'\n');
        ASSERT_EQ(record.lineCount(), std::uint64_t(allLines.size()));
        EXPECT_EQ(record.lines(0, record.lineCount()), all);
        EXPECT_EQ(record.lines(1001, 7), allLines.mid(1001, 7).join(u'\n'));
        for (std::size_t i = 0; i < record.eventCount(); i += 37)
            EXPECT_EQ(record.eventText(i), texts[qsizetype(i)]);
        EXPECT_EQ(record.event(3).body, "body 3\r\n" + std::string(300, 'x') + "\n中文");

        // The whole text, written a slice at a time, is the lines the page shows; a sink that
        // fails stops it.
        std::string written;
        EXPECT_EQ(writeRecordText(record,
                                  [&](const std::string &piece) {
                                      written += piece;
                                      return true;
                                  }),
                  static_cast<long long>(allLines.size()));
        EXPECT_EQ(QString::fromStdString(written), all);
        EXPECT_EQ(writeRecordText(record, [](const std::string &) { return false; }), -1);

        record.clear();
        EXPECT_EQ(record.eventCount(), 0u);
        EXPECT_EQ(record.lineCount(), 0u);
        EXPECT_EQ(QFileInfo(spool).size(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(spool)) << "the spool file outlived the record";
}

// Hours of traffic: the index follows the events to the spool files a page at a time, and past
// the files' limit the oldest file's events are dropped, the log's first line saying how many.
TEST(TrafficRecordTest, TheIndexIsSpooledAndTheOldestEventsDroppedPastTheLimit)
{
    QTemporaryDir dir;
    constexpr std::size_t Budget = 64 * 1024;
    constexpr std::uint64_t Limit = 2u << 20;
    TrafficRecord record(Budget, dir.path(), Limit);
    const auto eventOf = [](std::uint64_t i) {
        TrafficEvent e;
        e.kind = TrafficEventKind::Response;
        e.exchange = i;
        e.line = "HTTP/1.1 200 OK";
        e.headers = headerList({{"Content-Type", "text/plain"}});
        e.body = "exchange " + std::to_string(i) + std::string(i % 5 == 0 ? 2 : 0, '\n') +
                 std::string(60, 'x');
        e.bodySize = e.body.size();
        return e;
    };
    constexpr std::uint64_t Events = 40000;
    const std::uint64_t generation = record.generation();
    std::uint64_t lines = 0;
    std::vector<std::uint64_t> linesOf;
    for (std::uint64_t i = 0; i < Events; ++i) {
        const TrafficEvent e = eventOf(i);
        record.add(e);
        linesOf.push_back(std::uint64_t(trafficEventText(e).count(u'\n') + 1));
        lines += linesOf.back();
        ASSERT_LE(record.spoolBytes(), Limit) << i;
    }
    EXPECT_LE(record.memoryInUse(), Budget);
    // The entries of the events in memory and of the page being filled; not the whole index.
    EXPECT_LE(record.indexMemoryInUse(), 2 * TrafficRecord::kPageEvents * 24 + 64 * 16);

    const std::uint64_t dropped = record.droppedEvents();
    ASSERT_GT(dropped, 0u);
    EXPECT_EQ(dropped % TrafficRecord::kPageEvents, 0u);
    EXPECT_NE(record.generation(), generation);
    ASSERT_EQ(record.eventCount() + dropped, Events);
    std::uint64_t droppedLines = 0;
    for (std::uint64_t i = 0; i < dropped; ++i)
        droppedLines += linesOf[i];
    EXPECT_EQ(record.lineCount(), lines - droppedLines + 1);
    EXPECT_EQ(
        record.lines(0, 1),
        u("[已丢弃] 日志缓存已满 (QUORVEL_LOG_CACHE_MAX)：最早的 %1 个事件（%2 行）已不在记录中")
            .arg(dropped)
            .arg(droppedLines));
    // What is kept reads back whole, by index and by line, from files and memory alike.
    EXPECT_EQ(record.lines(0, 3).section(u'\n', 1),
              trafficEventText(eventOf(dropped)).section(u'\n', 0, 1));
    for (std::size_t i = 0; i < record.eventCount(); i += 997) {
        ASSERT_EQ(record.eventText(i), trafficEventText(eventOf(dropped + i))) << i;
        ASSERT_EQ(record.eventAtLine(record.firstLineOf(i)), i) << i;
    }
    EXPECT_EQ(record.lines(record.lineCount() - 1, 1), u("exchange 39999") + QString(60, u'x'));
    // The files of dropped events are gone: what the record's open files hold is what it
    // counts. (Its files may have no name in the directory: they are found by descriptor.)
    const auto spoolFiles = [&] {
        std::uint64_t bytes = 0;
        std::error_code ec;
        for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
            if (!ec && QString::fromStdString(target).startsWith(dir.path()))
                bytes += std::filesystem::file_size(fd.path(), ec);
        }
        return bytes;
    };
    EXPECT_EQ(spoolFiles(), record.spoolBytes());

    record.clear();
    EXPECT_EQ(record.droppedEvents(), 0u);
    EXPECT_EQ(record.lineCount(), 0u);
    EXPECT_EQ(spoolFiles(), 0u);
}

namespace {

// The proxy wired to the log as the window wires it, with curl as the browser.
class TrafficLogThroughProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application();
        server.OnBeforeCommandHandler = [this](const proxy::RequestLineEvent &e) {
            logRequestLine(record, e);
        };
        server.OnHTTPBeforeCommand = [this](const proxy::RequestHeadersEvent &e) {
            logRequestHeaders(record, e);
        };
        server.OnHTTPDocument = [this](const ProxyDocument &d) { logDocument(record, d); };
        server.addBinding("127.0.0.1", 0);
        server.setActive(true);
        port = server.boundPort();
    }

    // The log's blocks once `count` have come (and a moment more, to see any extra one).
    QStringList blocks(int count, int timeoutMs = 3000)
    {
        QStringList log;
        auto collect = [&] {
            log.clear();
            for (std::size_t i = 0; i < record.eventCount(); ++i)
                log += trafficEventBlocks(record.event(i));
            return log.size() >= count;
        };
        pumpUntil(collect, timeoutMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        collect();
        return log;
    }

    TrafficRecord record;
    ProxyServer server;
    std::uint16_t port = 0;
};

std::string hexSize(std::size_t n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zx", n);
    return buf;
}

std::string urlOf(const LoopbackOrigin &origin, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(origin.port()) + path;
}

// The header lines as the origin received them, in log form.
QString receivedHeaders(const LoopbackOrigin::Request &r)
{
    QStringList lines = QString::fromLatin1(r.head).trimmed().split(QLatin1String("\r\n"));
    lines.removeFirst();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST_F(TrafficLogThroughProxy, PostIsLoggedLineHeadersBodyThenResponse)
{
    LoopbackOrigin origin([](const LoopbackOrigin::Request &) {
        return httpResponse("200 OK", "Content-Type: text/html; charset=GB2312\r\n",
                            "<p>\xc4\xe3\xba\xc3</p>\r\nnext");
    });
    const std::string url = urlOf(origin, "/form?x=1");
    const CommandResult r = curlVia(port, "--data-binary 'name=%D6%D0&b=2' " + url);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QStringList log = blocks(6);
    // The four events are one exchange.
    ASSERT_EQ(record.eventCount(), 4u);
    EXPECT_NE(record.event(0).exchange, 0u);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(record.event(i).exchange, record.event(0).exchange);
    ASSERT_EQ(log.size(), 6) << log.join(QLatin1String("|")).toStdString();
    EXPECT_EQ(log[0], QString::fromStdString("POST " + url + " HTTP/1.1"));
    // curl sends Proxy-Connection further down: it is gone, Connection: Close ends the block,
    // and the block is exactly what went to the origin.
    const QString headers = receivedHeaders(origin.requests().at(0));
    EXPECT_EQ(log[1], headers);
    EXPECT_FALSE(headers.contains(QLatin1String("Proxy-Connection"), Qt::CaseInsensitive));
    EXPECT_TRUE(headers.endsWith(QLatin1String("\nConnection: Close"))) << headers.toStdString();
    EXPECT_EQ(log[2], log[1]); // the request body comes with the request's header lines
    EXPECT_EQ(log[3], u("name=%D6%D0&b=2"));
    EXPECT_EQ(log[4],
              u("HTTP/1.1 200 OK\nContent-Type: text/html; charset=GB2312\nContent-Length: 17"));
    EXPECT_EQ(log[5], u("<p>你好</p>\nnext"));
}

TEST_F(TrafficLogThroughProxy, BodiesBelowTheLimitAreLoggedInTheirCharset)
{
    const std::string justBelow(proxy::BodyCapture::kLogLimit - 1, 'a');
    const std::string atLimit(proxy::BodyCapture::kLogLimit, 'b');
    static const char gzipBytes[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xbb\xb8\xf3\xf4\xd7\xad\x47\xae\xfe\x3d"
        "\x77\x44\x21\x39\x3f\xb7\xa0\x28\xb5\xb8\x38\x35\x45\x21\x29\x3f\xa5\x92\x0b\x00"
        "\x05\xd0\x7a\x7f\x1b\x00\x00\x00";
    const std::string gzip(gzipBytes, sizeof gzipBytes - 1);
    LoopbackOrigin origin([&](const LoopbackOrigin::Request &r) {
        const std::string path = r.head.substr(4, r.head.find(' ', 4) - 4);
        if (path == "/below")
            return httpResponse("200 OK", "Content-Type: text/plain\r\n", justBelow);
        if (path == "/at")
            return httpResponse("200 OK", "Content-Type: text/plain\r\n", atLimit);
        if (path == "/utf8")
            return httpResponse("200 OK", "Content-Type: text/html; Charset=UTF-8\r\n",
                                "\xe4\xbd\xa0\xe5\xa5\xbd");
        if (path == "/ansi")
            return httpResponse("200 OK", "Content-Type: text/html\r\n", "\xc4\xe3");
        if (path == "/big5")
            return httpResponse("200 OK", "Content-Type: text/html; charset=big5\r\n", "\xa7\x41");
        if (path == "/json")
            return httpResponse("200 OK", "Content-Type: application/json\r\n",
                                "{\"n\":\"\xe6\x95\xb0\xe9\x87\x8f\xe4\xb8\xa4\xe4\xbb\xb6\"}");
        if (path == "/chunked-gzip")
            // Split across chunks, the second chunk with an extension.
            return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=gb2312\r\n"
                   "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   hexSize(10) + "\r\n" + gzip.substr(0, 10) + "\r\n" + hexSize(gzip.size() - 10) +
                   ";x=y\r\n" + gzip.substr(10) + "\r\n0\r\n\r\n";
        if (path == "/zstd")
            return httpResponse("200 OK", "Content-Type: text/plain\r\nContent-Encoding: zstd\r\n",
                                "\x28\xb5\x2f\xfd");
        return httpResponse(
            "200 OK", "Content-Type: text/plain; charset=gb2312\r\nContent-Encoding: gzip\r\n",
            gzip);
    });
    const QString inflated = u("压缩的正文 compressed body\n");
    struct Case
    {
        std::string path;
        QStringList body; // the blocks after the response head; none past the limit
    } cases[] = {
        {"/below", {QString::fromStdString(justBelow)}},
        {"/at", {}},
        {"/utf8", {u("你好")}},
        {"/ansi", {u("你")}}, // the system's ANSI code page, 936 in the tests
        {"/big5", {u("你")}},
        {"/json", {u("{\"n\":\"数量两件\"}")}},
        {"/gzip", {inflated}},
        {"/chunked-gzip", {inflated}},
        // An unknown coding: a line saying why, then the bytes as they passed.
        {"/zstd",
         {u("[未解码] 未知的编码 zstd，显示传输的原始字节"),
          decodeTrafficBytes("\x28\xb5\x2f\xfd", 936)}},
    };
    for (const Case &c : cases) {
        record.clear();
        ASSERT_EQ(curlVia(port, "-o /dev/null " + urlOf(origin, c.path)).exitCode, 0);
        const QStringList got = blocks(3 + int(c.body.size()));
        ASSERT_EQ(got.size(), 3 + c.body.size()) << c.path;
        EXPECT_TRUE(got[2].startsWith(QLatin1String("HTTP/1.1 200 OK\n"))) << c.path;
        EXPECT_TRUE(got.mid(3) == c.body)
            << c.path << " " << got.mid(3).join(u'|').left(80).toStdString();
        // The log's lines are these blocks and nothing else: a body past the limit leaves no
        // empty line after the head that was logged when it arrived.
        EXPECT_EQ(record.lines(0, record.lineCount()), got.join(u'\n')) << c.path;
    }
}

// After the 101 each message is an event of the exchange, from the frames that came with the
// heads and those after, in both directions: fragments joined, control frames on their own,
// the client's unmasked, text as text, binary by a short hex summary, past the limit by its
// size; in HAR as _webSocketMessages.
TEST_F(TrafficLogThroughProxy, WebSocketMessagesAreLoggedAndInHar)
{
    server.setActive(false);
    server.OnWebSocketMessage = [this](const proxy::WebSocketMessage &m) {
        logWebSocketMessage(record, m);
    };
    server.setActive(true);
    port = server.boundPort();
    const std::string serverFrames =
        webSocketFrame(0x81, "你好 back", false) + webSocketFrame(0x01, "frag", false) +
        webSocketFrame(0x89, "p", false) + webSocketFrame(0x80, "ment", false) +
        webSocketFrame(0x82, std::string("\x00\x01\xff", 3), false) +
        webSocketFrame(0x88,
                       "\x03\xe8"
                       "bye",
                       false);
    LoopbackOrigin origin([&](const LoopbackOrigin::Request &) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n" +
               serverFrames;
    });
    const std::string big(proxy::BodyCapture::kLogLimit + 10, 'b');
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    sendAll(fd,
            "GET " + urlOf(origin, "/ws") +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                webSocketFrame(0x81, "数量两件", true));
    std::string answer;
    char buf[4096];
    while (answer.find("bye") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << answer;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << answer;
        answer.append(buf, std::size_t(n));
    }
    EXPECT_TRUE(answer.ends_with(serverFrames)) << "the frames passed unchanged";
    sendAll(fd, webSocketFrame(0x82, std::string(300, '\x07'), true) +
                    webSocketFrame(0x01, big.substr(0, 70000), true) +
                    webSocketFrame(0x80, big.substr(70000), true) +
                    webSocketFrame(0x88, "\x03\xe8", true));
    ::shutdown(fd, SHUT_WR);
    readAll(fd, 2000);
    ::close(fd);

    ASSERT_TRUE(pumpUntil([&] { return record.eventCount() >= 12; })) << record.eventCount();
    QStringList sent, received;
    for (std::size_t i = 0; i < record.eventCount(); ++i) {
        const TrafficEvent e = record.event(i);
        EXPECT_EQ(e.exchange, record.event(0).exchange);
        if (e.kind != TrafficEventKind::WebSocketMessage)
            continue;
        // "[WebSocket 发送 12:34:56.789] ..." : the time left out.
        const QString text = trafficEventText(e);
        const QString head = text.left(text.indexOf(u']') + 2);
        EXPECT_TRUE(head.contains(e.line == "send" ? u("发送") : u("接收"))) << text.toStdString();
        (e.line == "send" ? sent : received) << text.mid(head.size());
    }
    EXPECT_EQ(sent,
              (QStringList{u("数量两件"),
                           u("二进制 300 字节: ") + QStringList(32, u("07")).join(u' ') + u(" …"),
                           u("文本 102410 字节，超过记录上限，未显示"), u("关闭 1000 ")}));
    EXPECT_EQ(received, (QStringList{u("你好 back"), u("ping 70"), u("fragment"),
                                     u("二进制 3 字节: 00 01 ff"), u("关闭 1000 bye")}));

    std::string har;
    ASSERT_EQ(writeRecordHar(record, "1",
                             [&](const std::string &piece) {
                                 har += piece;
                                 return true;
                             }),
              1);
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("ws.har")).toStdString();
    std::ofstream(file, std::ios::binary) << har;
    const CommandResult check =
        runCommand("cd " QUORVEL_SOURCE_DIR "/tests/npm && node check-har.mjs " + file);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(har))
                                  .object()["log"]
                                  .toObject()["entries"]
                                  .toArray()[0]
                                  .toObject();
    EXPECT_EQ(entry["response"].toObject()["status"].toInt(), 101);
    QStringList messages;
    for (const auto &m : entry["_webSocketMessages"].toArray()) {
        const QJsonObject o = m.toObject();
        EXPECT_GT(o["time"].toDouble(), 1.7e9);
        messages << o["type"].toString() + u' ' + QString::number(o["opcode"].toInt()) + u' ' +
                        o["data"].toString().left(12);
    }
    messages.sort();
    EXPECT_EQ(messages,
              (QStringList{u("receive 1 fragment"), u("receive 1 你好 back"), u("receive 2 AAH/"),
                           u("send 1 "), u("send 1 数量两件"), u("send 2 BwcHBwcHBwcH")}));
}

TEST_F(TrafficLogThroughProxy, ProxyConnectionAsTheFirstHeaderLine)
{
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("204 No Content", "", ""); });
    const std::string answer =
        rawExchange(port,
                    "GET " + urlOf(origin, "/") +
                        " HTTP/1.1\r\nProxy-Connection: keep-alive\r\nHost: h\r\n"
                        "Accept: */*\r\n\r\n",
                    500);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 204");
    const QStringList got = blocks(3);
    ASSERT_GE(got.size(), 2);
    EXPECT_EQ(got[1], u("Host: h\nAccept: */*\nConnection: Close"));
    EXPECT_EQ(receivedHeaders(origin.requests().at(0)), got[1]);
}

TEST_F(TrafficLogThroughProxy, WithoutProxyConnectionTheHeadersStayAsTheyAre)
{
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("200 OK", "", "x"); });
    rawExchange(port,
                "GET " + urlOf(origin, "/") +
                    " HTTP/1.0\r\nhost: h\r\nConnection: keep-alive\r\n\r\n",
                300);
    const QStringList got = blocks(4);
    ASSERT_EQ(got.size(), 4);
    EXPECT_EQ(got[1], u("host: h\nConnection: keep-alive"));
    EXPECT_EQ(receivedHeaders(origin.requests().at(0)), got[1]);
}

TEST_F(TrafficLogThroughProxy, ConnectLogsOnlyItsRequestLineAndHeaders)
{
    char tmpl[] = "/tmp/quorvel-log-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    TlsServer tls(dir);
    const std::string authority = "localhost:" + std::to_string(tls.port());
    const CommandResult r =
        curlVia(port, "--cacert " + tls.certificate() + " https://" + authority + "/");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const QStringList got = blocks(3, 300);
    ASSERT_EQ(got.size(), 2) << got.join(QLatin1String("|")).toStdString();
    EXPECT_EQ(got[0], QString::fromStdString("CONNECT " + authority + " HTTP/1.1"));
    EXPECT_TRUE(got[1].startsWith(QString::fromStdString("Host: " + authority)))
        << got[1].toStdString();
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(TrafficLogThroughProxy, RefusedRequestsLogWhatWasRead)
{
    const std::string bad = rawExchange(port, "NONSENSE\r\n\r\n");
    EXPECT_EQ(bad.substr(0, 12), "HTTP/1.0 400");
    std::uint16_t deadPort = 0;
    ::close(listenLoopback(deadPort));
    const CommandResult r = curlVia(port, "-i http://127.0.0.1:" + std::to_string(deadPort) + "/");
    EXPECT_EQ(r.output.substr(0, 12), "HTTP/1.0 502");
    const QStringList got = blocks(4, 300);
    ASSERT_EQ(got.size(), 3) << got.join(QLatin1String("|")).toStdString();
    EXPECT_EQ(got[0], u("NONSENSE"));
    EXPECT_EQ(got[1], QStringLiteral("GET http://127.0.0.1:%1/ HTTP/1.1").arg(deadPort));
}

TEST_F(TrafficLogThroughProxy, HopByHopLinesAreNeitherForwardedNorLogged)
{
    LoopbackOrigin origin(
        [](const LoopbackOrigin::Request &) { return httpResponse("204 No Content", "", ""); });
    rawExchange(port,
                "GET " + urlOf(origin, "/") +
                    " HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, X-Private\r\n"
                    "X-Private: 1\r\nKeep-Alive: 300\r\nTE: trailers\r\nTrailer: X-T\r\n"
                    "Upgrade: h2c\r\nProxy-Authorization: Basic eDp5\r\n"
                    "Proxy-Connection: keep-alive\r\nAccept: */*\r\n\r\n",
                500);
    const QStringList got = blocks(3);
    ASSERT_GE(got.size(), 2);
    // The log shows the lines as they went on; Proxy-Connection turned into Connection: Close.
    EXPECT_EQ(got[1], u("Host: h\nConnection: Close\nAccept: */*"));
    EXPECT_EQ(receivedHeaders(origin.requests().at(0)), got[1]);
}

// What the log saved as HAR is read by independent readers: the schema validates, and every
// entry turned back into a curl command reaches the origin with the same method, path, header
// lines and body as the logged request.
TEST_F(TrafficLogThroughProxy, SavedHarValidatesAndReplays)
{
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const QByteArray json =
        QByteArray("{\"items\":\"数量两件\",\"pad\":\"") + QByteArray(2000, 'p') + "\"}";
    const std::string gzipped = test::deflateBytes(json, 31, 9).toStdString();
    LoopbackOrigin origin([&](const LoopbackOrigin::Request &r) {
        if (r.head.find(" /bin ") != std::string::npos)
            return httpResponse("200 OK", "Content-Type: image/png\r\n", png);
        if (r.head.find(" /api ") != std::string::npos)
            return httpResponse("200 OK",
                                "Content-Type: application/json\r\nContent-Encoding: gzip\r\n"
                                "Set-Cookie: sid=abc%3D; Path=/api; Domain=127.0.0.1; HttpOnly; "
                                "Secure; SameSite=Lax; Expires=Wed, 21 Oct 2037 07:28:00 GMT\r\n"
                                "Set-Cookie: plain=1\r\n",
                                gzipped);
        return httpResponse("200 OK", "Content-Type: text/html; charset=utf-8\r\n",
                            "<p>\xe4\xbd\xa0\xe5\xa5\xbd</p>");
    });
    ASSERT_EQ(
        curlVia(port, "-o /dev/null -A 'UA/1' -H 'X-Test: 1' " + urlOf(origin, "/text?q=a%20b"))
            .exitCode,
        0);
    ASSERT_EQ(
        curlVia(port, "-o /dev/null --data-binary 'a=1&b=%E4%B8%AD' " + urlOf(origin, "/form"))
            .exitCode,
        0);
    ASSERT_EQ(curlVia(port, "-o /dev/null " + urlOf(origin, "/bin")).exitCode, 0);
    ASSERT_EQ(curlVia(port, "-o /dev/null -b 'a=1; b=two' " + urlOf(origin, "/api")).exitCode, 0);
    blocks(18); // four exchanges: 4 + 6 + 4 + 4 blocks and their bodies
    const std::vector<LoopbackOrigin::Request> logged = origin.requests();
    ASSERT_EQ(logged.size(), 4u);

    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("log.har")).toStdString();
    {
        std::ofstream out(file, std::ios::binary);
        const long long entries = writeRecordHar(record, "9.9", [&](const std::string &piece) {
            out << piece;
            return bool(out);
        });
        ASSERT_EQ(entries, 4);
    }
    const CommandResult check =
        runCommand("cd " QUORVEL_SOURCE_DIR "/tests/npm && node check-har.mjs " + file + " replay");
    ASSERT_EQ(check.exitCode, 0) << check.output;

    // The picture went in base64 and comes back as its bytes.
    QFile har(QString::fromStdString(file));
    ASSERT_TRUE(har.open(QIODevice::ReadOnly));
    const QJsonObject log = QJsonDocument::fromJson(har.readAll()).object()["log"].toObject();
    EXPECT_EQ(log["creator"].toObject()["version"].toString(), u("9.9"));
    const QJsonArray entries = log["entries"].toArray();
    const QJsonObject picture = entries[2].toObject()["response"].toObject()["content"].toObject();
    EXPECT_EQ(picture["encoding"].toString(), u("base64"));
    EXPECT_EQ(QByteArray::fromBase64(picture["text"].toString().toLatin1()).toStdString(), png);
    EXPECT_EQ(entries[0].toObject()["response"].toObject()["content"].toObject()["text"].toString(),
              u("<p>你好</p>"));

    // The compressed answer as the page read it: its entity's size and text, what the coding
    // saved, and its cookies; the request's cookies from its Cookie line.
    const QJsonObject api = entries[3].toObject();
    const QJsonObject content = api["response"].toObject()["content"].toObject();
    EXPECT_EQ(content["text"].toString().toUtf8(), json);
    EXPECT_EQ(content["size"].toInt(), json.size());
    EXPECT_EQ(content["compression"].toInt(), json.size() - qsizetype(gzipped.size()));
    EXPECT_EQ(api["response"].toObject()["bodySize"].toInt(), qsizetype(gzipped.size()));
    EXPECT_EQ(QJsonDocument(api["response"].toObject()["cookies"].toArray())
                  .toJson(QJsonDocument::Compact),
              QByteArray("[{\"domain\":\"127.0.0.1\",\"expires\":\"2037-10-21T07:28:00.000Z\","
                         "\"httpOnly\":true,\"name\":\"sid\",\"path\":\"/api\",\"sameSite\":"
                         "\"Lax\",\"secure\":true,\"value\":\"abc%3D\"},"
                         "{\"name\":\"plain\",\"value\":\"1\"}]"));
    EXPECT_EQ(QJsonDocument(api["request"].toObject()["cookies"].toArray())
                  .toJson(QJsonDocument::Compact),
              QByteArray("[{\"name\":\"a\",\"value\":\"1\"},{\"name\":\"b\",\"value\":\"two\"}]"));

    const QStringList commands =
        QString::fromStdString(check.output).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(commands.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QString command =
            QJsonDocument::fromJson("[" + commands[i].toUtf8() + "]").array()[0].toString();
        const std::string script = dir.filePath(QStringLiteral("replay.sh")).toStdString();
        std::ofstream(script) << command.toStdString() << " -sS -o /dev/null\n";
        const CommandResult replay = runCommand("bash " + script);
        ASSERT_EQ(replay.exitCode, 0) << replay.output;
        const LoopbackOrigin::Request again = origin.requests().back();
        // The same method, target and body; every header line as logged, and no other. (The
        // proxy speaks HTTP/1.0 to the origin, curl 1.1: the version is the transport's.)
        auto lines = [](const std::string &head) {
            QStringList l = QString::fromStdString(head).trimmed().split(QLatin1String("\r\n"));
            const QString requestLine = l.takeFirst();
            l.sort(Qt::CaseInsensitive);
            return QStringList{requestLine.left(requestLine.lastIndexOf(u' '))} + l;
        };
        EXPECT_EQ(lines(again.head), lines(logged[std::size_t(i)].head)) << command.toStdString();
        EXPECT_EQ(again.body, logged[std::size_t(i)].body);
    }
}

// The POST grid's record as HAR: one POST entry per capture, in capture order, each started at
// its own capture time (not the time of saving), the body text as the grid shows it.
// A decrypted tunnel's CONNECT is no entry: its exchanges are. One that was not decrypted
// stays, saying that what passed inside is not in the file.
TEST(TrafficRecordHar, ADecryptedTunnelIsNoEntryOfItsOwn)
{
    TrafficRecord record;
    const auto add = [&](TrafficEventKind kind, std::uint64_t exchange, std::string line,
                         bool decrypted) {
        TrafficEvent e;
        e.kind = kind;
        e.exchange = exchange;
        e.atMs = 1.7e12 + double(exchange);
        e.headAtMs = e.atMs;
        e.line = std::move(line);
        e.headers = headerList({{"Host", "h.test:443"}});
        e.decrypted = decrypted;
        record.add(e);
    };
    add(TrafficEventKind::RequestLine, 1, "CONNECT h.test:443 HTTP/1.1", true);
    add(TrafficEventKind::RequestHeaders, 1, {}, false);
    add(TrafficEventKind::RequestLine, 2, "GET https://h.test/a HTTP/1.1", true);
    add(TrafficEventKind::RequestHeaders, 2, {}, false);
    add(TrafficEventKind::Response, 2, "HTTP/1.1 200 OK", false);
    add(TrafficEventKind::RequestLine, 3, "CONNECT other.test:443 HTTP/1.1", false);
    add(TrafficEventKind::RequestHeaders, 3, {}, false);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("tunnels.har"));
    std::string har;
    EXPECT_EQ(writeRecordHar(record, "1",
                             [&](const std::string &piece) {
                                 har += piece;
                                 return true;
                             }),
              2);
    std::ofstream(file.toStdString(), std::ios::binary) << har;
    const CommandResult check = runCommand(
        "cd " QUORVEL_SOURCE_DIR "/tests/npm && node check-har.mjs " + file.toStdString());
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const QJsonArray entries = QJsonDocument::fromJson(QByteArray::fromStdString(har))
                                   .object()["log"]
                                   .toObject()["entries"]
                                   .toArray();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].toObject()["request"].toObject()["url"].toString(), u("https://h.test/a"));
    EXPECT_EQ(entries[1].toObject()["request"].toObject()["method"].toString(), u("CONNECT"));
    EXPECT_TRUE(entries[1].toObject()["comment"].toString().contains(u("not decrypted")));
}

TEST(CapturedPostsHar, EachCaptureAtItsOwnTimeInOrder)
{
    CapturedPosts posts;
    EXPECT_EQ(posts.add({u("http://h.test/form?x=1"), u("a=1&b=%D6%D0"), 1.8e12}), 1u);
    // A raw byte 0xE4 of a body is the character U+00E4 in the grid and in the file.
    EXPECT_EQ(posts.add({u("http://h.test/raw"), QString(QChar(0xE4)), 1.8e12 + 1500.25}), 2u);

    std::string json;
    const long long entries = writePostsHar(posts.posts(), "9.9", [&](const std::string &piece) {
        json += piece;
        return true;
    });
    ASSERT_EQ(entries, 2);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(json))
                                .object()["log"]
                                .toObject()["entries"]
                                .toArray();
    ASSERT_EQ(list.size(), 2);
    const struct
    {
        QString started, url, text;
    } expected[] = {
        {u("2027-01-15T08:00:00.000Z"), u("http://h.test/form?x=1"), u("a=1&b=%D6%D0")},
        {u("2027-01-15T08:00:01.500Z"), u("http://h.test/raw"), QString(QChar(0xE4))},
    };
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry = list[i].toObject();
        const QJsonObject request = entry["request"].toObject();
        EXPECT_EQ(entry["startedDateTime"].toString(), expected[i].started) << i;
        EXPECT_EQ(request["method"].toString(), u("POST")) << i;
        EXPECT_EQ(request["url"].toString(), expected[i].url) << i;
        EXPECT_EQ(request["postData"].toObject()["text"].toString(), expected[i].text) << i;
    }

    // Emptied with the grid: a save after that has no entry.
    posts.clear();
    json.clear();
    EXPECT_EQ(writePostsHar(posts.posts(), "9.9",
                            [&](const std::string &piece) {
                                json += piece;
                                return true;
                            }),
              0);
}
