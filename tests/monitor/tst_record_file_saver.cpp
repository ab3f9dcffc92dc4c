// Saving the traffic record into a file off the UI thread: a whole save says how much it wrote,
// and a saver destroyed in the middle of a long save, with the record's other owner gone too,
// gets no answer and leaves no cut file (and, under ASan, no read of a record that is gone).
#include "monitor/RecordFileSaver.h"

#include "CoreApplication.h"
#include "WaitFor.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace quorvel;

namespace {

// Runs the event loop until done() holds; false when it did not within 120000 ms (a hang).
template <typename Predicate> bool spinUntil(Predicate done)
{
    return quorvel::test::waitFor(done, 120000);
}

// A record of `exchanges` exchanges, each a request line and a response with a small body.
std::shared_ptr<TrafficRecord> recordOf(std::uint64_t exchanges, const QString &spoolDirectory)
{
    auto record =
        std::make_shared<TrafficRecord>(TrafficRecord::kDefaultMemoryBudget, spoolDirectory);
    TrafficEvent request;
    request.kind = TrafficEventKind::RequestLine;
    request.line = "GET http://h.test/page HTTP/1.1";
    TrafficEvent response;
    response.kind = TrafficEventKind::Response;
    response.line = "HTTP/1.1 200 OK";
    response.headers.lines = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = std::string(200, 'x');
    response.bodySize = response.body.size();
    for (std::uint64_t i = 1; i <= exchanges; ++i) {
        request.exchange = response.exchange = i;
        request.atMs = response.atMs = response.headAtMs = 1.7e12 + double(i);
        record->add(request);
        record->add(response);
    }
    return record;
}

struct Outcome
{
    int answers = 0;
    RecordFileSaver::Format format = RecordFileSaver::Format::Har;
    long long count = 0;
    QString error;
};

} // namespace

// A whole save: the HAR holds one entry per exchange, the text every line of the log; the
// answer says as much, and comes once.
TEST(RecordFileSaver, AWholeSaveTellsWhatItWrote)
{
    quorvel::test::coreApplication();
    QTemporaryDir dir;
    const std::shared_ptr<TrafficRecord> record = recordOf(3, dir.path());
    for (const auto format : {RecordFileSaver::Format::Har, RecordFileSaver::Format::Text}) {
        const bool har = format == RecordFileSaver::Format::Har;
        SCOPED_TRACE(har ? "HAR" : "text");
        RecordFileSaver saver("9.9");
        Outcome outcome;
        QObject::connect(
            &saver, &RecordFileSaver::finished,
            [&](RecordFileSaver::Format f, const QString &, long long count, const QString &error) {
                ++outcome.answers;
                outcome.format = f;
                outcome.count = count;
                outcome.error = error;
            });
        const QString file =
            dir.filePath(har ? QStringLiteral("whole.har") : QStringLiteral("whole.txt"));
        saver.saveRecord(record, format, file);
        EXPECT_TRUE(saver.busy());
        ASSERT_TRUE(spinUntil([&] { return outcome.answers > 0; }));
        EXPECT_FALSE(saver.busy());
        EXPECT_EQ(outcome.format, format);
        EXPECT_EQ(outcome.error, QString());
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        if (har) {
            EXPECT_EQ(outcome.count, 3);
            EXPECT_EQ(QJsonDocument::fromJson(bytes)
                          .object()[QStringLiteral("log")]
                          .toObject()[QStringLiteral("entries")]
                          .toArray()
                          .size(),
                      3);
        } else {
            EXPECT_EQ(outcome.count, static_cast<long long>(record->lineCount()));
            EXPECT_EQ(bytes.count('\n') + 1, outcome.count);
        }
    }
}

// A file that cannot be made is told before the call returns.
TEST(RecordFileSaver, AFileThatCannotBeMadeIsToldAtOnce)
{
    quorvel::test::coreApplication();
    QTemporaryDir dir;
    RecordFileSaver saver("9.9");
    Outcome outcome;
    QObject::connect(
        &saver, &RecordFileSaver::finished,
        [&](RecordFileSaver::Format, const QString &, long long count, const QString &error) {
            ++outcome.answers;
            outcome.count = count;
            outcome.error = error;
        });
    saver.savePosts({}, dir.filePath(QStringLiteral("no-such-folder/posts.har")));
    EXPECT_EQ(outcome.answers, 1);
    EXPECT_EQ(outcome.count, -1);
    EXPECT_FALSE(outcome.error.isEmpty());
    EXPECT_FALSE(saver.busy());
}

// The saver and the record's other owner go while the worker writes a large record: the
// worker stops at its next piece, removes its cut file and then lets go of the record; no
// answer arrives for the saver that is gone.
TEST(RecordFileSaver, DestroyedDuringALargeSaveLeavesNoFileAndNoAnswer)
{
    quorvel::test::coreApplication();
    QTemporaryDir dir;
    std::shared_ptr<TrafficRecord> record = recordOf(100000, dir.path());
    const QString file = dir.filePath(QStringLiteral("cut.har"));
    auto saver = std::make_unique<RecordFileSaver>("9.9");
    // Outlives the saver, so an answer that came after all would be counted, not lost.
    QObject listener;
    int answers = 0;
    QObject::connect(saver.get(), &RecordFileSaver::finished, &listener, [&] { ++answers; });
    saver->saveRecord(record, RecordFileSaver::Format::Har, file);
    // The worker is writing: the file has its first bytes.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(file).size() > 0; }));
    const std::weak_ptr<TrafficRecord> watch = record;
    saver.reset();
    record.reset();
    // The worker holds the last share of the record until it is done with the file.
    ASSERT_TRUE(spinUntil([&] { return watch.expired(); }));
    EXPECT_FALSE(QFileInfo::exists(file));
    // Anything the worker posted before it let go has arrived by the time this has.
    bool sentinel = false;
    QMetaObject::invokeMethod(
        &listener, [&] { sentinel = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(spinUntil([&] { return sentinel; }));
    EXPECT_EQ(answers, 0);
}
