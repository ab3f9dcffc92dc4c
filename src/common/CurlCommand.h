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
    std::optional<std::string> body; // sent as is (--data-binary)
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
    UnsupportedMethod, // a method other than GET and POST (what: the method)
    SecondUrl,         // more than one address (what: the second)
    NoUrl,             // no address
};

// What the fields can take of a command.
struct PastedRequest
{
    std::string url;
    std::string method;                   // as given by -X, upper-cased; empty when none
    std::vector<std::string> headers;     // -H values as written
    std::optional<std::string> userAgent; // -A
    std::optional<std::string> referer;   // -e
    std::optional<std::string> cookie;    // -b
    std::optional<std::string> body;      // the data options joined by "&" as curl joins them
    bool compressed = false;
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

// curl's --data-urlencode rule for one argument: "content" and "=content" give the encoded
// content, "name=content" gives name, "=" and the encoded content. Encoding keeps ASCII
// letters, digits and "-._~" and writes every other byte as "%" and two upper-case hex digits.
std::string dataUrlencode(std::string_view argument);

} // namespace quorvel::curl
