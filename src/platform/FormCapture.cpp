#include "platform/FormCapture.h"

#include "common/TextRoutines.h"
#include "platform/FormEncoding.h"
#include "platform/InjectedScripts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

namespace quorvel {

namespace {

const QString kTokenPlaceholder = QStringLiteral("__QUORVEL_EVENTS_TOKEN__");

IcuConverter openLabel(const QByteArray &label)
{
    return openIcuConverter(label.constData(), true);
}

bool isUnicodeWideLabel(const QByteArray &label)
{
    const QByteArray l = label.toLower();
    return l.startsWith("utf-16") || l.startsWith("utf-32") || l == "unicode" || l == "ucs-2";
}

// Characters the encoding lacks go out as decimal character references, as the engine's form
// encoder writes them.
QByteArray encode(const QString &text, const QByteArray &label)
{
    if (label.compare("UTF-8", Qt::CaseInsensitive) == 0)
        return text.toUtf8();
    IcuConverter c = openLabel(label);
    if (!c)
        return text.toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC, nullptr,
                          nullptr, &status);
    QByteArray out;
    const auto *src = reinterpret_cast<const UChar *>(text.utf16());
    const int32_t srcLen = int32_t(text.size());
    // A character reference takes up to 10 bytes per UTF-16 unit.
    out.resize(qsizetype(srcLen) * 10 + 16);
    status = U_ZERO_ERROR;
    const int32_t n =
        ucnv_fromUChars(c.get(), out.data(), int32_t(out.size()), src, srcLen, &status);
    if (U_FAILURE(status))
        return text.toUtf8();
    out.truncate(n);
    return out;
}

// Names and file names in a part header: quotes and line breaks escaped as the engine does.
QByteArray partHeaderText(const QString &text, const QByteArray &label)
{
    QByteArray bytes = encode(text, label);
    bytes.replace("\"", "%22");
    bytes.replace("\r", "%0D");
    bytes.replace("\n", "%0A");
    return bytes;
}

} // namespace

std::optional<CapturedForm> parseCapturedForm(const QJsonObject &o)
{
    CapturedForm form;
    form.action = QUrl(o.value(QLatin1String("action")).toString());
    form.enctype = o.value(QLatin1String("enctype")).toString();
    form.formMethod = o.value(QLatin1String("formMethod")).toString();
    form.acceptCharset = o.value(QLatin1String("acceptCharset")).toString();
    form.documentCharset = o.value(QLatin1String("charset")).toString();
    if (!form.action.isValid())
        return std::nullopt;
    for (const auto &v : o.value(QLatin1String("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        FormEntry entry;
        entry.name = e.value(QLatin1String("name")).toString();
        if (e.contains(QLatin1String("file"))) {
            entry.isFile = true;
            entry.fileName = e.value(QLatin1String("file")).toString();
            entry.fileType = e.value(QLatin1String("type")).toString();
        } else {
            entry.value = e.value(QLatin1String("value")).toString();
        }
        form.entries.append(entry);
    }
    return form;
}

QByteArray formEncodingLabel(const CapturedForm &form)
{
    static const QRegularExpression whitespace(QStringLiteral("[\\s]+"));
    for (const QString &label : form.acceptCharset.split(whitespace, Qt::SkipEmptyParts)) {
        QByteArray l = label.toLatin1();
        if (isUnicodeWideLabel(l))
            return "UTF-8";
        if (openLabel(l))
            return l;
    }
    QByteArray doc = form.documentCharset.toLatin1();
    if (doc.isEmpty() || isUnicodeWideLabel(doc) || !openLabel(doc))
        return "UTF-8";
    return doc;
}

QByteArray serialiseForm(const CapturedForm &form, const QByteArray &boundary)
{
    const QByteArray label = formEncodingLabel(form);
    const QString enctype = form.enctype.toLower();
    QByteArray out;
    if (enctype == QLatin1String("multipart/form-data")) {
        for (const FormEntry &e : form.entries) {
            out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                   partHeaderText(withCrLfLineBreaks(e.name), label) + '"';
            if (e.isFile) {
                out += "; filename=\"" + partHeaderText(e.fileName, label) +
                       "\"\r\nContent-Type: " +
                       (e.fileType.isEmpty() ? QByteArray("application/octet-stream")
                                             : e.fileType.toLatin1());
            }
            out += "\r\n\r\n";
            if (!e.isFile)
                out += encode(withCrLfLineBreaks(e.value), label);
            out += "\r\n";
        }
        out += "--" + boundary + "--\r\n";
        return out;
    }
    // The engine writes text/plain only for a form that posts itself; a get form posted by its
    // button goes out urlencoded, under a text/plain type all the same.
    if (enctype == QLatin1String("text/plain") &&
        form.formMethod.toLower() == QLatin1String("post")) {
        for (const FormEntry &e : form.entries) {
            out += encode(withCrLfLineBreaks(e.name), label) + '=' +
                   encode(withCrLfLineBreaks(e.isFile ? e.fileName : e.value), label) + "\r\n";
        }
        return out;
    }
    for (const FormEntry &e : form.entries) {
        if (!out.isEmpty())
            out += '&';
        appendEngineFormEncoded(out, encode(withCrLfLineBreaks(e.name), label));
        out += '=';
        appendEngineFormEncoded(out,
                                encode(withCrLfLineBreaks(e.isFile ? e.fileName : e.value), label));
    }
    return out;
}

const QString &documentEventsToken()
{
    static const QString token = []() -> QString {
        quint64 bits[2];
        QRandomGenerator::system()->fillRange(bits);
        return QStringLiteral("quorvel-events-") +
               QString::fromLatin1(
                   QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex()) +
               u':';
    }();
    return token;
}

QString documentEventsScript()
{
    return injectedScript(QStringLiteral("document-events.js"))
        .replace(kTokenPlaceholder, documentEventsToken());
}

} // namespace quorvel
