/*
 * Converts between curl command text and request descriptions. buildCommand quotes each word with
 * quoteWord, and splitShellWords undoes single, double and $'...' quoting, with readAnsiCQuoted
 * decoding the escapes of the last form. parseCommand splits the text and checks that the first
 * word is curl. It then walks the words: option names are resolved against two tables, value
 * options go through apply, flags through applyFlag, and bare words become the address;
 * settleScheme and the GET-with-data check come last. The first problem ends the parse, with a
 * ParseError and the offending text in `what`. statedHeaderLines turns a parsed request into the
 * header lines curl would write.
 */
#include "common/CurlCommand.h"

#include "common/TextRoutines.h"

#include <QByteArray>

#include <algorithm>

namespace quorvel::curl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool plainPrintable(std::string_view word)
{
    // Only space through tilde count. Tab, newline and every byte of 0x80 or more fail the test,
    // because a signed char holds those bytes as negative values, so quoteWord switches to the
    // $'...' form for them.
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string lower(std::string s)
{
    // ASCII letters only, whatever the locale; every other byte, UTF-8 included, passes unchanged.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : char(c);
    });
    return s;
}

// The body of $'...' from just after the opening quote; `i` ends past the closing quote.
// Returns false when the quote is not closed.
bool readAnsiCQuoted(std::string_view text, std::size_t &i, std::string &out)
{
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '\'')
            return true;
        // A backslash that is the last byte is kept as it is; the loop then ends without a closing
        // quote, and the caller reports the quote as unclosed.
        if (c != '\\' || i >= text.size()) {
            out += c;
            continue;
        }
        const char e = text[i++];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'e':
        case 'E':
            out += '\x1b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // At most two hex digits are read, so "\x414" gives "A" and then "4". A "\x" with no
            // hex digit after it stays as those two characters.
            while (digits < 2 && i < text.size() && hexDigitValue(text[i]) >= 0)
                value = value * 16 + hexDigitValue(text[i++]), ++digits;
            if (digits == 0)
                out += "\\x";
            else
                out += char(value);
            break;
        }
        case 'u':
        case 'U': {
            // A code point, written out as UTF-8.
            const int most = e == 'u' ? 4 : 8;
            unsigned long cp = 0;
            int digits = 0;
            while (digits < most && i < text.size() && hexDigitValue(text[i]) >= 0)
                cp = cp * 16 + unsigned(hexDigitValue(text[i++])), ++digits;
            // With no digits, or with a value above 0x10FFFF, no character is produced; only the
            // backslash and the letter are written.
            if (digits == 0 || cp > 0x10FFFF) {
                out += '\\';
                out += e;
                break;
            }
            // UTF-8 by range. U+00E9 falls in the two-byte branch: 0xC0|(0xE9>>6) = 0xC3 and
            // 0x80|(0xE9&0x3F) = 0xA9.
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                out += char(0xC0 | (cp >> 6));
                out += char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            } else {
                out += char(0xF0 | (cp >> 18));
                out += char(0x80 | ((cp >> 12) & 0x3F));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            }
            break;
        }
        default:
            // Up to three octal digits in all, kept to one byte: "\101" gives "A", and "\777"
            // gives 511 & 0xFF = 0xFF.
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int n = 0; n < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n)
                    value = value * 8 + (text[i++] - '0');
                out += char(value & 0xFF);
            } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
                out += e;
            } else {
                out += '\\';
                out += e;
            }
        }
    }
    return false;
}

// Options that take a value, long and short.
struct OptionName
{
    const char *longName;
    char shortName; // 0: none
};

// For these options the next word, or the rest of a short-option word, is the value. apply acts on
// the first eleven entries; the rest fall through it and are dropped.
constexpr OptionName kValueOptions[] = {
    {"header", 'H'},
    {"user-agent", 'A'},
    {"referer", 'e'},
    {"cookie", 'b'},
    {"data", 'd'},
    {"data-raw", 0},
    {"data-binary", 0},
    {"data-ascii", 0},
    {"data-urlencode", 0},
    {"request", 'X'},
    {"url", 0},
    // Read and ignored: where the answer goes and how long curl waits change no request byte.
    {"output", 'o'},
    {"write-out", 'w'},
    {"max-time", 'm'},
    {"connect-timeout", 0},
    {"max-redirs", 0},
};

// Options without a value that change no byte of the request: output and progress, -L and
// --http1.1 (the window's client follows redirects and speaks HTTP/1.1 itself), -k (the
// client checks certificates all the same), -g (the window never expands "[...]" and "{...}"),
// and --compressed, which states the Accept-Encoding curl sends.
constexpr OptionName kFlagOptions[] = {
    {"compressed", 0}, {"silent", 's'},   {"show-error", 'S'}, {"include", 'i'}, {"verbose", 'v'},
    {"insecure", 'k'}, {"location", 'L'}, {"http1.1", 0},      {"globoff", 'g'},
};

