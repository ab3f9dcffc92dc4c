#include "monitor/TrafficLog.h"

#include "common/CodePages.h"
#include "common/UnitFunctions.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>

namespace quorvel {

namespace {

constexpr std::string_view kProxyConnectionHeader = "Proxy-Connection";
constexpr std::string_view kConnectionHeader = "Connection";
constexpr std::string_view kConnectionClose = "Close";
constexpr std::string_view kContentTypeHeader = "Content-Type";
const QString kCutLinePrefix = QStringLiteral("[交换中断] ");
const QString kEntityLinePrefix = QStringLiteral("[未解码] ");
const QString kWebSocketSend = QStringLiteral("[WebSocket 发送 %1] ");
const QString kWebSocketReceive = QStringLiteral("[WebSocket 接收 %1] ");
const QString kWebSocketBinary = QStringLiteral("二进制 %1 字节: ");
const QString kWebSocketLarge = QStringLiteral("%1 %2 字节，超过记录上限，未显示");
const QString kWebSocketCompressed = QStringLiteral("(permessage-deflate 压缩) ");
constexpr std::size_t kHexSummaryBytes = 32;

QString headText(std::string_view bytes)
{
    return decodeTrafficBytes(bytes, systemAnsiCodePage());
}

} // namespace

void applyProxyConnectionRule(proxy::HeaderList &headers)
{
    if (headers.remove(kProxyConnectionHeader) == 0)
        return;
    headers.set(kConnectionHeader, kConnectionClose);
}

namespace {

// Media types whose standard fixes their text as UTF-8, whatever the ANSI code page.
bool utf8ByStandard(const QString &mediaType)
{
    static const QLatin1String types[] = {
        QLatin1String("application/json"),
        QLatin1String("text/event-stream"),
        QLatin1String("application/x-ndjson"),
        QLatin1String("application/jsonl"),
        QLatin1String("text/vtt"),
        QLatin1String("text/cache-manifest"),
    };
    return mediaType.endsWith(QLatin1String("+json")) ||
           std::any_of(std::begin(types), std::end(types),
                       [&](QLatin1String t) { return mediaType == t; });
}

} // namespace

int documentCodePage(const proxy::HeaderList &headers)
{
    const QString type =
        headText(headers.value(kContentTypeHeader).value_or(std::string())).toLower();
    const QStringList parts = type.split(u';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(u'=');
        if (eq < 0 || parts[i].left(eq).trimmed() != QLatin1String("charset"))
            continue;
        QString label = parts[i].mid(eq + 1).trimmed();
        if (label.size() >= 2 && label.startsWith(u'"') && label.endsWith(u'"'))
            label = label.mid(1, label.size() - 2);
        if (const int codePage = codePageOfCharset(label))
            return codePage;
        break;
    }
    if (utf8ByStandard(parts.value(0).trimmed()))
        return 65001;
    return systemAnsiCodePage();
}

namespace {

// The Windows ANSI code pages and UTF-8 whose converters read the bytes 0 to 127 as the same
// characters (not 932: its converter reads some of them as other characters), so a text of
// those bytes alone needs no converter. Nearly every header line is such a text, and the
// record counts its lines on the bytes alone (trafficEventLineCount).
bool asciiIsIdentity(int codePage)
{
    switch (codePage) {
    case 874:
    case 936:
    case 949:
    case 950:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258:
    case 65001:
        return true;
    default:
        return false;
    }
}

bool allAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

bool trafficBytesAreAscii(std::string_view bytes, int codePage)
{
    return asciiIsIdentity(codePage) && allAscii(bytes);
}

QString decodeTrafficBytes(std::string_view bytes, int codePage)
{
    if (trafficBytesAreAscii(bytes, codePage))
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    try {
        return decodeCodePage(raw, codePage);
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
    // Decided on the whole size as it passed before anything is decoded.
    if (document.size < proxy::BodyCapture::kLogLimit && !(cut && document.size == 0)) {
        // What passed of a cut body is shown as it passed: its codings cannot be undone whole,
        // and the cut line says why.
        if (cut || !messageIsEncoded(document.headers)) {
            blocks << textForMemo(decodeTrafficBytes(document.body, codePage));
        } else {
            const MessageEntity entity = messageEntity(document.headers, document.body);
            if (!entity.problem.empty())
                blocks << trafficEntityLine(entity.problem);
            blocks << textForMemo(decodeTrafficBytes(entity.bytes, codePage));
        }
    }
    if (cut)
        blocks << trafficCutLine(document.cut);
    return blocks;
}

QString trafficEntityLine(std::string_view problem)
{
    return kEntityLinePrefix + QString::fromUtf8(problem.data(), qsizetype(problem.size()));
}

QString trafficCutLine(std::string_view reason)
{
    return kCutLinePrefix + QString::fromUtf8(reason.data(), qsizetype(reason.size()));
}

QString trafficWebSocketText(const TrafficEvent &event)
{
    const bool sent = event.line == "send";
    const QString time =
        QDateTime::fromMSecsSinceEpoch(qint64(event.atMs)).toString(QStringLiteral("HH:mm:ss.zzz"));
    QString text = (sent ? kWebSocketSend : kWebSocketReceive).arg(time);
    if (event.bodySize >= proxy::BodyCapture::kLogLimit)
        return text +
               kWebSocketLarge
                   .arg(event.opcode == 1 ? QStringLiteral("文本") : QStringLiteral("二进制"))
                   .arg(event.bodySize);
    if (event.opcode != 1 || !event.cut.empty()) {
        // Binary, compressed, or a control frame: a short summary.
        if (event.opcode == 8) {
            const auto &p = event.body;
            text += QStringLiteral("关闭");
            if (p.size() >= 2)
                text += u' ' +
                        QString::number((static_cast<unsigned char>(p[0]) << 8) |
                                        static_cast<unsigned char>(p[1])) +
                        u' ' + QString::fromUtf8(p.data() + 2, qsizetype(p.size() - 2));
            return textForMemo(text);
        }
        if (event.opcode == 9 || event.opcode == 10)
            text += event.opcode == 9 ? QStringLiteral("ping ") : QStringLiteral("pong ");
        else
            text += (event.cut.empty() ? QString() : kWebSocketCompressed) +
                    kWebSocketBinary.arg(event.bodySize);
        const QByteArray head = QByteArray::fromRawData(
            event.body.data(), qsizetype(std::min(event.body.size(), kHexSummaryBytes)));
        text += QString::fromLatin1(head.toHex(' '));
        if (event.body.size() > kHexSummaryBytes)
            text += QStringLiteral(" …");
        return text;
    }
    return textForMemo(text + decodeTrafficBytes(event.body, 65001));
}

namespace {

double nowMs()
{
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count()) /
           1000.0;
}

// The wall-clock time of a steady-clock time point, given the wall clock now.
double wallMs(std::chrono::steady_clock::time_point at, double wallNow)
{
    if (at == std::chrono::steady_clock::time_point{})
        return wallNow;
    const auto ago = std::chrono::steady_clock::now() - at;
    return wallNow -
           double(std::chrono::duration_cast<std::chrono::microseconds>(ago).count()) / 1000.0;
}

TrafficEventParts documentParts(TrafficEventKind kind, const ProxyDocument &document)
{
    TrafficEventParts e;
    e.kind = kind;
    e.exchange = document.exchange;
    e.atMs = nowMs();
    e.headAtMs = wallMs(document.headAt, e.atMs);
    e.line = document.statusLine;
    e.headers = &document.headers;
    e.bodySize = document.size;
    e.body = document.body;
    e.headLogged = document.headLogged;
    e.cut = document.cut;
    return e;
}

} // namespace

void logRequestLine(TrafficRecord &record, const proxy::RequestLineEvent &event)
{
    const std::string_view requestLine = event.requestLine;
    TrafficEventParts e;
    e.kind = TrafficEventKind::RequestLine;
    e.exchange = event.exchange;
    e.atMs = nowMs();
    e.line = requestLine;
    // Only requests taken out of a decrypted tunnel carry an https address; the CONNECT that
    // opened such a tunnel is marked too.
    const std::size_t blank = requestLine.find(' ');
    e.decrypted = event.tunnelDecrypted ||
                  (blank != std::string_view::npos &&
                   proxy::equalsIgnoreCase(requestLine.substr(blank + 1, 8), "https://"));
    record.add(e);
}

void logRequestHeaders(TrafficRecord &record, const proxy::RequestHeadersEvent &event)
{
    applyProxyConnectionRule(event.headers);
    TrafficEventParts e;
    e.kind = TrafficEventKind::RequestHeaders;
    e.exchange = event.exchange;
    e.atMs = nowMs();
    e.headers = &event.headers;
    record.add(e);
}

void logDocument(TrafficRecord &record, const ProxyDocument &document)
{
    record.add(documentParts(document.isResponse ? TrafficEventKind::Response
                                                 : TrafficEventKind::RequestBody,
                             document));
}

void logResponseHead(TrafficRecord &record, const ProxyDocument &head)
{
    TrafficEventParts e = documentParts(TrafficEventKind::ResponseHead, head);
    e.body = {};
    record.add(e);
}

void logWebSocketMessage(TrafficRecord &record, const proxy::WebSocketMessage &message)
{
    TrafficEventParts e;
    e.kind = TrafficEventKind::WebSocketMessage;
    e.exchange = message.exchange;
    e.atMs = nowMs();
    e.line = message.fromClient ? "send" : "receive";
    e.bodySize = message.size;
    e.body = message.payload;
    e.opcode = message.opcode;
    // A compressed payload is not its text: marked so that it is shown as bytes.
    e.cut = message.compressed ? "compressed" : "";
    record.add(e);
}

} // namespace quorvel
