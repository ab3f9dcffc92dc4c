#include "platform/docmodel/SnapshotParser.h"

#include "platform/docmodel/DocumentModel.h"

namespace quorvel {

namespace {

constexpr int kMaxDepth = 256;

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
        throw DocReadError(QStringLiteral("The document snapshot is damaged: %1 at offset %2")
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

} // namespace

std::shared_ptr<const SnapshotTree> parseSnapshotText(QString json)
{
    auto tree = std::make_shared<SnapshotTree>();
    tree->source = std::move(json);
    SnapshotParser(*tree).parse();
    return tree;
}

} // namespace quorvel
