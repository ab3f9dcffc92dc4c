#include "platform/docmodel/DocumentModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace quorvel {

namespace {

const QString kFailureKey = QStringLiteral("$e");

// The reason a failure marker carries, or an empty text when value is no failure.
QString failureReason(const QJsonValue &value)
{
    if (!value.isObject())
        return QString();
    const QJsonObject object = value.toObject();
    const auto it = object.constFind(kFailureKey);
    if (it == object.constEnd())
        return QString();
    QString reason = it->toString();
    if (reason.isEmpty())
        reason = QStringLiteral("The browser refused the read");
    return reason;
}

[[noreturn]] void fail(const QString &reason)
{
    throw DocReadError(reason);
}

QString describe(const QString &what)
{
    return what.isEmpty() ? QStringLiteral("the object") : what;
}

QJsonArray arrayOf(const QJsonValue &value, const QString &what)
{
    if (value.isArray())
        return value.toArray();
    const QString reason = failureReason(value);
    if (!reason.isEmpty())
        fail(reason);
    fail(QStringLiteral("%1 is not a collection").arg(describe(what)));
}

QJsonValue itemOf(const QJsonValue &collection, int index, const QString &what)
{
    const QJsonArray array = arrayOf(collection, what);
    if (index < 0 || index >= array.size())
        fail(QStringLiteral("%1 has no item %2").arg(describe(what)).arg(index));
    QJsonValue item = array.at(index);
    const QString reason = failureReason(item);
    if (!reason.isEmpty())
        fail(reason);
    return item;
}

QString textOf(const QJsonValue &value, QStringView name)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (std::floor(number) == number && std::fabs(number) < 9.0e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QString();
    default:
        break;
    }
    const QString reason = failureReason(value);
    if (!reason.isEmpty())
        fail(reason);
    fail(QStringLiteral("The member \"%1\" is not a text").arg(name));
}

} // namespace

DocReadError::DocReadError(const QString &reason) : std::runtime_error(reason.toStdString()) {}

bool DocNode::isReadable() const
{
    return m_value.isObject() && failureReason(m_value).isEmpty();
}

void DocNode::requireReadable() const
{
    if (isReadable())
        return;
    const QString reason = failureReason(m_value);
    fail(reason.isEmpty() ? QStringLiteral("%1 does not exist").arg(describe(m_what)) : reason);
}

QJsonValue DocNode::member(QStringView name) const
{
    if (!m_value.isObject()) {
        if (m_value.isUndefined() || m_value.isNull())
            fail(QStringLiteral("%1 does not exist").arg(describe(m_what)));
        fail(QStringLiteral("%1 is not an object").arg(describe(m_what)));
    }
    const QJsonObject object = m_value.toObject();
    auto it = object.constFind(name);
    if (it == object.constEnd()) {
        // Member names match without regard to letter case ("codeBase" is "codebase").
        for (auto scan = object.constBegin(); scan != object.constEnd(); ++scan) {
            if (scan.key().compare(name, Qt::CaseInsensitive) == 0) {
                it = scan;
                break;
            }
        }
    }
    if (it == object.constEnd()) {
        const QString reason = failureReason(m_value);
        if (!reason.isEmpty())
            fail(reason);
        fail(QStringLiteral("%1 has no member \"%2\"").arg(describe(m_what), name));
    }
    QJsonValue value = it.value();
    if (value.isObject()) {
        const QString reason = failureReason(value);
        if (!reason.isEmpty())
            fail(reason);
    }
    return value;
}

QString DocNode::text(QStringView name) const
{
    return textOf(member(name), name);
}

int ElementCollection::length() const
{
    return arrayOf(value(), what()).size();
}

HtmlElement ElementCollection::item(int index) const
{
    return HtmlElement(itemOf(value(), index, what()), QStringLiteral("The element"));
}

QString HtmlElement::outerHTML() const
{
    return text(u"outerHTML");
}

QString HtmlElement::tagName() const
{
    return text(u"tagName");
}

HtmlElement HtmlElement::parentElement() const
{
    return HtmlElement(member(u"parentElement"), QStringLiteral("The parent element"));
}

HtmlElement HtmlElement::parentNode() const
{
    return HtmlElement(member(u"parentNode"), QStringLiteral("The parent node"));
}

