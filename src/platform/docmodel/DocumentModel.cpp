#include "platform/docmodel/DocumentModel.h"

#include "platform/docmodel/SnapshotParser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

const QString kFailureKey = QStringLiteral("$e");

[[noreturn]] void fail(const QString &reason)
{
    throw DocReadError(reason);
}

std::shared_ptr<const SnapshotTree> parseSnapshot(QString json)
{
    auto tree = parseSnapshotText(std::move(json));
    if (tree->nodes[std::size_t(tree->root)].kind != SnapshotNode::Object)
        fail(QStringLiteral("The document snapshot is not an object"));
    return tree;
}

const SnapshotNode *findKey(const SnapshotTree &tree, const SnapshotNode &node, QStringView key)
{
    const SnapshotNode *begin = tree.nodes.data() + node.first;
    const SnapshotNode *end = begin + node.count;
    for (const SnapshotNode *child = begin; child != end; ++child) {
        if (child->key == key)
            return child;
    }
    return nullptr;
}

// The reason a failure marker carries, or an empty text when node is no failure.
QString failureReason(const SnapshotTree &tree, const SnapshotNode &node)
{
    if (node.kind != SnapshotNode::Object)
        return QString();
    const SnapshotNode *reason = findKey(tree, node, kFailureKey);
    if (!reason)
        return QString();
    if (reason->kind == SnapshotNode::String && !reason->text.isEmpty())
        return reason->text.toString();
    return QStringLiteral("The browser refused the read");
}

QString describe(const QString &what)
{
    return what.isEmpty() ? QStringLiteral("The object") : what;
}

} // namespace

// The message is a C string: a NUL that a page put into a reason would end it, so it is shown
// as the symbol for NUL.
DocReadError::DocReadError(const QString &reason)
    : std::runtime_error(QString(reason).replace(QChar(u'\0'), QChar(0x2400)).toStdString())
{
}

bool DocNode::isReadable() const
{
    if (!m_tree || m_index < 0)
        return false;
    const SnapshotNode &node = m_tree->nodes[std::size_t(m_index)];
    return node.kind == SnapshotNode::Object && failureReason(*m_tree, node).isEmpty();
}

void DocNode::requireReadable() const
{
    if (isReadable())
        return;
    if (!m_tree || m_index < 0)
        fail(QStringLiteral("%1 does not exist").arg(describe(m_what)));
    const QString reason = failureReason(*m_tree, m_tree->nodes[std::size_t(m_index)]);
    fail(reason.isEmpty() ? QStringLiteral("%1 is not an object").arg(describe(m_what)) : reason);
}

int DocNode::member(QStringView name) const
{
    if (!m_tree || m_index < 0)
        fail(QStringLiteral("%1 does not exist").arg(describe(m_what)));
    const SnapshotTree &tree = *m_tree;
    const SnapshotNode &node = tree.nodes[std::size_t(m_index)];
    if (node.kind != SnapshotNode::Object)
        fail(QStringLiteral("%1 is not an object").arg(describe(m_what)));
    const SnapshotNode *found = findKey(tree, node, name);
    if (!found) {
        // Member names match without regard to letter case ("codeBase" is "codebase").
        const SnapshotNode *begin = tree.nodes.data() + node.first;
        for (const SnapshotNode *child = begin; child != begin + node.count; ++child) {
            if (child->key.compare(name, Qt::CaseInsensitive) == 0) {
                found = child;
                break;
            }
        }
    }
    if (!found) {
        const QString reason = failureReason(tree, node);
        if (!reason.isEmpty())
            fail(reason);
        fail(QStringLiteral("%1 has no member \"%2\"").arg(describe(m_what), name));
    }
    const QString reason = failureReason(tree, *found);
    if (!reason.isEmpty())
        fail(reason);
    return int(found - tree.nodes.data());
}

QString DocNode::text(QStringView name) const
{
    // member() throws for a node without a tree (a frame past the end); ask it first.
    const int index = member(name);
    const SnapshotNode &value = m_tree->nodes[std::size_t(index)];
    switch (value.kind) {
    case SnapshotNode::String:
    case SnapshotNode::Number:
        return value.text.toString();
    case SnapshotNode::True:
        return QStringLiteral("true");
    case SnapshotNode::False:
        return QStringLiteral("false");
    case SnapshotNode::Null:
        return QString();
    default:
        break;
    }
    fail(QStringLiteral("The member \"%1\" is not a text").arg(name));
}

int DocNode::count() const
{
    if (!m_tree || m_index < 0)
        fail(QStringLiteral("%1 does not exist").arg(describe(m_what)));
    const SnapshotNode &node = m_tree->nodes[std::size_t(m_index)];
    if (node.kind == SnapshotNode::Array)
        return node.count;
    const QString reason = failureReason(*m_tree, node);
    if (!reason.isEmpty())
        fail(reason);
    fail(QStringLiteral("%1 is not a collection").arg(describe(m_what)));
}

