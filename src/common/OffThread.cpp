#include "common/OffThread.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace quorvel::offthread {

namespace {

// Jobs wait on the network or write large files: each gets a thread at once, up to this many
// at a time.
constexpr int kMostWorkerThreads = 256;

QThreadPool &workerPool()
{
    // Never destroyed: an application made before the pool ends after it, and its end waits
    // for the jobs still running (waitForJobsAtTheEnd).
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(kMostWorkerThreads);
        return made;
    }();
    return *pool;
}

std::mutex applicationMutex;
// The application whose end waits for the jobs; a later one (a test makes several) waits too.
QCoreApplication *waitingApplication = nullptr;

// Called by the application's destructor before it takes down what jobs may use (fonts, the
// GUI's databases): the windows are gone, so every job has been asked to stop.
void waitForJobsAtTheEnd()
{
    {
        std::lock_guard lock(applicationMutex);
        waitingApplication = nullptr;
    }
    workerPool().waitForDone();
}

} // namespace

QEvent::Type Message::eventType()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

Delivery::Delivery(QObject *receiver, std::shared_ptr<Channel> channel)
    : QObject(receiver), m_channel(std::move(channel))
{
    std::lock_guard lock(m_channel->mutex);
    m_channel->delivery = this;
}

Delivery::~Delivery()
{
    m_finished = true;
    release();
    // QObject's destructor then removes the messages posted to this object that are still
    // waiting; none comes after, as post() holds the mutex while it posts.
}

void Delivery::markFinished()
{
    release();
    if (!m_finished) {
        m_finished = true;
        deleteLater();
    }
}

void Delivery::release()
{
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->delivery = nullptr;
    }
    m_channel->stop.request_stop();
}

bool Delivery::event(QEvent *event)
{
    if (event->type() != Message::eventType())
        return QObject::event(event);
    if (!m_finished)
        static_cast<Message *>(event)->deliverTo(*this);
    return true;
}

void post(Channel &channel, std::unique_ptr<Message> message)
{
    std::lock_guard lock(channel.mutex);
    if (channel.delivery)
        QCoreApplication::postEvent(channel.delivery, message.release());
    // Else the receiver is gone: the message, and the result it holds, go here.
}

void start(std::function<void()> run)
{
    if (QCoreApplication *application = QCoreApplication::instance()) {
        std::lock_guard lock(applicationMutex);
        if (waitingApplication != application) {
            waitingApplication = application;
            qAddPostRoutine(&waitForJobsAtTheEnd);
        }
    }
    workerPool().start(std::move(run));
}

} // namespace quorvel::offthread
