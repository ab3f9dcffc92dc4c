// The traffic log: what the local proxy's three events write into the log memo, and the hand
// over of those texts from the proxy's worker threads to the UI thread.
//
// The text functions are plain and run on any thread. TrafficLogAppender lives on the UI
// thread; its post() is the one thing the worker threads call.
#pragma once

#include "platform/proxy/HTTPProxyServer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace quorvel {

// A "Proxy-Connection" line, at any position and in any letter case, is removed and
// "Connection" is set to "Close" (an existing line takes the value, else one is added at the
// end). Without one the lines stay as they are.
void applyProxyConnectionRule(proxy::HeaderList &headers);

// The code page of a body from its "Content-Type" value, lower-cased: "gb2312" gives 936,
// else "utf-8" gives 65001, else the system's ANSI code page.
int documentCodePage(const proxy::HeaderList &headers);

// Bytes in a Windows code page as text; bytes the code page does not define come out as its
// converter's substitutes, never as an error.
QString decodeCodePage(std::string_view bytes, int codePage);

// The header lines (after the status line, when there is one) as one block, one a line.
QString trafficHeaderBlock(const proxy::HeaderList &headers, std::string_view statusLine = {});

// What one document adds to the log: its header block (unless it was logged when the head
// arrived), then its body decoded in its code page when the whole body is below the log limit.
// A cut exchange adds what passed of its body and a line saying why it ended early.
QStringList trafficDocumentBlocks(const ProxyDocument &document);

// The line that ends a cut exchange in the log.
QString trafficCutLine(std::string_view reason);

// Collects blocks from any thread and appends them on the UI thread, in the order they were
// posted, each whole. Posting never waits for the UI thread; the UI thread takes the queued
// blocks in batches of bounded size, so a burst of exchanges leaves the window responsive.
class TrafficLogAppender : public QObject
{
    Q_OBJECT
public:
    // The sink receives a batch of whole blocks, in order, to append each as its own lines.
    // UI thread.
    explicit TrafficLogAppender(std::function<void(const QStringList &blocks)> sink,
                                QObject *parent = nullptr);

    // Any thread.
    void post(QString block);
    void post(const QStringList &blocks);

    // UI thread: hands over everything queued now.
    void flush();
    // UI thread: drops what is queued and not yet appended (the log was emptied).
    void discardPending();

    // Largest text, in characters, that one batch may carry before the UI thread gets to
    // handle other events. Batches start smaller and grow or shrink so that appending one
    // takes about BatchTargetMs.
    static constexpr qsizetype BatchLimit = 256 * 1024;
    static constexpr qsizetype BatchStart = 16 * 1024;
    static constexpr int BatchTargetMs = 10;

private:
    void deliver(qsizetype limit);
    // Any thread when delayMs is 0 (a queued call); UI thread otherwise.
    void schedule(int delayMs = 0);
    void adaptBatchSize(qint64 elapsedMs, qsizetype delivered);

    std::function<void(const QStringList &)> m_sink;
    std::mutex m_mutex;
    std::deque<QString> m_queue;
    bool m_scheduled = false;
    qsizetype m_batchChars = BatchStart; // UI thread only
};

// The three event handlers' work, as the window's handlers do it.
void logRequestLine(TrafficLogAppender &log, std::string_view requestLine);
void logRequestHeaders(TrafficLogAppender &log, proxy::HeaderList &headers);
void logDocument(TrafficLogAppender &log, const ProxyDocument &document);
// A response's status line and headers, logged as soon as they arrive; the response's
// document then adds only its body.
void logResponseHead(TrafficLogAppender &log, const ProxyDocument &head);

} // namespace quorvel
