// A string grid addressed as (column, row), with fixed cells in column 0 and row 0 drawn like
// headers. The window's POST grid is one.
#pragma once

#include <QTableWidget>

namespace quorvel {

class StringGrid : public QTableWidget
{
    Q_OBJECT
public:
    StringGrid(int columns, int rows, QWidget *parent = nullptr);

    int RowCount() const { return rowCount(); }
    void SetRowCount(int rows);
    QString Cells(int column, int row) const;
    void SetCells(int column, int row, const QString &text);

private:
    void styleRow(int row);
};

} // namespace quorvel
