// The record of the traffic log: every event of the local proxy as it passed (a request line,
// a request's headers as forwarded, a request body, a response), with its exchange, its time
// and its bytes up to the log's limit. The log's text is made from it, one block per event in
// the order the events came, so the record holds everything the log shows and more; exchanges
// are the events of one exchange number.
//
// The record keeps its newest events in memory up to a budget and moves older ones to spool
// files in the user's cache directory, removed when the record goes; the index of events
// follows them there a page at a time, so memory stays bounded however long the log runs.
// The spool files are bounded too: past their limit the oldest file's events are dropped and
// the log's first line says how many. Adding and reading are safe from any thread.
#pragma once

#include "proxy/ProxyProtocol.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class QTemporaryFile;

namespace quorvel {

enum class TrafficEventKind : std::uint8_t {
    RequestLine,
    RequestHeaders,
    RequestBody,
    ResponseHead,     // a response's status line and headers as soon as they came
    Response,         // a response with its body
    WebSocketMessage, // a message of an upgraded connection: `line` says send or receive
};

struct TrafficEvent
{
    TrafficEventKind kind = TrafficEventKind::RequestLine;
    std::uint64_t exchange = 0;
    // Milliseconds since the epoch, with the sub-millisecond part, when the event came.
    double atMs = 0;
    // For a response: milliseconds since the epoch when its head was read.
    double headAtMs = 0;
    std::string line; // the request line, or a response's status line
    proxy::HeaderList headers;
    std::uint64_t bodySize = 0; // the whole body's size
    std::string body;           // its first bytes: all of it when bodySize < the log limit
    bool decrypted = false;
    bool headLogged = false; // a response whose head was an event of its own
    std::string cut;         // why the exchange ended before its body did; empty if it did not
    int opcode = 0;          // a WebSocket message's

    bool bodyWhole() const { return bodySize < proxy::BodyCapture::kLogLimit; }
};

// An event's parts as the proxy's handlers have them, without copies of their bytes.
struct TrafficEventParts
{
    TrafficEventKind kind = TrafficEventKind::RequestLine;
    std::uint64_t exchange = 0;
    double atMs = 0;
    double headAtMs = 0;
    std::string_view line;
    const proxy::HeaderList *headers = nullptr; // none: no header lines
    std::uint64_t bodySize = 0;
    std::string_view body;
    bool decrypted = false;
    bool headLogged = false;
    std::string_view cut;
    int opcode = 0;

    static TrafficEventParts of(const TrafficEvent &event);
    TrafficEvent toEvent() const;
};

// The blocks the log shows for one event: a request line, a header block, or a document's
// header block and, when whole, its body decoded in its code page.
QStringList trafficEventBlocks(const TrafficEvent &event);

// What the log shows for one event: a request line, a header block, or a document's header
// block with its body (when whole) decoded in its code page. Lines are separated by "\n"
// only.
QString trafficEventText(const TrafficEvent &event);

// The number of lines of trafficEventText(), without making the text when every byte of the
// event reads the same in its code page as in ASCII (nearly every event).
std::uint32_t trafficEventLineCount(const TrafficEventParts &event);

class TrafficRecord
{
public:
    static constexpr std::size_t kDefaultMemoryBudget = 64u * 1024 * 1024;
    // Events whose index entries are kept, spooled and dropped together.
    static constexpr std::size_t kPageEvents = 4096;

    // spoolDirectory empty: the user's cache directory. spoolLimit: the most bytes the spool
    // files may hold; 0: QUORVEL_LOG_CACHE_MAX, else 4 GiB.
    explicit TrafficRecord(std::size_t memoryBudget = kDefaultMemoryBudget,
                           const QString &spoolDirectory = QString(), std::uint64_t spoolLimit = 0);
    ~TrafficRecord();
    TrafficRecord(const TrafficRecord &) = delete;
    TrafficRecord &operator=(const TrafficRecord &) = delete;

    void add(const TrafficEvent &event) { add(TrafficEventParts::of(event)); }
    void add(const TrafficEventParts &event);
    // Forgets every event (the log was emptied); the spool files are removed.
    void clear();

