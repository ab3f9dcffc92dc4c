// How the view button turns the request fields into a request: the address rules, the header
// block scan, the header text and body of a browser navigation, and the body the HTTP client
// builds from POST lines. Plain functions over text, so they are tested without a window.
#pragma once

#include "common/CurlCommand.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <string>

namespace quorvel {

// An address the source mode cannot send (no host piece).
class AddressError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "a/b/" -> {"a", "b"}: split at every separator, the last piece dropped when it is empty.
QStringList splitDroppingEmptyLast(const QString &text, QChar separator);

// The address with "http://" in front when it holds neither "http" (case-sensitive) nor ":".
QString normaliseAddress(const QString &address);

// The Referer that follows the address: scheme, host and "/" when the address has a path;
// empty otherwise. A "user:password@" before the host is left out: browsers never send
// credentials in a Referer.
QString refererForAddress(const QString &address);

// The host piece of the address (the third piece at "/"), without a ":port". Throws
// AddressError for an address of fewer than three pieces.
QString hostPartOf(const QString &address);

// What the header block puts into the Cookie, Referer and User-Agent boxes: a line named so (in
// any letter case) feeds that box with its value, trimmed; a later line overwrites an earlier
// one. Lines of other names feed nothing, however much their names look alike
// ("X-Original-User-Agent", "Set-Cookie").
struct HeaderBlockBoxes
{
    std::optional<QString> cookie;
    std::optional<QString> referer;
    std::optional<QString> userAgent;
};
HeaderBlockBoxes scanHeaderBlock(const QStringList &lines);

// Header text of a browser navigation: the header block unchanged (when used), then a
// Referer line and a User-Agent line unless the text already names them (case-sensitive), and
// for a POST the form content type unless the text already mentions it.
struct NavigationHeaderInput
{
    bool useHeaderBlock = false;
    QString headerBlock; // CR LF line breaks
    QString referer;
    bool userAgentEnabled = true;
    QString userAgent;
    bool post = false;
};
QString buildNavHeaders(const NavigationHeaderInput &input);

// The body of a browser-mode POST: every CR LF of the POST text becomes "&" (so a final line
// break gives a final "&"), in the system ANSI code page's bytes.
QByteArray browserPostData(const QString &postText);

// The HTTP client's forced parameter encoding of one value: UTF-8 bytes, upper-case hex, for
// the characters in "*#%<> []", below "!" and above U+20AC; everything else is kept.
QString forceEncodeParamValue(const QString &value);

// The body the HTTP client posts for a list of parameter lines: with forced encoding every
// value (after the first "=") is encoded as above; the lines are joined, the whole trimmed,
// the line breaks made "&", and the text sent in the system ANSI code page's bytes.
QByteArray clientPostBody(const QStringList &lines, bool forceEncode);

struct HttpHeaderField
{
    QString name;
    QString value;
};

// The header lines of one request of the source view's client. The client's general fields
// (content type, content length, cache control) come first; then the custom lines as given and
// in order; then the addressing fields (Accept, Accept-Encoding, Referer, User-Agent). A custom
// line that names one of the client's fields takes that field's place, so no field goes out
// twice: "Name: value" is sent as given, "Name:" with nothing after the colon leaves the field
// out, and a Content-Length line always carries the client's value (the body's true length).
// A line naming one of `dropped` is left out. Fields with an empty value are not written; a
// custom line "Name;" sends the field empty.
QStringList composeHeaderLines(const QList<HttpHeaderField> &general, const QStringList &custom,
                               const QList<HttpHeaderField> &addressing,
                               const QStringList &dropped);

// The lines that keep the transport from writing fields of its own that the composed lines
// leave out ("Name:" for each): Accept, Accept-Encoding, Expect, for a POST Content-Type, and
// for the curl program also User-Agent.
QStringList transportSuppressions(const QStringList &lines, bool post, bool curlProgram);

// The content codings the client asks for; it inflates what comes back.
inline constexpr char kClientAcceptEncoding[] = "deflate, gzip, identity";

// The client's own fields of one request: a POST gets the form content type unless one other
// than "text/html" was set, and its body's length right after the content type.
struct ClientHeaderFields
{
    QList<HttpHeaderField> general;
    QList<HttpHeaderField> addressing;
};
ClientHeaderFields clientFieldsFor(bool post, const QString &contentType,
                                   const QString &cacheControl, const QString &accept,
                                   const QString &referer, const QString &userAgent,
                                   qsizetype postBodySize = 0);

// A header line as it goes on the wire, in the system ANSI code page: a line break inside a
// value becomes a blank, and an empty value is written "Name;" (the transport's way of
// sending a field with no value; "Name:" alone would leave the field out).
QByteArray clientWireHeaderLine(const QString &line);

// The POST window's encoding that sends the body as it is, byte for byte.
inline constexpr char kPostEncodingRaw[] = "Raw";

// The request as the window's fields hold it when the view button is pressed: the only input
// of both modes and of "复制为 curl 命令". Read from the controls once per click.
struct RequestForm
{
    QString address;
    bool post = false;
    QString postText;
    QString encoding;   // "No", "Default", "UTF8" or "Raw"
    QByteArray rawBody; // the body "Raw" sends, byte for byte
    bool useHeaderBlock = false;
    QString headerBlock;
    QString cookie;
    QString referer;
    QString userAgent;
    bool userAgentFixed = false; // "固定UA" took the box: a navigation names no User-Agent
    bool ownCookies = false;     // "自定义": the client's own cookie handling off
};

// What a press of the view button makes of the fields before either mode reads them: the
// address normalised (and the Referer following it when that changed it), then the header
// block's Cookie, Referer and User-Agent lines taking the place of their boxes. The window
// shows the result in its boxes; both modes and the copied curl command send it.
RequestForm resolveClick(RequestForm form);

// What the client is given for it.
struct SourceRequestPlan
{
    QString address;
    bool post = false;
    QStringList postLines;             // with "Default" already encoded
    bool forceEncode = false;          // "UTF8": the client's forced encoding for this post
    std::optional<QByteArray> rawBody; // "Raw": the body as it is, instead of the lines
    QStringList customHeaders;
    QString referer;
    QString userAgent;
    bool allowCookies = true;
};
SourceRequestPlan planSourceRequest(const RequestForm &form);

// What a browser-mode click hands the browser control: the header text (buildNavHeaders) and,
// for a POST, the body (browserPostData).
struct NavigationPlan
{
    QString address;
    QString headers;
    QByteArray postData;
};
NavigationPlan planNavigation(const RequestForm &form);

// The client's settings that shape the request bytes.
struct ClientRequestSettings
{
    QString cacheControl;
    QString accept;
    bool forceEncodeParams = false;
    bool followRedirects = false;
};

// The curl command that sends the bytes the source view's client sends for this plan: the
// same request line, the same header lines in the same order (curl's own User-Agent and
// Expect suppressed), the same body. The client's stored cookies, which may replace the
// Cookie line, are not known to it.
std::string sourceCurlCommand(const SourceRequestPlan &plan, const ClientRequestSettings &settings);

// The window's fields for a pasted curl command, such that a source-mode click sends what curl
// sends for what the command states: the header lines curl writes for it go into the header
// block in curl's order (the block takes the place of the client's own fields of the same
// names), the body is sent raw, and the boxes show what the block holds. What the command does
// not state (Accept, Accept-Encoding without --compressed, Cache-Control, User-Agent without -A)
// is left to the window's own fields.
struct PastedFields
{
    QString address;
    QStringList headerBlock;
    QString referer;                  // empty: none goes out
    std::optional<QString> userAgent; // none: not stated; empty: none goes out
    QString cookie;
    bool post = false;
    QByteArray body;
};
struct PastedFieldsResult
{
    std::optional<PastedFields> fields;
    curl::ParseError error = curl::ParseError::None;
    std::string what;
};
// `compressedEncodings`: the Accept-Encoding list curl sends for --compressed. A header value
// must survive the window's code page (the block is text, sent in that code page).
PastedFieldsResult pastedRequestFields(const curl::PastedRequest &request,
                                       std::string_view compressedEncodings);

// The window's fields after a paste: the command's fields over `current`. The address, Referer,
// cookie (the box's own, as curl keeps none between runs), header block and POST come from the
// command; a User-Agent the command does not state is `defaultUserAgent`, and a fixed one is
// left as it is.
RequestForm pastedForm(const PastedFields &fields, RequestForm current,
                       const QString &defaultUserAgent);

} // namespace quorvel
