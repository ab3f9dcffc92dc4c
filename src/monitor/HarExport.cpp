#include "monitor/HarExport.h"

#include "common/UnitFunctions.h"
#include "monitor/TrafficLog.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace quorvel {

namespace {

constexpr char kCreatorName[] = "Quorvel";
constexpr char kFormType[] = "application/x-www-form-urlencoded";

std::string jsonString(std::string_view utf8)
{
    std::string out = "\"";
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + '"';
}

std::string jsonString(const QString &text)
{
    // Text from a decoder may hold lone surrogates; toUtf8 makes them replacement characters.
    return jsonString(text.toUtf8().toStdString());
}

std::string number(double v)
{
    if (!std::isfinite(v) || v < 0)
        v = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

std::string isoTime(double ms)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

std::string head(const std::string &version, std::uint64_t droppedEvents = 0)
{
    std::string out = "{\"log\":{\"version\":\"1.2\",\"creator\":{\"name\":\"" +
                      std::string(kCreatorName) + "\",\"version\":" + jsonString(version) + "}";
    if (droppedEvents)
        out += ",\"comment\":\"the log's cache was full (QUORVEL_LOG_CACHE_MAX): its " +
               std::to_string(droppedEvents) + " oldest events were dropped\"";
    return out + ",\"pages\":[],\"entries\":[";
}

constexpr char kTail[] = "]}}\n";

std::string headersJson(const proxy::HeaderList &headers)
{
    std::string out = "[";
    for (std::size_t i = 0; i < headers.lines.size(); ++i) {
        if (i)
            out += ',';
        out += "{\"name\":" + jsonString(headers.lines[i].name) +
               ",\"value\":" + jsonString(headers.lines[i].value) + '}';
    }
    return out + ']';
}

std::string queryJson(const QUrl &url)
{
    std::string out = "[";
    const QUrlQuery query(url);
    bool first = true;
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"name\":" + jsonString(name) + ",\"value\":" + jsonString(value) + '}';
    }
    return out + ']';
}

std::string cookiesJson(const std::optional<std::string> &cookieHeader)
{
    std::string out = "[";
    if (cookieHeader) {
        bool first = true;
        for (const QString &pair : QString::fromLatin1(*cookieHeader).split(u';')) {
            const qsizetype eq = pair.indexOf(u'=');
            if (eq <= 0)
                continue;
            if (!first)
                out += ',';
            first = false;
            out += "{\"name\":" + jsonString(pair.left(eq).trimmed()) +
                   ",\"value\":" + jsonString(pair.mid(eq + 1).trimmed()) + '}';
        }
    }
    return out + ']';
}

// The cookies a response sets, one per Set-Cookie line, with the attributes HAR names.
std::string setCookiesJson(const proxy::HeaderList &headers, double responseAtMs)
{
    std::string out = "[";
    bool first = true;
    for (const proxy::HeaderLine &line : headers.lines) {
        if (!proxy::equalsIgnoreCase(line.name, "Set-Cookie"))
            continue;
        const QStringList parts = QString::fromLatin1(line.value).split(u';');
        const qsizetype eq = parts.value(0).indexOf(u'=');
        if (eq <= 0)
            continue;
        std::string cookie = "{\"name\":" + jsonString(parts[0].left(eq).trimmed()) +
                             ",\"value\":" + jsonString(parts[0].mid(eq + 1).trimmed());
        std::optional<double> expires;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const qsizetype aeq = parts[i].indexOf(u'=');
            const QString name = (aeq < 0 ? parts[i] : parts[i].left(aeq)).trimmed().toLower();
            const QString value = aeq < 0 ? QString() : parts[i].mid(aeq + 1).trimmed();
            if (name == u"path" || name == u"domain")
                cookie += ",\"" + name.toStdString() + "\":" + jsonString(value);
            else if (name == u"httponly")
                cookie += ",\"httpOnly\":true";
            else if (name == u"secure")
                cookie += ",\"secure\":true";
            else if (name == u"samesite")
                cookie += ",\"sameSite\":" + jsonString(value);
            else if (name == u"max-age") {
                bool ok = false;
                const qlonglong seconds = value.toLongLong(&ok);
                if (ok)
                    expires = responseAtMs + double(seconds) * 1000.0; // Max-Age wins
            } else if (name == u"expires" && !expires) {
                QString date = value;
                // RFC 1123 dates; the zone "GMT" as Qt's RFC 2822 reader wants it.
                date.replace(QLatin1String("GMT"), QLatin1String("+0000"));
                const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
                if (at.isValid())
                    expires = double(at.toMSecsSinceEpoch());
            }
        }
        if (expires)
            cookie += ",\"expires\":" + jsonString(isoTime(*expires));
        out += (first ? "" : ",") + cookie + '}';
        first = false;
    }
    return out + ']';
}

// A form body's fields as they are spelt in it (still percent-encoded), so that a reader
// that rebuilds the body from them gets the very bytes back.
std::string formParamsJson(const QString &body)
{
    std::string out = "[";
    bool first = true;
    for (const QString &field : body.split(u'&')) {
        if (!first)
            out += ',';
        first = false;
        const qsizetype eq = field.indexOf(u'=');
        out += "{\"name\":" + jsonString(eq < 0 ? field : field.left(eq)) +
               ",\"value\":" + jsonString(eq < 0 ? QString() : field.mid(eq + 1)) + '}';
    }
    return out + ']';
}

std::string mimeOf(const proxy::HeaderList &headers)
{
    return headers.value("Content-Type").value_or(std::string());
}

// "text" (and, for a body that is not text, "encoding") of a body the record holds whole:
// its entity, or the bytes as they passed with a comment saying why.
std::string bodyFields(const TrafficEvent &e, const MessageEntity &entity, bool allowBase64)
{
    std::string out;
    const std::string mime = mimeOf(e.headers);
    if (harTextType(mime) || !allowBase64)
        out = ",\"text\":" +
              jsonString(decodeTrafficBytes(entity.bytes, documentCodePage(e.headers)));
    else
        out =
            ",\"text\":" +
            jsonString(QByteArray::fromRawData(entity.bytes.data(), qsizetype(entity.bytes.size()))
                           .toBase64()
                           .toStdString()) +
            ",\"encoding\":\"base64\"";
    if (!entity.problem.empty())
        out += ",\"comment\":" + jsonString(entity.problem);
    return out;
}

MessageEntity entityOf(const TrafficEvent &e)
{
    // What passed of a cut body cannot be decoded whole; it goes in as it passed.
    if (!e.cut.empty())
        return MessageEntity{e.body, {}, false};
    return messageEntity(e.headers, e.body);
}

// The data messages of a WebSocket as browsers' HAR exporters write them: type, time in
// seconds since the epoch, opcode, and the data (a binary message's in base64).
std::string webSocketMessagesJson(const std::vector<const TrafficEvent *> &messages)
{
    std::string out = "[";
    bool first = true;
    for (const TrafficEvent *m : messages) {
        if (m->opcode != 1 && m->opcode != 2)
            continue;
        out += first ? "" : ",";
        first = false;
        out += std::string("{\"type\":") + (m->line == "send" ? "\"send\"" : "\"receive\"");
        char time[40];
        std::snprintf(time, sizeof time, "%.6f", m->atMs / 1000.0);
        out += ",\"time\":" + std::string(time) + ",\"opcode\":" + std::to_string(m->opcode);
        const QByteArray data = QByteArray::fromRawData(m->body.data(), qsizetype(m->body.size()));
        if (!m->bodyWhole())
            out += ",\"data\":\"\"";
        else if (m->opcode == 1 && m->cut.empty())
            out += ",\"data\":" + jsonString(QString::fromUtf8(data));
        else
            out += ",\"data\":" + jsonString(data.toBase64().toStdString());
        out += '}';
    }
    return out + ']';
}

