#include "monitor/TrafficRecord.h"

#include "common/UnitFunctions.h"
#include "monitor/TrafficLog.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace quorvel {

namespace {

// Room a kept string takes beyond its bytes (its header and the allocator's share).
constexpr std::size_t kPerEventOverhead = 64;

void putU32(std::string &out, std::uint32_t v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}
void putU64(std::string &out, std::uint64_t v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}
void putF64(std::string &out, double v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}
void putStr(std::string &out, std::string_view s)
{
    putU32(out, std::uint32_t(s.size()));
    out.append(s);
}

class Reader
{
public:
    explicit Reader(std::string_view data) : m_data(data) {}
    template <typename T> T get()
    {
        T v{};
        if (m_pos + sizeof v <= m_data.size())
            std::memcpy(&v, m_data.data() + m_pos, sizeof v);
        m_pos += sizeof v;
        return v;
    }
    std::string str()
    {
        const std::uint32_t n = get<std::uint32_t>();
        if (m_pos >= m_data.size())
            return {};
        std::string s(m_data.substr(m_pos, n));
        m_pos += n;
        return s;
    }

private:
    std::string_view m_data;
    std::size_t m_pos = 0;
};

std::string serialize(const TrafficEventParts &e)
{
    static const proxy::HeaderList noHeaders;
    const proxy::HeaderList &headers = e.headers ? *e.headers : noHeaders;
    std::string out;
    out.reserve(64 + e.line.size() + e.body.size() + e.cut.size() + headers.lines.size() * 48);
    out += char(e.kind);
    putU64(out, e.exchange);
    putF64(out, e.atMs);
    putF64(out, e.headAtMs);
    out += char(e.decrypted ? 1 : 0);
    putStr(out, e.line);
    putU32(out, std::uint32_t(headers.lines.size()));
    for (const proxy::HeaderLine &h : headers.lines) {
        putStr(out, h.name);
        putStr(out, h.value);
    }
    putU64(out, e.bodySize);
    putStr(out, e.body);
    out += char(e.headLogged ? 1 : 0);
    putStr(out, e.cut);
    return out;
}

TrafficEvent deserialize(std::string_view data)
{
    Reader r(data);
    TrafficEvent e;
    e.kind = TrafficEventKind(r.get<std::uint8_t>());
    e.exchange = r.get<std::uint64_t>();
    e.atMs = r.get<double>();
    e.headAtMs = r.get<double>();
    e.decrypted = r.get<std::uint8_t>() != 0;
    e.line = r.str();
    const std::uint32_t headers = r.get<std::uint32_t>();
    for (std::uint32_t i = 0; i < headers && i < data.size(); ++i) {
        std::string name = r.str();
        std::string value = r.str();
        e.headers.lines.push_back({std::move(name), std::move(value)});
    }
    e.bodySize = r.get<std::uint64_t>();
    e.body = r.str();
    e.headLogged = r.get<std::uint8_t>() != 0;
    e.cut = r.str();
    return e;
}

} // namespace

QStringList trafficEventBlocks(const TrafficEvent &event)
{
    switch (event.kind) {
    case TrafficEventKind::RequestLine:
        return {decodeTrafficBytes(event.line, systemAnsiCodePage())};
    case TrafficEventKind::RequestHeaders:
        return {trafficHeaderBlock(event.headers)};
    case TrafficEventKind::ResponseHead:
        return {trafficHeaderBlock(event.headers, event.line)};
    case TrafficEventKind::RequestBody:
    case TrafficEventKind::Response:
        break;
    }
    const ProxyDocument document{event.kind == TrafficEventKind::Response,
                                 event.line,
                                 event.headers,
                                 event.bodySize,
                                 event.body,
                                 {},
                                 event.headLogged,
                                 event.cut};
    return trafficDocumentBlocks(document);
}

QString trafficEventText(const TrafficEvent &event)
{
    QString text = trafficEventBlocks(event).join(u'\n');
    // Every other line break a text view would honour becomes "\n", so that lines of the
    // record and lines of the view are the same.
    text.replace(u'\r', u'\n').replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

TrafficEventParts TrafficEventParts::of(const TrafficEvent &event)
{
    TrafficEventParts e;
    e.kind = event.kind;
    e.exchange = event.exchange;
    e.atMs = event.atMs;
    e.headAtMs = event.headAtMs;
    e.line = event.line;
    e.headers = &event.headers;
    e.bodySize = event.bodySize;
    e.body = event.body;
    e.decrypted = event.decrypted;
    e.headLogged = event.headLogged;
    e.cut = event.cut;
    return e;
}

TrafficEvent TrafficEventParts::toEvent() const
{
    TrafficEvent e;
    e.kind = kind;
    e.exchange = exchange;
    e.atMs = atMs;
    e.headAtMs = headAtMs;
    e.line = std::string(line);
    if (headers)
        e.headers = *headers;
    e.bodySize = bodySize;
    e.body = std::string(body);
    e.decrypted = decrypted;
    e.headLogged = headLogged;
    e.cut = std::string(cut);
    return e;
}

namespace {

// Line breaks of a header line, a request or status line or a cut line in the log's text:
// "\r" and "\n" one each.
std::uint32_t lineBreaks(std::string_view s)
{
    return std::uint32_t(
        std::count_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }));
}

