#include "common/RequestComposition.h"

#include "common/CodePages.h"
#include "common/CurlCommand.h"
#include "common/TextRoutines.h"
#include "common/UnitFunctions.h"

#include <QUrl>

namespace quorvel {

namespace {

const char kNoHostMessage[] =
    "The address \"%1\" has no host part; write it as scheme://host/path, for example "
    "http://%1";
const char16_t kRefererLinePrefix[] = u"Referer: ";
const char16_t kUserAgentLinePrefix[] = u"User-Agent: ";
const char16_t kFormContentTypeLine[] = u"Content-Type: application/x-www-form-urlencoded\r\n";
const char16_t kFormContentTypeMark[] = u"www-form-urlencoded";

QString asciiLower(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

} // namespace

QString UrlEncodeAnsi(const QString &text)
{
    QString out;
    appendFormUrlEncoded(out, encodeCodePage(text, systemAnsiCodePage()));
    return out;
}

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
    return pieces[0] + u'/' + pieces[1] + u'/' + pieces[2] + u'/';
}

QString hostPartOf(const QString &address)
{
    const QStringList pieces = splitDroppingEmptyLast(address, u'/');
    if (pieces.size() < 3)
        throw AddressError(QString::fromLatin1(kNoHostMessage).arg(address).toStdString());
    const QString &third = pieces[2];
    const QStringList hostPort = splitDroppingEmptyLast(third, u':');
    return hostPort.size() == 2 ? hostPort[0] : third;
}

HeaderBlockBoxes scanHeaderBlock(const QStringList &lines)
{
    HeaderBlockBoxes boxes;
    for (const QString &line : lines) {
        const QString lower = asciiLower(line);
        if (lower.contains(u"cookie:"))
            boxes.cookie = trimBlanksAndControls(line.mid(7));
        else if (lower.contains(u"referer:"))
            boxes.referer = trimBlanksAndControls(line.mid(8));
        else if (lower.contains(u"user-agent:"))
            boxes.userAgent = trimBlanksAndControls(line.mid(11));
    }
    return boxes;
}

QString buildNavHeaders(const NavigationHeaderInput &input)
{
    QString headers;
    if (input.useHeaderBlock)
        headers = input.headerBlock;
    if (!headers.contains(u"Referer:") && !input.referer.isEmpty())
        headers += QStringView(kRefererLinePrefix) + input.referer + u"\r\n";
    if (!headers.contains(u"User-Agent:") && input.userAgentEnabled)
        headers += QStringView(kUserAgentLinePrefix) + input.userAgent + u"\r\n";
    if (input.post && !headers.contains(QStringView(kFormContentTypeMark)))
        headers += QStringView(kFormContentTypeLine);
    return headers;
}

QByteArray browserPostData(const QString &postText)
{
    QString body = postText;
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
        if (forceEncode && eq >= 0)
            text += line.left(eq + 1) + forceEncodeParamValue(line.mid(eq + 1));
        else
            text += line;
        text += u"\r\n";
    }
    text = trimBlanksAndControls(text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("&"));
    // Characters plain ASCII cannot carry go out as their bytes in the system ANSI code page,
    // as a browser-mode post sends them, rather than as "?".
    return encodeCodePage(text, systemAnsiCodePage());
}

