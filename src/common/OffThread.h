// The one way work leaves the UI thread, with one lifetime rule: the work captures nothing and
// owns or shares (values, shared_ptr) all it reads; its result reaches the receiver on the
// receiver's thread, or is dropped if the receiver is gone, whose going raises the stop token.
//
// Nothing waits for a job on the UI thread but runOffThreadAndWait, for a routine that returns
// the work's value (EvalScript), and the application's end, so that no job is cut writing a
// file or outlives what it uses of the application. Jobs run on a pool of their own, each on a
// thread at once: a job may wait on the network for long.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quorvel {

namespace offthread {

// What a job's worker and its receiver share: the receiver's end of the job while it lives,
// and the stop request.
struct Channel
{
    std::mutex mutex;
    QObject *delivery = nullptr; // cleared by the delivery's destructor, under the mutex
    std::stop_source stop;
};

class Delivery;

// An event that carries one call to the delivery, made on the receiver's thread.
class Message : public QEvent
{
public:
    static QEvent::Type eventType();
    Message() : QEvent(eventType()) {}
    virtual void deliverTo(Delivery &delivery) = 0;
};

template <typename Call> class CallMessage final : public Message
{
public:
    explicit CallMessage(Call call) : m_call(std::move(call)) {}
    void deliverTo(Delivery &delivery) override { m_call(delivery); }

private:
    Call m_call;
};

// The receiver's end of one job: a child of the receiver, so it goes with it. Going, it drops
// whatever the worker posted that has not arrived yet and raises the stop token.
class Delivery : public QObject
{
public:
    Delivery(QObject *receiver, std::shared_ptr<Channel> channel);
    ~Delivery() override;
    bool finished() const { return m_finished; }
    // The job is over for the receiver: nothing more is delivered, the stop token is raised,
    // and this object goes on a later turn of the event loop (it may be delivering right now).
    void markFinished();

protected:
    // Delivers the messages that come before the job is over.
    bool event(QEvent *event) override;

private:
    void release();

    std::shared_ptr<Channel> m_channel;
    bool m_finished = false;
};

// A message that makes the call on the receiver's end of the job, of type Target.
template <typename Target, typename Call> std::unique_ptr<Message> message(Call call)
{
    auto onDelivery = [call = std::move(call)](Delivery &d) mutable {
        call(static_cast<Target &>(d));
    };
    return std::make_unique<CallMessage<decltype(onDelivery)>>(std::move(onDelivery));
}

// Posts the call to the receiver's end when it is still there; else the call is dropped.
void post(Channel &channel, std::unique_ptr<Message> message);
// Runs the function on a thread of the pool, started now.
void start(std::function<void()> run);

template <typename Done, typename Progress> class TypedDelivery final : public Delivery
{
public:
    TypedDelivery(QObject *receiver, std::shared_ptr<Channel> channel, Done done, Progress progress)
        : Delivery(receiver, std::move(channel)), m_done(std::move(done)),
          m_progress(std::move(progress))
    {
    }
    template <typename... Result> void finish(Result &&...result)
    {
        Done done = std::move(m_done);
        markFinished();
        done(std::forward<Result>(result)...);
    }
    template <typename Value> void progress(Value &&value)
    {
        m_progress(std::forward<Value>(value));
    }

private:
    Done m_done;
    Progress m_progress;
};

template <typename Input>
constexpr bool kOwnedInput =
    !std::is_pointer_v<std::decay_t<Input>> && !std::is_member_pointer_v<std::decay_t<Input>>;

template <typename Work>
constexpr bool kCapturesNothing =
    std::is_empty_v<Work> || std::is_function_v<std::remove_pointer_t<Work>>;

struct NoProgress
{
    template <typename Value> void operator()(Value &&) const {}
};

} // namespace offthread

// What the worker is given: the stop token, and for a job with progress, `report` to send a
// partial result to the receiver (in order, before the result).
template <typename Value> class OffThreadProgress
{
public:
    OffThreadProgress(std::stop_token stop, std::shared_ptr<offthread::Channel> channel,
                      std::function<void(offthread::Channel &, Value)> send)
        : m_stop(std::move(stop)), m_channel(std::move(channel)), m_send(std::move(send))
    {
    }
    const std::stop_token &stopToken() const { return m_stop; }
    bool stopRequested() const { return m_stop.stop_requested(); }
    void report(Value value) const { m_send(*m_channel, std::move(value)); }

private:
    std::stop_token m_stop;
    std::shared_ptr<offthread::Channel> m_channel;
    std::function<void(offthread::Channel &, Value)> m_send;
};

