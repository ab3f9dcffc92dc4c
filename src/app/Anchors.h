// Keeps child widgets at fixed distances from the sides of their parent they are anchored to,
// the way the window's layout was designed: absolute places, growing with the window.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace quorvel {

enum Anchor { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };

class Anchors : public QObject
{
    Q_OBJECT
public:
    explicit Anchors(QWidget *parent);

    // Records the child's distances to the parent's sides as they are now.
    void anchor(QWidget *child, int anchors);
    void release(QWidget *child);
    // Children that fill the parent whatever its size.
    void fill(QWidget *child);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QPointer<QWidget> child;
        int anchors = 0;
        bool fill = false;
        int left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
    };
    void apply(const Entry &entry) const;

    QWidget *m_parent;
    QHash<QWidget *, Entry> m_entries;
};

} // namespace quorvel