// One exchange from its events (in the order they came); empty for one that is no entry.
std::string entryJson(const std::vector<TrafficEvent> &events)
{
    const TrafficEvent *line = nullptr, *requestHeaders = nullptr, *requestBody = nullptr,
                       *responseHead = nullptr, *response = nullptr;
    std::vector<const TrafficEvent *> messages;
    for (const TrafficEvent &e : events) {
        switch (e.kind) {
        case TrafficEventKind::RequestLine:
            line = &e;
            break;
        case TrafficEventKind::RequestHeaders:
            requestHeaders = &e;
            break;
        case TrafficEventKind::RequestBody:
            requestBody = &e;
            break;
        case TrafficEventKind::ResponseHead:
            responseHead = &e;
            break;
        case TrafficEventKind::Response:
            response = &e;
            break;
        case TrafficEventKind::WebSocketMessage:
            messages.push_back(&e);
            break;
        }
    }
    const TrafficEvent &first = line ? *line : events.front();
    // "METHOD target HTTP/x.y"
    const QStringList parts = QString::fromLatin1(first.line).split(u' ', Qt::SkipEmptyParts);
    const QString method = parts.value(0);
    QString target = parts.value(1);
    const QString version = parts.value(2, QStringLiteral("HTTP/1.1"));
    const bool connect = method.compare(u"CONNECT", Qt::CaseInsensitive) == 0;
    // A decrypted tunnel is no exchange of its own: its requests are the entries.
    if (connect && first.decrypted)
        return {};
    if (connect)
        target = QStringLiteral("https://") + target + u'/';
    const QUrl url(target);
    const proxy::HeaderList noHeaders;
    const proxy::HeaderList &reqHeaders = requestHeaders ? requestHeaders->headers : noHeaders;

    const double start = first.atMs;
    const double sent =
        requestBody ? requestBody->atMs : (requestHeaders ? requestHeaders->atMs : start);
    const TrafficEvent *headSource = responseHead ? responseHead : response;
    const double headAt = headSource ? std::max(sent, headSource->headAtMs) : sent;
    const double end = response ? std::max(headAt, response->atMs) : headAt;

    std::string out = "{\"startedDateTime\":" + jsonString(isoTime(start));
    out += ",\"time\":" + number(end - start);
    out += ",\"request\":{\"method\":" + jsonString(method) +
           ",\"url\":" + jsonString(url.toEncoded().toStdString()) +
           ",\"httpVersion\":" + jsonString(version);
    out += ",\"cookies\":" + cookiesJson(reqHeaders.value("Cookie"));
    out += ",\"headers\":" + headersJson(reqHeaders);
    out += ",\"queryString\":" + queryJson(url);
    if (requestBody) {
        std::string mime = mimeOf(requestBody->headers);
        if (mime.empty())
            mime = kFormType;
        out += ",\"postData\":{\"mimeType\":" + jsonString(mime);
        if (requestBody->bodyWhole()) {
            const MessageEntity entity = entityOf(*requestBody);
            out += bodyFields(*requestBody, entity, false);
            if (mime == kFormType)
                out += ",\"params\":" + formParamsJson(decodeTrafficBytes(
                                            entity.bytes, documentCodePage(requestBody->headers)));
        } else
            out += ",\"text\":\"\",\"comment\":\"body over the log's limit, not kept\"";
        out += '}';
    }
    out += ",\"headersSize\":-1,\"bodySize\":" +
           std::to_string(requestBody ? requestBody->bodySize : 0) + '}';

    out += ",\"response\":{";
    if (headSource) {
        const QStringList status = QString::fromLatin1(headSource->line).split(u' ');
        out += "\"status\":" + std::to_string(status.value(1).toInt());
        out += ",\"statusText\":" + jsonString(status.mid(2).join(u' '));
        out += ",\"httpVersion\":" + jsonString(status.value(0));
        out += ",\"cookies\":" + setCookiesJson(headSource->headers, headSource->headAtMs);
        out += ",\"headers\":" + headersJson(headSource->headers);
        std::string mime = mimeOf(headSource->headers);
        if (response && response->bodyWhole()) {
            // The size of the entity as the page received it; what the codings saved against
            // the bytes that passed.
            const MessageEntity entity = entityOf(*response);
            out += ",\"content\":{\"size\":" + std::to_string(entity.bytes.size());
            if (entity.decoded)
                out += ",\"compression\":" +
                       std::to_string(static_cast<long long>(entity.bytes.size()) -
                                      static_cast<long long>(response->bodySize));
            out += ",\"mimeType\":" + jsonString(mime.empty() ? "x-unknown" : mime);
            out += bodyFields(*response, entity, true);
        } else {
            out += ",\"content\":{\"size\":" + std::to_string(response ? response->bodySize : 0);
            out += ",\"mimeType\":" + jsonString(mime.empty() ? "x-unknown" : mime);
            if (response)
                out += ",\"comment\":\"body over the log's limit, not kept\"";
        }
        out += "},\"redirectURL\":" +
               jsonString(headSource->headers.value("Location").value_or(std::string()));
        out += ",\"headersSize\":-1,\"bodySize\":" +
               std::to_string(response ? response->bodySize : 0) + '}';
    } else {
        out += "\"status\":0,\"statusText\":\"\",\"httpVersion\":\"\",\"cookies\":[],"
               "\"headers\":[],\"content\":{\"size\":0,\"mimeType\":\"x-unknown\"},"
               "\"redirectURL\":\"\",\"headersSize\":-1,\"bodySize\":-1}";
    }
    out += ",\"cache\":{},\"timings\":{\"blocked\":-1,\"dns\":-1,\"connect\":-1,\"send\":" +
           number(sent - start) + ",\"wait\":" + number(headAt - sent) +
           ",\"receive\":" + number(end - headAt) + ",\"ssl\":-1}";
    const bool decrypted = std::any_of(events.begin(), events.end(),
                                       [](const TrafficEvent &e) { return e.decrypted; });
    out += std::string(",\"_decrypted\":") + (decrypted ? "true" : "false");
    if (response && !response->cut.empty())
        out += ",\"_cut\":" + jsonString(response->cut);
    if (!messages.empty())
        out += ",\"_webSocketMessages\":" + webSocketMessagesJson(messages);
    if (connect)
        out += ",\"comment\":\"a tunnel that was not decrypted: what passed inside it is not "
               "in this file\"";
    return out + '}';
}

} // namespace

