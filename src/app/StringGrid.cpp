#include "app/StringGrid.h"

#include <QHeaderView>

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
    SetRowCount(rows);
}

void StringGrid::SetRowCount(int rows)
{
    const int before = rowCount();
    setRowCount(rows);
    for (int row = before; row < rows; ++row)
        styleRow(row);
}

void StringGrid::styleRow(int row)
{
    for (int column = 0; column < columnCount(); ++column) {
        auto *cell = new QTableWidgetItem;
        if (row == 0 || column == 0) {
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setBackground(palette().color(QPalette::Button));
        }
        setItem(row, column, cell);
    }
}

QString StringGrid::Cells(int column, int row) const
{
    const QTableWidgetItem *cell = item(row, column);
    return cell ? cell->text() : QString();
}

void StringGrid::SetCells(int column, int row, const QString &text)
{
    if (QTableWidgetItem *cell = item(row, column))
        cell->setText(text);
}

} // namespace quorvel