    // Events kept: the oldest were dropped when the spool files reached their limit.
    std::size_t eventCount() const;
    // Lines of the whole log text; once events were dropped, its first line says so.
    std::uint64_t lineCount() const;
    // Changes with every clear() and every drop of old events, so a reader can tell its
    // positions are void.
    std::uint64_t generation() const;
    // Events dropped since the last clear(), and their lines.
    std::uint64_t droppedEvents() const;

    TrafficEvent event(std::size_t index) const;
    QString eventText(std::size_t index) const { return trafficEventText(event(index)); }
    std::uint64_t firstLineOf(std::size_t index) const;
    // The event that holds the line (the first event for the line about dropped events).
    std::size_t eventAtLine(std::uint64_t line) const;
    // Lines [first, first + count) of the log text, joined by "\n".
    QString lines(std::uint64_t first, std::uint64_t count) const;

    // Bytes of event data held in memory, and whether some went to a spool file.
    std::size_t memoryInUse() const;
    // Bytes of the index held in memory (its entries for the events in memory and a few pages
    // read back), and bytes the spool files hold.
    std::size_t indexMemoryInUse() const;
    std::uint64_t spoolBytes() const;
    bool spooled() const;
    // The spool file events are being written to now.
    QString spoolFileName() const;

private:
    struct Entry
    {
        std::uint64_t offset; // in its page's spool file, once spooled
        std::uint64_t firstLine;
        std::uint32_t size;
        std::uint32_t lines;
    };
    // kPageEvents events' entries: in memory, or written to a spool file once all its events
    // were (then read back into a small cache when asked for).
    struct Page
    {
        std::uint64_t firstLine = 0;
        std::uint64_t segment = 0; // the spool file of its events
        std::uint64_t indexSegment = 0;
        std::uint64_t indexOffset = 0;
        bool indexSpooled = false;
        std::vector<Entry> entries;
    };
    struct Segment
    {
        std::uint64_t id = 0;
        std::unique_ptr<QTemporaryFile> file;
        std::uint64_t end = 0;
    };

    // All with m_mutex held.
    const Entry &entry(std::size_t index) const; // index into the kept events
    const std::vector<Entry> &pageEntries(std::size_t page) const;
    std::string load(std::size_t index) const;
    void spoolOldest();
    Segment *writableSegment(bool newPage);
    bool writeAt(Segment &segment, const std::string &bytes);
    void spoolFullPages();
    bool dropOldest(); // false: nothing could go
    std::uint64_t markerLines() const { return m_droppedEvents ? 1 : 0; }

    const std::size_t m_budget;
    QString m_directory;
    std::uint64_t m_spoolLimit;
    mutable std::mutex m_mutex;
    std::deque<Page> m_pages;
    std::size_t m_count = 0;          // events kept
    std::deque<std::string> m_memory; // the newest events, [m_count - size, m_count)
    std::size_t m_spooledCount = 0;   // kept events in the spool files
    std::size_t m_memoryBytes = 0;
    std::uint64_t m_lines = 0; // lines of all events since clear(), dropped ones included
    std::uint64_t m_droppedLines = 0;
    std::uint64_t m_droppedEvents = 0;
    std::uint64_t m_generation = 0;
    std::deque<Segment> m_segments;
    std::uint64_t m_nextSegment = 1;
    std::uint64_t m_spoolBytes = 0;
    // Index pages read back from the spool files, newest use last.
    mutable std::deque<std::pair<std::size_t, std::vector<Entry>>> m_pageCache;
    mutable std::uint64_t m_pageCacheGeneration = 0;
};

// The whole log text, every line as the log page shows it, in UTF-8 with "\n" between lines,
// read a slice at a time so memory stays flat however long the record is; the lines there
// were when it began. Returns the number of lines written, or -1 when the sink stopped (it
// returns false once a write failed).
long long writeRecordText(const TrafficRecord &record,
                          const std::function<bool(const std::string &piece)> &sink);

} // namespace quorvel
