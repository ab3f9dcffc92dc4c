// The traffic log: what the local proxy's events put into the traffic record, and the texts
// the log shows for them. Plain functions, safe on any thread.
#pragma once

#include "monitor/TrafficRecord.h"
#include "platform/MessageEntity.h"
#include "proxy/ProxyEvents.h"
#include "proxy/WebSocketFrames.h"

#include <QString>
#include <QStringList>

#include <string_view>

namespace quorvel {

// A "Proxy-Connection" line, at any position and in any letter case, is removed and
// "Connection" is set to "Close" (an existing line takes the value, else one is added at the
// end). Without one the lines stay as they are.
void applyProxyConnectionRule(proxy::HeaderList &headers);

// The code page of a body from its "Content-Type" value: the character set its charset
// parameter names, when this machine can decode it; else UTF-8 for the types whose standard
// fixes it (application/json, any +json, text/event-stream...); else the system's ANSI code
// page.
int documentCodePage(const proxy::HeaderList &headers);

// Logged bytes in a Windows code page as text: bytes the code page does not define come out as
// its converter's substitutes, and a code page this machine cannot convert shows the bytes one
// for one; never an error.
QString decodeTrafficBytes(std::string_view bytes, int codePage);

// Whether decodeTrafficBytes() gives the bytes one for one: bytes below 128 alone, in a code
// page whose converter reads them as ASCII.
bool trafficBytesAreAscii(std::string_view bytes, int codePage);

// The header lines (after the status line, when there is one) as one block, one a line.
QString trafficHeaderBlock(const proxy::HeaderList &headers, std::string_view statusLine = {});

// What one document adds to the log: its header block (unless it was logged when the head
// arrived), then its body when the whole body as it passed is below the log limit: its entity
// (chunk framing removed, gzip, deflate and br undone; messageEntity) decoded in its code page,
// or, when the entity cannot be had, a line saying why and the bytes as they passed. A cut
// exchange adds what passed of its body as it passed and a line saying why it ended early.
QStringList trafficDocumentBlocks(const ProxyDocument &document);

// The line before a body shown as it passed because its codings could not be undone.
QString trafficEntityLine(std::string_view problem);

// The line that ends a cut exchange in the log.
QString trafficCutLine(std::string_view reason);

// What the log shows of a WebSocket message: one line "[WebSocket 发送|接收 time] " and a
// text message as text, a binary one as its size and first bytes in hex, a close with its
// code and reason, ping and pong by name; a message past the log limit by its size only.
QString trafficWebSocketText(const TrafficEvent &event);

// The event handlers' work: each event goes into the record with the exchange it names and
// its time. Any thread.
void logRequestLine(TrafficRecord &record, const proxy::RequestLineEvent &event);
// Applies applyProxyConnectionRule to the headers, which go on to the origin so changed.
void logRequestHeaders(TrafficRecord &record, const proxy::RequestHeadersEvent &event);
void logDocument(TrafficRecord &record, const ProxyDocument &document);
// A response's status line and headers, logged as soon as they arrive; the response's
// document then adds only its body.
void logResponseHead(TrafficRecord &record, const ProxyDocument &head);
void logWebSocketMessage(TrafficRecord &record, const proxy::WebSocketMessage &message);

} // namespace quorvel