namespace {

QString headerName(const QString &line)
{
    const qsizetype colon = line.indexOf(u':');
    return (colon >= 0 ? line.left(colon) : line).trimmed();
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

} // namespace

QStringList composeHeaderLines(const QList<HttpHeaderField> &general, const QStringList &custom,
                               const QList<HttpHeaderField> &addressing, const QStringList &dropped)
{
    QStringList lines;
    for (const HttpHeaderField &f : general)
        if (!f.value.isEmpty())
            lines << f.name + u": " + f.value;
    QList<bool> placed(addressing.size(), false);
    for (const QString &line : custom) {
        if (line.trimmed().isEmpty())
            continue;
        const QString name = headerName(line);
        bool handled = false;
        for (qsizetype i = 0; i < addressing.size(); ++i) {
            if (!addressing[i].value.isEmpty() && sameName(addressing[i].name, name)) {
                if (!placed[i])
                    lines << addressing[i].name + u": " + addressing[i].value;
                placed[i] = true;
                handled = true;
                break;
            }
        }
        if (!handled)
            for (const QString &d : dropped)
                if (sameName(d, name))
                    handled = true;
        if (!handled)
            lines << line;
    }
    for (qsizetype i = 0; i < addressing.size(); ++i)
        if (!placed[i] && !addressing[i].value.isEmpty())
            lines << addressing[i].name + u": " + addressing[i].value;
    return lines;
}

ClientHeaderFields clientFieldsFor(bool post, const QString &contentType,
                                   const QString &cacheControl, const QString &accept,
                                   const QString &referer, const QString &userAgent,
                                   qsizetype postBodySize)
{
    QString type = contentType;
    if (post && (type.isEmpty() || type == QLatin1String(kHtmlContentType)))
        type = QString::fromLatin1(kFormContentType);
    ClientHeaderFields fields;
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

QStringList clientDroppedFields()
{
    return {QStringLiteral("Host"), QStringLiteral("Content-Length")};
}

QByteArray clientWireHeaderLine(const QString &line)
{
    QString oneLine = line;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    QByteArray bytes = encodeCodePage(oneLine, systemAnsiCodePage());
    const qsizetype colon = bytes.indexOf(':');
    if (colon >= 0 && bytes.mid(colon + 1).trimmed().isEmpty())
        return bytes.left(colon) + ';';
    return bytes;
}

SourceRequestPlan planSourceRequest(const SourceRequestInput &input)
{
    SourceRequestPlan plan;
    plan.address = input.address;
    plan.customHeaders = input.useHeaderBlock ? splitTextLines(input.headerBlock)
                                              : QStringList{kCookieLinePrefix + input.cookie};
    plan.referer = input.referer;
    plan.userAgent = input.userAgent;
    plan.allowCookies = !input.ownCookies;
    plan.post = input.post;
    if (input.post) {
        plan.postLines = splitTextLines(input.postText);
        if (input.encoding == QLatin1String(kEncodeDefault))
            EncodePostParams(&plan.postLines);
        plan.forceEncode = input.encoding == QLatin1String(kEncodeUtf8);
    }
    return plan;
}

SourceRequestInput asClickSeesIt(SourceRequestInput input)
{
    const QString normalised = normaliseAddress(input.address);
    if (normalised != input.address)
        input.referer = refererForAddress(normalised);
    input.address = normalised;
    if (input.useHeaderBlock) {
        const HeaderBlockBoxes boxes = scanHeaderBlock(splitTextLines(input.headerBlock));
        if (boxes.cookie) {
            input.ownCookies = true;
            input.cookie = *boxes.cookie;
        }
        if (boxes.referer)
            input.referer = *boxes.referer;
        if (boxes.userAgent)
            input.userAgent = *boxes.userAgent;
    }
    return input;
}

std::string sourceCurlCommand(const SourceRequestPlan &plan, const ClientRequestSettings &settings)
{
    curl::CommandRequest command;
    command.url = QUrl(plan.address).toEncoded().toStdString();
    command.http11 = plan.address.startsWith(QLatin1String("https"), Qt::CaseInsensitive);
    command.followRedirects = settings.followRedirects;
    command.compressed = true;
    if (plan.post)
        command.body =
            clientPostBody(plan.postLines, plan.forceEncode || settings.forceEncodeParams)
                .toStdString();
    const ClientHeaderFields fields =
        clientFieldsFor(plan.post, plan.post ? QString() : QString::fromLatin1(kHtmlContentType),
                        settings.cacheControl, settings.accept, plan.referer, plan.userAgent,
                        qsizetype(command.body ? command.body->size() : 0));
    bool userAgentSent = false;
    for (const QString &line : composeHeaderLines(fields.general, plan.customHeaders,
                                                  fields.addressing, clientDroppedFields())) {
        userAgentSent = userAgentSent || sameName(headerName(line), QStringLiteral("User-Agent"));
        command.headers.push_back(clientWireHeaderLine(line).toStdString());
    }
    // curl would write a User-Agent and an Expect of its own; the client writes neither.
    if (!userAgentSent)
        command.headers.push_back("User-Agent:");
    command.headers.push_back("Expect:");
    return curl::buildCommand(command);
}

} // namespace quorvel
