// How the view button turns the request fields into a request: the address rules, the header
// block scan, the header text and body of a browser navigation, and the body the HTTP client
// builds from POST lines. Plain functions over text, so they are tested without a window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace quorvel {

// An address the source mode cannot send (no host piece).
class AddressError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "a/b/" -> {"a", "b"}: split at every separator, the last piece dropped when it is empty.
QStringList SplitDroppingEmptyLast(const QString &text, QChar separator);

// The address with "http://" in front when it holds neither "http" (case-sensitive) nor ":".
QString NormaliseAddress(const QString &address);

// The Referer that follows the address: scheme, host and "/" when the address has a path;
// empty otherwise.
QString RefererForAddress(const QString &address);

// The host piece of the address (the third piece at "/"), without a ":port". Throws
// AddressError for an address of fewer than three pieces.
QString HostPartOf(const QString &address);

// What the header block puts into the Cookie, Referer and User-Agent boxes: each line feeds at
// most one box (cookie, then referer, then user-agent, found in any letter case anywhere in the
// line; the value is taken from the position the name would end at the start of the line);
// a later line overwrites an earlier one.
struct HeaderBlockBoxes
{
    std::optional<QString> cookie;
    std::optional<QString> referer;
    std::optional<QString> userAgent;
};
HeaderBlockBoxes ScanHeaderBlock(const QStringList &lines);

// The lines of a memo text as a list: breaks at CR LF, CR or LF; a final break adds no line.
QStringList SplitTextLines(const QString &text);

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
QString BuildNavHeaders(const NavigationHeaderInput &input);

// The body of a browser-mode POST: every CR LF of the POST text becomes "&" (so a final line
// break gives a final "&"), in the system ANSI code page's bytes.
QByteArray BrowserPostData(const QString &postText);

// The HTTP client's forced parameter encoding of one value: UTF-8 bytes, upper-case hex, for
// the characters in "*#%<> []", below "!" and above U+20AC; everything else is kept.
QString ForceEncodeParamValue(const QString &value);

// The body the HTTP client posts for a list of parameter lines: with forced encoding every
// value (after the first "=") is encoded as above; the lines are joined, the whole trimmed,
// the line breaks made "&", and the text sent in the system ANSI code page's bytes.
QByteArray ClientPostBody(const QStringList &lines, bool forceEncode);

} // namespace quorvel
