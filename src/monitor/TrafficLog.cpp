#include "monitor/TrafficLog.h"

#include "common/CodePages.h"
#include "common/UnitFunctions.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

namespace quorvel {

namespace {

constexpr std::string_view ProxyConnectionHeader = "Proxy-Connection";
constexpr std::string_view ConnectionHeader = "Connection";
constexpr std::string_view ConnectionClose = "Close";
constexpr std::string_view ContentTypeHeader = "Content-Type";
const QString kCutLinePrefix = QStringLiteral("[交换中断] ");

QString headText(std::string_view bytes)
{
    return decodeCodePage(bytes, SystemAnsiCodePage());
}

} // namespace

void applyProxyConnectionRule(proxy::HeaderList &headers)
{
    if (headers.remove(ProxyConnectionHeader) == 0)
        return;
    headers.set(ConnectionHeader, ConnectionClose);
}

int documentCodePage(const proxy::HeaderList &headers)
{
    const QString type =
        headText(headers.value(ContentTypeHeader).value_or(std::string())).toLower();
    if (type.contains(QLatin1String("gb2312")))
        return 936;
    if (type.contains(QLatin1String("utf-8")))
        return 65001;
    return SystemAnsiCodePage();
}

QString decodeCodePage(std::string_view bytes, int codePage)
{
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    try {
        return DecodeCodePage(raw, codePage);
    } catch (const std::exception &) {
        // A code page this machine cannot convert: show the bytes one for one rather than
        // nothing.
        return QString::fromLatin1(raw);
    }
}

QString trafficHeaderBlock(const proxy::HeaderList &headers, std::string_view statusLine)
{
    QStringList lines;
    if (!statusLine.empty())
        lines << headText(statusLine);
    for (const proxy::HeaderLine &h : headers.lines)
        lines << headText(h.name) + QLatin1String(": ") + headText(h.value);
    return lines.join(QLatin1Char('\n'));
}

QStringList trafficDocumentBlocks(const ProxyDocument &document)
{
    const int codePage = documentCodePage(document.headers);
    QStringList blocks;
    if (!document.headLogged)
        blocks << trafficHeaderBlock(document.headers, document.statusLine);
    const bool cut = !document.cut.empty();
    // Decided on the whole size before anything is decoded.
    if (document.size < proxy::BodyCapture::LogLimit && !(cut && document.size == 0))
        blocks << MemoText(decodeCodePage(document.body, codePage));
    if (cut)
        blocks << trafficCutLine(document.cut);
    return blocks;
}

QString trafficCutLine(std::string_view reason)
{
    return kCutLinePrefix + QString::fromUtf8(reason.data(), qsizetype(reason.size()));
}

TrafficLogAppender::TrafficLogAppender(std::function<void(const QStringList &)> sink,
                                       QObject *parent)
    : QObject(parent), m_sink(std::move(sink))
{
}

void TrafficLogAppender::post(QString block)
{
    post(QStringList{std::move(block)});
}

void TrafficLogAppender::post(const QStringList &blocks)
{
    bool wasScheduled;
    {
        std::lock_guard lock(m_mutex);
        m_queue.insert(m_queue.end(), blocks.begin(), blocks.end());
        wasScheduled = m_scheduled;
        m_scheduled = true;
    }
    if (!wasScheduled)
        schedule();
}

void TrafficLogAppender::schedule(int delayMs)
{
    if (delayMs <= 0)
        QMetaObject::invokeMethod(
            this, [this] { deliver(m_batchChars); }, Qt::QueuedConnection);
    else
        QTimer::singleShot(delayMs, this, [this] { deliver(m_batchChars); });
}

void TrafficLogAppender::flush()
{
    deliver(-1);
}

void TrafficLogAppender::discardPending()
{
    std::lock_guard lock(m_mutex);
    m_queue.clear();
}

void TrafficLogAppender::deliver(qsizetype limit)
{
    QStringList batch;
    bool more;
    qsizetype size = 0;
    {
        std::lock_guard lock(m_mutex);
        while (!m_queue.empty() && (limit < 0 || batch.isEmpty() || size < limit)) {
            size += m_queue.front().size();
            batch << std::move(m_queue.front());
            m_queue.pop_front();
        }
        more = !m_queue.empty();
        m_scheduled = more;
    }
    qint64 elapsed = 0;
    if (!batch.isEmpty() && m_sink) {
        QElapsedTimer timer;
        timer.start();
        m_sink(batch);
        elapsed = timer.elapsed();
        if (limit >= 0)
            adaptBatchSize(elapsed, size);
    }
    // The rest waits at least as long as this batch took, so that under a flood of exchanges
    // the window still spends half its time on its own events.
    if (more)
        schedule(int(elapsed));
}

void TrafficLogAppender::adaptBatchSize(qint64 elapsedMs, qsizetype delivered)
{
    // Only a full batch says anything about whether a larger one would still be quick.
    if (elapsedMs > BatchTargetMs)
        m_batchChars = std::max<qsizetype>(1024, m_batchChars / 2);
    else if (elapsedMs < BatchTargetMs / 2 && delivered >= m_batchChars)
        m_batchChars = std::min(BatchLimit, m_batchChars * 2);
}

void logRequestLine(TrafficLogAppender &log, std::string_view requestLine)
{
    log.post(decodeCodePage(requestLine, SystemAnsiCodePage()));
}

void logRequestHeaders(TrafficLogAppender &log, proxy::HeaderList &headers)
{
    applyProxyConnectionRule(headers);
    log.post(trafficHeaderBlock(headers));
}

void logDocument(TrafficLogAppender &log, const ProxyDocument &document)
{
    log.post(trafficDocumentBlocks(document));
}

void logResponseHead(TrafficLogAppender &log, const ProxyDocument &head)
{
    log.post(trafficHeaderBlock(head.headers, head.statusLine));
}

} // namespace quorvel
