#include "app/Anchors.h"

#include <QEvent>

namespace quorvel {

Anchors::Anchors(QWidget *parent) : QObject(parent), m_parent(parent)
{
    parent->installEventFilter(this);
}

void Anchors::anchor(QWidget *child, int anchors)
{
    const QRect g = child->geometry();
    Entry entry;
    entry.child = child;
    entry.anchors = anchors;
    entry.left = g.left();
    entry.top = g.top();
    entry.right = m_parent->width() - g.left() - g.width();
    entry.bottom = m_parent->height() - g.top() - g.height();
    entry.width = g.width();
    entry.height = g.height();
    m_entries.insert(child, entry);
}

void Anchors::release(QWidget *child)
{
    m_entries.remove(child);
}

void Anchors::fill(QWidget *child)
{
    Entry entry;
    entry.child = child;
    entry.fill = true;
    m_entries.insert(child, entry);
    apply(entry);
}

void Anchors::apply(const Entry &e) const
{
    if (!e.child)
        return;
    const int pw = m_parent->width();
    const int ph = m_parent->height();
    if (e.fill) {
        e.child->setGeometry(0, 0, pw, ph);
        return;
    }
    int x = e.left, w = e.width, y = e.top, h = e.height;
    const bool l = e.anchors & AnchorLeft, r = e.anchors & AnchorRight;
    const bool t = e.anchors & AnchorTop, b = e.anchors & AnchorBottom;
    if (l && r)
        w = pw - e.left - e.right;
    else if (r)
        x = pw - e.right - e.width;
    if (t && b)
        h = ph - e.top - e.bottom;
    else if (b)
        y = ph - e.bottom - e.height;
    e.child->setGeometry(x, y, qMax(0, w), qMax(0, h));
}

bool Anchors::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parent && event->type() == QEvent::Resize) {
        for (const Entry &entry : std::as_const(m_entries))
            apply(entry);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvel
