// The document model the analyzer reads: the browser page's document, its element
// collections, elements with members read by name, form elements, style sheets, the
// selection's text range and the frames. Plain Qt Core: a model is built from one snapshot of
// the page (DocumentSnapshot) and read synchronously afterwards.
//
// Every read can fail, as the engine may refuse it (another domain's document, a style sheet
// of another origin) or the object may lack the member: a failed read throws DocReadError
// carrying the reason. Reading never changes the model, so the same read gives the same
// answer each time.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <memory>
#include <stdexcept>

namespace quorvel {

// A read of the document model that failed; what() is the reason, fit for the error box.
class DocReadError : public std::runtime_error
{
public:
    explicit DocReadError(const QString &reason);
    QString reason() const { return QString::fromUtf8(what()); }
};

struct SnapshotTree;

// Base of the model's objects: one node of a snapshot, which is either an object of the page or
// the reason the engine refused it. Copies share the snapshot.
class DocNode
{
public:
    DocNode() = default;
    DocNode(std::shared_ptr<const SnapshotTree> tree, int index, QString what = QString())
        : m_tree(std::move(tree)), m_index(index), m_what(std::move(what))
    {
    }

    // True when the node holds an object (not the reason of a refused read).
    bool isReadable() const;
    // Throws the reason when the node is not readable.
    void requireReadable() const;

protected:
    // The index of the member's node; throws when this node is a failure, lacks the member or
    // the member is a failure. Member names match without regard to letter case.
    int member(QStringView name) const;
    QString text(QStringView name) const;
    // The collection's size and its item's node; throw when this node is no collection.
    int count() const;
    int item(int index) const;
    // The same node as another kind, for reads of a child node.
    template <typename Node> Node child(int index, const QString &what) const
    {
        return Node(m_tree, index, what);
    }
    const QString &what() const { return m_what; }

private:
    std::shared_ptr<const SnapshotTree> m_tree;
    int m_index = -1;
    QString m_what; // what this node is, for the reason of a failed read
};

class HtmlElement;
class FormElement;

class ElementCollection : public DocNode
{
public:
    using DocNode::DocNode;
    int length() const;
    // The element at index, 0 .. length()-1, in document order.
    HtmlElement item(int index) const;
};

class HtmlElement : public DocNode
{
public:
    using DocNode::DocNode;
    // A member read by name: an attribute or property as text (any letter case).
    QString get(QStringView name) const { return text(name); }
    QString outerHTML() const;
    QString tagName() const;
    HtmlElement parentElement() const;
    HtmlElement parentNode() const;
    FormElement asForm() const;
};

// A form taken as a form element: its controls in document order.
class FormElement : public DocNode
{
public:
    using DocNode::DocNode;
    int length() const;
    HtmlElement item(int index) const;
};

class StyleSheet : public DocNode
{
public:
    using DocNode::DocNode;
    QString cssText() const;
    QString href() const;
    QString id() const;
    QString media() const;
};

class StyleSheetCollection : public DocNode
{
public:
    using DocNode::DocNode;
    int length() const;
    StyleSheet item(int index) const;
};

class TextRange : public DocNode
{
public:
    using DocNode::DocNode;
    // Empty when nothing is selected.
    QString htmlText() const;
};

// What the selection's createRange gives: a text range, or a range of a selected control.
class SelectionRange : public DocNode
{
public:
    using DocNode::DocNode;
    // Throws when the range is not a text range.
    TextRange asTextRange() const;
};

class Selection : public DocNode
{
public:
    using DocNode::DocNode;
    SelectionRange createRange() const;
};

class HtmlDocument;

// The browser of one frame of the page: its address and its document. A frame that has no
// browser is a node whose every read fails.
class FrameBrowser : public DocNode
{
public:
    using DocNode::DocNode;
    QString LocationURL() const;
    HtmlDocument Document() const;
};

// The document's frames, in document order. Each index names a frame (frame and iframe
// elements), never another kind of embedded object.
class FramesCollection : public DocNode
{
public:
    using DocNode::DocNode;
    int length() const;
    FrameBrowser browser(int index) const;
};

class HtmlDocument : public DocNode
{
public:
    using DocNode::DocNode;

    QString readyState() const { return text(u"readyState"); }
    QString referrer() const { return text(u"referrer"); }
    QString domain() const { return text(u"domain"); }
    QString URL() const { return text(u"URL"); }
    QString title() const { return text(u"title"); }
    QString defaultCharset() const { return text(u"defaultCharset"); }
    QString fileSize() const { return text(u"fileSize"); }
    QString fileCreatedDate() const { return text(u"fileCreatedDate"); }
    QString fileModifiedDate() const { return text(u"fileModifiedDate"); }
    QString lastModified() const { return text(u"lastModified"); }
    QString cookie() const { return text(u"cookie"); }

    ElementCollection links() const;
    ElementCollection images() const;
    ElementCollection forms() const;
    ElementCollection scripts() const;
    ElementCollection applets() const;
    ElementCollection embeds() const;
    ElementCollection all() const;
    // Video and audio elements and their source and track children, in document order.
    ElementCollection mediaElements() const;
    FramesCollection frames() const;
    StyleSheetCollection styleSheets() const;
    Selection selection() const;
    HtmlElement body() const;
};

// One snapshot of a page: the document as the engine gave it at one moment, with a failure
// marker for every read it refused. In the snapshot's JSON form every value may be replaced by
// {"$e": "reason"}; a member that is missing reads as a failure too.
class DocumentSnapshot
{
public:
    DocumentSnapshot() = default;
    // From a JSON value (tests build their documents so).
    explicit DocumentSnapshot(const QJsonValue &root);

    // Parse the JSON form; throw DocReadError when the text is not a JSON object.
    static DocumentSnapshot fromJsonText(const QString &json);
    static DocumentSnapshot fromJson(const QByteArray &json);
    // The same from a file (tests keep their documents as files); throws when unreadable.
    static DocumentSnapshot fromFile(const QString &path);

    // The page's document; reading from it throws when the page had no HTML document.
    HtmlDocument document() const;

private:
    std::shared_ptr<const SnapshotTree> m_tree;
};

} // namespace quorvel
