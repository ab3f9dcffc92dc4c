// Waiting on the browser engine in a test.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace quorvel::test {

// Runs the event loop until done() holds or timeoutMs have passed; answers whether done() held.
// Use it instead of QTest::qWaitFor wherever the engine has work to do meanwhile: qWaitFor
// handles only the events queued before each pass and then sleeps 10 ms, while the engine moves
// a page load along in many small steps posted one after the other, so under it a small page on
// loopback took about ten seconds to load instead of half a second. Here the loop sleeps only
// when nothing is queued, and done() is asked every few milliseconds. A done() that itself runs
// a nested loop (an evaluateIsolated) is not asked again until it has answered.
template <class Predicate> bool waitFor(Predicate done, int timeoutMs = 5000)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer poll;
    bool met = false;
    bool asking = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (asking)
            return;
        asking = true;
        met = done();
        asking = false;
        // As QTest::qWait does: objects given up with deleteLater before the wait go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (met || deadline.hasExpired())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
    return met;
}

// Runs the calls and events queued on the event loop before this one, which run in their order:
// once it answers true, whatever the code before left for the loop to do has been started.
inline bool queuedWorkRun(int timeoutMs = 5000)
{
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitFor([reached] { return *reached; }, timeoutMs);
}

} // namespace quorvel::test
