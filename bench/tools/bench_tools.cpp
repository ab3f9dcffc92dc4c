// Throughput of the source tools' text routines on large texts. Each routine is timed beside an
// anchor that does comparable plain work on the same text in the same run, so the ratio says more
// than the absolute figure on a shared machine.
//
// Usage: bench_tools [megabytes]   (default 50, the size of the largest file the source view
// is expected to open)
#include "tools/ScriptEncoder.h"
#include "tools/SourceTransfers.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char *what, double megabytes, double ours, double anchor)
{
    std::printf("%-42s %8.1f MB/s   anchor %8.1f MB/s   time ratio %.2f\n", what, megabytes / ours,
                megabytes / anchor, ours / anchor);
}

QString sampleText(qsizetype units)
{
    // Script-like lines with LF breaks, some CJK, tabs and angle brackets.
    const QString line = QStringLiteral(u"\tif (a < b && c > d) { s += \"中文字符\"; } // x@y\n");
    QString text;
    text.reserve(units + line.size());
    while (text.size() < units)
        text += line;
    text.truncate(units);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 50.0;
    const qsizetype units = qsizetype(megabytes * 1024 * 1024 / 2);
    const QString text = sampleText(units);
    const double mb = double(text.size()) * 2 / (1024 * 1024);
    std::printf("text: %.1f MB of UTF-16\n", mb);

    QString lines, anchorOut;
    const double ours = seconds([&] { lines = quorvel::stringListText(text); });
    const double anchor = seconds([&] {
        anchorOut = text;
        anchorOut.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    });
    report("stringListText vs QString::replace", mb, ours, anchor);

    QString encoded, decoded;
    const double enc = seconds([&] { encoded = quorvel::encodeScriptBlock(text); });
    const double dec = seconds([&] { decoded = quorvel::decodeScriptBlocks(encoded); });
    const double copyUpper = seconds([&] { anchorOut = text.toUpper(); });
    report("encodeScriptBlock vs QString::toUpper", mb, enc, copyUpper);
    report("decodeScriptBlocks vs QString::toUpper", mb, dec, copyUpper);

    const QString page = quorvel::CodeViewPage(lines);
    std::printf("check: round trip %s, code view %lld units\n", decoded == text ? "ok" : "FAILED",
                static_cast<long long>(page.size()));
    return decoded == text ? 0 : 1;
}