// Line breaks of a body in the log's text, as textForMemo makes them: "\r\n", a lone "\r"
// and "\n" one each.
std::uint32_t bodyLineBreaks(std::string_view s)
{
    std::uint32_t breaks = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool loneReturn = s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n');
        if (s[i] == '\n' || loneReturn)
            ++breaks;
    }
    return breaks;
}

// The lines of an event whose bytes read as ASCII, counted on the bytes; nothing when some
// byte does not.
std::optional<std::uint32_t> asciiLineCount(const TrafficEventParts &e)
{
    static const proxy::HeaderList noHeaders;
    const proxy::HeaderList &headers = e.headers ? *e.headers : noHeaders;
    const int ansi = systemAnsiCodePage();
    // A header block: its lines joined, an empty block still one line.
    const auto headerBlock = [&](std::string_view statusLine) -> std::optional<std::uint32_t> {
        std::uint32_t lines = statusLine.empty() ? 0 : 1;
        std::uint32_t breaks = 0;
        if (!trafficBytesAreAscii(statusLine, ansi))
            return std::nullopt;
        breaks += lineBreaks(statusLine);
        for (const proxy::HeaderLine &h : headers.lines) {
            if (!trafficBytesAreAscii(h.name, ansi) || !trafficBytesAreAscii(h.value, ansi))
                return std::nullopt;
            breaks += lineBreaks(h.name) + lineBreaks(h.value);
            ++lines;
        }
        return std::max<std::uint32_t>(lines, 1) + breaks;
    };
    switch (e.kind) {
    case TrafficEventKind::RequestLine:
        if (!trafficBytesAreAscii(e.line, ansi))
            return std::nullopt;
        return 1 + lineBreaks(e.line);
    case TrafficEventKind::RequestHeaders:
        return headerBlock({});
    case TrafficEventKind::ResponseHead:
        return headerBlock(e.line);
    case TrafficEventKind::RequestBody:
    case TrafficEventKind::Response:
        break;
    }
    // The blocks of trafficDocumentBlocks().
    std::uint32_t lines = 0;
    bool anyBlock = false;
    if (!e.headLogged) {
        const std::optional<std::uint32_t> head = headerBlock(e.line);
        if (!head)
            return std::nullopt;
        lines += *head;
        anyBlock = true;
    }
    const bool cut = !e.cut.empty();
    if (e.bodySize < proxy::BodyCapture::kLogLimit && !(cut && e.bodySize == 0)) {
        std::string_view body = e.body;
        MessageEntity entity;
        if (!cut && messageIsEncoded(headers)) {
            entity = messageEntity(headers, e.body);
            // A body shown as it passed, with the line saying why: counted on its text.
            if (!entity.problem.empty())
                return std::nullopt;
            body = entity.bytes;
        }
        if (!trafficBytesAreAscii(body, documentCodePage(headers)))
            return std::nullopt;
        lines += 1 + bodyLineBreaks(body);
        anyBlock = true;
    }
    if (cut) {
        if (!trafficBytesAreAscii(e.cut, 65001))
            return std::nullopt;
        lines += 1 + lineBreaks(e.cut);
        anyBlock = true;
    }
    // A response whose head was logged on arrival and whose body is past the limit adds
    // nothing: no line at all, not an empty one.
    return anyBlock ? lines : 0;
}

} // namespace

std::uint32_t trafficEventLineCount(const TrafficEventParts &event)
{
    if (const std::optional<std::uint32_t> lines = asciiLineCount(event))
        return *lines;
    const QStringList blocks = trafficEventBlocks(event.toEvent());
    if (blocks.isEmpty())
        return 0;
    QString text = blocks.join(u'\n');
    return std::uint32_t(text.count(u'\n') + text.count(u'\r') +
                         text.count(QChar::ParagraphSeparator) + 1);
}

