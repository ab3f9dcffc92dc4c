// A form post as the document-events script reports it, and the body bytes the engine makes
// of it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class QJsonObject;

namespace quorvel {

struct FormEntry
{
    QString name;
    QString value;
    bool isFile = false;
    QString fileName;
    QString fileType;
};

struct CapturedForm
{
    QUrl action;
    QString enctype;       // application/x-www-form-urlencoded, multipart/form-data, text/plain
    QString formMethod;    // the form's own method, whatever its submit button says
    QString acceptCharset; // the form's accept-charset attribute
    QString documentCharset;
    QList<FormEntry> entries;
};

std::optional<CapturedForm> parseCapturedForm(const QJsonObject &message);

// The encoding the engine submits the form in: the first label of accept-charset this machine
// can encode in, else the document's; UTF-16 and UTF-32 labels mean UTF-8.
QByteArray formEncodingLabel(const CapturedForm &form);

// The body as the engine serialises it. A multipart body uses the given boundary, as the
// engine's own random one is not known; its file parts carry names and types, not contents,
// which a page cannot read while the post starts.
QByteArray serialiseForm(const CapturedForm &form, const QByteArray &boundary);

// The script that reports documents and form posts, with its token; the same random token
// for the whole run. Its messages are JSON objects after the token, with a "kind" of
// "document" or "form".
QString documentEventsScript();
const QString &documentEventsToken();

} // namespace quorvel
