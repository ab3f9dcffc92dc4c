#include "monitor/TrafficLog.h"

#include "common/UnitFunctions.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <unicode/ucnv.h>

#include <memory>

namespace quorvel {

namespace {

constexpr std::string_view ProxyConnectionHeader = "Proxy-Connection";
constexpr std::string_view ConnectionHeader = "Connection";
constexpr std::string_view ConnectionClose = "Close";
constexpr std::string_view ContentTypeHeader = "Content-Type";

struct ConverterCloser
{
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU's converter for a Windows code page number.
// TODO(lead): share one code-page decoder with the fetch's in common/ once it lands.
Converter openCodePage(int codePage)
{
    const std::string number = std::to_string(codePage);
    const std::string names[] = {codePage == 65001 ? std::string("UTF-8") : "windows-" + number,
                                 "cp" + number, "ibm-" + number};
    for (const std::string &name : names) {
        UErrorCode status = U_ZERO_ERROR;
        Converter c(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && c)
            return c;
    }
    return nullptr;
}

// Text as the log memo shows it: one line break character.
QString normaliseLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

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
    if (bytes.empty())
        return QString();
    Converter converter = openCodePage(codePage);
    if (!converter)
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    UErrorCode status = U_ZERO_ERROR;
    // No code page makes more than one UTF-16 unit of a byte, but a converter's substitute
    // for a broken sequence may; two units a byte is always enough.
    QString text(qsizetype(bytes.size() * 2 + 16), Qt::Uninitialized);
    const int32_t length =
        ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                      bytes.data(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    text.truncate(length);
    return text;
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
    QStringList blocks{trafficHeaderBlock(document.headers, document.statusLine)};
    // Decided on the whole size before anything is decoded.
    if (document.size < proxy::BodyCapture::LogLimit)
        blocks << normaliseLineBreaks(decodeCodePage(document.body, codePage));
    return blocks;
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

void TrafficLogAppender::schedule()
{
    QMetaObject::invokeMethod(
        this, [this] { deliver(BatchLimit); }, Qt::QueuedConnection);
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
    // The rest waits for the next turn of the event loop, after the window's own events.
    if (more)
        schedule();
    if (batch.isEmpty() || !m_sink)
        return;
    QElapsedTimer timer;
    timer.start();
    m_sink(batch);
    if (limit >= 0)
        adaptBatchSize(timer.elapsed(), size);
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

} // namespace quorvel