const char *longForShort(char c, bool &takesValue)
{
    // Zero marks entries that have no short name, so it must match none of them.
    if (c == 0)
        return nullptr;
    // Value options are searched first. Each short letter appears in only one entry across both
    // tables, and case matters ("-s" and "-S" differ).
    for (const OptionName &o : kValueOptions)
        if (o.shortName == c) {
            takesValue = true;
            return o.longName;
        }
    for (const OptionName &o : kFlagOptions)
        if (o.shortName == c) {
            takesValue = false;
            return o.longName;
        }
    return nullptr;
}

bool isValueOption(std::string_view name)
{
    return std::any_of(std::begin(kValueOptions), std::end(kValueOptions),
                       [&](const OptionName &o) { return name == o.longName; });
}

bool isFlagOption(std::string_view name)
{
    return std::any_of(std::begin(kFlagOptions), std::end(kFlagOptions),
                       [&](const OptionName &o) { return name == o.longName; });
}

void applyFlag(std::string_view name, PastedRequest &r)
{
    // Only these four flags set a field; silent, show-error, include, verbose and globoff are
    // accepted and leave nothing behind.
    if (name == "compressed")
        r.compressed = true;
    else if (name == "location")
        r.followRedirects = true;
    else if (name == "http1.1")
        r.http11 = true;
    else if (name == "insecure")
        r.insecure = true;
}

bool isCurlWord(std::string_view word)
{
    // Only the last path part counts, split at either kind of slash: "/usr/bin/curl" and
    // "C:\tools\curl.exe" pass. The comparison is case-sensitive, so "CURL" does not pass.
    const std::size_t slash = word.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
    return base == "curl" || base == "curl.exe";
}

bool breaksLine(std::string_view value)
{
    // The explicit length of 3 puts the NUL byte into the set; a plain literal would end at it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// One option with its value, applied to the request; `spelled` is the option as written.
// Returns false with the error set.
bool apply(std::string_view name, std::string_view spelled, const std::string &value,
           PastedRequest &r, ParseResult &result)
{
    auto fail = [&](ParseError error, std::string what) {
        result.error = error;
        result.what = std::move(what);
        return false;
    };
    // The first piece creates the body and later pieces are joined with "&", so -d a=1 -d b=2
    // gives "a=1&b=2". An empty first -d still creates a body, which the GET check in parseCommand
    // counts.
    auto addData = [&](const std::string &piece) {
        if (r.body)
            *r.body += '&';
        else
            r.body.emplace();
        *r.body += piece;
    };
    // A line break would end the header line and start another one of the sender's choosing.
    if ((name == "header" || name == "user-agent" || name == "referer" || name == "cookie") &&
        breaksLine(value))
        return fail(ParseError::LineBreak, std::string(spelled));
    if (name == "header") {
        r.headers.push_back(value);
    } else if (name == "user-agent") {
        r.userAgent = value;
    } else if (name == "referer") {
        // ";auto" asks curl to send the previous address after a redirect; the first request
        // carries what stands before it.
        constexpr std::string_view autoMark = ";auto";
        std::string referer = value;
        if (referer.size() >= autoMark.size() &&
            referer.compare(referer.size() - autoMark.size(), autoMark.size(), autoMark) == 0)
            referer.resize(referer.size() - autoMark.size());
        r.referer = referer;
    } else if (name == "cookie") {
        // Without "=" curl reads a cookie file of that name.
        if (value.find('=') == std::string::npos)
            return fail(ParseError::FileData, std::string(spelled) + ' ' + value);
        // Several -b options: curl sends them as one line, joined by ";".
        r.cookie = r.cookie ? *r.cookie + ';' + value : value;
    } else if (name == "data" || name == "data-binary" || name == "data-ascii") {
        // Only data read from a file loses its line breaks; the window reads no file.
        if (!value.empty() && value.front() == '@')
            return fail(ParseError::FileData, value);
        addData(value);
    } else if (name == "data-raw") {
        addData(value);
    } else if (name == "data-urlencode") {
        const std::size_t at = value.find('@');
        const std::size_t eq = value.find('=');
        // An "@" before any "=" is curl's file form, so "@f" and "n@f" fail, while "n=a@b" is
        // plain content.
        if (at != std::string::npos && (eq == std::string::npos || at < eq))
            return fail(ParseError::FileData, value);
        addData(dataUrlencode(value));
    } else if (name == "request") {
        // curl sends the method as written, letter case included.
        if (value != "GET" && value != "POST")
            return fail(ParseError::UnsupportedMethod, value);
        r.method = value;
    } else if (name == "url") {
        // Bare words and --url fill the same field, so two addresses in any mix fail.
        if (!r.url.empty())
            return fail(ParseError::SecondUrl, value);
        r.url = value;
    }
    return true;
}

// curl takes an address without "://" as http; other schemes are not the window's.
bool settleScheme(PastedRequest &r, ParseResult &result)
{
    const std::size_t sep = r.url.find("://");
    if (sep == std::string::npos) {
        r.url.insert(0, "http://");
        return true;
    }
    const std::string scheme = lower(r.url.substr(0, sep));
    if (scheme == "http" || scheme == "https")
        return true;
    result.error = ParseError::UnsupportedScheme;
    result.what = r.url.substr(0, sep);
    return false;
}

} // namespace

