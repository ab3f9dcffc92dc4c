#include "platform/docmodel/DocumentModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

namespace quorvel {

// The parsed snapshot. A snapshot of a large page holds hundreds of thousands of values that
// are each read once or twice, so it is parsed straight from the script's text into one array
// of nodes whose texts are views of that text; members are found by a short scan.
struct SnapshotNode
{
    enum Kind : quint8 { Null, False, True, Number, String, Array, Object };
    Kind kind = Null;
    int first = 0; // children, nodes[first .. first + count)
    int count = 0;
    QStringView key;  // the member name, for a member of an object
    QStringView text; // a string's contents or a number as written
};

struct SnapshotTree
{
    QString source;
    std::vector<SnapshotNode> nodes;
    int root = -1;
};

namespace {

const QString kFailureKey = QStringLiteral("$e");
constexpr int kMaxDepth = 256;

[[noreturn]] void fail(const QString &reason)
{
    throw DocReadError(reason);
}

// A recursive-descent parser of JSON text into a SnapshotTree.
class SnapshotParser
{
public:
    explicit SnapshotParser(SnapshotTree &tree)
        : m_tree(tree), m_begin(reinterpret_cast<char16_t *>(tree.source.data())), m_p(m_begin),
          m_end(m_begin + tree.source.size())
    {
    }

    void parse()
    {
        m_tree.nodes.reserve(std::size_t(m_tree.source.size() / 16) + 16);
        SnapshotNode root = value(0);
        skipSpace();
        if (m_p != m_end)
            error(QStringLiteral("text after the end"));
        m_tree.nodes.push_back(root);
        m_tree.root = int(m_tree.nodes.size()) - 1;
    }

private:
    [[noreturn]] void error(const QString &what) const
    {
        fail(QStringLiteral("The document snapshot is damaged: %1 at offset %2")
                 .arg(what)
                 .arg(m_p - m_begin));
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == u' ' || *m_p == u'\n' || *m_p == u'\r' || *m_p == u'\t'))
            ++m_p;
    }

    bool literal(const char16_t *word, qsizetype size)
    {
        if (m_end - m_p < size)
            return false;
        for (qsizetype i = 0; i < size; ++i) {
            if (m_p[i] != word[i])
                return false;
        }
        m_p += size;
        return true;
    }

    int hexDigit(char16_t c) const
    {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        error(QStringLiteral("a bad escape"));
    }

    // Escapes are decoded in place: a decoded text is never longer than its escaped form, so
    // it is written over the source and every text stays a view of the one buffer.
    QStringView string()
    {
        ++m_p; // the opening quote
        char16_t *start = m_p;
        while (m_p != m_end && *m_p != u'"' && *m_p != u'\\')
            ++m_p;
        if (m_p == m_end)
            error(QStringLiteral("an unterminated string"));
        char16_t *out = m_p;
        while (true) {
            if (m_p == m_end)
                error(QStringLiteral("an unterminated string"));
            const char16_t c = *m_p++;
            if (c == u'"')
                break;
            if (c != u'\\') {
                *out++ = c;
                continue;
            }
            if (m_p == m_end)
                error(QStringLiteral("an unterminated string"));
            const char16_t e = *m_p++;
            switch (e) {
            case u'"':
            case u'\\':
            case u'/':
                *out++ = e;
                break;
            case u'b':
                *out++ = u'\b';
                break;
            case u'f':
                *out++ = u'\f';
                break;
            case u'n':
                *out++ = u'\n';
                break;
            case u'r':
                *out++ = u'\r';
                break;
            case u't':
                *out++ = u'\t';
                break;
            case u'u': {
                if (m_end - m_p < 4)
                    error(QStringLiteral("a bad escape"));
                const int unit = (hexDigit(m_p[0]) << 12) | (hexDigit(m_p[1]) << 8) |
                                 (hexDigit(m_p[2]) << 4) | hexDigit(m_p[3]);
                m_p += 4;
                *out++ = char16_t(unit);
                break;
            }
            default:
                error(QStringLiteral("a bad escape"));
            }
        }
        return QStringView(start, out - start);
    }

    SnapshotNode value(int depth)
    {
        if (depth > kMaxDepth)
            error(QStringLiteral("too deep a nesting"));
        skipSpace();
        if (m_p == m_end)
            error(QStringLiteral("a missing value"));
        SnapshotNode node;
        switch (*m_p) {
        case u'"':
            node.kind = SnapshotNode::String;
            node.text = string();
            return node;
        case u'{':
        case u'[':
            return container(depth);
        case u't':
            if (!literal(u"true", 4))
                error(QStringLiteral("an unknown word"));
            node.kind = SnapshotNode::True;
            return node;
        case u'f':
            if (!literal(u"false", 5))
                error(QStringLiteral("an unknown word"));
            node.kind = SnapshotNode::False;
            return node;
        case u'n':
            if (!literal(u"null", 4))
                error(QStringLiteral("an unknown word"));
            node.kind = SnapshotNode::Null;
            return node;
        default:
            break;
        }
        const char16_t *start = m_p;
        while (m_p != m_end && ((*m_p >= u'0' && *m_p <= u'9') || *m_p == u'-' || *m_p == u'+' ||
                                *m_p == u'.' || *m_p == u'e' || *m_p == u'E'))
            ++m_p;
        if (m_p == start)
            error(QStringLiteral("an unexpected character"));
        node.kind = SnapshotNode::Number;
        node.text = QStringView(start, m_p - start);
        return node;
    }

    // An object or array: its children are parsed (their own children placed first), then
    // stored side by side.
    SnapshotNode container(int depth)
    {
        const bool isObject = *m_p == u'{';
        const char16_t close = isObject ? u'}' : u']';
        ++m_p;
        std::vector<SnapshotNode> children;
        skipSpace();
        if (m_p != m_end && *m_p == close) {
            ++m_p;
        } else {
            while (true) {
                QStringView key;
                if (isObject) {
                    skipSpace();
                    if (m_p == m_end || *m_p != u'"')
                        error(QStringLiteral("a missing member name"));
                    key = string();
                    skipSpace();
                    if (m_p == m_end || *m_p != u':')
                        error(QStringLiteral("a missing colon"));
                    ++m_p;
                }
                SnapshotNode child = value(depth + 1);
                child.key = key;
                children.push_back(child);
                skipSpace();
                if (m_p == m_end)
                    error(QStringLiteral("an unterminated container"));
                if (*m_p == u',') {
                    ++m_p;
                    continue;
                }
                if (*m_p != close)
                    error(QStringLiteral("a missing comma"));
                ++m_p;
                break;
            }
        }
        SnapshotNode node;
        node.kind = isObject ? SnapshotNode::Object : SnapshotNode::Array;
        node.first = int(m_tree.nodes.size());
        node.count = int(children.size());
        m_tree.nodes.insert(m_tree.nodes.end(), children.begin(), children.end());
        return node;
    }

    SnapshotTree &m_tree;
    char16_t *m_begin;
    char16_t *m_p;
    char16_t *m_end;
};

std::shared_ptr<const SnapshotTree> parseSnapshot(QString json)
{
    auto tree = std::make_shared<SnapshotTree>();
    tree->source = std::move(json);
    SnapshotParser(*tree).parse();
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

DocReadError::DocReadError(const QString &reason) : std::runtime_error(reason.toStdString()) {}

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
