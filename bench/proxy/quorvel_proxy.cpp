// Runs Quorvel's proxy server alone on a port, for the benchmarks:
// `quorvel_proxy PORT [log|window]`.
// With "log", every exchange goes through the traffic log's handlers into a log memo of a
// window (offscreen), as in the program with the log switched on, and a timer on the UI
// thread measures how late the event loop gets to it. On SIGTERM or SIGINT it stops and
// prints its figures; with QUORVEL_BENCH_HAR set, a log run then saves its record as HAR there
// and says how many entries and answered exchanges it holds.
#include "ProcessFigures.h"
#include "app/PacketLogView.h"
#include "monitor/HarExport.h"
#include "monitor/TrafficLog.h"
#include "proxy/CertificateAuthority.h"
#include "proxy/ProxyServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int)
{
    g_stop = true;
}

// QUORVEL_PROXY_THREADS overrides the server's own choice of worker threads.
int workerThreads()
{
    return qEnvironmentVariableIntValue("QUORVEL_PROXY_THREADS");
}

// Binds the server to the port with the worker threads asked for and says so on stdout, which
// run.sh waits for; false after saying why not on stderr.
bool start(quorvel::ProxyServer &server, std::uint16_t port)
{
    server.setWorkerThreads(workerThreads());
    // QUORVEL_PROXY_MAX_SESSIONS overrides the cap that follows from the descriptor limit.
    server.setMaxSessions(qEnvironmentVariableIntValue("QUORVEL_PROXY_MAX_SESSIONS"));
    // QUORVEL_PROXY_DECRYPT_DIR: decrypt HTTPS with the authority kept (or made) in that folder.
    if (const QByteArray dir = qgetenv("QUORVEL_PROXY_DECRYPT_DIR"); !dir.isEmpty())
        server.setDecryptHttps(
            quorvel::proxy::CertificateAuthority::loadOrCreate(dir.toStdString()));
    server.addBinding("127.0.0.1", port);
    try {
        server.setActive(true);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
    std::printf("listening on %u\n", server.boundPort());
    std::fflush(stdout);
    return true;
}

// The proxy without a window or a log: what its own memory and speed are.
int runPlain(std::uint16_t port)
{
    // Blocked before the worker threads start, so that they inherit it and sigwait gets it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    quorvel::ProxyServer server;
    if (!start(server, port))
        return 1;
    int sig = 0;
    sigwait(&set, &sig);
    server.setActive(false);
    std::printf("peak_rss_kb %ld\n", quorvel::bench::statusKb("VmHWM:"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [log]\n", argv[0]);
        return 2;
    }
    // "window": the same window and timer without the log, to tell the log's cost from the
    // machine's own scheduling delays.
    const bool withWindow = argc > 2 && std::strcmp(argv[2], "window") == 0;
    const bool withLog = argc > 2 && std::strcmp(argv[2], "log") == 0;
    if (!withLog && !withWindow)
        return runPlain(std::uint16_t(std::atoi(argv[1])));
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    QApplication app(argc, argv);
    QPlainTextEdit memo;
    memo.resize(640, 300);
    memo.show();
    // The window's own view of the log: the record, and the memo's bounded window over it.
    quorvel::PacketLogView view(&memo, nullptr);
    quorvel::TrafficRecord &record = view.record();

    quorvel::ProxyServer server;
    if (withLog) {
        server.OnBeforeCommandHandler = [&](const quorvel::proxy::RequestLineEvent &event) {
            quorvel::logRequestLine(record, event);
            view.changed();
        };
        server.OnHTTPBeforeCommand = [&](const quorvel::proxy::RequestHeadersEvent &event) {
            quorvel::logRequestHeaders(record, event);
            view.changed();
        };
        server.OnHTTPDocument = [&](const quorvel::ProxyDocument &document) {
            quorvel::logDocument(record, document);
            view.changed();
        };
    }
    if (!start(server, std::uint16_t(std::atoi(argv[1]))))
        return 1;

    // A 10 ms timer: how much later than due each tick comes shows how busy the UI thread is.
    constexpr int kTickMs = 10;
    std::vector<qint64> lags;
    // The UI thread's own CPU time between two ticks: its own work, as against waiting for a
    // core or a lock.
    std::vector<double> busy;
    double lastCpu = quorvel::bench::threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        lags.push_back(std::max<qint64>(0, now - last - kTickMs));
        const double cpu = quorvel::bench::threadCpuMs();
        busy.push_back(cpu - lastCpu);
        lastCpu = cpu;
        last = now;
        if (g_stop)
            app.quit();
    });
    tick.start(kTickMs);
    app.exec();

    server.setActive(false);
    std::sort(lags.begin(), lags.end());
    std::sort(busy.begin(), busy.end());
    const auto pct = [&](double p) {
        return lags.empty() ? 0
                            : lags[std::min(lags.size() - 1, std::size_t(p * double(lags.size())))];
    };
    std::printf("peak_rss_kb %ld\n", quorvel::bench::statusKb("VmHWM:"));
    std::printf("ui_lag_ms p50 %lld p99 %lld max %lld\n", static_cast<long long>(pct(0.5)),
                static_cast<long long>(pct(0.99)),
                lags.empty() ? 0LL : static_cast<long long>(lags.back()));
    if (!busy.empty())
        std::printf("ui_busy_ms p50 %.1f p99 %.1f max %.1f\n", busy[busy.size() / 2],
                    busy[std::min(busy.size() - 1, busy.size() * 99 / 100)], busy.back());
    // Whether the memo still followed the end of the log when the run stopped.
    std::printf("following %d window_start %llu\n", view.following() ? 1 : 0,
                static_cast<unsigned long long>(view.windowStart()));
    std::printf("log_lines %llu memo_lines %d record_memory_kb %zu spooled %d\n",
                static_cast<unsigned long long>(record.lineCount()), memo.document()->blockCount(),
                record.memoryInUse() / 1024, record.spooled() ? 1 : 0);
    std::printf("record_events %zu index_memory_kb %zu spool_mb %llu dropped_events %llu\n",
                record.eventCount(), record.indexMemoryInUse() / 1024,
                static_cast<unsigned long long>(record.spoolBytes() >> 20),
                static_cast<unsigned long long>(record.droppedEvents()));
    if (const char *harFile = std::getenv("QUORVEL_BENCH_HAR"); withLog && harFile) {
        // Every exchange the load made must be in the saved file: the script compares the
        // answered exchanges with the requests the load generator saw answered.
        std::ofstream out(harFile, std::ios::binary);
        const long long entries =
            quorvel::writeRecordHar(record, "bench", [&](const std::string &piece) {
                out.write(piece.data(), std::streamsize(piece.size()));
                return bool(out);
            });
        std::size_t answered = 0;
        for (std::size_t i = 0; i < record.eventCount(); ++i) {
            if (record.event(i).kind == quorvel::TrafficEventKind::Response)
                ++answered;
        }
        std::printf("har_entries %lld answered %zu\n", entries, answered);
    }
    return 0;
}