TrafficRecord::TrafficRecord(std::size_t memoryBudget, const QString &spoolDirectory)
    : m_budget(memoryBudget), m_directory(spoolDirectory)
{
    if (m_directory.isEmpty())
        m_directory = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

TrafficRecord::~TrafficRecord() = default;

void TrafficRecord::add(const TrafficEventParts &event)
{
    // Counted without making the text, which only the lines a reader asks for need: under
    // load the log's events come faster than their texts could be made on the proxy's threads.
    const std::uint32_t lines = trafficEventLineCount(event);
    std::string data = serialize(event);
    std::lock_guard lock(m_mutex);
    m_entries.push_back({0, m_lines, std::uint32_t(data.size()), lines});
    m_lines += lines;
    m_memoryBytes += data.size() + kPerEventOverhead;
    m_memory.push_back(std::move(data));
    if (m_memoryBytes > m_budget)
        spoolOldest();
}

void TrafficRecord::spoolOldest()
{
    if (!m_spool) {
        QDir().mkpath(m_directory);
        auto file = std::make_unique<QTemporaryFile>(m_directory +
                                                     QStringLiteral("/quorvel-traffic-XXXXXX"));
        if (!file->open())
            return; // no room on disk: the events stay in memory rather than being lost
        m_spool = std::move(file);
    }
    // Down to three quarters of the budget, in one write.
    std::string chunk;
    std::size_t count = 0;
    std::size_t freed = 0;
    while (count < m_memory.size() && m_memoryBytes - freed > m_budget * 3 / 4) {
        chunk += m_memory[count];
        freed += m_memory[count].size() + kPerEventOverhead;
        ++count;
    }
    const int fd = m_spool->handle();
    std::size_t written = 0;
    while (written < chunk.size()) {
        const ssize_t n = ::pwrite(fd, chunk.data() + written, chunk.size() - written,
                                   off_t(m_spoolEnd + written));
        if (n <= 0)
            return; // the events stay in memory
        written += std::size_t(n);
    }
    std::uint64_t offset = m_spoolEnd;
    for (std::size_t i = 0; i < count; ++i) {
        Entry &entry = m_entries[m_spooledCount + i];
        entry.offset = offset;
        offset += entry.size;
    }
    m_spoolEnd = offset;
    m_memory.erase(m_memory.begin(), m_memory.begin() + std::ptrdiff_t(count));
    m_spooledCount += count;
    m_memoryBytes -= freed;
}

void TrafficRecord::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_memory.clear();
    m_spooledCount = 0;
    m_memoryBytes = 0;
    m_spoolEnd = 0;
    m_lines = 0;
    ++m_generation;
    if (m_spool)
        m_spool->resize(0);
}

std::size_t TrafficRecord::eventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::uint64_t TrafficRecord::lineCount() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::uint64_t TrafficRecord::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::string TrafficRecord::load(std::size_t index) const
{
    if (index >= m_entries.size())
        return {};
    if (index >= m_spooledCount)
        return m_memory[index - m_spooledCount];
    const Entry &entry = m_entries[index];
    std::string data(entry.size, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(m_spool->handle(), data.data() + got, data.size() - got,
                                  off_t(entry.offset + got));
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    return data;
}

TrafficEvent TrafficRecord::event(std::size_t index) const
{
    std::string data;
    {
        std::lock_guard lock(m_mutex);
        data = load(index);
    }
    return deserialize(data);
}

std::uint64_t TrafficRecord::firstLineOf(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    return index < m_entries.size() ? m_entries[index].firstLine : m_lines;
}

std::size_t TrafficRecord::eventAtLine(std::uint64_t line) const
{
    std::lock_guard lock(m_mutex);
    const auto it =
        std::upper_bound(m_entries.begin(), m_entries.end(), line,
                         [](std::uint64_t l, const Entry &e) { return l < e.firstLine; });
    return it == m_entries.begin() ? 0 : std::size_t(it - m_entries.begin() - 1);
}

QString TrafficRecord::lines(std::uint64_t first, std::uint64_t count) const
{
    QStringList out;
    std::size_t index = eventAtLine(first);
    std::uint64_t line = first;
    const std::uint64_t end = first + count;
    while (line < end && index < eventCount()) {
        const std::uint64_t start = firstLineOf(index);
        if (firstLineOf(index + 1) == start) {
            ++index; // an event that shows no line
            continue;
        }
        const QStringList eventLines = eventText(index).split(u'\n');
        for (qsizetype i = qsizetype(line - start); i < eventLines.size() && line < end; ++i) {
            out << eventLines[i];
            ++line;
        }
        ++index;
    }
    return out.join(u'\n');
}

std::size_t TrafficRecord::memoryInUse() const
{
    std::lock_guard lock(m_mutex);
    return m_memoryBytes;
}

bool TrafficRecord::spooled() const
{
    std::lock_guard lock(m_mutex);
    return m_spooledCount > 0;
}

QString TrafficRecord::spoolFileName() const
{
    std::lock_guard lock(m_mutex);
    return m_spool ? m_spool->fileName() : QString();
}

long long writeRecordText(const TrafficRecord &record,
                          const std::function<bool(const std::string &piece)> &sink)
{
    constexpr std::uint64_t kSlice = 4000;
    const std::uint64_t total = record.lineCount();
    for (std::uint64_t first = 0; first < total; first += kSlice) {
        std::string piece = first ? "\n" : "";
        piece += record.lines(first, std::min(kSlice, total - first)).toUtf8().toStdString();
        if (!sink(piece))
            return -1;
    }
    return static_cast<long long>(total);
}

} // namespace quorvel
