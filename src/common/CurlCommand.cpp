#include "common/CurlCommand.h"

#include "common/TextRoutines.h"

#include <algorithm>
#include <cctype>

namespace quorvel::curl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool plainPrintable(std::string_view word)
{
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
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
            if (digits == 0 || cp > 0x10FFFF) {
                out += '\\';
                out += e;
                break;
            }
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
    char shortName;
};

constexpr OptionName kValueOptions[] = {
    {"header", 'H'},       {"user-agent", 'A'}, {"referer", 'e'},   {"cookie", 'b'},
    {"data", 'd'},         {"data-raw", 0},     {"data-binary", 0}, {"data-ascii", 0},
    {"data-urlencode", 0}, {"request", 'X'},    {"url", 0},
};

// Options without a value that change nothing the fields hold: output and progress only, and
// --compressed (the window's client always asks for compressed answers and inflates them).
constexpr OptionName kFlagOptions[] = {
    {"compressed", 0},
    {"silent", 's'},
    {"show-error", 'S'},
};

const char *longForShort(char c, bool &takesValue)
{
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

bool isCurlWord(std::string_view word)
{
    const std::size_t slash = word.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? word : word.substr(slash + 1);
    return base == "curl" || base == "curl.exe";
}

// One option with its value, applied to the request. Returns false with the error set.
bool apply(std::string_view name, const std::string &value, PastedRequest &r, ParseResult &result)
{
    auto addData = [&](const std::string &piece) {
        if (r.body)
            *r.body += '&';
        else
            r.body.emplace();
        *r.body += piece;
    };
    if (name == "header") {
        r.headers.push_back(value);
    } else if (name == "user-agent") {
        r.userAgent = value;
    } else if (name == "referer") {
        r.referer = value;
    } else if (name == "cookie") {
        // Without "=" curl reads a cookie file of that name.
        if (value.find('=') == std::string::npos) {
            result.error = ParseError::FileData;
            result.what = "-b " + value;
            return false;
        }
        r.cookie = value;
    } else if (name == "data" || name == "data-binary" || name == "data-ascii") {
        if (!value.empty() && value.front() == '@') {
            result.error = ParseError::FileData;
            result.what = value;
            return false;
        }
        if (name == "data-binary") {
            addData(value);
        } else {
            // -d and --data-ascii take the text without its line breaks.
            std::string stripped;
            for (char c : value)
                if (c != '\r' && c != '\n')
                    stripped += c;
            addData(stripped);
        }
    } else if (name == "data-raw") {
        addData(value);
    } else if (name == "data-urlencode") {
        const std::size_t at = value.find('@');
        const std::size_t eq = value.find('=');
        if (at != std::string::npos && (eq == std::string::npos || at < eq)) {
            result.error = ParseError::FileData;
            result.what = value;
            return false;
        }
        addData(dataUrlencode(value));
    } else if (name == "request") {
        const std::string method = upper(value);
        if (method != "GET" && method != "POST") {
            result.error = ParseError::UnsupportedMethod;
            result.what = value;
            return false;
        }
        r.method = method;
    } else if (name == "url") {
        if (!r.url.empty()) {
            result.error = ParseError::SecondUrl;
            result.what = value;
            return false;
        }
        r.url = value;
    }
    return true;
}

} // namespace

std::string quoteWord(std::string_view word)
{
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
    std::string out = "curl " + quoteWord(request.url);
    if (!request.method.empty())
        out += " -X " + quoteWord(request.method);
    if (request.http11)
        out += " --http1.1";
    if (request.followRedirects)
        out += " -L";
    for (const std::string &h : request.headers)
        out += " -H " + quoteWord(h);
    if (request.body)
        out += " --data-binary " + quoteWord(*request.body);
    if (request.compressed)
        out += " --compressed";
    return out;
}

std::optional<std::vector<std::string>> splitShellWords(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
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
            if (i + 1 >= text.size()) {
                ++i;
                continue;
            }
            const char next = text[i + 1];
            if (next == '\n') {
                // A line continuation joins the lines; it ends no word by itself.
                i += 2;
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
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string dataUrlencode(std::string_view argument)
{
    std::string name;
    std::string_view content = argument;
    const std::size_t eq = argument.find('=');
    if (eq != std::string_view::npos) {
        name = std::string(argument.substr(0, eq));
        content = argument.substr(eq + 1);
    }
    std::string out = name.empty() ? std::string() : name + '=';
    for (char c : content) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            appendPercentByte(out, u);
        }
    }
    return out;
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
        if (optionsEnded || w.size() < 2 || w.front() != '-') {
            if (!apply("url", w, r, result))
                return result;
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
            continue;
        }
        if (w.rfind("--", 0) == 0) {
            const std::string name = w.substr(2);
            if (isFlagOption(name)) {
                if (name == "compressed")
                    r.compressed = true;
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
            if (!apply(name, words[++i], r, result))
                return result;
            continue;
        }
        // Short options, possibly several in one word ("-sS"), the last one possibly with its
        // value attached ("-XPOST").
        for (std::size_t k = 1; k < w.size(); ++k) {
            bool takesValue = false;
            const char *name = longForShort(w[k], takesValue);
            if (!name) {
                result.error = ParseError::UnknownOption;
                result.what = std::string("-") + w[k];
                return result;
            }
            if (!takesValue)
                continue;
            std::string value;
            if (k + 1 < w.size()) {
                value = w.substr(k + 1);
            } else if (i + 1 < words.size()) {
                value = words[++i];
            } else {
                result.error = ParseError::MissingValue;
                result.what = std::string("-") + w[k];
                return result;
            }
            if (!apply(name, value, r, result))
                return result;
            break;
        }
    }
    if (r.url.empty()) {
        result.error = ParseError::NoUrl;
        return result;
    }
    result.request = std::move(r);
    return result;
}

} // namespace quorvel::curl
