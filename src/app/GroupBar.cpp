#include "app/GroupBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {
constexpr int kGroupBorder = 8;
constexpr int kHeaderHeight = 22;

void paintGradient(QWidget *widget)
{
    QPainter painter(widget);
    QLinearGradient gradient(0, 0, 0, widget->height());
    gradient.setColorAt(0, widget->palette().color(QPalette::Button));
    gradient.setColorAt(1, widget->palette().color(QPalette::Dark));
    painter.fillRect(widget->rect(), gradient);
}
} // namespace

GroupBarGroup::GroupBarGroup(const QString &caption, int openedHeight, QWidget *parent)
    : QWidget(parent), m_caption(caption), m_openedHeight(openedHeight)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new QToolButton(this);
    m_header->setText(caption);
    m_header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setFixedHeight(kHeaderHeight);
    QFont bold = m_header->font();
    bold.setBold(true);
    m_header->setFont(bold);
    m_header->setAutoRaise(true);
    connect(m_header, &QToolButton::clicked, this, [this] { m_open ? close() : open(); });
    layout->addWidget(m_header);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(4, 4, 4, 4);
    m_bodyLayout->setSpacing(2);
    m_bodyLayout->addStretch(1);
    layout->addWidget(m_body);
    applyOpenState();
}

int GroupBarGroup::addItem(const QString &caption, const QColor &colour)
{
    auto *item = new QToolButton(m_body);
    item->setText(caption);
    item->setAutoRaise(true);
    item->setCursor(Qt::PointingHandCursor);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (colour.isValid()) {
        QPalette palette = item->palette();
        palette.setColor(QPalette::ButtonText, colour);
        palette.setColor(QPalette::WindowText, colour);
        item->setPalette(palette);
    }
    const int index = int(m_items.size());
    item->setObjectName(objectName() + QStringLiteral("Items") + QString::number(index));
    m_bodyLayout->insertWidget(m_bodyLayout->count() - 1, item);
    m_items.append(item);
    connect(item, &QToolButton::clicked, this, [this, index] { emit itemClicked(index); });
    return index;
}

QString GroupBarGroup::itemCaption(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index]->text() : QString();
}

void GroupBarGroup::open()
{
    if (m_open)
        return;
    m_open = true;
    applyOpenState();
    emit opened();
}

void GroupBarGroup::close()
{
    if (!m_open)
        return;
    m_open = false;
    applyOpenState();
    emit closed();
}

void GroupBarGroup::clickItem(int index)
{
    if (index >= 0 && index < m_items.size())
        m_items[index]->click();
}

void GroupBarGroup::applyOpenState()
{
    m_body->setVisible(m_open);
    setFixedHeight(m_open ? m_openedHeight : kHeaderHeight);
}

void GroupBarGroup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.fillRect(QRect(0, 0, width(), kHeaderHeight),
                     palette().color(QPalette::Highlight).lighter(170));
}

GroupBar::GroupBar(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(kGroupBorder, kGroupBorder, kGroupBorder, kGroupBorder);
    m_layout->setSpacing(kGroupBorder);
    m_layout->addStretch(1);
}

GroupBarGroup *GroupBar::addGroup(GroupBarGroup *group)
{
    group->setParent(this);
    m_layout->insertWidget(m_layout->count() - 1, group);
    return group;
}

void GroupBar::paintEvent(QPaintEvent *)
{
    paintGradient(this);
}

} // namespace quorvel