std::string quoteWord(std::string_view word)
{
    // Inside single quotes nothing is special except the quote itself, which is written as
    // close-quote, escaped quote, reopen: it's becomes 'it'\''s'.
    if (plainPrintable(word)) {
        std::string out = "'";
        for (char c : word) {
            if (c == '\'')
                out += "'\\''";
            else
                out += c;
        }
        return out + '\'';
    }
    // Quote and backslash get a backslash, other printable ASCII is kept, and every other byte
    // becomes \x with two upper-case hex digits, which readAnsiCQuoted reads back to the same
    // byte.
    std::string out = "$'";
    for (char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        }
    }
    return out + '\'';
}

std::string buildCommand(const CommandRequest &request)
{
    // The order is fixed: address, -X, --http1.1, -L, headers in the given order, body,
    // --compressed. An empty method writes no -X and leaves the choice to curl.
    std::string out = "curl " + quoteWord(request.url);
    if (!request.method.empty())
        out += " -X " + quoteWord(request.method);
    if (request.http11)
        out += " --http1.1";
    if (request.followRedirects)
        out += " -L";
    for (const std::string &h : request.headers)
        out += " -H " + quoteWord(h);
    // --data-raw: a body that starts with "@" is data, not the name of a file to read.
    if (request.body)
        out += " --data-raw " + quoteWord(*request.body);
    if (request.compressed)
        out += " --compressed";
    return out;
}

std::optional<std::vector<std::string>> splitShellWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    // inWord lets quotes alone make a word, so '' or "" gives an empty word that the separator and
    // end checks still push.
    bool inWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Only these four bytes separate words; other control bytes become part of a word.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            // A backslash that is the last byte adds nothing but still marks a word as begun.
            if (i + 1 >= text.size()) {
                ++i;
                continue;
            }
            const char next = text[i + 1];
            if (next == '\n') {
                // A line continuation joins the lines; it ends no word by itself.
                i += 2;
                // The word counts as not begun only when nothing was collected, so "-H \<newline>
                // x" gives two words while "ab\<newline>cd" gives "abcd".
                if (word.empty())
                    inWord = false;
                continue;
            }
            if (next == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
                i += 3;
                if (word.empty())
                    inWord = false;
                continue;
            }
            word += next;
            i += 2;
        } else if (c == '\'') {
            // Single quotes allow no escapes: everything up to the next quote is taken as it is.
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            word.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
            i += 2;
            if (!readAnsiCQuoted(text, i, word))
                return std::nullopt;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // Inside double quotes a backslash escapes only the double quote, backslash, "$",
                // "`" and newline; before any other byte it stays, so "a\nb" keeps its backslash.
                // An escaped newline vanishes.
                if (d == '\\' && i < text.size() &&
                    (text[i] == '"' || text[i] == '\\' || text[i] == '$' || text[i] == '`' ||
                     text[i] == '\n')) {
                    if (text[i] != '\n')
                        word += text[i];
                    ++i;
                    continue;
                }
                word += d;
            }
            if (!closed)
                return std::nullopt;
        } else {
            word += c;
            ++i;
        }
    }
    // The last word has no separator after it and is pushed here.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string dataUrlencode(std::string_view argument)
{
    std::string name;
    std::string_view content = argument;
    // Only the first "=" splits, so in "a=b=c" the name is "a" and the content "b=c".
    const std::size_t eq = argument.find('=');
    if (eq != std::string_view::npos) {
        name = std::string(argument.substr(0, eq));
        content = argument.substr(eq + 1);
    }
    // curl escapes all but the unreserved characters, then writes "%20" as "+".
    QByteArray encoded;
    appendFormUrlEncoded(encoded, QByteArrayView(content.data(), qsizetype(content.size())),
                         "-._~");
    // An empty name writes no "=", so "=a b" gives "a+b" while "n=a b" gives "n=a+b".
    std::string out = name.empty() ? std::string() : name + '=';
    return out.append(encoded.constData(), std::size_t(encoded.size()));
}

