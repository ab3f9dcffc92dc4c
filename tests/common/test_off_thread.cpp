// The one way off the UI thread: where the result arrives, what happens to it when its receiver
// goes, and the stop token the work sees.
#include "common/OffThread.h"

#include "CoreApplication.h"
#include "WaitFor.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

// Runs the event loop until done() holds; false when it did not within 60000 ms (a hang).
template <typename Predicate> bool spinUntil(Predicate done)
{
    return quorvel::test::waitFor(done, 60000);
}

// Everything a test's work reads or writes, shared with it: the work waits at the gate until
// the test opens it or the job is stopped, and says what it saw.
struct Probe
{
    std::mutex mutex;
    std::condition_variable_any changed;
    bool open = false;
    bool started = false;
    // Kept apart, so that a test may let go of the probe and still read it.
    std::shared_ptr<std::atomic<bool>> sawStop = std::make_shared<std::atomic<bool>>(false);
    QThread *workerThread = nullptr;

    void waitStarted()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return started; });
    }
    void openGate()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Waits at the gate; answers whether it was opened (rather than stopped).
int waitAtGate(std::stop_token stop, std::shared_ptr<Probe> probe)
{
    std::unique_lock lock(probe->mutex);
    probe->workerThread = QThread::currentThread();
    probe->started = true;
    probe->changed.notify_all();
    const bool opened = probe->changed.wait(lock, stop, [&] { return probe->open; });
    *probe->sawStop = stop.stop_requested();
    return opened ? 1 : 0;
}

// Spins the loop until the work has let go of the probe (it has returned and its result was
// posted or dropped), then until an event posted after that has arrived: anything the work
// posted has been delivered by then, or dropped.
void drainAfterWork(std::weak_ptr<Probe> probe)
{
    ASSERT_TRUE(spinUntil([&] { return probe.expired(); }));
    QObject sentinel;
    bool arrived = false;
    QMetaObject::invokeMethod(
        &sentinel, [&] { arrived = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(spinUntil([&] { return arrived; }));
}

} // namespace

// The work runs on another thread; the result comes on the receiver's own thread, a second
// thread with its event loop included.
TEST(OffThread, ResultArrivesOnTheReceiversThread)
{
    quorvel::test::coreApplication();
    for (const bool receiverOnUiThread : {true, false}) {
        SCOPED_TRACE(receiverOnUiThread ? "receiver on the UI thread"
                                        : "receiver on a thread of its own");
        QThread home;
        auto receiver = std::make_unique<QObject>();
        if (!receiverOnUiThread) {
            home.start();
            receiver->moveToThread(&home);
        }
        auto probe = std::make_shared<Probe>();
        probe->open = true;
        std::mutex mutex;
        QThread *doneThread = nullptr;
        int result = -1;
        bool delivered = false;
        // Jobs start on the receiver's thread.
        QMetaObject::invokeMethod(
            receiver.get(),
            [&, r = receiver.get()] {
                runOffThread(
                    r, &waitAtGate,
                    [&](int value) {
                        std::lock_guard lock(mutex);
                        doneThread = QThread::currentThread();
                        result = value;
                        delivered = true;
                    },
                    probe);
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(spinUntil([&] {
            std::lock_guard lock(mutex);
            return delivered;
        }));
        EXPECT_EQ(result, 1);
        EXPECT_EQ(doneThread, receiverOnUiThread ? QThread::currentThread() : &home);
        EXPECT_NE(probe->workerThread, doneThread);
        EXPECT_NE(probe->workerThread, QThread::currentThread());
        if (!receiverOnUiThread) {
            QMetaObject::invokeMethod(receiver.release(), &QObject::deleteLater);
            home.quit();
            home.wait();
        }
    }
}

// Ending a running job: each way raises the stop token the work polls; only a stop request
// leaves the result to come, and a receiver that is gone gets nothing (ASan sees it if it did).
TEST(OffThread, EndingAJobRaisesTheStopTokenAndDropsTheResult)
{
    quorvel::test::coreApplication();
    enum class End { DestroyReceiver, Cancel, RequestStop };
    const struct
    {
        const char *what;
        End end;
        bool resultComes;
    } cases[] = {
        {"receiver destroyed", End::DestroyReceiver, false},
        {"job cancelled", End::Cancel, false},
        {"stop requested", End::RequestStop, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto receiver = std::make_unique<QObject>();
        auto probe = std::make_shared<Probe>();
        std::vector<int> results;
        OffThreadJob job = runOffThread(
            receiver.get(), &waitAtGate, [&results](int value) { results.push_back(value); },
            probe);
        EXPECT_TRUE(job.running());
        probe->waitStarted();
        switch (c.end) {
        case End::DestroyReceiver:
            receiver.reset();
            break;
        case End::Cancel:
            job.cancel();
            EXPECT_FALSE(job.running());
            break;
        case End::RequestStop:
            job.requestStop();
            break;
        }
        const std::weak_ptr<Probe> watch = probe;
        const std::shared_ptr<std::atomic<bool>> sawStop = probe->sawStop;
        probe.reset();
        // The gate stays shut: only the stop token ends the wait.
        drainAfterWork(watch);
        EXPECT_TRUE(*sawStop);
        EXPECT_EQ(results, c.resultComes ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_FALSE(job.running());
    }
}

// A job's partial results come in the order reported, each before the result.
TEST(OffThread, ReportsComeInOrderBeforeTheResult)
{
    quorvel::test::coreApplication();
    QObject receiver;
    std::vector<std::string> seen;
    bool done = false;
    runOffThreadWithProgress<int>(
        &receiver,
        [](const OffThreadProgress<int> &progress, int count) {
            for (int i = 0; i < count; ++i)
                progress.report(i);
            return count;
        },
        [&](int value) { seen.push_back("report " + std::to_string(value)); },
        [&](int count) {
            seen.push_back("result " + std::to_string(count));
            done = true;
        },
        3);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"report 0", "report 1", "report 2", "result 3"}));
}

// Waiting for a job: its value or its exception reach the caller, and a job past its time is
// asked to stop (it is then waited for until it returns).
TEST(OffThread, WaitingGivesTheValueTheExceptionOrStopsAtTheLimit)
{
    quorvel::test::coreApplication();
    EXPECT_EQ(runOffThreadAndWait(
                  std::chrono::minutes(1),
                  [](std::stop_token, std::string text) { return text + "!"; }, std::string("a")),
              "a!");
    EXPECT_THROW(
        runOffThreadAndWait(std::chrono::minutes(1),
                            [](std::stop_token) -> int { throw std::runtime_error("failed"); }),
        std::runtime_error);
    // A gate nobody opens: only the stop at the limit ends the wait.
    auto probe = std::make_shared<Probe>();
    EXPECT_EQ(runOffThreadAndWait(std::chrono::milliseconds(1), &waitAtGate, probe), 0);
    EXPECT_TRUE(*probe->sawStop);
}
