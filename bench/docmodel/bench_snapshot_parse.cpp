// The document snapshot's JSON parser against QJsonDocument, on the text a page of N links and
// N form controls gives (N = 100,000 by default): each side turns the text as it arrives from
// the engine (a QString) into something readable, then reads every element's members once, as
// the analyzer's "Links" and "Forms" reports do.
//   own   DocumentSnapshot::fromJsonText, then the model's reads
//   qt    QJsonDocument::fromJson of the text's UTF-8 (the engine gives UTF-16), then
//         QJsonObject reads of the same members
// CPU time of this process, median of seven runs; both sides must read the same texts.
//
// Run: bench_snapshot_parse [elements, default 100000]
#include "platform/docmodel/DocumentModel.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace quorvel;

namespace {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The snapshot text as the snapshot script writes it: escaped markup, addresses, a failure
// marker now and then, and Chinese text.
QString snapshotText(int count)
{
    QString json = QStringLiteral("{\"readyState\":\"complete\",\"title\":\"基准\",\"links\":[");
    json.reserve(qsizetype(count) * 260);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        if (i)
            json += u',';
        json += QStringLiteral(
                    "{\"outerHTML\":\"<a href=\\\"page%1.html\\\" title=\\\"链接 %1\\\">link "
                    "%1 &amp; <b>bold</b></a>\",\"href\":\"http://127.0.0.1:8080/page%1.html\"}")
                    .arg(n);
    }
    json += QStringLiteral("],\"forms\":[{\"outerHTML\":\"<form></form>\",\"elements\":[");
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        if (i)
            json += u',';
        if (i % 10 == 9) {
            json += QStringLiteral("{\"$e\":\"Permission denied\"}");
            continue;
        }
        json += QStringLiteral(
                    "{\"tagName\":\"INPUT\",\"type\":\"text\",\"name\":\"t%1\",\"value\":"
                    "\"value %1 \\u4e2d\\u6587\\n\",\"outerHTML\":\"<input name=\\\"t%1\\\">\"}")
                    .arg(n);
    }
    json += QStringLiteral("]}]}");
    return json;
}

// Sums the lengths of every text read, so that neither side can skip a read.
qsizetype readOwn(const QString &text)
{
    const HtmlDocument document = DocumentSnapshot::fromJsonText(text).document();
    qsizetype total = document.title().size();
    const ElementCollection links = document.links();
    for (int i = 0, n = links.length(); i < n; ++i) {
        const HtmlElement link = links.item(i);
        total += link.get(u"href").size() + link.outerHTML().size();
    }
    const FormElement form = document.forms().item(0).asForm();
    for (int i = 0, n = form.length(); i < n; ++i) {
        try {
            const HtmlElement control = form.item(i);
            total += control.get(u"name").size() + control.get(u"value").size() +
                     control.outerHTML().size();
        } catch (const DocReadError &) {
            total += 1;
        }
    }
    return total;
}

qsizetype readQt(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return -1;
    const QJsonObject document = json.object();
    qsizetype total = document.value(QLatin1String("title")).toString().size();
    const QJsonArray links = document.value(QLatin1String("links")).toArray();
    for (const QJsonValue &value : links) {
        const QJsonObject link = value.toObject();
        total += link.value(QLatin1String("href")).toString().size() +
                 link.value(QLatin1String("outerHTML")).toString().size();
    }
    const QJsonArray controls = document.value(QLatin1String("forms"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QLatin1String("elements"))
                                    .toArray();
    for (const QJsonValue &value : controls) {
        const QJsonObject control = value.toObject();
        if (control.contains(QLatin1String("$e"))) {
            total += 1;
            continue;
        }
        total += control.value(QLatin1String("name")).toString().size() +
                 control.value(QLatin1String("value")).toString().size() +
                 control.value(QLatin1String("outerHTML")).toString().size();
    }
    return total;
}

template <typename F> double median(F run, qsizetype &result)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const double start = cpuSeconds();
        result = run();
        times.push_back(cpuSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const QString text = snapshotText(count);
    qsizetype own = 0;
    qsizetype qt = 0;
    const double ownTime = median([&] { return readOwn(text); }, own);
    const double qtTime = median([&] { return readQt(text); }, qt);
    std::printf("snapshot of %d links and %d form controls, %.1f MB of text\n", count, count,
                double(text.size()) * 2 / 1e6);
    std::printf("own parser + reads   %8.1f ms\n", ownTime * 1000);
    std::printf("QJsonDocument + reads %7.1f ms\n", qtTime * 1000);
    std::printf("own / QJsonDocument  %8.2f\n", ownTime / qtTime);
    if (own != qt) {
        std::printf("the two sides read different texts (%lld, %lld)\n", qlonglong(own),
                    qlonglong(qt));
        return 1;
    }
    return 0;
}