std::string_view headerLineName(std::string_view line)
{
    std::size_t end = line.find(':');
    // A line with no colon but a final ";" is named by the text before the ";", so "X-Empty;"
    // gives "X-Empty". A line with neither is its whole trimmed text.
    if (end == std::string_view::npos && !line.empty() && line.back() == ';')
        end = line.size() - 1;
    std::string_view name = line.substr(0, end);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return name;
}

std::vector<std::string> statedHeaderLines(const PastedRequest &request,
                                           std::string_view compressedEncodings)
{
    // Names are compared in ASCII lower case, so a -H "user-agent: x" line keeps -A from adding
    // its own line.
    auto named = [&](std::string_view field) {
        return std::any_of(
            request.headers.begin(), request.headers.end(),
            [&](const std::string &h) { return lower(std::string(headerLineName(h))) == field; });
    };
    std::vector<std::string> lines;
    if (request.userAgent && !named("user-agent"))
        lines.push_back("User-Agent:" +
                        (request.userAgent->empty() ? std::string() : ' ' + *request.userAgent));
    if (request.compressed && !named("accept-encoding"))
        lines.push_back("Accept-Encoding: " + std::string(compressedEncodings));
    if (request.referer && !request.referer->empty() && !named("referer"))
        lines.push_back("Referer: " + *request.referer);
    if (request.cookie && !named("cookie"))
        lines.push_back("Cookie: " + *request.cookie);
    // The -H lines follow unchanged, suppressing forms included.
    lines.insert(lines.end(), request.headers.begin(), request.headers.end());
    return lines;
}

ParseResult parseCommand(std::string_view text)
{
    ParseResult result;
    const std::optional<std::vector<std::string>> split = splitShellWords(text);
    if (!split) {
        result.error = ParseError::UnclosedQuote;
        return result;
    }
    const std::vector<std::string> &words = *split;
    if (words.empty()) {
        result.error = ParseError::Empty;
        return result;
    }
    if (!isCurlWord(words.front())) {
        result.error = ParseError::NotCurl;
        result.what = words.front();
        return result;
    }
    PastedRequest r;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string &w = words[i];
        // Words shorter than two bytes or not starting with "-" are addresses, so a lone "-" is
        // one too; after "--" every word is an address.
        if (optionsEnded || w.size() < 2 || w.front() != '-') {
            if (!apply("url", "--url", w, r, result))
                return result;
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
            continue;
        }
        // A long option's value is always the next word, which is consumed along with it.
        if (w.rfind("--", 0) == 0) {
            const std::string name = w.substr(2);
            if (isFlagOption(name)) {
                applyFlag(name, r);
                continue;
            }
            if (!isValueOption(name)) {
                result.error = ParseError::UnknownOption;
                result.what = w;
                return result;
            }
            if (i + 1 >= words.size()) {
                result.error = ParseError::MissingValue;
                result.what = w;
                return result;
            }
            if (!apply(name, w, words[i + 1], r, result))
                return result;
            ++i;
            continue;
        }
        // Short options, possibly several in one word ("-sS"), the last one possibly with its
        // value attached ("-XPOST").
        for (std::size_t k = 1; k < w.size(); ++k) {
            bool takesValue = false;
            // Each letter is resolved alone, so "-sSL" applies three flags.
            const char *name = longForShort(w[k], takesValue);
            if (!name) {
                result.error = ParseError::UnknownOption;
                result.what = std::string("-") + w[k];
                return result;
            }
            if (!takesValue) {
                applyFlag(name, r);
                continue;
            }
            std::string value;
            // The rest of the word is the value ("-XPOST" gives "POST"); otherwise the next word
            // is taken, as in "-sX POST".
            if (k + 1 < w.size()) {
                value = w.substr(k + 1);
            } else if (i + 1 < words.size()) {
                value = words[++i];
            } else {
                result.error = ParseError::MissingValue;
                result.what = std::string("-") + w[k];
                return result;
            }
            if (!apply(name, std::string("-") + w[k], value, r, result))
                return result;
            // A value option ends the word, since every letter after it belonged to its value.
            break;
        }
    }
    if (r.url.empty()) {
        result.error = ParseError::NoUrl;
        return result;
    }
    if (!settleScheme(r, result))
        return result;
    // This is checked after all options, so -X GET together with data fails in either order.
    if (r.method == "GET" && r.body) {
        result.error = ParseError::GetWithData;
        return result;
    }
    // A request is set only on success, with error left at None.
    result.request = std::move(r);
    return result;
}

} // namespace quorvel::curl
