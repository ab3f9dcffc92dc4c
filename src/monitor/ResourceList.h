// The resource list: every address the browser engine requests, one a line, each once without
// regard to letter case, in first-request order. The user may edit the list; a line deleted by
// hand is added again when the address is requested again.
//
// Finding a line by a linear search at every request makes a page with many resources
// quadratic. Instead a count of each line's case-folded text is kept in step with the list's
// text, every edit included, so each request costs one hash look-up. Case folding is the same
// simple per-character folding that a case-insensitive comparison of two lines applies, so the
// result is the one a linear case-insensitive search would give.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTextDocument;

namespace quorvel {

// A copy of the list's lines with a count per case-folded line.
class ResourceIndex
{
public:
    // The text two lines share when they are equal without regard to letter case.
    static QString key(const QString &line) { return line.toCaseFolded(); }

    void reset(const QStringList &lines);
    // Lines [first, first + count) are replaced by `lines`.
    void replaceLines(qsizetype first, qsizetype count, const QStringList &lines);
    bool contains(const QString &line) const { return m_counts.contains(key(line)); }

    const QStringList &lines() const { return m_lines; }
    qsizetype size() const { return m_lines.size(); }

private:
    void add(const QString &line);
    void remove(const QString &line);

    QStringList m_lines;
    QHash<QString, qsizetype> m_counts;
};

// The resource list held by a text document (the memo's): each block is one line. The index
// follows every change of the document, whoever makes it. UI thread only.
class ResourceList : public QObject
{
    Q_OBJECT
public:
    explicit ResourceList(QTextDocument *document, QObject *parent = nullptr);

    // Appends `url` as the new last line unless a line equal to it without regard to letter case
    // is in the list; returns whether it was appended. An empty last line (the list ends in a
    // line break, or is empty) takes the address instead of a new one, as adding a line to a
    // memo's lines does.
    bool note(const QString &url);
    // Notes an address the engine requested, when it is a web address (http or https), as
    // close to the wire as the engine's request record allows: its URL type has already
    // written escapes of letters, digits and "-._~" as the characters (the engine sent
    // "?q=%7E"; the record says "?q=~"). The engine itself writes them so in the path.
    bool noteRequested(const QUrl &url);
    bool contains(const QString &url) const { return m_index.contains(url); }

    const ResourceIndex &index() const { return m_index; }
    // The list as its reports read it: its lines without a final empty one, so an empty list
    // has none and a list ending in a line break has no empty last line.
    QStringList lines() const;
    // How often the whole text had to be read again because a change report fell short.
    int rereads() const { return m_rereads; }

private:
    void contentsChange(int position, int removed, int added);
    void resync();

    QPointer<QTextDocument> m_document;
    ResourceIndex m_index;
    int m_rereads = 0;
};

} // namespace quorvel
