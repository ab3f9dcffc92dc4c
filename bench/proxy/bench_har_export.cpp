// HAR export of a long traffic log: fills a traffic record with EXCHANGES logged exchanges
// (100,000 by default; each a request line, the request's headers, and a response with
// headers and a 600-byte text body, as the log window's run through nginx gives them), then
// writes the record as a HAR file. Prints the resident memory before the export, the peak
// during it (the peak mark is reset first), the time it took and the file's size.
//
//   bench_har_export [EXCHANGES] [FILE]     (FILE: default a temporary file, removed)
#include "ProcessFigures.h"
#include "monitor/HarExport.h"
#include "monitor/TrafficRecord.h"

#include "SampleExchange.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// From here on VmHWM counts from the current resident size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long exchanges = argc > 1 ? std::atol(argv[1]) : 100000;
    QTemporaryDir dir;
    const std::string fileName =
        argc > 2 ? argv[2] : dir.filePath(QStringLiteral("export.har")).toStdString();

    const long startKb = quorvel::bench::statusKb("VmRSS:");
    quorvel::TrafficRecord record(quorvel::TrafficRecord::kDefaultMemoryBudget, dir.path());
    quorvel::bench::SampleExchange sample;
    sample.request = quorvel::bench::headerList(
        {{"Host", "127.0.0.1:18180"},
         {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36"},
         {"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"},
         {"Accept-Language", "zh-CN,zh;q=0.9"},
         {"Connection", "Close"}});
    sample.response =
        quorvel::bench::headerList({{"Server", "nginx"},
                                    {"Date", "Sun, 13 Dec 2026 11:00:00 GMT"},
                                    {"Content-Type", "text/html"},
                                    {"Content-Length", "600"},
                                    {"Last-Modified", "Sun, 13 Dec 2026 10:00:00 GMT"},
                                    {"Connection", "close"},
                                    {"Accept-Ranges", "bytes"}});
    for (long i = 0; i < exchanges; ++i)
        sample.addTo(record, std::uint64_t(i + 1), 1.8e12 + 0.2 * double(i));
    const long filledKb = quorvel::bench::statusKb("VmRSS:");

    std::ofstream out(fileName, std::ios::binary);
    resetPeak();
    const long beforeKb = quorvel::bench::statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const long long written =
        quorvel::writeRecordHar(record, "bench", [&out](const std::string &piece) {
            out.write(piece.data(), std::streamsize(piece.size()));
            return bool(out);
        });
    out.close();
    const qint64 ms = clock.elapsed();
    const long peakKb = quorvel::bench::statusKb("VmHWM:");
    const long afterKb = quorvel::bench::statusKb("VmRSS:");

    std::ifstream sized(fileName, std::ios::binary | std::ios::ate);
    const long long bytes = sized.tellg();
    std::printf("exchanges %ld entries %lld file_mb %.1f\n", exchanges, written, bytes / 1048576.0);
    std::printf("record: memory_kb %zu spooled %d\n", record.memoryInUse() / 1024,
                record.spooled() ? 1 : 0);
    std::printf("rss_kb start %ld filled %ld before_export %ld peak_during_export %ld after %ld\n",
                startKb, filledKb, beforeKb, peakKb, afterKb);
    std::printf("export growth %.1f MB (peak - before), time %lld ms, %.1f µs per entry\n",
                (peakKb - beforeKb) / 1024.0, static_cast<long long>(ms),
                written > 0 ? 1000.0 * double(ms) / double(written) : 0.0);
    return written == exchanges ? 0 : 1;
}