// The receiver's handle on a job; every call on the receiver's thread.
class OffThreadJob
{
public:
    OffThreadJob() = default;
    OffThreadJob(offthread::Delivery *delivery, std::stop_source stop)
        : m_delivery(delivery), m_stop(std::move(stop))
    {
    }
    // Started and its result not delivered yet.
    bool running() const
    {
        // One read of the guarded pointer: the receiver's end may go between two.
        const offthread::Delivery *delivery = m_delivery.data();
        return delivery != nullptr && !delivery->finished();
    }
    // Raises the stop token; the result still comes.
    void requestStop() { m_stop.request_stop(); }
    // Raises the stop token and drops the result and anything reported but not delivered yet.
    void cancel()
    {
        if (offthread::Delivery *delivery = m_delivery.data())
            delivery->markFinished();
    }

private:
    QPointer<offthread::Delivery> m_delivery;
    std::stop_source m_stop{std::nostopstate};
};

namespace offthread {

template <typename Work, typename Done, typename Progress, typename Value, typename... Inputs>
OffThreadJob run(QObject *receiver, Work work, Done done, Progress progress, Inputs... inputs)
{
    static_assert(kCapturesNothing<Work>,
                  "the work captures nothing: what it reads is given to it as inputs");
    static_assert((kOwnedInput<Inputs> && ...),
                  "inputs are values or shared_ptrs: the work owns or shares what it reads");
    using Target = TypedDelivery<Done, Progress>;
    auto channel = std::make_shared<Channel>();
    auto *delivery = new Target(receiver, channel, std::move(done), std::move(progress));
    OffThreadJob job(delivery, channel->stop);
    start([channel, work, inputs = std::make_tuple(std::move(inputs)...)]() mutable {
        auto first = [&] {
            if constexpr (std::is_void_v<Value>) {
                return channel->stop.get_token();
            } else {
                return OffThreadProgress<Value>(
                    channel->stop.get_token(), channel, [](Channel &c, Value value) {
                        post(c, message<Target>([v = std::move(value)](Target &t) mutable {
                                 t.progress(std::move(v));
                             }));
                    });
            }
        }();
        auto call = [&] {
            return std::apply([&](auto &&...args) { return work(first, std::move(args)...); },
                              inputs);
        };
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            post(*channel, message<Target>([](Target &t) { t.finish(); }));
        } else {
            post(*channel, message<Target>([result = call()](Target &t) mutable {
                t.finish(std::move(result));
            }));
        }
    });
    return job;
}

} // namespace offthread

// Runs work(stopToken, inputs...) on a worker; done(result) (done() for a void work) follows on
// the receiver's thread, not at all when the receiver is gone by then or the job was cancelled.
template <typename Work, typename Done, typename... Inputs>
OffThreadJob runOffThread(QObject *receiver, Work work, Done done, Inputs... inputs)
{
    return offthread::run<Work, Done, offthread::NoProgress, void>(
        receiver, std::move(work), std::move(done), offthread::NoProgress(), std::move(inputs)...);
}

// The same with partial results: work(const OffThreadProgress<Value> &, inputs...) may report
// values, each reaching progress(value) on the receiver's thread before done(result).
template <typename Value, typename Work, typename Progress, typename Done, typename... Inputs>
OffThreadJob runOffThreadWithProgress(QObject *receiver, Work work, Progress progress, Done done,
                                      Inputs... inputs)
{
    return offthread::run<Work, Done, Progress, Value>(receiver, std::move(work), std::move(done),
                                                       std::move(progress), std::move(inputs)...);
}

// For a routine that must hand the value back itself (EvalScript returns its result): runs
// work(stopToken, inputs...) on a worker and waits for it on this thread. Once `limit` has
// passed, the stop token is raised (its std::stop_callback run on this thread) and the wait
// goes on until the work returns. What the work throws is thrown here.
template <typename Work, typename... Inputs>
auto runOffThreadAndWait(std::chrono::milliseconds limit, Work work, Inputs... inputs)
{
    static_assert(offthread::kCapturesNothing<Work>,
                  "the work captures nothing: what it reads is given to it as inputs");
    static_assert((offthread::kOwnedInput<Inputs> && ...),
                  "inputs are values or shared_ptrs: the work owns or shares what it reads");
    using Result = std::invoke_result_t<Work, std::stop_token, Inputs &&...>;
    // Made apart from this frame: GCC 12 at -Og takes a stop_source on the stack for used
    // before it is made.
    const auto channel = std::make_shared<offthread::Channel>();
    std::stop_source &stop = channel->stop;
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    offthread::start([promise, token = stop.get_token(), work,
                      inputs = std::make_tuple(std::move(inputs)...)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                std::apply([&](auto &&...args) { work(token, std::move(args)...); }, inputs);
                promise->set_value();
            } else {
                promise->set_value(std::apply(
                    [&](auto &&...args) { return work(token, std::move(args)...); }, inputs));
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (future.wait_for(limit) == std::future_status::timeout)
        stop.request_stop();
    return future.get();
}

} // namespace quorvel
