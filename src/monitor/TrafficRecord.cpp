/*
 * Keeps the proxy's traffic events as serialized byte strings, the newest in memory and older ones
 * in temporary spool files, with a paged index that maps each event to its first log line and,
 * once spooled, its file offset. add() counts an event's lines, serializes it and appends it under
 * m_mutex; past the memory budget, spoolOldest() writes the oldest events to disk and
 * spoolFullPages() moves finished index pages after them. When the spool passes its limit,
 * dropOldest() discards the oldest file's pages. Readers map a log line to an event with
 * eventAtLine(), then load, deserialize and make its text only then. Line numbers are absolute
 * since clear(); dropped lines are subtracted, and one marker line is added once anything was
 * dropped.
 */
#include "monitor/TrafficRecord.h"

#include "common/ProgramSettings.h"
#include "common/UnitFunctions.h"
#include "monitor/TrafficLog.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>

namespace quorvel {

namespace {

// Room a kept string takes beyond its bytes (its header and the allocator's share).
constexpr std::size_t kPerEventOverhead = 64;

// Appends the value's bytes in the machine's own byte order; deserialize() reads them back with
// the same memcpy layout.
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
// A length-prefixed string: a 32-bit size, then the bytes, so a 5-byte line takes 9 bytes.
void putStr(std::string &out, std::string_view s)
{
    putU32(out, std::uint32_t(s.size()));
    out.append(s);
}

// Reads what serialize() wrote, in the same order. Reading past the end never touches memory
// outside the data: get() then gives a zero value and str() an empty string.
class Reader
{
public:
    explicit Reader(std::string_view data) : m_data(data) {}
    template <typename T> T get()
    {
        T v{};
        // A value that does not fit in what is left stays zero, but the position still moves on,
        // so every later read also comes out zero or empty.
        if (m_pos + sizeof v <= m_data.size())
            std::memcpy(&v, m_data.data() + m_pos, sizeof v);
        m_pos += sizeof v;
        return v;
    }
    std::string str()
    {
        const std::uint32_t n = get<std::uint32_t>();
        // At or past the end the string is empty; otherwise substr clips n to the bytes that are
        // left.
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

// The field order here is the format: deserialize() must read the same fields, in the same order
// and widths. kind, decrypted, headLogged and opcode take one byte each, so opcode keeps only its
// low byte.
std::string serialize(const TrafficEventParts &e)
{
    static const proxy::HeaderList noHeaders;
    const proxy::HeaderList &headers = e.headers ? *e.headers : noHeaders;
    std::string out;
    // An estimate, not a bound: about 48 bytes for each header line. The string still grows if the
    // estimate is short.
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
    out += char(e.opcode);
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
    // The header count read from the data is also capped by the data's size. A real header line
    // takes at least 8 bytes (two length prefixes), so real counts stay well below the cap.
    for (std::uint32_t i = 0; i < headers && i < data.size(); ++i) {
        std::string name = r.str();
        std::string value = r.str();
        e.headers.lines.push_back({std::move(name), std::move(value)});
    }
    e.bodySize = r.get<std::uint64_t>();
    e.body = r.str();
    e.headLogged = r.get<std::uint8_t>() != 0;
    e.cut = r.str();
    e.opcode = r.get<std::uint8_t>();
    return e;
}

} // namespace

// RequestBody and Response events go through trafficDocumentBlocks(); the other kinds make one
// block each. A request line has no Content-Type, so it is decoded in the system ANSI code page.
QStringList trafficEventBlocks(const TrafficEvent &event)
{
    switch (event.kind) {
    case TrafficEventKind::RequestLine:
        return {decodeTrafficBytes(event.line, systemAnsiCodePage())};
    case TrafficEventKind::RequestHeaders:
        return {trafficHeaderBlock(event.headers)};
    case TrafficEventKind::ResponseHead:
        return {trafficHeaderBlock(event.headers, event.line)};
    case TrafficEventKind::WebSocketMessage:
        return {trafficWebSocketText(event)};
    case TrafficEventKind::RequestBody:
    case TrafficEventKind::Response:
        break;
    }
    // The first field is true only for Response events; the other fields come from the event as it
    // was stored.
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

// The parts view the event's strings and point at its headers, so they stay valid only while the
// event lives unchanged.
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
    e.opcode = event.opcode;
    return e;
}

// Copies the viewed bytes back into an event that owns them; a null headers pointer gives an empty
// header list.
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
    e.opcode = opcode;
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
    // Example: "a\r\nb\rc\n" gives 3. The \r before \n is not counted, while the lone \r and both
    // \n are.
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
    // Whenever this returns a number, it must equal the line count made from trafficEventText();
    // on nullopt, trafficEventLineCount() makes the text instead. Any change to how the log shows
    // an event must be matched here.
    static const proxy::HeaderList noHeaders;
    const proxy::HeaderList &headers = e.headers ? *e.headers : noHeaders;
    const int ansi = systemAnsiCodePage();
    // A header block: its lines joined, an empty block still one line.
    const auto headerBlock = [&](std::string_view statusLine) -> std::optional<std::uint32_t> {
        // The status line, when there is one, is a line of its own, and so is each header.
        // Example: a status line and 3 headers, one value holding a stray \r, give 4 + 1 = 5.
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
        // Each \r or \n inside the request line starts a new line, because trafficEventText()
        // turns \r into \n.
        return 1 + lineBreaks(e.line);
    case TrafficEventKind::RequestHeaders:
        return headerBlock({});
    case TrafficEventKind::ResponseHead:
        return headerBlock(e.line);
    case TrafficEventKind::WebSocketMessage:
        return std::nullopt; // counted on its text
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
    // The same test trafficDocumentBlocks() uses: a body block appears only when the body is
    // whole, and a cut exchange with no bytes passed shows none.
    if (e.bodySize < proxy::BodyCapture::kLogLimit && !(cut && e.bodySize == 0)) {
        std::string_view body = e.body;
        MessageEntity entity;
        // A cut body is counted as it passed, with its codings left in place, as the log shows it.
        if (!cut && messageIsEncoded(headers)) {
            entity = messageEntity(headers, e.body);
            // A body shown as it passed, with the line saying why: counted on its text.
            if (!entity.problem.empty())
                return std::nullopt;
            body = entity.bytes;
        }
        if (!trafficBytesAreAscii(body, documentCodePage(headers)))
            return std::nullopt;
        // One line for the body plus one for each break, counted as the text makes them; an empty
        // body still takes one line.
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

// Makes the text only when some byte is not ASCII, when the entity had a problem, or for a
// WebSocket message. An event with no blocks counts zero.
std::uint32_t trafficEventLineCount(const TrafficEventParts &event)
{
    if (const std::optional<std::uint32_t> lines = asciiLineCount(event))
        return *lines;
    const QStringList blocks = trafficEventBlocks(event.toEvent());
    if (blocks.isEmpty())
        return 0;
    QString text = blocks.join(u'\n');
    // \r and paragraph separators are counted because trafficEventText() turns each into "\n", so
    // both ways give the same count without the replace.
    return std::uint32_t(text.count(u'\n') + text.count(u'\r') +
                         text.count(QChar::ParagraphSeparator) + 1);
}

namespace {

// 4 GiB, the spool limit used when parseByteSize() gives no value for QUORVEL_LOG_CACHE_MAX.
constexpr qint64 kStandardSpoolLimit = qint64(4) << 30;
// The line that takes the place of dropped events.
const QString kDroppedLine = QStringLiteral(
    "[已丢弃] 日志缓存已满 (QUORVEL_LOG_CACHE_MAX)：最早的 %1 个事件（%2 行）已不在记录中");

std::uint64_t spoolLimitSetting()
{
    const std::optional<qint64> size = parseByteSize(qgetenv("QUORVEL_LOG_CACHE_MAX"));
    return std::uint64_t(size.value_or(kStandardSpoolLimit));
}

} // namespace

// A zero spoolLimit reads the environment setting. The spool directory is only created when the
// first spool file is, in writableSegment().
TrafficRecord::TrafficRecord(std::size_t memoryBudget, const QString &spoolDirectory,
                             std::uint64_t spoolLimit)
    : m_budget(memoryBudget), m_directory(spoolDirectory),
      m_spoolLimit(spoolLimit ? spoolLimit : spoolLimitSetting())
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
    // Every kPageEvents-th event opens a new page, whose firstLine is the absolute line where that
    // event begins. With 4096 events a page, event 8192 opens page 2.
    if (m_count % kPageEvents == 0) {
        m_pages.emplace_back();
        m_pages.back().firstLine = m_lines;
    }
    // The offset stays 0 until the event is spooled; firstLine is absolute, counted since clear().
    m_pages.back().entries.push_back({0, m_lines, std::uint32_t(data.size()), lines});
    ++m_count;
    m_lines += lines;
    m_memoryBytes += data.size() + kPerEventOverhead;
    m_memory.push_back(std::move(data));
    // Spooling starts only past the budget and then takes memory down to three quarters of it, so
    // events go to disk in batches rather than on every add.
    if (m_memoryBytes > m_budget)
        spoolOldest();
}

TrafficRecord::Segment *TrafficRecord::writableSegment(bool newPage)
{
    // A page's events go to one file; a new file begins with a page, so that dropping the
    // oldest file drops whole pages.
    if (!m_segments.empty() && !(newPage && m_segments.back().end >= m_spoolLimit / 4))
        return &m_segments.back();
    QDir().mkpath(m_directory);
    auto file =
        std::make_unique<QTemporaryFile>(m_directory + QStringLiteral("/quorvel-traffic-XXXXXX"));
    if (!file->open())
        return nullptr; // no room on disk: the events stay in memory rather than being lost
    // Ids rise by one per file, so a file's place in m_segments is its id minus the front file's
    // id.
    m_segments.push_back({m_nextSegment++, std::move(file), 0});
    return &m_segments.back();
}

bool TrafficRecord::writeAt(Segment &segment, const std::string &bytes)
{
    const int fd = segment.file->handle();
    std::size_t written = 0;
    while (written < bytes.size()) {
        // pwrite writes at the file's own end counter rather than the file position, and loops on
        // short writes. A failed or zero write returns false and leaves end and m_spoolBytes as
        // they were.
        const ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                   off_t(segment.end + written));
        if (n <= 0)
            return false;
        written += std::size_t(n);
    }
    segment.end += bytes.size();
    m_spoolBytes += bytes.size();
    return true;
}

void TrafficRecord::spoolOldest()
{
    // Down to three quarters of the budget, a page's run of events in one write.
    std::size_t count = 0;
    std::size_t freed = 0;
    // Takes the oldest in-memory events until at most three quarters of the budget would remain.
    // Example: with a 64 MiB budget and 70 MiB in memory, about 22 MiB goes, leaving at most 48
    // MiB.
    while (count < m_memory.size() && m_memoryBytes - freed > m_budget * 3 / 4) {
        freed += m_memory[count].size() + kPerEventOverhead;
        ++count;
    }
    std::size_t done = 0;
    while (done < count) {
        const std::size_t first = m_spooledCount + done;
        Page &page = m_pages[first / kPageEvents];
        // Each write covers one run that stops at the next page boundary. A page's events thus lie
        // one after another in one file, and the page needs only one segment id.
        Segment *segment = writableSegment(first % kPageEvents == 0);
        if (!segment)
            break;
        // A page's segment is set by its first event. Later runs of the same page ask with newPage
        // false, and so land in that same file.
        if (first % kPageEvents == 0)
            page.segment = segment->id;
        const std::size_t stop =
            std::min(m_spooledCount + count, (first / kPageEvents + 1) * kPageEvents);
        std::string chunk;
        for (std::size_t i = first; i < stop; ++i)
            chunk += m_memory[i - m_spooledCount];
        std::uint64_t offset = segment->end;
        if (!writeAt(*segment, chunk))
            break; // the events stay in memory
        // Offsets follow the order of the chunk; e.size is the serialized size recorded in add().
        for (std::size_t i = first; i < stop; ++i) {
            Entry &e = page.entries[i % kPageEvents];
            e.offset = offset;
            offset += e.size;
        }
        // If a file cannot be had or a write fails, the loop stops. done counts only events fully
        // written, and only those leave memory.
        done = stop - m_spooledCount;
    }
    freed = 0;
    for (std::size_t i = 0; i < done; ++i)
        freed += m_memory[i].size() + kPerEventOverhead;
    m_memory.erase(m_memory.begin(), m_memory.begin() + std::ptrdiff_t(done));
    m_spooledCount += done;
    m_memoryBytes -= freed;
    spoolFullPages();
    // At least one file always stays, so new events have a place to go. The loop also ends when
    // dropOldest() finds no whole spooled page in the front file.
    while (m_spoolBytes > m_spoolLimit && m_segments.size() > 1 && dropOldest()) {
    }
}

void TrafficRecord::spoolFullPages()
{
    // A page's index goes to disk only once all its events are spooled, when its offsets are set
    // and no longer change. The bytes are the raw Entry structs, which pageEntries() reads back as
    // such.
    for (std::size_t p = 0; p < m_pages.size() && (p + 1) * kPageEvents <= m_spooledCount; ++p) {
        Page &page = m_pages[p];
        if (page.indexSpooled)
            continue;
        Segment *segment = writableSegment(false);
        if (!segment)
            return;
        const std::string bytes(reinterpret_cast<const char *>(page.entries.data()),
                                page.entries.size() * sizeof(Entry));
        const std::uint64_t offset = segment->end;
        if (!writeAt(*segment, bytes))
            return;
        page.indexSegment = segment->id;
        page.indexOffset = offset;
        page.indexSpooled = true;
        // Swapping with an empty vector frees the capacity, which clear() would keep;
        // indexMemoryInUse() counts capacity.
        std::vector<Entry>().swap(page.entries);
    }
}

bool TrafficRecord::dropOldest()
{
    const std::uint64_t id = m_segments.front().id;
    // Every page of an older file is whole and spooled (a new file begins with a page).
    std::size_t pages = 0;
    // Counts the leading pages whose events are in the front file and all spooled.
    while (pages < m_pages.size() && m_pages[pages].segment == id &&
           (pages + 1) * kPageEvents <= m_spooledCount)
        ++pages;
    if (pages == 0)
        return false;
    // The dropped lines run from the first page's firstLine to the next kept page's, or to m_lines
    // when every page goes. Example: three pages starting at 0, 9000 and 17500, two dropped: 17500
    // lines.
    const std::uint64_t linesAfter = pages < m_pages.size() ? m_pages[pages].firstLine : m_lines;
    m_droppedLines += linesAfter - m_pages.front().firstLine;
    m_droppedEvents += pages * kPageEvents;
    m_pages.erase(m_pages.begin(), m_pages.begin() + std::ptrdiff_t(pages));
    // Whole pages go, so index / kPageEvents is still the page number in m_pages for every kept
    // event.
    m_count -= pages * kPageEvents;
    m_spooledCount -= pages * kPageEvents;
    m_spoolBytes -= m_segments.front().end;
    m_segments.pop_front(); // the file goes with it
    // Cached pages are keyed by page number, and those numbers shift once pages are erased, so the
    // cache is emptied. m_generation tells readers that their indices moved.
    m_pageCache.clear();
    ++m_generation;
    return true;
}

void TrafficRecord::clear()
{
    std::lock_guard lock(m_mutex);
    m_pages.clear();
    m_memory.clear();
    m_count = 0;
    m_spooledCount = 0;
    m_memoryBytes = 0;
    m_lines = 0;
    m_droppedLines = 0;
    m_droppedEvents = 0;
    // Destroying the segments destroys their QTemporaryFile objects, which remove their files.
    m_segments.clear();
    m_spoolBytes = 0;
    m_pageCache.clear();
    ++m_generation;
}

std::size_t TrafficRecord::eventCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

std::uint64_t TrafficRecord::lineCount() const
{
    std::lock_guard lock(m_mutex);
    // Example: 10000 lines in all, 3000 of them dropped, gives 7000 plus the marker line: 7001.
    return m_lines - m_droppedLines + markerLines();
}

std::uint64_t TrafficRecord::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::uint64_t TrafficRecord::droppedEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_droppedEvents;
}

const std::vector<TrafficRecord::Entry> &TrafficRecord::pageEntries(std::size_t page) const
{
    const Page &p = m_pages[page];
    if (!p.indexSpooled)
        return p.entries;
    // A linear search, over at most eight cached pages.
    for (auto it = m_pageCache.begin(); it != m_pageCache.end(); ++it) {
        if (it->first == page)
            return it->second;
    }
    constexpr std::size_t kCachedPages = 8;
    // Eviction goes by the order pages were read in; a hit does not move its page.
    if (m_pageCache.size() >= kCachedPages)
        m_pageCache.pop_front();
    std::vector<Entry> entries(kPageEvents);
    // Ids are consecutive, so the index's file is found by its id relative to the front file.
    const Segment &segment = m_segments[std::size_t(p.indexSegment - m_segments.front().id)];
    const std::size_t bytes = entries.size() * sizeof(Entry);
    std::size_t got = 0;
    // If a read stops short, the entries not read stay value-initialized, that is zero.
    while (got < bytes) {
        const ssize_t n =
            ::pread(segment.file->handle(), reinterpret_cast<char *>(entries.data()) + got,
                    bytes - got, off_t(p.indexOffset + got));
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    // The reference returned stays valid until this page is evicted or the cache is cleared, so
    // callers use it under m_mutex.
    m_pageCache.emplace_back(page, std::move(entries));
    return m_pageCache.back().second;
}

const TrafficRecord::Entry &TrafficRecord::entry(std::size_t index) const
{
    return pageEntries(index / kPageEvents)[index % kPageEvents];
}

std::string TrafficRecord::load(std::size_t index) const
{
    if (index >= m_count)
        return {};
    // Events from m_spooledCount on are in m_memory, whose front is event m_spooledCount.
    if (index >= m_spooledCount)
        return m_memory[index - m_spooledCount];
    const Entry e = entry(index);
    const std::uint64_t id = m_pages[index / kPageEvents].segment;
    const Segment &segment = m_segments[std::size_t(id - m_segments.front().id)];
    // If a read stops short, the rest stays zero bytes, and deserialize() reads zeros rather than
    // going past the data.
    std::string data(e.size, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(segment.file->handle(), data.data() + got, data.size() - got,
                                  off_t(e.offset + got));
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    return data;
}

TrafficEvent TrafficRecord::event(std::size_t index) const
{
    // Only the load is under the lock; deserializing, which makes the event's strings, happens
    // after it. An index past the end loads nothing and gives all-zero fields, with kind
    // RequestLine.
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
    // index == m_count gives the end of the log, which lines() uses to see where the last event
    // ends.
    const std::uint64_t absolute = index < m_count ? entry(index).firstLine : m_lines;
    return absolute - m_droppedLines + markerLines();
}

std::size_t TrafficRecord::eventAtLine(std::uint64_t line) const
{
    std::lock_guard lock(m_mutex);
    if (m_pages.empty() || line < markerLines())
        return 0;
    const std::uint64_t absolute = line - markerLines() + m_droppedLines;
    // Binary search for the last page that starts at or before the line; pages are in rising
    // firstLine order.
    const auto page =
        std::upper_bound(m_pages.begin(), m_pages.end(), absolute,
                         [](std::uint64_t l, const Page &p) { return l < p.firstLine; });
    const std::size_t p = page == m_pages.begin() ? 0 : std::size_t(page - m_pages.begin() - 1);
    const std::vector<Entry> &entries = pageEntries(p);
    // The last page may be only partly full, so the search covers only its used entries.
    const std::size_t inPage = std::min(kPageEvents, m_count - p * kPageEvents);
    const auto it =
        std::upper_bound(entries.begin(), entries.begin() + std::ptrdiff_t(inPage), absolute,
                         [](std::uint64_t l, const Entry &e) { return l < e.firstLine; });
    // Events that show no line share a firstLine with the next event; upper_bound picks the last
    // of them, which is the one holding the line.
    const std::size_t slot = it == entries.begin() ? 0 : std::size_t(it - entries.begin() - 1);
    return p * kPageEvents + slot;
}

QString TrafficRecord::lines(std::uint64_t first, std::uint64_t count) const
{
    QStringList out;
    if (count > 0 && first == 0) {
        std::lock_guard lock(m_mutex);
        if (m_droppedEvents) {
            out << kDroppedLine.arg(m_droppedEvents).arg(m_droppedLines);
            first = 1;
            --count;
        }
    }
    std::size_t index = eventAtLine(first);
    std::uint64_t line = first;
    const std::uint64_t end = first + count;
    // eventCount(), firstLineOf() and eventText() each take m_mutex on their own, so events added
    // while this runs simply extend the log.
    while (line < end && index < eventCount()) {
        const std::uint64_t start = firstLineOf(index);
        if (firstLineOf(index + 1) == start) {
            ++index; // an event that shows no line
            continue;
        }
        const QStringList eventLines = eventText(index).split(u'\n');
        // When the range begins inside an event, line - start skips that event's earlier lines;
        // every later event starts at its first line.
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

std::size_t TrafficRecord::indexMemoryInUse() const
{
    std::lock_guard lock(m_mutex);
    // Counts capacity rather than size, because capacity is what the vectors hold; pages whose
    // index was spooled hold none after their swap.
    std::size_t bytes = m_pages.size() * sizeof(Page);
    for (const Page &page : m_pages)
        bytes += page.entries.capacity() * sizeof(Entry);
    for (const auto &cached : m_pageCache)
        bytes += cached.second.capacity() * sizeof(Entry);
    return bytes;
}

std::uint64_t TrafficRecord::spoolBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_spoolBytes;
}

bool TrafficRecord::spooled() const
{
    std::lock_guard lock(m_mutex);
    return m_spooledCount > 0 || m_droppedEvents > 0;
}

QString TrafficRecord::spoolFileName() const
{
    std::lock_guard lock(m_mutex);
    return m_segments.empty() ? QString() : m_segments.back().file->fileName();
}

long long writeRecordText(const TrafficRecord &record,
                          const std::function<bool(const std::string &piece)> &sink)
{
    constexpr std::uint64_t kSlice = 4000;
    // The total is read once, so lines added while writing are left out, and each slice asks only
    // for lines that already existed.
    const std::uint64_t total = record.lineCount();
    for (std::uint64_t first = 0; first < total; first += kSlice) {
        // Every slice after the first begins with "\n", so the pieces join with one newline
        // between lines and none at the end. Example: 9000 lines give slices starting at 0, 4000
        // and 8000.
        std::string piece = first ? "\n" : "";
        piece += record.lines(first, std::min(kSlice, total - first)).toUtf8().toStdString();
        if (!sink(piece))
            return -1;
    }
    return static_cast<long long>(total);
}

} // namespace quorvel