FormElement HtmlElement::asForm() const
{
    return FormElement(member(u"elements"), QStringLiteral("The form's controls"));
}

int FormElement::length() const
{
    return arrayOf(value(), what()).size();
}

HtmlElement FormElement::item(int index) const
{
    return HtmlElement(itemOf(value(), index, what()), QStringLiteral("The form control"));
}

QString StyleSheet::cssText() const
{
    return text(u"cssText");
}

QString StyleSheet::href() const
{
    return text(u"href");
}

QString StyleSheet::id() const
{
    return text(u"id");
}

QString StyleSheet::media() const
{
    return text(u"media");
}

int StyleSheetCollection::length() const
{
    return arrayOf(value(), what()).size();
}

StyleSheet StyleSheetCollection::item(int index) const
{
    return StyleSheet(itemOf(value(), index, what()), QStringLiteral("The style sheet"));
}

QString TextRange::htmlText() const
{
    return text(u"htmlText");
}

TextRange SelectionRange::asTextRange() const
{
    return TextRange(member(u"textRange"), QStringLiteral("The text range"));
}

SelectionRange Selection::createRange() const
{
    return SelectionRange(member(u"range"), QStringLiteral("The selection's range"));
}

QString FrameBrowser::LocationURL() const
{
    return text(u"LocationURL");
}

HtmlDocument FrameBrowser::Document() const
{
    return HtmlDocument(member(u"Document"), QStringLiteral("The frame's document"));
}

int FramesCollection::length() const
{
    return arrayOf(value(), what()).size();
}

FrameBrowser FramesCollection::browser(int index) const
{
    // A frame without a browser is not a failure yet: reading from it is.
    const QJsonArray array = arrayOf(value(), what());
    if (index < 0 || index >= array.size())
        return FrameBrowser(QJsonValue(
            QJsonObject{{kFailureKey, QStringLiteral("The frame %1 has no browser").arg(index)}}));
    return FrameBrowser(array.at(index), QStringLiteral("The frame's browser"));
}

ElementCollection HtmlDocument::links() const
{
    return ElementCollection(member(u"links"), QStringLiteral("The links collection"));
}

ElementCollection HtmlDocument::images() const
{
    return ElementCollection(member(u"images"), QStringLiteral("The images collection"));
}

ElementCollection HtmlDocument::forms() const
{
    return ElementCollection(member(u"forms"), QStringLiteral("The forms collection"));
}

ElementCollection HtmlDocument::scripts() const
{
    return ElementCollection(member(u"scripts"), QStringLiteral("The scripts collection"));
}

ElementCollection HtmlDocument::applets() const
{
    return ElementCollection(member(u"applets"), QStringLiteral("The applets collection"));
}

ElementCollection HtmlDocument::embeds() const
{
    return ElementCollection(member(u"embeds"), QStringLiteral("The embeds collection"));
}

ElementCollection HtmlDocument::all() const
{
    return ElementCollection(member(u"all"), QStringLiteral("The all collection"));
}

FramesCollection HtmlDocument::frames() const
{
    return FramesCollection(member(u"frames"), QStringLiteral("The frames collection"));
}

StyleSheetCollection HtmlDocument::styleSheets() const
{
    return StyleSheetCollection(member(u"styleSheets"), QStringLiteral("The style sheets"));
}

Selection HtmlDocument::selection() const
{
    return Selection(member(u"selection"), QStringLiteral("The selection"));
}

HtmlElement HtmlDocument::body() const
{
    return HtmlElement(member(u"body"), QStringLiteral("The document's body"));
}

DocumentSnapshot DocumentSnapshot::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("The document snapshot is damaged: %1 at offset %2")
                 .arg(error.errorString())
                 .arg(error.offset));
    if (!parsed.isObject())
        fail(QStringLiteral("The document snapshot is not an object"));
    return DocumentSnapshot(QJsonValue(parsed.object()));
}

DocumentSnapshot DocumentSnapshot::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    return fromJson(file.readAll());
}

HtmlDocument DocumentSnapshot::document() const
{
    return HtmlDocument(m_root, QStringLiteral("The page's document"));
}

} // namespace quorvel
