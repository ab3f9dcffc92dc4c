// Curl command lines, both ways: the command that sends a given request, and the request that
// a pasted command describes. Commands are POSIX shell text as browsers' developer tools and
// people write them: single, double and $'...' quotes, backslash escapes and line
// continuations. Plain bytes in, plain bytes out; nothing here knows the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::curl {

// One request as curl is to send it. Header lines go out as given ("Name: value"; "Name;"
// for an empty value, "Name:" to suppress one curl would write itself), in order.
struct CommandRequest
{
    std::string url;
    std::string method; // empty: GET, or POST when there is a body
    std::vector<std::string> headers;
    std::optional<std::string> body; // sent as is (--data-raw, which reads no file)
    bool compressed = false;         // --compressed: curl inflates the answer
    bool followRedirects = false;    // -L
    bool http11 = false;             // --http1.1
};

// The shell text of one word: '...' when it is plain printable ASCII, $'...' with escapes
// otherwise, so that any byte survives the clipboard.
std::string quoteWord(std::string_view word);

// "curl" followed by the quoted options and the address.
std::string buildCommand(const CommandRequest &request);

// Why a pasted command cannot be taken.
enum class ParseError {
    None,
    Empty,             // no words at all
    NotCurl,           // the first word is not curl
    UnclosedQuote,     // the text ends inside quotes
    UnknownOption,     // an option the fields have no place for (what: the option)
    MissingValue,      // an option at the end without its value (what: the option)
    FileData,          // data read from a file (@name) (what: the word)
    UnsupportedMethod, // a method other than GET and POST, as written (what: the method)
    SecondUrl,         // more than one address (what: the second)
    NoUrl,             // no address
    LineBreak,         // CR, LF or NUL in a header, cookie, User-Agent or Referer (what: option)
    UnsupportedScheme, // an address of another scheme than http and https (what: the scheme)
    GetWithData,       // -X GET with data: curl sends a GET with a body
    // What the window's fields cannot carry (found by pastedRequestFields):
    HeaderBytes,    // a header value whose bytes the window's code page cannot give (what: it)
    ContentLength,  // a Content-Length line that is not the body's length (what: the line)
    HostSuppressed, // "-H 'Host:'": a request without Host (what: the line)
};

// What a command states about its request. Options that change nothing on the wire (output,
// progress, time limits, -L, --http1.1, -k) are read and set no more than the flags below.
struct PastedRequest
{
    std::string url;                      // "http://" put before an address without scheme
    std::string method;                   // "GET" or "POST" as given by -X; empty when none
    std::vector<std::string> headers;     // -H values as written
    std::optional<std::string> userAgent; // -A
    std::optional<std::string> referer;   // -e, without a trailing ";auto"
    std::optional<std::string> cookie;    // -b, several joined by ";"
    std::optional<std::string> body;      // the data options joined by "&" as curl joins them
    bool compressed = false;
    bool followRedirects = false; // -L
    bool http11 = false;          // --http1.1
    bool insecure = false;        // -k: curl would not check the server's certificate
};

struct ParseResult
{
    std::optional<PastedRequest> request;
    ParseError error = ParseError::None;
    std::string what;
};

// The words of a shell command line; nullopt when quotes are left open.
std::optional<std::vector<std::string>> splitShellWords(std::string_view text);

ParseResult parseCommand(std::string_view text);

// The header lines curl writes for what the command states, in the order curl writes them:
// User-Agent (-A), Accept-Encoding (--compressed; `compressedEncodings` is the list curl sends
// for it), Referer (-e), Cookie (-b), each only when no -H line names the same field, and then
// the -H lines as written. An empty -A or -e states that no such field goes out: it gives the
// line "User-Agent:" or nothing. A -H line "Name:" is curl's way of leaving out a field of its
// own and stays so; "Name;" sends the field empty.
std::vector<std::string> statedHeaderLines(const PastedRequest &request,
                                           std::string_view compressedEncodings);

// The name of a -H line: the text before its first ":", or before a final ";" when it has
// none, without surrounding blanks.
std::string_view headerLineName(std::string_view line);

// curl's --data-urlencode rule for one argument: "content" and "=content" give the encoded
// content, "name=content" gives name, "=" and the encoded content. Encoding keeps ASCII
// letters, digits and "-._~" and writes every other byte as "%" and two upper-case hex digits.
std::string dataUrlencode(std::string_view argument);

} // namespace quorvel::curl
