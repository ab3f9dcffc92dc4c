// The traffic record and the captured POSTs as a HAR 1.2 document (the exchange format of
// browsers' developer tools): UTF-8 JSON written one exchange at a time, so memory stays flat
// however long the record is. Bodies go in as text in their code page, or in base64 when they
// are not text. Plain code; runs on any thread.
#pragma once

#include "monitor/CapturedPosts.h"
#include "monitor/TrafficRecord.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace quorvel {

// Receives the document piece by piece; returns false to stop (a write failed).
using HarSink = std::function<bool(const std::string &piece)>;

// One entry per exchange of the record, in the order the exchanges began. Returns the number
// of entries written, or -1 when the sink stopped.
long long writeRecordHar(const TrafficRecord &record, const std::string &creatorVersion,
                         const HarSink &sink);

// The browser's captured POSTs, each at the time it was captured.
long long writePostsHar(const std::vector<CapturedPost> &posts, const std::string &creatorVersion,
                        const HarSink &sink);

// Text bodies of these types are written as text; all others in base64.
bool harTextType(const std::string &mimeType);

} // namespace quorvel
