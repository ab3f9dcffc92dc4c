// A string grid addressed as (column, row), with fixed cells in column 0 and row 0 drawn like
// headers. The window's POST grid is one. The user sizes columns by dragging a line between
// two cells of the fixed row, and rows by dragging a line in the fixed column.
#pragma once

#include <QTableWidget>

namespace quorvel {

class StringGrid : public QTableWidget
{
    Q_OBJECT
public:
    StringGrid(int columns, int rows, QWidget *parent = nullptr);

    void resizeRows(int rows);
    QString cellText(int column, int row) const;
    void setCellText(int column, int row, const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void styleRow(int row);
    // The grid line under a point of the viewport that sizes a column or a row, if any.
    struct SizingLine
    {
        Qt::Orientation orientation = Qt::Horizontal; // Horizontal: a column's right edge
        int section = -1;
    };
    SizingLine sizingLineAt(const QPoint &pos) const;

    SizingLine m_sizing;
    int m_sizingStart = 0; // the pointer's coordinate when the drag began
    int m_sizeAtStart = 0;
};

} // namespace quorvel
