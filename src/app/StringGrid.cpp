/*
 * A header-less table whose first row and first column act as fixed header cells, with lines in
 * that row or column draggable to size columns and rows. A left press near a line records the
 * line, the pointer position and the current size. Moves then size from those values until a left
 * release clears the sizing state. Any other press or release falls through to the table's own
 * handling.
 */
#include "app/StringGrid.h"

#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>
#include <cstdlib>

namespace quorvel {

StringGrid::StringGrid(int columns, int rows, QWidget *parent) : QTableWidget(parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setColumnCount(columns);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The pointer changes over a line that sizes, before any button is down.
    viewport()->setMouseTracking(true);
    // The column count is set first, so styleRow creates a cell for every column of each initial
    // row.
    resizeRows(rows);
}

void StringGrid::resizeRows(int rows)
{
    const int before = rowCount();
    setRowCount(rows);
    // Only rows beyond the previous count get new cells. Growing from 3 to 5 styles rows 3 and 4;
    // shrinking creates none.
    for (int row = before; row < rows; ++row)
        styleRow(row);
}

void StringGrid::styleRow(int row)
{
    for (int column = 0; column < columnCount(); ++column) {
        auto *cell = new QTableWidgetItem;
        // Cells of row 0 and column 0 are only enabled, neither selectable nor editable, and take
        // the button colour.
        if (row == 0 || column == 0) {
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setBackground(palette().color(QPalette::Button));
        }
        setItem(row, column, cell);
    }
}

QString StringGrid::cellText(int column, int row) const
{
    // Arguments are column, row, while item takes row, column. A missing cell reads as an empty
    // string, and setCellText ignores it.
    const QTableWidgetItem *cell = item(row, column);
    return cell ? cell->text() : QString();
}

void StringGrid::setCellText(int column, int row, const QString &text)
{
    if (QTableWidgetItem *cell = item(row, column))
        cell->setText(text);
}

namespace {
// How close to a grid line the pointer must be to take it, and the smallest size it leaves.
constexpr int kGripPixels = 3;
constexpr int kMinimumSection = 4;
} // namespace

StringGrid::SizingLine StringGrid::sizingLineAt(const QPoint &pos) const
{
    // Column edges are grabbed only within the first row's height, and row edges only within the
    // first column's width. Column edges are tested first. For example, column 0 at x 0 with width
    // 64 has its edge at 64, so x 61 to 67 in the first row takes column 0.
    if (rowCount() > 0 && pos.y() >= 0 && pos.y() < rowViewportPosition(0) + rowHeight(0)) {
        for (int column = 0; column < columnCount(); ++column) {
            const int edge = columnViewportPosition(column) + columnWidth(column);
            if (std::abs(pos.x() - edge) <= kGripPixels)
                return {Qt::Horizontal, column};
        }
    }
    if (columnCount() > 0 && pos.x() >= 0 && pos.x() < columnViewportPosition(0) + columnWidth(0)) {
        for (int row = 0; row < rowCount(); ++row) {
            const int edge = rowViewportPosition(row) + rowHeight(row);
            if (std::abs(pos.y() - edge) <= kGripPixels)
                return {Qt::Vertical, row};
        }
    }
    return {};
}

void StringGrid::mousePressEvent(QMouseEvent *event)
{
    const SizingLine line = sizingLineAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || line.section < 0) {
        QTableWidget::mousePressEvent(event);
        return;
    }
    m_sizing = line;
    // The start coordinate and size are recorded. The event is accepted without calling the base
    // class, so the press starts no selection.
    const QPoint pos = event->position().toPoint();
    if (line.orientation == Qt::Horizontal) {
        m_sizingStart = pos.x();
        m_sizeAtStart = columnWidth(line.section);
    } else {
        m_sizingStart = pos.y();
        m_sizeAtStart = rowHeight(line.section);
    }
    event->accept();
}

void StringGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_sizing.section >= 0) {
        // The new size is the start size plus the pointer's travel, at least kMinimumSection.
        // Starting at width 64 and x 64, moving to 40 gives 40, and moving to -100 gives 4.
        if (m_sizing.orientation == Qt::Horizontal)
            setColumnWidth(m_sizing.section,
                           std::max(kMinimumSection, m_sizeAtStart + pos.x() - m_sizingStart));
        else
            setRowHeight(m_sizing.section,
                         std::max(kMinimumSection, m_sizeAtStart + pos.y() - m_sizingStart));
        event->accept();
        return;
    }
    // When not sizing, the cursor shows whether the pointer is over a sizable line, and the table
    // still handles the move.
    const SizingLine line = sizingLineAt(pos);
    if (line.section < 0)
        viewport()->unsetCursor();
    else
        viewport()->setCursor(line.orientation == Qt::Horizontal ? Qt::SplitHCursor
                                                                 : Qt::SplitVCursor);
    QTableWidget::mouseMoveEvent(event);
}

void StringGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release ends sizing; other buttons pass through to the table.
    if (m_sizing.section >= 0 && event->button() == Qt::LeftButton) {
        m_sizing = SizingLine();
        event->accept();
        return;
    }
    QTableWidget::mouseReleaseEvent(event);
}

} // namespace quorvel
