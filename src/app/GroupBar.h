// A small group bar: a column of collapsible groups, each a caption over a list of clickable
// items, drawn on a vertical gradient. Closing a group raises closed(); the window's close
// handlers open it again, so in practice a group stays open once opened.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>
#include <QWidget>

class QVBoxLayout;
class QToolButton;

namespace quorvel {

class GroupBarGroup : public QWidget
{
    Q_OBJECT
public:
    GroupBarGroup(const QString &caption, int openedHeight, QWidget *parent = nullptr);

    // Adds an item; its index is its position. A valid colour overrides the caption colour.
    int addItem(const QString &caption, const QColor &colour = QColor());
    int itemCount() const { return int(m_items.size()); }
    QString itemCaption(int index) const;
    QToolButton *itemButton(int index) const { return m_items.value(index); }

    QString caption() const { return m_caption; }
    int openedHeight() const { return m_openedHeight; }
    bool isOpen() const { return m_open; }
    void open();
    void close();

    // Clicks the item as a user would (for keyboard use and tests).
    void clickItem(int index);

signals:
    void itemClicked(int index);
    void opened();
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyOpenState();

    QString m_caption;
    int m_openedHeight;
    bool m_open = false;
    QToolButton *m_header;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
    QVector<QToolButton *> m_items;
};

class GroupBar : public QWidget
{
    Q_OBJECT
public:
    explicit GroupBar(QWidget *parent = nullptr);
    GroupBarGroup *addGroup(GroupBarGroup *group);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
};

} // namespace quorvel
