/*
 * Turns the request window's form into what is sent, along two paths: planNavigation gives the
 * browser its header text and post bytes, while planSourceRequest and sourceCurlCommand give the
 * client's body and header lines, merged by composeHeaderLines and written as a curl command.
 * resolveClick first completes the form from its address and header block. The other way round,
 * pastedRequestFields reads a pasted curl request and pastedForm puts its fields into the form.
 * Text becomes bytes in the system ANSI code page throughout.
 */
#include "common/RequestComposition.h"

#include "common/CodePages.h"
#include "common/CurlCommand.h"
#include "common/TextRoutines.h"
#include "common/UnitFunctions.h"

#include <QUrl>

#include <algorithm>

namespace quorvel {

namespace {

const char kNoHostMessage[] =
    "The address \"%1\" has no host part; write it as scheme://host/path, for example "
    "http://%1";
const char16_t kRefererLinePrefix[] = u"Referer: ";
const char16_t kUserAgentLinePrefix[] = u"User-Agent: ";
const char16_t kFormContentTypeLine[] = u"Content-Type: application/x-www-form-urlencoded\r\n";
const char16_t kFormContentTypeMark[] = u"www-form-urlencoded";

// Lowers only A to Z, so header names compare the same under any locale.
QString asciiLower(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

} // namespace

// Text goes to bytes in the system ANSI code page first, then those bytes are form-url-encoded.
QString UrlEncodeAnsi(const QString &text)
{
    QString out;
    appendFormUrlEncoded(out, encodeCodePage(text, systemAnsiCodePage()));
    return out;
}

// Only the part after a line's first "=" is encoded: "q=a b" keeps "q=" and encodes "a b"; a line
// with no "=" is left as typed.
void EncodePostParams(QStringList *lines)
{
    Q_ASSERT_X(lines, "EncodePostParams", "the list of lines must be given");
    for (QString &line : *lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0)
            line = line.left(eq + 1) + UrlEncodeAnsi(line.mid(eq + 1));
    }
}

QStringList splitDroppingEmptyLast(const QString &text, QChar separator)
{
    QStringList pieces = text.split(separator);
    if (!pieces.isEmpty() && pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

QString normaliseAddress(const QString &address)
{
    if (!address.contains(u"http") && !address.contains(u':'))
        return QStringLiteral("http://") + address;
    return address;
}

QString refererForAddress(const QString &address)
{
    const QStringList pieces = splitDroppingEmptyLast(address, u'/');
    if (pieces.size() <= 3)
        return QString();
    const QString &authority = pieces[2];
    const QString host = authority.mid(authority.lastIndexOf(u'@') + 1);
    return pieces[0] + u'/' + pieces[1] + u'/' + host + u'/';
}

QString hostPartOf(const QString &address)
{
    const QStringList pieces = splitDroppingEmptyLast(address, u'/');
    // Fewer than three pieces means no "//host": "example.com/x" has two and throws.
    if (pieces.size() < 3)
        throw AddressError(QString::fromLatin1(kNoHostMessage).arg(address).toStdString());
    const QString &third = pieces[2];
    const QStringList hostPort = splitDroppingEmptyLast(third, u':');
    // A port is cut only when the authority splits into exactly two parts: "h:8080" gives "h",
    // while "[::1]:80" splits into four and is returned whole.
    return hostPort.size() == 2 ? hostPort[0] : third;
}

// Lines without a colon are skipped; names match in any case, values are trimmed, and a later line
// of the same name replaces an earlier one.
HeaderBlockBoxes scanHeaderBlock(const QStringList &lines)
{
    HeaderBlockBoxes boxes;
    for (const QString &line : lines) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = asciiLower(line.left(colon).trimmed());
        const QString value = trimBlanksAndControls(line.mid(colon + 1));
        if (name == u"cookie")
            boxes.cookie = value;
        else if (name == u"referer")
            boxes.referer = value;
        else if (name == u"user-agent")
            boxes.userAgent = value;
    }
    return boxes;
}

QString buildNavHeaders(const NavigationHeaderInput &input)
{
    QString headers;
    // The block's own lines come first; the form's Referer and User-Agent follow only when the
    // block's text does not already contain that name with its colon, written exactly so.
    if (input.useHeaderBlock)
        headers = input.headerBlock;
    if (!headers.contains(u"Referer:") && !input.referer.isEmpty())
        headers += QStringView(kRefererLinePrefix) + input.referer + u"\r\n";
    if (!headers.contains(u"User-Agent:") && input.userAgentEnabled)
        headers += QStringView(kUserAgentLinePrefix) + input.userAgent + u"\r\n";
    // A post gets the form content type unless "www-form-urlencoded" appears anywhere in the
    // headers.
    if (input.post && !headers.contains(QStringView(kFormContentTypeMark)))
        headers += QStringView(kFormContentTypeLine);
    return headers;
}

QByteArray browserPostData(const QString &postText)
{
    QString body = postText;
    // Each line break becomes "&", so lines "a=1" and "b=2" are sent as "a=1&b=2".
    body.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
    QByteArray bytes = encodeCodePage(body, systemAnsiCodePage());
    // An empty text still makes a POST: the body is empty, not absent (see Navigate2).
    if (bytes.isNull())
        bytes = QByteArray("", 0);
    return bytes;
}

QString forceEncodeParamValue(const QString &value)
{
    static const QString unsafe = QStringLiteral("*#%<> []");
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const bool surrogatePair =
            c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate();
        // Characters below "!" (space and controls), above U+20AC or in the unsafe set are
        // percent-encoded byte by byte in UTF-8; "é" stays as it is, and a surrogate pair is
        // encoded together as its four bytes.
        if (c.unicode() < u'!' || c.unicode() > 0x20AC || unsafe.contains(c)) {
            const QByteArray utf8 = QStringView(value).mid(i, surrogatePair ? 2 : 1).toUtf8();
            for (const char ch : utf8)
                appendPercentByte(out, static_cast<unsigned char>(ch));
            if (surrogatePair)
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray clientPostBody(const QStringList &lines, bool forceEncode)
{
    QString text;
    for (const QString &line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        // With forceEncode, only the value after the first "=" is encoded, and lines without "="
        // pass unchanged.
        if (forceEncode && eq >= 0)
            text += line.left(eq + 1) + forceEncodeParamValue(line.mid(eq + 1));
        else
            text += line;
        text += u"\r\n";
    }
    // Each line was followed by CRLF; after the trim, every CRLF left between lines becomes "&".
    text = trimBlanksAndControls(text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
    // Characters plain ASCII cannot carry go out as their bytes in the system ANSI code page,
    // as a browser-mode post sends them, rather than as "?".
    return encodeCodePage(text, systemAnsiCodePage());
}

namespace {

// The name of a header line as curl reads it: before the first ":", or before a final ";".
QString headerName(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    const std::string_view name =
        curl::headerLineName(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// "Name:" with nothing but blanks after the colon: the field is to be left out.
bool leavesFieldOut(const QString &line)
{
    const qsizetype colon = line.indexOf(u':');
    return colon >= 0 && line.mid(colon + 1).trimmed().isEmpty();
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const char kFormContentType[] = "application/x-www-form-urlencoded";
const char kHtmlContentType[] = "text/html";
const char16_t kCookieLinePrefix[] = u"Cookie:";
const char kEncodeDefault[] = "Default";
const char kEncodeUtf8[] = "UTF8";
const char kContentLengthName[] = "Content-Length";

} // namespace

// Lines come in three runs: general fields with a value that no custom line names, then the custom
// lines in their order, then addressing fields with a value that no custom line names. A custom
// "Referer:" with nothing after it thus keeps the client's Referer out: the addressing field is
// skipped for being named, and the line itself for leaving a client field out.
QStringList composeHeaderLines(const QList<HttpHeaderField> &general, const QStringList &custom,
                               const QList<HttpHeaderField> &addressing, const QStringList &dropped)
{
    auto namedByCustom = [&](const QString &field) {
        for (const QString &line : custom)
            if (!line.trimmed().isEmpty() && sameName(headerName(line), field))
                return true;
        return false;
    };
    auto fieldLine = [](const HttpHeaderField &f) -> QString { return f.name + u": " + f.value; };
    QStringList lines;
    for (const HttpHeaderField &f : general)
        if (!f.value.isEmpty() && !namedByCustom(f.name))
            lines << fieldLine(f);
    bool lengthPlaced = false;
    for (const QString &line : custom) {
        if (line.trimmed().isEmpty())
            continue;
        const QString name = headerName(line);
        if (std::any_of(dropped.begin(), dropped.end(),
                        [&](const QString &d) { return sameName(d, name); }))
            continue;
        // The general Content-Length was skipped above, being named by this line; it is put here
        // at most once, and not at all when its value is empty, as for a request without a body.
        if (sameName(name, QLatin1String(kContentLengthName))) {
            // The body's true length, in the line's place, whatever the line says.
            for (const HttpHeaderField &f : general)
                if (sameName(f.name, name) && !f.value.isEmpty() && !lengthPlaced) {
                    lines << fieldLine(f);
                    lengthPlaced = true;
                }
            continue;
        }
        const bool clientField =
            std::any_of(general.begin(), general.end(),
                        [&](const HttpHeaderField &f) { return sameName(f.name, name); }) ||
            std::any_of(addressing.begin(), addressing.end(),
                        [&](const HttpHeaderField &f) { return sameName(f.name, name); });
        // An empty "Name:" line for a field the client writes has done its work by keeping that
        // field out, so it is not sent; for any other field it stays.
        if (clientField && leavesFieldOut(line))
            continue;
        lines << line;
    }
    for (const HttpHeaderField &f : addressing)
        if (!f.value.isEmpty() && !namedByCustom(f.name))
            lines << fieldLine(f);
    return lines;
}

// For each field curl adds by default that no composed line names, returns "Name:", which tells
// curl to leave it out; Content-Type is only listed for a post and User-Agent only for the curl
// program.
QStringList transportSuppressions(const QStringList &lines, bool post, bool curlProgram)
{
    QStringList own = {QStringLiteral("Accept"), QStringLiteral("Accept-Encoding"),
                       QStringLiteral("Expect")};
    if (post)
        own << QStringLiteral("Content-Type");
    if (curlProgram)
        own << QStringLiteral("User-Agent");
    QStringList out;
    for (const QString &field : own)
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const QString &line) { return sameName(headerName(line), field); }))
            out << field + u':';
    return out;
}

ClientHeaderFields clientFieldsFor(bool post, const QString &contentType,
                                   const QString &cacheControl, const QString &accept,
                                   const QString &referer, const QString &userAgent,
                                   qsizetype postBodySize)
{
    QString type = contentType;
    // A post with no type, or with text/html, goes as a form; text/html is what sourceCurlCommand
    // passes for a request without a post.
    if (post && (type.isEmpty() || type == QLatin1String(kHtmlContentType)))
        type = QString::fromLatin1(kFormContentType);
    ClientHeaderFields fields;
    // Content-Length is empty without a post, and composeHeaderLines leaves out every field with
    // an empty value.
    fields.general = {
        {QStringLiteral("Content-Type"), type},
        {QStringLiteral("Content-Length"), post ? QString::number(postBodySize) : QString()},
        {QStringLiteral("Cache-Control"), cacheControl}};
    fields.addressing = {
        {QStringLiteral("Accept"), accept},
        {QStringLiteral("Accept-Encoding"), QString::fromLatin1(kClientAcceptEncoding)},
        {QStringLiteral("Referer"), referer},
        {QStringLiteral("User-Agent"), userAgent}};
    return fields;
}

QByteArray clientWireHeaderLine(const QString &line)
{
    QString oneLine = line;
    // Line breaks become spaces, so one field never turns into two on the wire.
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    QByteArray bytes = encodeCodePage(oneLine, systemAnsiCodePage());
    const qsizetype colon = bytes.indexOf(':');
    // An empty "Name:" becomes "Name;", curl's way of sending a field with no value.
    if (colon >= 0 && bytes.mid(colon + 1).trimmed().isEmpty())
        return bytes.left(colon) + ';';
    return bytes;
}

SourceRequestPlan planSourceRequest(const RequestForm &input)
{
    SourceRequestPlan plan;
    plan.address = input.address;
    // Without the header block, the only custom line is the cookie box, as "Cookie:" followed by
    // its text.
    plan.customHeaders = input.useHeaderBlock ? splitTextLines(input.headerBlock)
                                              : QStringList{kCookieLinePrefix + input.cookie};
    plan.referer = input.referer;
    plan.userAgent = input.userAgent;
    plan.allowCookies = !input.ownCookies;
    plan.post = input.post;
    // Raw posts send the body as given; "Default" encodes the values in the ANSI code page now,
    // "UTF8" leaves it to clientPostBody, and any other encoding sends the lines as typed unless
    // the client's settings force encoding.
    if (input.post && input.encoding == QLatin1String(kPostEncodingRaw)) {
        plan.rawBody = input.rawBody;
    } else if (input.post) {
        plan.postLines = splitTextLines(input.postText);
        if (input.encoding == QLatin1String(kEncodeDefault))
            EncodePostParams(&plan.postLines);
        plan.forceEncode = input.encoding == QLatin1String(kEncodeUtf8);
    }
    return plan;
}

RequestForm resolveClick(RequestForm form)
{
    const QString normalised = normaliseAddress(form.address);
    if (normalised != form.address)
        form.referer = refererForAddress(normalised);
    form.address = normalised;
    if (form.useHeaderBlock) {
        const HeaderBlockBoxes boxes = scanHeaderBlock(splitTextLines(form.headerBlock));
        // Lines of the header block override the boxes; a Cookie line also marks the cookie as the
        // form's own.
        if (boxes.cookie) {
            form.ownCookies = true;
            form.cookie = *boxes.cookie;
        }
        if (boxes.referer)
            form.referer = *boxes.referer;
        if (boxes.userAgent)
            form.userAgent = *boxes.userAgent;
    }
    return form;
}

NavigationPlan planNavigation(const RequestForm &form)
{
    NavigationHeaderInput input;
    input.useHeaderBlock = form.useHeaderBlock;
    input.headerBlock = form.headerBlock;
    input.referer = form.referer;
    input.userAgentEnabled = !form.userAgentFixed;
    input.userAgent = form.userAgent;
    input.post = form.post;
    NavigationPlan plan;
    plan.address = form.address;
    plan.headers = buildNavHeaders(input);
    if (form.post)
        plan.postData = browserPostData(form.postText);
    return plan;
}

RequestForm pastedForm(const PastedFields &fields, RequestForm current,
                       const QString &defaultUserAgent)
{
    current.address = fields.address;
    // The command's Referer or none: the one the address would derive is not the command's.
    current.referer = fields.referer;
    // What the command does not state is the window's own, not what an earlier paste left.
    if (!current.userAgentFixed)
        current.userAgent = fields.userAgent.value_or(defaultUserAgent);
    // curl keeps no cookies between runs: the command's cookie or none.
    current.cookie = fields.cookie;
    current.ownCookies = true;
    // The block holds every line the command states and takes the place of the client's own
    // fields of those names; used even when empty, so that no "Cookie:" line of the box goes.
    current.useHeaderBlock = true;
    current.headerBlock = fields.headerBlock.join(QLatin1String("\r\n"));
    current.post = fields.post;
    if (fields.post) {
        current.encoding = QString::fromLatin1(kPostEncodingRaw);
        current.rawBody = fields.body;
    }
    return current;
}

std::string sourceCurlCommand(const SourceRequestPlan &plan, const ClientRequestSettings &settings)
{
    curl::CommandRequest command;
    command.url = QUrl(plan.address).toEncoded().toStdString();
    command.http11 = plan.address.startsWith(QLatin1String("https"), Qt::CaseInsensitive);
    command.followRedirects = settings.followRedirects;
    command.compressed = true;
    if (plan.rawBody)
        command.body = plan.rawBody->toStdString();
    else if (plan.post)
        command.body =
            clientPostBody(plan.postLines, plan.forceEncode || settings.forceEncodeParams)
                .toStdString();
    // A request without a post names text/html as its type; Content-Length counts the body's
    // bytes.
    const ClientHeaderFields fields =
        clientFieldsFor(plan.post, plan.post ? QString() : QString::fromLatin1(kHtmlContentType),
                        settings.cacheControl, settings.accept, plan.referer, plan.userAgent,
                        qsizetype(command.body ? command.body->size() : 0));
    const QStringList lines =
        composeHeaderLines(fields.general, plan.customHeaders, fields.addressing, {});
    for (const QString &line : lines)
        command.headers.push_back(clientWireHeaderLine(line).toStdString());
    // curl would write fields of its own (User-Agent, Accept, Expect...) that the client does
    // not write for this request.
    for (const QString &line : transportSuppressions(lines, plan.post, true))
        command.headers.push_back(line.toStdString());
    return curl::buildCommand(command);
}

namespace {

// A field the client writes itself, which a "Name:" line of the block leaves out. A command's
// "Name:" line for any other field leaves out what only curl would write: the block needs no
// line for it.
bool clientWritesField(const QString &name)
{
    // Only the names of these fields are compared, so their empty values do not matter here.
    const ClientHeaderFields fields =
        clientFieldsFor(true, QString(), QString(), QString(), QString(), QString());
    auto named = [&](const HttpHeaderField &f) { return sameName(f.name, name); };
    return std::any_of(fields.general.begin(), fields.general.end(), named) ||
           std::any_of(fields.addressing.begin(), fields.addressing.end(), named);
}

} // namespace

PastedFieldsResult pastedRequestFields(const curl::PastedRequest &request,
                                       std::string_view compressedEncodings)
{
    PastedFieldsResult result;
    // Returns the result carrying the error and the offending line.
    auto refuse = [&](curl::ParseError error, const std::string &what) {
        result.error = error;
        result.what = what;
        return result;
    };
    PastedFields fields;
    fields.address = QString::fromStdString(request.url);
    // A request is a post when it has a body or its method says POST, so a body with any other
    // method still posts.
    fields.post = request.body || request.method == "POST";
    fields.body = request.body ? QByteArray::fromStdString(*request.body) : QByteArray();
    const int ansi = systemAnsiCodePage();
    for (const std::string &bytes : statedHeaderLines(request, compressedEncodings)) {
        // The block is text sent in the window's code page: a line is what that code page
        // reads in its bytes, and must give those bytes back.
        const QByteArray wire = QByteArray::fromStdString(bytes);
        const QString line = decodeCodePage(wire, ansi);
        // A line whose bytes the code page cannot give back unchanged is refused, as the block
        // could not send it.
        if (encodeCodePage(line, ansi) != wire)
            return refuse(curl::ParseError::HeaderBytes, bytes);
        const QString name = headerName(line);
        if (sameName(name, QLatin1String(kContentLengthName))) {
            // The client always sends the body's length; a command can only agree with it.
            const QString value = line.mid(line.indexOf(u':') + 1).trimmed();
            if (!fields.post && leavesFieldOut(line))
                continue;
            // With a post, the value must be the body's byte count in decimal: a body "a=1" needs
            // "3". Without a post only an empty "Content-Length:" is let through, and it is
            // dropped.
            if (!fields.post || value != QString::number(fields.body.size()))
                return refuse(curl::ParseError::ContentLength, bytes);
        } else if (leavesFieldOut(line)) {
            // Removing Host is refused; an empty line for a field only curl writes is dropped, and
            // one for a client field goes into the block to keep that field out.
            if (sameName(name, QStringLiteral("Host")))
                return refuse(curl::ParseError::HostSuppressed, bytes);
            if (!clientWritesField(name))
                continue;
        }
        fields.headerBlock << line;
    }
    // Referer and cookie become empty when the block has none; the agent stays unset so pastedForm
    // can use the window's default.
    const HeaderBlockBoxes boxes = scanHeaderBlock(fields.headerBlock);
    fields.referer = boxes.referer.value_or(QString());
    fields.userAgent = boxes.userAgent;
    fields.cookie = boxes.cookie.value_or(QString());
    result.fields = std::move(fields);
    return result;
}

} // namespace quorvel
