#include "monitor/ResourceList.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace quorvel {

void ResourceIndex::reset(const QStringList &lines)
{
    m_lines.clear();
    m_counts.clear();
    replaceLines(0, 0, lines);
}

void ResourceIndex::replaceLines(qsizetype first, qsizetype count, const QStringList &lines)
{
    first = std::clamp<qsizetype>(first, 0, m_lines.size());
    count = std::clamp<qsizetype>(count, 0, m_lines.size() - first);
    for (qsizetype i = first; i < first + count; ++i)
        remove(m_lines.at(i));
    const qsizetype common = std::min(count, lines.size());
    for (qsizetype i = 0; i < common; ++i)
        m_lines[first + i] = lines.at(i);
    if (count > common)
        m_lines.remove(first + common, count - common);
    else if (lines.size() > common)
        m_lines.insert(first + common, lines.size() - common, QString());
    for (qsizetype i = common; i < lines.size(); ++i)
        m_lines[first + i] = lines.at(i);
    for (const QString &line : lines)
        add(line);
}

void ResourceIndex::add(const QString &line)
{
    ++m_counts[key(line)];
}

void ResourceIndex::remove(const QString &line)
{
    const auto it = m_counts.find(key(line));
    if (it == m_counts.end())
        return;
    if (--it.value() == 0)
        m_counts.erase(it);
}

ResourceList::ResourceList(QTextDocument *document, QObject *parent)
    : QObject(parent), m_document(document)
{
    // The document reports its changes only once it has a layout; a memo's always has one.
    document->documentLayout();
    resync();
    connect(document, &QTextDocument::contentsChange, this, &ResourceList::contentsChange);
}

bool ResourceList::noteRequested(const QUrl &url)
{
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return note(url.toString(QUrl::FullyEncoded));
}

bool ResourceList::note(const QString &url)
{
    if (!m_document || m_index.contains(url))
        return false;
    QTextCursor cursor(m_document);
    cursor.movePosition(QTextCursor::End);
    if (m_document->lastBlock().text().isEmpty())
        cursor.insertText(url);
    else
        cursor.insertText(QLatin1Char('\n') + url);
    return true;
}

QStringList ResourceList::lines() const
{
    QStringList lines = m_index.lines();
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void ResourceList::resync()
{
    QStringList lines;
    if (m_document) {
        lines.reserve(m_document->blockCount());
        for (QTextBlock b = m_document->begin(); b.isValid(); b = b.next())
            lines.append(b.text());
    }
    m_index.reset(lines);
}

// The document reports where it changed after the change: the text before `position` is as it
// was, so the block holding `position` has the same number as before, and the first character
// after the change is the same one, at position + removed before and position + added now.
// The lines from the one holding the start to the one holding that character are replaced.
// The document may report more than it changed (it does for a whole new text); that only
// widens the replaced range.
void ResourceList::contentsChange(int position, int removed, int added)
{
    if (!m_document)
        return;
    const int lastPosition = std::max(0, m_document->characterCount() - 1);
    QTextBlock firstBlock = m_document->findBlock(std::clamp(position, 0, lastPosition));
    if (!firstBlock.isValid()) {
        // Cleared: the document holds no block yet while it reports the removal.
        resync();
        return;
    }
    const qsizetype firstLine = firstBlock.blockNumber();
    const QStringList &old = m_index.lines();
    if (firstLine >= old.size()) {
        ++m_rereads;
        resync();
        return;
    }

    const qsizetype oldEnd = qsizetype(position) + removed;
    qsizetype lineStart = firstBlock.position();
    qsizetype lastOldLine = firstLine;
    while (lastOldLine < old.size() - 1 && lineStart + old.at(lastOldLine).size() < oldEnd) {
        lineStart += old.at(lastOldLine).size() + 1;
        ++lastOldLine;
    }

    QTextBlock lastBlock = m_document->findBlock(
        int(std::clamp<qsizetype>(qsizetype(position) + added, 0, lastPosition)));
    if (!lastBlock.isValid())
        lastBlock = m_document->lastBlock();

    QStringList lines;
    for (QTextBlock b = firstBlock; b.isValid(); b = b.next()) {
        lines.append(b.text());
        if (b == lastBlock)
            break;
    }
    m_index.replaceLines(firstLine, lastOldLine - firstLine + 1, lines);

    // A report that covered less than the change would leave the copy out of step; the line
    // count is a cheap witness of that.
    if (m_index.size() != m_document->blockCount()) {
        ++m_rereads;
        resync();
    }
}

} // namespace quorvel