bool harTextType(const std::string &mimeType)
{
    const QString m = QString::fromLatin1(mimeType).toLower();
    return m.isEmpty() || m.startsWith(u"text/") || m.contains(u"json") || m.contains(u"xml") ||
           m.contains(u"javascript") || m.contains(u"x-www-form-urlencoded") ||
           m.contains(u"ecmascript");
}

long long writeRecordHar(const TrafficRecord &record, const std::string &creatorVersion,
                         const HarSink &sink)
{
    // The events of each exchange, exchanges in the order they began: only indexes are held,
    // the events themselves are read one exchange at a time.
    std::vector<std::vector<std::size_t>> exchanges;
    std::map<std::uint64_t, std::size_t> slot;
    const std::size_t count = record.eventCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t id = record.event(i).exchange;
        auto [it, fresh] = slot.try_emplace(id, exchanges.size());
        if (fresh)
            exchanges.emplace_back();
        exchanges[it->second].push_back(i);
    }
    if (!sink(head(creatorVersion, record.droppedEvents())))
        return -1;
    long long written = 0;
    for (const std::vector<std::size_t> &indexes : exchanges) {
        std::vector<TrafficEvent> events;
        events.reserve(indexes.size());
        for (std::size_t i : indexes)
            events.push_back(record.event(i));
        const std::string entry = entryJson(events);
        if (entry.empty())
            continue;
        if (!sink((written ? "," : "") + entry))
            return -1;
        ++written;
    }
    return sink(kTail) ? written : -1;
}

long long writePostsHar(const std::vector<CapturedPost> &posts, const std::string &creatorVersion,
                        const HarSink &sink)
{
    if (!sink(head(creatorVersion)))
        return -1;
    long long written = 0;
    for (const CapturedPost &post : posts) {
        const QUrl url(post.url);
        std::string entry =
            "{\"startedDateTime\":" + jsonString(isoTime(post.atMs)) +
            ",\"time\":0,\"request\":{\"method\":\"POST\",\"url\":" +
            jsonString(url.toEncoded().toStdString()) +
            ",\"httpVersion\":\"HTTP/1.1\",\"cookies\":[],\"headers\":[{\"name\":"
            "\"Content-Type\",\"value\":\"" +
            kFormType + "\"}],\"queryString\":" + queryJson(url) +
            ",\"postData\":{\"mimeType\":\"" + kFormType + "\",\"text\":" + jsonString(post.data) +
            "},\"headersSize\":-1,\"bodySize\":" + std::to_string(post.data.toUtf8().size()) + "}";
        entry += ",\"response\":{\"status\":0,\"statusText\":\"\",\"httpVersion\":\"\","
                 "\"cookies\":[],\"headers\":[],\"content\":{\"size\":0,\"mimeType\":"
                 "\"x-unknown\"},\"redirectURL\":\"\",\"headersSize\":-1,\"bodySize\":-1},"
                 "\"cache\":{},\"timings\":{\"send\":0,\"wait\":0,\"receive\":0}}";
        if (!sink((written ? "," : "") + entry))
            return -1;
        ++written;
    }
    return sink(kTail) ? written : -1;
}

} // namespace quorvel