int DocNode::item(int index) const
{
    const int size = count();
    if (index < 0 || index >= size)
        fail(QStringLiteral("%1 has no item %2").arg(describe(m_what)).arg(index));
    const int at = m_tree->nodes[std::size_t(m_index)].first + index;
    const QString reason = failureReason(*m_tree, m_tree->nodes[std::size_t(at)]);
    if (!reason.isEmpty())
        fail(reason);
    return at;
}

int ElementCollection::length() const
{
    return count();
}

HtmlElement ElementCollection::item(int index) const
{
    return child<HtmlElement>(DocNode::item(index), QStringLiteral("The element"));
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
    return child<HtmlElement>(member(u"parentElement"), QStringLiteral("The parent element"));
}

HtmlElement HtmlElement::parentNode() const
{
    return child<HtmlElement>(member(u"parentNode"), QStringLiteral("The parent node"));
}

FormElement HtmlElement::asForm() const
{
    return child<FormElement>(member(u"elements"), QStringLiteral("The form's controls"));
}

int FormElement::length() const
{
    return count();
}

HtmlElement FormElement::item(int index) const
{
    return child<HtmlElement>(DocNode::item(index), QStringLiteral("The form control"));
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
    return count();
}

StyleSheet StyleSheetCollection::item(int index) const
{
    return child<StyleSheet>(DocNode::item(index), QStringLiteral("The style sheet"));
}

QString TextRange::htmlText() const
{
    return text(u"htmlText");
}

TextRange SelectionRange::asTextRange() const
{
    return child<TextRange>(member(u"textRange"), QStringLiteral("The text range"));
}

SelectionRange Selection::createRange() const
{
    return child<SelectionRange>(member(u"range"), QStringLiteral("The selection's range"));
}

QString FrameBrowser::LocationURL() const
{
    return text(u"LocationURL");
}

HtmlDocument FrameBrowser::Document() const
{
    return child<HtmlDocument>(member(u"Document"), QStringLiteral("The frame's document"));
}

int FramesCollection::length() const
{
    return count();
}

FrameBrowser FramesCollection::browser(int index) const
{
    // A frame without a browser is not a failure yet: reading from it is.
    try {
        return child<FrameBrowser>(DocNode::item(index), QStringLiteral("The frame's browser"));
    } catch (const DocReadError &) {
        return FrameBrowser(nullptr, -1, QStringLiteral("The frame %1's browser").arg(index));
    }
}

ElementCollection HtmlDocument::links() const
{
    return child<ElementCollection>(member(u"links"), QStringLiteral("The links collection"));
}

ElementCollection HtmlDocument::images() const
{
    return child<ElementCollection>(member(u"images"), QStringLiteral("The images collection"));
}

ElementCollection HtmlDocument::forms() const
{
    return child<ElementCollection>(member(u"forms"), QStringLiteral("The forms collection"));
}

ElementCollection HtmlDocument::scripts() const
{
    return child<ElementCollection>(member(u"scripts"), QStringLiteral("The scripts collection"));
}

ElementCollection HtmlDocument::applets() const
{
    return child<ElementCollection>(member(u"applets"), QStringLiteral("The applets collection"));
}

ElementCollection HtmlDocument::embeds() const
{
    return child<ElementCollection>(member(u"embeds"), QStringLiteral("The embeds collection"));
}

ElementCollection HtmlDocument::all() const
{
    return child<ElementCollection>(member(u"all"), QStringLiteral("The all collection"));
}

ElementCollection HtmlDocument::mediaElements() const
{
    return child<ElementCollection>(member(u"mediaElements"), QStringLiteral("The media elements"));
}

FramesCollection HtmlDocument::frames() const
{
    return child<FramesCollection>(member(u"frames"), QStringLiteral("The frames collection"));
}

StyleSheetCollection HtmlDocument::styleSheets() const
{
    return child<StyleSheetCollection>(member(u"styleSheets"), QStringLiteral("The style sheets"));
}

Selection HtmlDocument::selection() const
{
    return child<Selection>(member(u"selection"), QStringLiteral("The selection"));
}

HtmlElement HtmlDocument::body() const
{
    return child<HtmlElement>(member(u"body"), QStringLiteral("The document's body"));
}

DocumentSnapshot::DocumentSnapshot(const QJsonValue &root)
{
    QJsonDocument document;
    if (root.isObject())
        document.setObject(root.toObject());
    else if (root.isArray())
        document.setArray(root.toArray());
    m_tree = parseSnapshot(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

DocumentSnapshot DocumentSnapshot::fromJsonText(const QString &json)
{
    DocumentSnapshot snapshot;
    snapshot.m_tree = parseSnapshot(json);
    return snapshot;
}

DocumentSnapshot DocumentSnapshot::fromJson(const QByteArray &json)
{
    return fromJsonText(QString::fromUtf8(json));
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
    if (!m_tree)
        return HtmlDocument(nullptr, -1, QStringLiteral("The page's document"));
    return HtmlDocument(m_tree, m_tree->root, QStringLiteral("The page's document"));
}

} // namespace quorvel
