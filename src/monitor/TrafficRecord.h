// The record of the traffic log: every event of the local proxy as it passed (a request line,
// a request's headers as forwarded, a request body, a response), with its exchange, its time
// and its bytes up to the log's limit. The log's text is made from it, one block per event in
// the order the events came, so the record holds everything the log shows and more; exchanges
// are the events of one exchange number.
//
// The record keeps its newest events in memory up to a budget and moves older ones to a spool
// file in the user's cache directory, removed when the record goes. Adding and reading are
// safe from any thread.
#pragma once

#include "platform/proxy/ProxyServer.h"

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
    ResponseHead, // a response's status line and headers as soon as they came
    Response,     // a response with its body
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

    // spoolDirectory empty: the user's cache directory.
    explicit TrafficRecord(std::size_t memoryBudget = kDefaultMemoryBudget,
                           const QString &spoolDirectory = QString());
    ~TrafficRecord();
    TrafficRecord(const TrafficRecord &) = delete;
    TrafficRecord &operator=(const TrafficRecord &) = delete;

    void add(const TrafficEvent &event) { add(TrafficEventParts::of(event)); }
    void add(const TrafficEventParts &event);
    // Forgets every event (the log was emptied); the spool file is truncated.
    void clear();

    std::size_t eventCount() const;
    // Lines of the whole log text.
    std::uint64_t lineCount() const;
    // Changes with every clear(), so a reader can tell its positions are void.
    std::uint64_t generation() const;

    TrafficEvent event(std::size_t index) const;
    QString eventText(std::size_t index) const { return trafficEventText(event(index)); }
    std::uint64_t firstLineOf(std::size_t index) const;
    // The event that holds the line.
    std::size_t eventAtLine(std::uint64_t line) const;
    // Lines [first, first + count) of the log text, joined by "\n".
    QString lines(std::uint64_t first, std::uint64_t count) const;

    // Bytes of event data held in memory, and whether some went to the spool file.
    std::size_t memoryInUse() const;
    bool spooled() const;
    QString spoolFileName() const;

private:
    struct Entry
    {
        std::uint64_t offset; // in the spool file, or in memory order
        std::uint64_t firstLine;
        std::uint32_t size;
        std::uint32_t lines;
    };
    std::string load(std::size_t index) const; // with m_mutex held
    void spoolOldest();                        // with m_mutex held

    const std::size_t m_budget;
    QString m_directory;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::deque<std::string> m_memory; // events [m_spooledCount, size)
    std::size_t m_spooledCount = 0;
    std::size_t m_memoryBytes = 0;
    std::uint64_t m_spoolEnd = 0;
    std::uint64_t m_lines = 0;
    std::uint64_t m_generation = 0;
    std::unique_ptr<QTemporaryFile> m_spool;
};

// The whole log text, every line as the log page shows it, in UTF-8 with "\n" between lines,
// read a slice at a time so memory stays flat however long the record is; the lines there
// were when it began. Returns the number of lines written, or -1 when the sink stopped (it
// returns false once a write failed).
long long writeRecordText(const TrafficRecord &record,
                          const std::function<bool(const std::string &piece)> &sink);

} // namespace quorvel
